/*
 * Checks that refreshing part of a compare tree gives what a new scan of the disk would give. Most
 * tests build a left and a right folder in a TempTree, scan them, change the disk, refresh some
 * node ids, and then compare statuses or the text from render with a second scan. Others cover
 * what a refresh must keep: content results of untouched files, and the whole tree when the rules
 * do not compile or a listing is cancelled. Node ids are taken before the refresh, since a path
 * may no longer lead to the same node afterwards.
 */
#include "engine/folder/refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/folder/filter.h"
#include "engine/folder/reread.h"
#include "engine/folder/tests/actions_fixture.h"

namespace tarvel_core::folder::tree {
namespace {

using model::CompareTree;
using model::NodeId;
using model::Side;
using model::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kBase;
using testing::kSec;
using testing::node_at;
using testing::scan_pair;
using testing::TempTree;

// Indexed by the enum's value, so the names must stay in the order of Status.
const char* status_name(Status s) {
  static const char* names[] = {"same",      "unimportant", "different", "leftOnly",
                                "rightOnly", "pending",     "error"};
  return names[static_cast<int>(s)];
}

// The attached tree as text: one line per node, "path:status" (folders end
// in "/"), depth-first in display order, then the root's counts.
std::string render(const CompareTree& tree) {
  std::string out;
  // An explicit stack of nodes still to print, each with its full path. A folder's path already
  // ends in "/", so a child's name can be appended to it directly.
  std::vector<std::pair<NodeId, std::string>> stack{{model::kRoot, ""}};
  while (!stack.empty()) {
    auto [id, prefix] = stack.back();
    stack.pop_back();
    const auto& children = tree.node(id).children;
    // Pushed last to first, so that the first child is popped, and printed, first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const auto& n = tree.node(*it);
      stack.emplace_back(*it, prefix + n.display_name() + (n.isDir ? "/" : ""));
    }
    // The root has no name of its own and gets no line; its counts stand for it at the end.
    if (id != model::kRoot) out += prefix + ":" + status_name(tree.node(id).status) + "\n";
  }
  const auto& c = tree.node(model::kRoot).counts;
  out += "counts " + std::to_string(c.same) + " " + std::to_string(c.different) + " " +
         std::to_string(c.leftOnly) + " " + std::to_string(c.rightOnly) + " " +
         std::to_string(c.pending) + " " + std::to_string(c.errors);
  return out;
}

TEST(Refresh, CopiedFileBecomesAPair) {
  TempTree t;
  t.file("l/a/x.txt", "x", kBase);
  t.file("l/a/y.txt", "y", kBase);
  t.file("r/a/y.txt", "y", kBase);
  auto tree = scan_pair(t);
  const NodeId x = node_at(tree, "a/x.txt");
  EXPECT_EQ(tree.node(x).status, Status::leftOnly);
  const auto generation = tree.generation;
  // The copy is made by hand with the same contents and time, so the pair must come out as the
  // same without a plan or an execution.
  t.file("r/a/x.txt", "x", kBase);
  ASSERT_TRUE(refresh(tree, {x}, testing::no_excludes()).has_value());
  EXPECT_EQ(tree.node(x).status, Status::same);
  EXPECT_EQ(tree.node(node_at(tree, "a")).status, Status::same);
  // The two are x.txt and y.txt: the folder "a" is also the same but is not counted.
  EXPECT_EQ(tree.node(0).counts.same, 2u);
  EXPECT_EQ(tree.node(0).counts.leftOnly, 0u);
  EXPECT_NE(tree.generation, generation);
  EXPECT_EQ(render(tree), render(scan_pair(t)));
}

TEST(Refresh, VanishedItems) {
  TempTree t;
  t.file("l/only", "o", kBase);
  t.file("l/pair", "p", kBase);
  t.file("r/pair", "p", kBase);
  auto tree = scan_pair(t);
  // Taken while both paths exist, because "only" can no longer be found by path after the refresh.
  const NodeId only = node_at(tree, "only"), pair = node_at(tree, "pair");
  std::filesystem::remove(t.path("l/only"));
  std::filesystem::remove(t.path("l/pair"));
  ASSERT_TRUE(refresh(tree, {only, pair}, testing::no_excludes()).has_value());
  EXPECT_FALSE(find(tree, "only").has_value());
  EXPECT_FALSE(is_attached(tree, only));
  // The pair lost just its left file, so its node stays under the same id and changes status,
  // whereas "only" lost its one side and is detached.
  EXPECT_EQ(tree.node(pair).status, Status::rightOnly);
  // With one side left there is nothing to be newer than, so the earlier answer must be cleared.
  EXPECT_FALSE(tree.node(pair).newer.has_value());
  EXPECT_EQ(render(tree), render(scan_pair(t)));
}

TEST(Refresh, VolumeTrashFoldersStayOut) {
  TempTree t;
  t.file("l/vol/a", "a", kBase);
  t.file("r/vol/a", "a", kBase);
  t.file("r/vol/.Trash-0/files/old", "o", kBase);
  // Scanned while "vol" was an ordinary folder: its ".Trash-0" is a node.
  auto tree = scan_pair(t);
  const NodeId trash = node_at(tree, "vol/.Trash-0");
  const NodeId vol = node_at(tree, "vol");
  // Now both sides of "vol", and later the right root, are a volume's top.
  const scan::VolumeTopProbe top = [&](const std::string& folder) {
    // Stands in for a real mount: the probe is asked about a folder's path and says whether a
    // volume begins there.
    return folder == t.path("l/vol") || folder == t.path("r/vol") || folder == t.path("r");
  };
  // The refreshed node is itself the trash folder. It is still on the disk, but goes because its
  // parent now counts as a volume's top.
  ASSERT_TRUE(refresh(tree, {trash}, testing::no_excludes(), top).has_value());
  EXPECT_FALSE(find(tree, "vol/.Trash-0").has_value());
  EXPECT_EQ(render(tree), "vol/:same\nvol/a:same\ncounts 1 0 0 0 0 0");

  t.file("r/vol/.Trash-1000/files/x", "x", kBase);
  t.file("r/vol/new", "n", kBase);
  ASSERT_TRUE(refresh(tree, {vol}, testing::no_excludes(), top).has_value());
  // Listing "vol" again picks up "new" but neither trash folder. One same and one right-only child
  // make "vol" different, and the counts are 1 same and 1 right-only.
  EXPECT_EQ(render(tree), "vol/:different\nvol/a:same\nvol/new:rightOnly\ncounts 1 0 0 1 0 0");

  // The same rule at the top of the right root, reached through a refresh of the whole tree. The
  // text must not change, although three trash folders now lie on the disk.
  t.file("r/.Trash-0/files/y", "y", kBase);
  ASSERT_TRUE(refresh(tree, {model::kRoot}, testing::no_excludes(), top).has_value());
  EXPECT_EQ(render(tree), "vol/:different\nvol/a:same\nvol/new:rightOnly\ncounts 1 0 0 1 0 0");
}

TEST(Refresh, FolderGoneOnOneSide) {
  TempTree t;
  t.file("l/d/a", "a", kBase);
  t.file("r/d/a", "a", kBase);
  t.file("r/d/b", "b", kBase);
  auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d");
  // Copied, not referenced, since the refresh replaces the list inside the node.
  const auto old_children = tree.node(d).children;
  std::filesystem::remove_all(t.path("l/d"));
  ASSERT_TRUE(refresh(tree, {d}, testing::no_excludes()).has_value());
  EXPECT_EQ(tree.node(d).status, Status::rightOnly);
  // Even "a", which still exists on the right, gets a new node: ids below a folder that was listed
  // again must not be used after the refresh.
  for (const NodeId c : old_children) EXPECT_FALSE(is_attached(tree, c));
  for (const NodeId c : tree.node(d).children) EXPECT_EQ(tree.node(c).status, Status::rightOnly);
  EXPECT_EQ(render(tree), render(scan_pair(t)));
}

TEST(Refresh, OutermostAndStaleIds) {
  TempTree t;
  t.file("l/d/e/f", "f", kBase);
  t.file("r/d/e/f", "f", kBase);
  auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d"), f = node_at(tree, "d/e/f");
  // A copy of the tree lets both calls start from the same state and the same ids.
  auto twice = tree;
  ASSERT_TRUE(refresh(tree, {d}, testing::no_excludes()).has_value());
  ASSERT_TRUE(refresh(twice, {f, d}, testing::no_excludes()).has_value());
  // The file lies below the folder: it is read once, with the folder.
  EXPECT_EQ(tree.nodes.size(), twice.nodes.size());
  // Ids no longer attached do nothing at all.
  const auto before = tree;
  // The first refresh replaced what lay below "d", so f is stale, and 999 lies beyond the nodes of
  // this small tree.
  ASSERT_TRUE(refresh(tree, {f, 999}, testing::no_excludes()).has_value());
  EXPECT_EQ(tree, before);
}

TEST(Refresh, RootMeansAFullScanThatKeepsContentResults) {
  TempTree t;
  t.file("l/same", "abc", kBase);
  t.file("r/same", "abc", kBase);
  t.file("l/new", "n", kBase);
  auto options = testing::no_excludes();
  // Under content criteria a pair's result comes from comparing the files' contents, which is why
  // keeping results across a full scan matters.
  options.criteria = model::ContentCriteria{};
  auto tree = scan_pair(t, options);
  EXPECT_EQ(tree.node(node_at(tree, "same")).status, Status::same);
  t.file("r/new", "n", kBase);
  // Id 0 is the root and covers the other id, so the call amounts to one full scan. "new" had no
  // partner before and has to be decided now.
  ASSERT_TRUE(refresh(tree, {node_at(tree, "new"), 0}, options).has_value());
  EXPECT_EQ(tree.node(node_at(tree, "same")).status, Status::same);
  EXPECT_EQ(tree.node(node_at(tree, "new")).status, Status::same);
}

// Whatever is refreshed (the file, its folder, the root), a content result
// stays only for a pair whose files are as they were: not for one whose
// contents were rewritten and time set back, as a copy that keeps times
// leaves it. The untouched pair's result is made "different" beforehand, so
// that keeping it shows.
TEST(Refresh, KeepsContentResultsOnlyOfFilesAsTheyWere) {
  // Each case names the paths to refresh; the empty path stands for the root.
  const struct {
    const char* name;
    std::vector<std::string> refreshed;
  } cases[] = {
      {"the files", {"d/kept", "d/rewritten"}},
      {"their folder", {"d"}},
      {"the root", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    for (const char* side : {"l", "r"}) {
      for (const char* name : {"kept", "rewritten"}) {
        t.file(std::string(side) + "/d/" + name, "abc", kBase);
      }
    }
    auto options = testing::no_excludes();
    options.criteria = model::ContentCriteria{};
    auto tree = scan_pair(t, options);
    ASSERT_EQ(tree.node(node_at(tree, "d/rewritten")).status, Status::same);
    // A planted wrong answer: both files hold "abc", so comparing them again would give the same,
    // and only a kept result can still read different.
    tree.node(node_at(tree, "d/kept")).status = Status::different;
    // "xyz" has the size and time of "abc", so a check of those two alone would keep the old
    // result, same, and the expectation below would fail.
    t.rewrite_keeping_time("r/d/rewritten", "xyz", kBase);
    std::vector<NodeId> ids;
    for (const std::string& rel : c.refreshed) ids.push_back(node_at(tree, rel));
    ASSERT_TRUE(refresh(tree, ids, options).has_value());
    EXPECT_EQ(tree.node(node_at(tree, "d/kept")).status, Status::different);
    EXPECT_EQ(tree.node(node_at(tree, "d/rewritten")).status, Status::different);
  }
}

TEST(Refresh, ItemThatChangedKindJoinsItsNamesake) {
  TempTree t;
  t.file("l/b", "file", kBase);
  t.file("r/b/inner", "i", kBase);
  auto tree = scan_pair(t);
  // A file and a folder of one name are two nodes, so the path "b" is ambiguous here and the file
  // is picked out by its kind.
  NodeId file_b = 0;
  for (const NodeId c : tree.node(0).children) {
    if (!tree.node(c).isDir) file_b = c;
  }
  ASSERT_EQ(tree.node(file_b).status, Status::leftOnly);
  std::filesystem::remove(t.path("l/b"));
  t.file("l/b/inner", "i", kBase);
  t.file("l/b/.tarvel-copy-1-2-3", "a copy in progress");
  ASSERT_TRUE(refresh(tree, {file_b}, testing::no_excludes()).has_value());
  // The left side is now a folder, so it joins the right folder's node, and the file's node has
  // nothing left to stand for.
  EXPECT_FALSE(is_attached(tree, file_b));
  ASSERT_EQ(tree.node(0).children.size(), 1u);
  const NodeId folder = tree.node(0).children[0];
  EXPECT_TRUE(tree.node(folder).left.has_value());
  EXPECT_EQ(tree.node(folder).status, Status::same);
  EXPECT_EQ(tree.node(folder).children.size(), 1u);  // the temporary file is not part of it
  EXPECT_EQ(render(tree), render(scan_pair(t)));
}

TEST(Refresh, RulesThatDoNotCompileLeaveTheTree) {
  TempTree t;
  t.file("l/a", "a");
  t.file("r/a", "b");
  auto tree = scan_pair(t);
  const auto before = tree;
  auto options = testing::no_excludes();
  model::RulesCriteria rules;
  // An unclosed group, which cannot compile as a regular expression.
  rules.rules.unimportantRegexes = {"("};
  options.criteria = rules;
  const auto r = refresh(tree, {node_at(tree, "a")}, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::InvalidRegex);
  // The rules have to be compiled before anything is changed, so that a failed refresh leaves no
  // half-updated tree.
  EXPECT_EQ(tree, before);
}

TEST(Refresh, UnreadableFolderForAnUnprivilegedUser) {
  TempTree t;
  t.file("l/d/a", "a", kBase);
  t.file("r/d/a", "a", kBase);
  // The unprivileged user must be able to reach the rest of the tree, so that "l/d" is the one
  // folder that fails.
  testing::open_to_all(t.root());
  auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d");
  ::chmod(t.path("l/d").c_str(), 0700);  // root's alone now
  // The outcome comes back as one string, which carries status, number of children and error
  // together, and the refresh works on a copy.
  const std::string seen = testing::as_unprivileged([&] {
    auto copy = tree;
    if (!refresh(copy, {d}, testing::no_excludes())) return std::string("refresh failed");
    const auto& n = copy.node(d);
    // 18 characters are exactly "cannot read folder"; whatever follows in the message is not
    // compared.
    return std::string(status_name(n.status)) + " " + std::to_string(n.children.size()) + " " +
           (n.left && n.left->error ? n.left->error->message.substr(0, 18) : "no error");
  });
  // No children remain, although the right side's "a" can still be read: with one side unknown,
  // showing it as right-only would be a false answer.
  EXPECT_EQ(seen, "error 0 cannot read folder");
}

TEST(RereadNode, CancelledListingKeepsTheOldChildren) {
  TempTree t;
  t.file("l/d/a", "a", kBase);
  t.file("r/d/a", "a", kBase);
  auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d");
  const auto children = tree.node(d).children;
  const auto status = tree.node(d).status;
  auto filter = filter::Filter::create(testing::no_excludes());
  ASSERT_TRUE(filter.has_value());
  progress::Throttle throttle(nullptr);
  progress::CancelToken cancel;
  // Set before the walker is used, so the listing is stopped at once.
  cancel.cancel();
  scan::Walker walker(*filter, throttle, cancel, false, false);
  // A folder's fresh side carries its device and inode as well; the file sides further down pass
  // none.
  FreshSide left{*tree.node(d).left, scan::dev_ino(t.path("l/d"))};
  FreshSide right{*tree.node(d).right, scan::dev_ino(t.path("r/d"))};
  std::vector<NodeId> queue;
  const auto r = reread_node(tree, d, left, right, walker, testing::no_excludes(), queue);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::Cancelled);
  // The new children may be put in only after the listing has succeeded, or a cancelled refresh
  // would leave the folder empty.
  EXPECT_EQ(tree.node(d).children, children);
  EXPECT_EQ(tree.node(d).status, status);

  // Uncancelled: a file pair whose sizes and times did not change keeps its
  // result; one that lost a side is decided again.
  progress::CancelToken live;
  scan::Walker walker2(*filter, throttle, live, false, false);
  const NodeId a = node_at(tree, "d/a");
  tree.node(a).status = Status::different;  // as a content comparison might have found
  // The sides are copied from the node itself, which makes them unchanged by definition.
  FreshSide same_left{*tree.node(a).left, std::nullopt};
  FreshSide same_right{*tree.node(a).right, std::nullopt};
  ASSERT_TRUE(reread_node(tree, a, same_left, same_right, walker2, testing::no_excludes(), queue));
  EXPECT_EQ(tree.node(a).status, Status::different);
  // Without a left side the planted result cannot hold, so the status is worked out anew.
  ASSERT_TRUE(
      reread_node(tree, a, std::nullopt, same_right, walker2, testing::no_excludes(), queue));
  EXPECT_EQ(tree.node(a).status, Status::rightOnly);
  // The queue takes folders that still have to be listed, and rereading a file adds none.
  EXPECT_THAT(queue, IsEmpty());
}

TEST(AncestorIdentities, RootThenFoldersAbove) {
  TempTree t;
  t.file("l/d/e/f", "f");
  t.dir("r");
  const auto tree = scan_pair(t);
  // The chain runs from the root down to the parent, "d/e", and leaves out the node itself.
  const auto chain = ancestor_identities(tree, node_at(tree, "d/e/f"), Side::left);
  EXPECT_THAT(chain, ElementsAre(*scan::dev_ino(t.path("l")), *scan::dev_ino(t.path("l/d")),
                                 *scan::dev_ino(t.path("l/d/e"))));
  // On the right nothing below the root exists.
  EXPECT_THAT(ancestor_identities(tree, node_at(tree, "d/e/f"), Side::right),
              ElementsAre(*scan::dev_ino(t.path("r"))));
}

// After execution, refreshing the roots the outcome names gives the tree a
// new scan would give.
TEST(Refresh, AfterExecutionMatchesANewScan) {
  // Below "a" there is one file to overwrite, one folder to copy and one file to remove. "b", a
  // file against a folder, lies outside the planned part and must come through untouched.
  TempTree t;
  t.file("l/a/x", "x1", kBase + 10 * kSec);
  t.file("r/a/x", "x0", kBase);
  t.file("l/a/new/deep", "d", kBase);
  t.file("r/a/old", "o", kBase);
  t.file("l/b", "bfile", kBase);
  t.file("r/b/inner", "i", kBase);
  t.file("r/c/keep", "k", kBase);
  t.file("l/c/keep", "k", kBase);
  t.dir("trash");
  auto tree = scan_pair(t);
  const auto plan = sync::plan_sync(tree, sync::SyncMode::mirrorLeftToRight,
                                    std::vector<NodeId>{node_at(tree, "a")});
  // The trash lies beside "l" and "r", not inside them, so removed files do not turn up in the
  // final scan.
  testing::TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = actions::execute(plan, testing::all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_THAT(out.failed, IsEmpty());
  EXPECT_THAT(out.skipped, IsEmpty());
  // All the changes happened below "a", so that one id is enough to bring the tree up to date.
  EXPECT_THAT(out.refreshRoots, ElementsAre(node_at(tree, "a")));
  ASSERT_TRUE(refresh(tree, out.refreshRoots, testing::no_excludes()).has_value());
  EXPECT_EQ(render(tree), render(scan_pair(t)));
}

// What read_for_refresh reads with the tree held shared serves the refresh
// that follows: the tree ends as a new scan of the disk finds it, for
// every kind of change a run leaves, and what was read is what is put in
// (a change made after the reading waits for the next refresh).
TEST(Refresh, ReadingAheadGivesTheSameTree) {
  // A name for the trace and one change to the disk, made between the first scan and the reading.
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;
  };
  const std::vector<Case> cases{
      {"file copied", [](const TempTree& t) { t.file("r/a/x", "x", kBase); }},
      {"folder copied with its content",
       [](const TempTree& t) { t.file("r/a/new/deep", "d", kBase); }},
      {"file gone", [](const TempTree& t) { std::filesystem::remove(t.path("r/a/y")); }},
      {"folder gone", [](const TempTree& t) { std::filesystem::remove_all(t.path("l/a/new")); }},
      {"file became a folder",
       [](const TempTree& t) {
         std::filesystem::remove(t.path("r/a/y"));
         t.file("r/a/y/inside", "i", kBase);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.file("l/a/x", "x", kBase);
    t.file("l/a/y", "y", kBase);
    t.file("r/a/y", "y", kBase);
    t.file("l/a/new/deep", "d", kBase);
    auto tree = scan_pair(t);
    // The same three ids serve every case, so a reading also has to cope with roots that did not
    // change.
    const std::vector<NodeId> roots{node_at(tree, "a/x"), node_at(tree, "a/y"),
                                    node_at(tree, "a/new")};
    c.change(t);
    RefreshReading reading = read_for_refresh(tree, roots, testing::no_excludes());
    // The expected text is taken now, before "later" is written, because the refresh must show the
    // disk as it was when read.
    const std::string read = render(scan_pair(t));
    // In the case "folder gone" this even brings "l/a/new" back, and the tree must still leave it
    // out.
    t.file("l/a/new/later", "l", kBase);
    ASSERT_TRUE(refresh(tree, roots, testing::no_excludes(), {}, &reading).has_value());
    EXPECT_EQ(render(tree), read);
  }
}

}  // namespace
}  // namespace tarvel_core::folder::tree
