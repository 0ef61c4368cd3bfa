/*
 * Tests which menu items follow from a selection and an optional left item, and how paths are
 * brought to one spelling. The rows name no real files, so a folder is marked just by the slash at
 * the end of its path. Both tests run through tables, and each row is reported by its description
 * or input when it fails.
 */
#include "app/shell/shared/finder_menu_plan.h"

#include <gtest/gtest.h>

namespace tarvel::shell {
namespace {

using Plan = FinderMenuPlan;
FileURL u(const char* path) { return FileURL{path}; }

struct PlanCase {
  const char* what;
  std::vector<FileURL> selected;
  std::optional<FileURL> left;
  // Compared in order, so CompareWithLeft must come before SelectLeft; an empty list means nothing
  // is offered.
  std::vector<Plan::Item> expected;
};

TEST(FinderMenuPlan, OffersWhatTheSelectionAndTheLeftItemAllow) {
  const PlanCase cases[] = {
      {"two files", {u("/a"), u("/b")}, std::nullopt, {Plan::Compare{u("/a"), u("/b")}}},
      {"two folders", {u("/a/"), u("/b/")}, u("/x"), {Plan::Compare{u("/a/"), u("/b/")}}},
      {"a folder and a file", {u("/a/"), u("/b")}, std::nullopt, {}},
      {"three items", {u("/a"), u("/b"), u("/c")}, std::nullopt, {}},
      {"nothing", {}, u("/a"), {}},
      {"one file, no left", {u("/a")}, std::nullopt, {Plan::SelectLeft{u("/a")}}},
      {"one file, another left file",
       {u("/b")},
       u("/a"),
       {Plan::CompareWithLeft{u("/a"), u("/b")}, Plan::SelectLeft{u("/b")}}},
      {"one file, a left folder", {u("/b")}, u("/a/"), {Plan::SelectLeft{u("/b")}}},
      {"one folder, a left folder",
       {u("/b/")},
       u("/a/"),
       {Plan::CompareWithLeft{u("/a/"), u("/b/")}, Plan::SelectLeft{u("/b/")}}},
      {"the same file", {u("/x/a")}, u("/x/a"), {Plan::SelectLeft{u("/x/a")}}},
      {"the same file through . and ..",
       {u("/x/./y/../a")},
       u("/x/a"),
       {Plan::SelectLeft{u("/x/./y/../a")}}},
      {"the same folder with and without its slash",
       {u("/x/d/")},
       u("/x//d/."),
       {Plan::SelectLeft{u("/x/d/")}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Plan::items(c.selected, c.left), c.expected);
  }
}

TEST(FinderMenuPlan, StandardizedPaths) {
  // In "/a/b/../c/./d/" the ".." cancels b, and the "." and last slash vanish, giving "/a/c/d". At
  // the root ".." has nothing to cancel and is dropped, while the relative "a/../.." keeps the one
  // left over.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"}, {"/..", "/"},   {"/", "/"},
      {"//a//b", "/a/b"},           {"/a/..", "/"}, {"a/../..", ".."},
      {"/a/b/..//", "/a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(standardizedPath(in), out) << in;
}

}  // namespace
}  // namespace tarvel::shell
