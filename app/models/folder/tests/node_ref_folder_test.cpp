// Node references against real folders: the selection is taken from one
// scan, the folders change, a rescan renumbers every node, and the plans
// made for the nodes found again must stay inside the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/models/folder/node_ref.h"
#include "app/models/tests/temp_folder.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::models {
namespace {

using api::FolderComparison;
using api::Side;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// Every path below `root`, relative, folders with a trailing "/".
std::set<std::string> listing(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

std::vector<std::uint32_t> ids(const api::FolderPlan& plan) {
  std::vector<std::uint32_t> out;
  for (const auto& item : plan.items) out.push_back(item.id);
  return out;
}

class NodeRefFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"a/b/one.txt", "a/b/two.txt", "a/c/three.txt", "d/four.txt", "x.txt", "e/five.txt"}) {
      put(left(), f, f);
    }
    fs::create_directories(right() + "/a");
    put(right(), "e/five.txt", "other text, other size");
    api::FolderOptions options = api::defaultFolderOptions();
    options.criteria = api::Criteria::content();
    auto made = FolderComparison::create(left(), right(), options);
    ASSERT_TRUE(made);
    comparison = *made;
    rescan();
  }

  std::string left() const { return dir.file("left"); }
  std::string right() const { return dir.file("right"); }
  static void put(const std::string& root, const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    writeFile(root + "/" + rel, text);
  }
  void rescan() { ASSERT_TRUE(comparison->scan(nullptr, api::CancelToken::create())); }

  NodeRef refOf(const std::string& path, bool isDir) {
    const auto node = NodeRef(path, isDir).locate(*comparison);
    EXPECT_TRUE(node) << path;
    return node ? NodeRef(*node) : NodeRef();
  }

  TempFolder dir;
  std::shared_ptr<FolderComparison> comparison;
};

TEST_F(NodeRefFolders, PlansForRelocatedNodesStayInsideTheSelection) {
  // The user selects a folder and a file; the engine's ids are remembered too.
  const std::vector<NodeRef> selection{refOf("a/b", true), refOf("e/five.txt", false)};
  const auto oldId = NodeRef("a/b", true).locate(*comparison)->id;
  PathSet selected;
  for (const NodeRef& ref : selection) selected.insert(ref.relPath);

  // The folders change before the operation runs: new items beside and
  // inside the selection, one of them a sibling whose name extends it.
  put(left(), "a/b/new.txt", "new");
  put(left(), "a/bc/zzz.txt", "sibling");
  put(left(), "a/a0/first.txt", "sorts before b");
  put(left(), "0.txt", "sorts first");
  rescan();

  std::vector<std::uint32_t> nodes;
  for (const NodeRef& ref : selection) {
    const auto node = ref.locate(*comparison);
    ASSERT_TRUE(node) << ref.relPath;
    EXPECT_EQ(NodeRef(*node), ref);
    nodes.push_back(node->id);
  }
  EXPECT_NE(nodes[0], oldId);  // the rescan renumbered the tree

  const auto copy = comparison->planCopy(nodes, Side::left);
  ASSERT_TRUE(copy);
  ASSERT_FALSE(copy->items.empty());
  EXPECT_TRUE(NodeRef::planWithin(*copy, selected));
  // Every item writes the right side at a selected path or below one.
  for (const auto& item : copy->items) {
    EXPECT_EQ(item.side, Side::right) << item.relPath;
  }
  const auto sync = comparison->planSync(api::SyncMode::updateLeftToRight, nodes);
  ASSERT_TRUE(sync);
  EXPECT_TRUE(NodeRef::planWithin(*sync, selected));
  // The whole comparison reaches outside the selection, and the check sees it.
  const auto everything = comparison->planSync(api::SyncMode::updateLeftToRight, std::nullopt);
  ASSERT_TRUE(everything);
  EXPECT_FALSE(NodeRef::planWithin(*everything, selected));

  // Carried out, the copy writes nothing outside the selection.
  const auto outcome =
      comparison->execute(copy->id, ids(*copy), {}, nullptr, api::CancelToken::create());
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_EQ(listing(right()), (std::set<std::string>{"a/", "a/b/", "a/b/one.txt", "a/b/two.txt",
                                                     "a/b/new.txt", "e/", "e/five.txt"}));
}

TEST_F(NodeRefFolders, MissingItemsAndKindChangesAfterARescan) {
  const NodeRef folder = refOf("d", true);
  const NodeRef file = refOf("d/four.txt", false);
  const NodeRef root = refOf("", true);

  // "d" becomes a file on the left and disappears from the right: the folder
  // reference and the file inside it find nothing.
  fs::remove_all(left() + "/d");
  put(left(), "d", "now a file");
  rescan();
  EXPECT_FALSE(folder.locate(*comparison));
  EXPECT_FALSE(file.locate(*comparison));
  const auto asFile = NodeRef("d", false).locate(*comparison);
  ASSERT_TRUE(asFile);
  EXPECT_FALSE(asFile->isDir);
  const auto again = root.locate(*comparison);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 0u);

  // A trash plan for one located file touches that path on that side only.
  const auto trash = comparison->planTrash(std::vector<std::uint32_t>{asFile->id}, Side::left);
  ASSERT_TRUE(trash);
  EXPECT_TRUE(NodeRef::planOnlyTouches(*trash, PathSet{"d"}, Side::left));
  EXPECT_FALSE(NodeRef::planOnlyTouches(*trash, PathSet{"d"}, Side::right));
  EXPECT_FALSE(NodeRef::planOnlyTouches(*trash, PathSet{"x.txt"}, Side::left));
}

}  // namespace
}  // namespace tarvel::models
