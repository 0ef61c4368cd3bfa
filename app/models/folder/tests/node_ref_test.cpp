#include "app/models/folder/node_ref.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

namespace tarvel::models {
namespace {

using api::ActionKind;
using api::FolderNode;
using api::Side;

// A stand-in comparison over a fixed node table, counting the calls made.
struct FakeTree {
  std::vector<FolderNode> nodes;             // index is the id
  std::map<std::string, std::uint32_t> ids;  // what `find` answers
  int childrenCalls = 0;

  std::uint32_t add(std::string relPath, bool isDir, std::uint32_t parent) {
    FolderNode n;
    n.id = static_cast<std::uint32_t>(nodes.size());
    n.relPath = std::move(relPath);
    n.isDir = isDir;
    if (n.id != 0) n.parent = parent;
    nodes.push_back(n);
    return n.id;
  }
  std::optional<std::uint32_t> find(std::string_view path) const {
    const auto it = ids.find(std::string(path));
    return it == ids.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<FolderNode> node(std::uint32_t id, api::DisplayFilter) const {
    return id < nodes.size() ? std::optional(nodes[id]) : std::nullopt;
  }
  std::vector<FolderNode> children(std::uint32_t id, api::DisplayFilter) {
    ++childrenCalls;
    std::vector<FolderNode> out;
    for (const FolderNode& n : nodes) {
      if (n.parent == id) out.push_back(n);
    }
    return out;
  }
};
static_assert(FolderTree<FakeTree>);

// root; "a" folder and "a" file side by side; "a/b" file; "c" folder.
FakeTree sampleTree() {
  FakeTree t;
  t.add("", true, 0);
  const auto a = t.add("a", true, 0);
  const auto aFile = t.add("a", false, 0);
  t.add("a/b", false, a);
  t.add("c", true, 0);
  // The path lookup finds one of the two nodes named "a": the file.
  t.ids = {{"a", aFile}, {"a/b", 3}, {"c", 4}};
  return t;
}

TEST(NodeRef, LocatesRootAndPathsByKind) {
  FakeTree t = sampleTree();
  const auto root = NodeRef("", true).locate(t);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 0u);

  const auto file = NodeRef("a", false).locate(t);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->id, 2u);
  EXPECT_EQ(t.childrenCalls, 0);  // found by the lookup alone

  // The lookup answers the file; the folder is found among the root's children.
  const auto folder = NodeRef("a", true).locate(t);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->id, 1u);
  EXPECT_TRUE(folder->isDir);

  EXPECT_FALSE(NodeRef("c", false).locate(t));  // only a folder of that path
  EXPECT_FALSE(NodeRef("gone", false).locate(t));
  EXPECT_FALSE(NodeRef("gone/x", false).locate(t));  // parent no longer there
}

TEST(NodeRef, ParentFolderIsNotHiddenByAFileOfTheSamePath) {
  FakeTree t = sampleTree();
  t.ids.erase("a/b");  // the lookup misses, so the parent's children are listed
  const auto b = NodeRef("a/b", false).locate(t);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, 3u);
}

TEST(NodeRef, PathsCompareUnderCanonicalEquivalence) {
  FakeTree t;
  t.add("", true, 0);
  t.add("caf\u00e9", false, 0);  // precomposed in the tree, not in the lookup table
  const auto found = NodeRef("cafe\u0301", false).locate(t);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 1u);

  EXPECT_EQ(NodeRef("caf\u00e9", true), NodeRef("cafe\u0301", true));
  EXPECT_NE(NodeRef("x", true), NodeRef("x", false));
  std::unordered_set<NodeRef> set{NodeRef("caf\u00e9", false)};
  EXPECT_TRUE(set.contains(NodeRef("cafe\u0301", false)));
  EXPECT_FALSE(set.contains(NodeRef("cafe\u0301", true)));
}

TEST(NodeRef, ParentPath) {
  EXPECT_EQ(NodeRef::parentPath("a"), "");
  EXPECT_EQ(NodeRef::parentPath("a/b/c"), "a/b");
  EXPECT_EQ(NodeRef::parentPath("a//b/"), "a");
  EXPECT_EQ(NodeRef::parentPath(""), "");
}

api::PlanItem planItem(std::string relPath, ActionKind kind = ActionKind::copy,
                       Side side = Side::right) {
  api::PlanItem i;
  i.relPath = std::move(relPath);
  i.kind = kind;
  i.side = side;
  return i;
}

api::FolderPlan plan(std::vector<api::PlanItem> items) {
  api::FolderPlan p;
  p.items = std::move(items);
  return p;
}

TEST(NodeRef, PlanOnlyTouches) {
  EXPECT_TRUE(NodeRef::planOnlyTouches(plan({}), {}, Side::left));
  EXPECT_FALSE(NodeRef::planOnlyTouches(plan({planItem("a")}), {}, Side::right));
  EXPECT_TRUE(
      NodeRef::planOnlyTouches(plan({planItem("a"), planItem("b")}), {"a", "b"}, Side::right));
  EXPECT_FALSE(NodeRef::planOnlyTouches(
      plan({planItem("a"), planItem("b", ActionKind::copy, Side::left)}), {"a", "b"}, Side::right));
  EXPECT_FALSE(NodeRef::planOnlyTouches(plan({planItem("a/x")}), {"a"}, Side::right));
  EXPECT_TRUE(NodeRef::planOnlyTouches(plan({planItem("cafe\u0301")}), {"caf\u00e9"}, Side::right));
}

TEST(NodeRef, PlanWithinSelection) {
  const PathSet ab{"a/b"};
  const struct {
    api::PlanItem item;
    bool within;
  } cases[] = {
      {planItem("a/b"), true},
      {planItem("a/b/c"), true},
      {planItem("a/b/c/d", ActionKind::trash), true},
      {planItem("a", ActionKind::makeDir), true},  // made on the way to a/b
      {planItem("a"), false},
      {planItem("a/bc"), false},  // cut at "/" only
      {planItem("a/c", ActionKind::makeDir), false},
      {planItem("b"), false},
      {planItem(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeRef::planWithin(plan({c.item}), ab), c.within) << c.item.relPath;
  }
  // The first failing item decides, wherever it stands.
  EXPECT_FALSE(NodeRef::planWithin(plan({planItem("a/b"), planItem("z"), planItem("a/b/c")}), ab));
  EXPECT_TRUE(NodeRef::planWithin(plan({}), {}));
  EXPECT_FALSE(NodeRef::planWithin(plan({planItem("a")}), {}));
  // The root selected admits everything.
  EXPECT_TRUE(NodeRef::planWithin(plan({planItem("z"), planItem("q/r")}), {"", "a"}));
  // Deep selections share ancestors; every level may be made.
  const PathSet deep{"x/y/z/1", "x/y/z/2", "x/w"};
  EXPECT_TRUE(NodeRef::planWithin(
      plan({planItem("x", ActionKind::makeDir), planItem("x/y", ActionKind::makeDir),
            planItem("x/y/z", ActionKind::makeDir), planItem("x/y/z/1"), planItem("x/w/q")}),
      deep));
}

}  // namespace
}  // namespace tarvel::models
