/*
 * Checks which steps are planned for copying, moving, trashing, touching, creating, renaming and
 * synchronising items of two compared folders, and which items are skipped. Each test builds real
 * files under "l" and "r" in a TempTree, scans them into a compare tree, and hands node ids or a
 * sync mode to a planning function. The resulting plan is inspected but not carried out. Most
 * expectations compare rendered text, so the order of steps, their reasons and their dependencies
 * are all part of what is checked. Tests that need errors, special statuses or stale ids change
 * the tree between the scan and the planning call.
 */
#include "engine/folder/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/folder/tests/actions_fixture.h"

namespace tarvel_core::folder::sync {
namespace {

using model::Side;
using model::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kBase;
using testing::kSec;
using testing::node_at;
using testing::render_items;
using testing::render_skips;
using testing::scan_pair;
using testing::TempTree;

// Tests put this error on one side of a node after scanning, which gives them an unreadable item
// without depending on file permissions.
model::EntryError broken() { return model::EntryError{"cannot read item: boom", {}}; }

// The non-folder child of the root named `name` (a folder of the same name
// would be found first by path).
NodeId file_at(const model::CompareTree& tree, const std::string& name) {
  // Only direct children of the root are searched, so a clash deeper in the tree cannot be looked
  // up this way.
  for (const NodeId c : tree.node(0).children) {
    if (!tree.node(c).isDir && tree.node(c).display_name() == name) return c;
  }
  // ADD_FAILURE marks the test as failed but does not stop it; the caller carries on with 0, the
  // id of the root.
  ADD_FAILURE() << "no file " << name;
  return 0;
}

// ---------------------------------------------------------------------------
// Explicit actions

TEST(PlanCopy, FolderOnBothSidesCopiesChangedAndMissingItems) {
  TempTree t;
  t.file("l/d/same.txt", "s", kBase);
  t.file("r/d/same.txt", "s", kBase);
  // Four bytes here and one in only.txt make up the 5 total bytes expected below.
  t.file("l/d/diff.txt", "new!", kBase + 10 * kSec);
  t.file("r/d/diff.txt", "old", kBase);
  t.file("l/d/only.txt", "o", kBase);
  t.dir("r/d");
  const auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d");

  const auto plan = plan_copy(tree, {d}, Side::left);
  testing::expect_well_formed(plan);
  // A rendered step reads: number from 1, action, side that is changed, path, reason, then
  // optional marks. "overwrite" means a target is replaced, "<-1,2" names the steps it depends on,
  // and "fp" says it carries a fingerprint. same.txt is absent because selecting its folder takes
  // in only what differs.
  EXPECT_THAT(render_items(plan),
              ElementsAre("1 copy R d/diff.txt user overwrite", "2 copy R d/only.txt user"));
  // Only source sizes count, 4 + 1; the 3 bytes of the old diff.txt being replaced do not enter
  // the sum.
  EXPECT_EQ(plan.totalBytes, 5u);
  // An explicit action leaves the mode empty, whereas plan_sync records the mode it was given.
  EXPECT_FALSE(plan.mode.has_value());
  const PlanItem& copy = plan.items[0];
  EXPECT_EQ(copy.targetPath, t.path("r/d/diff.txt"));
  EXPECT_EQ(copy.sourcePath, t.path("l/d/diff.txt"));
  EXPECT_EQ(copy.sourceRoot, t.path("l"));
  EXPECT_EQ(copy.targetRoot, t.path("r"));
  // The plan stores kind, size and time of both sides as the scan saw them: 4 bytes at kBase + 10
  // s for the source, 3 bytes at kBase for the target.
  EXPECT_EQ(copy.expectSource, (ExpectedState{model::EntryKind::file, 4, kBase + 10 * kSec}));
  EXPECT_EQ(copy.expectTarget, (ExpectedState{model::EntryKind::file, 3, kBase}));
  // For a copy the anchors run from the root down to the copied node itself.
  EXPECT_EQ(copy.anchors, (std::vector<NodeId>{0, d, copy.node}));

  // Selected as well, the same file is copied too.
  const auto with_same = plan_copy(tree, {d, node_at(tree, "d/same.txt")}, Side::left);
  // Although d and a file inside it are both selected, each file appears once, and the steps
  // follow the tree's order.
  EXPECT_THAT(render_items(with_same),
              ElementsAre("1 copy R d/diff.txt user overwrite", "2 copy R d/only.txt user",
                          "3 copy R d/same.txt user overwrite"));
  // A single same file alone is copied over.
  EXPECT_THAT(render_items(plan_copy(tree, {node_at(tree, "d/same.txt")}, Side::left)),
              ElementsAre("1 copy R d/same.txt user overwrite"));
}

TEST(PlanCopy, MissingParentsAreMadeOnceInOrder) {
  TempTree t;
  t.file("l/a/b/f", "data");
  t.dir("r");
  const auto tree = scan_pair(t);
  // Only the file is selected, yet the right side has neither "a" nor "a/b", so the plan has to
  // add both folders itself.
  const auto plan = plan_copy(tree, {node_at(tree, "a/b/f")}, Side::left);
  testing::expect_well_formed(plan);
  // Dependencies form a chain: a/b waits for a, and the file waits for a/b. A step therefore
  // refers only to steps with a lower number.
  EXPECT_THAT(render_items(plan), ElementsAre("1 makeDir R a user", "2 makeDir R a/b user <-1",
                                              "3 copy R a/b/f user <-2"));
  // makeDir items read the folder they copy and are anchored at the parent.
  EXPECT_EQ(plan.items[0].sourcePath, t.path("l/a"));
  EXPECT_EQ(plan.items[0].anchors, std::vector<NodeId>{0});
  EXPECT_EQ(plan.items[1].anchors, (std::vector<NodeId>{0, node_at(tree, "a")}));

  // Selecting a folder together with a file inside it, deeper item first, must give the same three
  // steps, with no folder made twice.
  const auto both = plan_copy(tree, {node_at(tree, "a/b/f"), node_at(tree, "a")}, Side::left);
  EXPECT_THAT(render_items(both), ElementsAre("1 makeDir R a user", "2 makeDir R a/b user <-1",
                                              "3 copy R a/b/f user <-2"));
}

TEST(PlanCopy, Skips) {
  TempTree t;
  t.file("l/x", "file");
  t.dir("r/x");
  t.file("l/bad", "b", kBase);
  t.file("r/bad", "c", kBase + 10 * kSec);
  t.dir("r/other");
  auto tree = scan_pair(t);
  // A file cannot go where a folder of its name stands.
  const auto conflict = plan_copy(tree, {file_at(tree, "x")}, Side::left);
  EXPECT_THAT(conflict.items, IsEmpty());
  EXPECT_THAT(render_skips(conflict), ElementsAre("x conflict"));
  // An entry error on the target side.
  tree.node(node_at(tree, "bad")).right->error = broken();
  // The left file is readable and newer data is not the issue: an error on the side to be
  // overwritten is enough to skip the pair.
  const auto error = plan_copy(tree, {node_at(tree, "bad")}, Side::left);
  EXPECT_THAT(error.items, IsEmpty());
  EXPECT_THAT(render_skips(error), ElementsAre("bad error"));
  // Stale ids vanish.
  const NodeId other = node_at(tree, "other");
  // Unlinking the node from the root's children leaves its id in use but unreachable, while 999
  // stands for an id the tree does not hold. Both are dropped without even a skip entry, so the
  // plan equals a default one.
  std::erase(tree.node(0).children, other);
  EXPECT_EQ(plan_copy(tree, {other, 999}, Side::left), FolderPlan{});
}

TEST(PlanCopy, LinkToFileOntoEmptyPlaceCountsNoBytes) {
  TempTree t;
  t.file("l/data.txt", "12345");
  t.link("l/link", "data.txt");
  t.file("l/big", "1234567890", kBase);
  t.file("r/big", "1", kBase);
  const auto tree = scan_pair(t);
  // Selecting node 0, the root, covers the whole tree.
  const auto plan = plan_copy(tree, {0}, Side::left);
  testing::expect_well_formed(plan);
  EXPECT_THAT(render_items(plan), ElementsAre("1 copy R big user overwrite",
                                              "2 copy R data.txt user", "3 copy R link user"));
  EXPECT_EQ(plan.items[2].bytes, 0u);
  // 10 bytes for big plus 5 for data.txt; the link adds nothing, although the file it points to
  // has 5 bytes.
  EXPECT_EQ(plan.totalBytes, 15u);
}

TEST(PlanMove, CompleteFolderGoesToTheTrashWhole) {
  TempTree t;
  t.file("l/d/a", "a");
  t.file("l/d/b", "b");
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = plan_move(tree, {node_at(tree, "d")}, Side::left);
  testing::expect_well_formed(plan);
  // Once everything in d has been copied, a single trash step removes it. That step waits for the
  // folder and both files, so the source stays until every copy is done, and it carries a
  // fingerprint because a whole folder goes at once.
  EXPECT_THAT(render_items(plan),
              ElementsAre("1 makeDir R d user", "2 copy R d/a user <-1", "3 copy R d/b user <-1",
                          "4 trash L d user <-1,2,3 fp"));
  // The trash step of a move has no source root; compare the mirror's trash step further down,
  // which does have one.
  EXPECT_FALSE(plan.items[3].sourceRoot.has_value());
}

TEST(PlanMove, FolderWithUnseenItemsIsTakenApart) {
  TempTree t;
  t.file("l/d/a", "a");
  t.file("l/d/b", "b");
  t.file("l/d/.git/config", "c");
  t.dir("r");
  model::FolderOptions options;
  // The excluded .git folder is on disk but not in the tree, so its contents are not copied.
  options.exclude = {".git/"};
  const auto tree = scan_pair(t, options);
  const auto plan = plan_move(tree, {node_at(tree, "d")}, Side::left);
  testing::expect_well_formed(plan);
  // Trashing d whole would take .git/config along without a copy of it. Each file is trashed
  // separately instead, waiting only for its own copy: step 4 for step 2, step 5 for step 3. The
  // folder d remains and is reported as incomplete.
  EXPECT_THAT(render_items(plan),
              ElementsAre("1 makeDir R d user", "2 copy R d/a user <-1", "3 copy R d/b user <-1",
                          "4 trash L d/a user <-2", "5 trash L d/b user <-3"));
  EXPECT_THAT(render_skips(plan), ElementsAre("d incomplete"));
}

TEST(PlanMove, NothingIsRemovedWhenPartOfTheCopyIsSkipped) {
  TempTree t;
  t.file("l/d/a", "a", kBase);
  t.file("l/d/b", "b", kBase);
  t.file("r/d/b", "bb", kBase);
  auto tree = scan_pair(t);
  // b differs in size between the sides and would be overwritten, but the error on its target side
  // blocks that copy.
  tree.node(node_at(tree, "d/b")).right->error = broken();
  const auto plan = plan_move(tree, {node_at(tree, "d")}, Side::left);
  // The missing trash step is the point here: because d/b was not copied, even d/a, which is
  // copied, stays on the left.
  EXPECT_THAT(render_items(plan), ElementsAre("1 copy R d/a user"));
  EXPECT_THAT(render_skips(plan), ElementsAre("d/b error"));
}

TEST(PlanTrashAndTouch, OutermostForTrashEveryNodeForTouch) {
  TempTree t;
  t.file("l/d/f", "x");
  t.file("r/d/f", "x");
  const auto tree = scan_pair(t);
  const NodeId d = node_at(tree, "d"), f = node_at(tree, "d/f");
  // The file is listed before its folder, but trashing d already removes f, so only the outermost
  // selected item yields a step.
  const auto trash = plan_trash(tree, {f, d}, Side::right);
  EXPECT_THAT(render_items(trash), ElementsAre("1 trash R d user"));
  // A folder trashed directly by the user has no fingerprint, unlike one trashed at the end of a
  // move or by a mirror.
  EXPECT_FALSE(trash.items[0].fingerprint.has_value());
  EXPECT_EQ(trash.items[0].expectTarget->kind, model::EntryKind::dir);

  // A touch does not spread from a folder to its contents, so d and f each need a step. The
  // repeated d is dropped, and the root gives no step.
  const auto touch = plan_touch(tree, {d, f, d, 0}, Side::left, 42);
  EXPECT_THAT(render_items(touch), ElementsAre("1 touch L d user", "2 touch L d/f user"));
  EXPECT_EQ(touch.items[0].time, 42);
  EXPECT_EQ(touch.items[1].time, 42);
}

TEST(PlanMkdir, NamesPlacesAndErrors) {
  TempTree t;
  t.file("l/d/f", "x");
  t.dir("r");
  t.dir("l/taken");
  const auto tree = scan_pair(t);
  // An empty name, the two dot names and a name with a slash cannot name a new entry directly
  // inside the chosen folder.
  for (const std::string bad : {"", ".", "..", "a/b"}) {
    const auto r = plan_mkdir(tree, 0, Side::left, bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, ErrorCase::InvalidName);
  }
  // A parent id that is not in the tree is reported with the same error kind as a bad name.
  EXPECT_EQ(plan_mkdir(tree, 999, Side::left, "n").error().kind, ErrorCase::InvalidName);

  const auto in_root = plan_mkdir(tree, 0, Side::left, "new");
  ASSERT_TRUE(in_root.has_value());
  ASSERT_EQ(in_root->items.size(), 1u);
  EXPECT_EQ(in_root->items[0].relPath, "new");
  EXPECT_EQ(in_root->items[0].targetPath, t.path("l/new"));
  EXPECT_EQ(in_root->items[0].anchors, std::vector<NodeId>{0});
  // A folder made from scratch has nothing to read from, in contrast to the makeDir steps of a
  // copy, which name the folder they copy.
  EXPECT_FALSE(in_root->items[0].sourcePath.has_value());

  const auto inside = plan_mkdir(tree, node_at(tree, "d"), Side::left, "sub");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->items[0].relPath, "d/sub");

  // The folder does not exist on the right.
  const auto no_parent = plan_mkdir(tree, node_at(tree, "d"), Side::right, "sub");
  // Missing parents are not created here, as they would be by plan_copy; the request fails
  // instead.
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().kind, ErrorCase::NotADirectory);

  const auto exists = plan_mkdir(tree, 0, Side::left, "taken");
  ASSERT_FALSE(exists.has_value());
  // A name already in use is an Io error with EEXIST, so a caller can tell it from an invalid
  // name.
  EXPECT_EQ(exists.error().kind, ErrorCase::Io);
  EXPECT_EQ(exists.error().os_code, EEXIST);
}

TEST(PlanRename, SameItemOtherNameAndConflicts) {
  TempTree t;
  t.file("l/readme", "x");
  t.file("l/other", "y");
  t.dir("r");
  // A second name of the same file, as a case-insensitive volume shows one
  // file under both spellings.
  ASSERT_EQ(::link(t.path("l/readme").c_str(), t.path("l/README").c_str()), 0);
  const auto tree = scan_pair(t);
  const NodeId readme = node_at(tree, "readme");

  // README already exists, but it is a hard link to the same file, so the rename is planned;
  // "other" is a different file and is refused below.
  const auto plan = plan_rename(tree, readme, Side::left, "README");
  ASSERT_TRUE(plan.has_value());
  EXPECT_THAT(render_items(*plan), ElementsAre("1 rename L readme user"));
  EXPECT_EQ(plan->items[0].newName, "README");
  EXPECT_EQ(plan->items[0].anchors, std::vector<NodeId>{0});

  const auto taken = plan_rename(tree, readme, Side::left, "other");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().os_code, EEXIST);
  // Renaming to the current name succeeds with an empty plan rather than failing with EEXIST.
  EXPECT_EQ(plan_rename(tree, readme, Side::left, "readme"), FolderPlan{});
  const auto missing = plan_rename(tree, readme, Side::right, "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
  // The root cannot be renamed, whatever the new name is.
  EXPECT_EQ(plan_rename(tree, 0, Side::left, "x").error().kind, ErrorCase::InvalidName);
  EXPECT_EQ(plan_rename(tree, readme, Side::left, "a/b").error().kind, ErrorCase::InvalidName);
}

// ---------------------------------------------------------------------------
// Synchronisation

struct SyncCase {
  const char* name;
  SyncMode mode;
  // Expected render_items output, compared in exact order; skips is the same for render_skips.
  std::vector<std::string> items;
  std::vector<std::string> skips;
};

// left: l1 (left only), newer (left newer), older (right newer), tie (equal
// times, other size), same; right: r1 (right only).
TEST(PlanSync, ModesOnChangedAndOneSidedFiles) {
  TempTree t;
  t.file("l/l1", "a", kBase);
  t.file("r/r1", "b", kBase);
  t.file("l/newer", "left", kBase + 100 * kSec);
  t.file("r/newer", "right", kBase);
  t.file("l/older", "left", kBase);
  t.file("r/older", "right", kBase + 100 * kSec);
  // With equal times and sizes of 4 and 6 bytes there is no newer side. Updates therefore skip the
  // pair as a conflict, while a mirror lets its source side win.
  t.file("l/tie", "left", kBase);
  t.file("r/tie", "right!", kBase);
  t.file("l/same", "s", kBase);
  t.file("r/same", "s", kBase);
  const auto tree = scan_pair(t);
  // Updates leave items found only on the target side alone and do not list them as skipped;
  // mirrors trash them. In a mirror, the reason "newer" still marks copies whose source is newer,
  // and "mirror" marks those where an older or equally old source wins. Trash steps follow the
  // copies, which is why l1 is step 5 in the last case although its name sorts first.
  const SyncCase cases[] = {
      {"updateLeftToRight",
       SyncMode::updateLeftToRight,
       {"1 copy R l1 orphan", "2 copy R newer newer overwrite"},
       {"older targetNewer", "tie conflict"}},
      {"updateRightToLeft",
       SyncMode::updateRightToLeft,
       {"1 copy L older newer overwrite", "2 copy L r1 orphan"},
       {"newer targetNewer", "tie conflict"}},
      {"updateBoth",
       SyncMode::updateBoth,
       {"1 copy R l1 orphan", "2 copy R newer newer overwrite", "3 copy L older newer overwrite",
        "4 copy L r1 orphan"},
       {"tie conflict"}},
      {"mirrorLeftToRight",
       SyncMode::mirrorLeftToRight,
       {"1 copy R l1 orphan", "2 copy R newer newer overwrite", "3 copy R older mirror overwrite",
        "4 copy R tie mirror overwrite", "5 trash R r1 mirror"},
       {}},
      {"mirrorRightToLeft",
       SyncMode::mirrorRightToLeft,
       {"1 copy L newer mirror overwrite", "2 copy L older newer overwrite", "3 copy L r1 orphan",
        "4 copy L tie mirror overwrite", "5 trash L l1 mirror"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_sync(tree, c.mode, std::nullopt);
    testing::expect_well_formed(plan);
    EXPECT_EQ(render_items(plan), c.items);
    EXPECT_EQ(render_skips(plan), c.skips);
    EXPECT_EQ(plan.mode, c.mode);
  }
}

TEST(PlanSync, PendingAndErrorPairsAreNeverCopied) {
  TempTree t;
  for (const char* name : {"p", "e", "u", "s"}) {
    // Every left file is newer by 100 s and differs in size, so without the statuses set below an
    // update to the right would copy all four.
    t.file(std::string("l/") + name, "x", kBase + 100 * kSec);
    t.file(std::string("r/") + name, "yy", kBase);
  }
  auto tree = scan_pair(t);
  // Planning must go by the status stored in the node. Pending and error pairs are both skipped
  // with the reason error; unimportant and same pairs count as equal and leave no trace.
  tree.node(node_at(tree, "p")).status = Status::pending;
  tree.node(node_at(tree, "e")).status = Status::error;
  tree.node(node_at(tree, "u")).status = Status::unimportant;
  tree.node(node_at(tree, "s")).status = Status::same;
  // The cast reaches the five modes tabled in the test above as long as they keep the values 0 to
  // 4; a mode added later needs a higher limit.
  for (int m = 0; m < 5; ++m) {
    const auto plan = plan_sync(tree, static_cast<SyncMode>(m), std::nullopt);
    EXPECT_THAT(plan.items, IsEmpty());
    EXPECT_THAT(render_skips(plan), ElementsAre("e error", "p error"));
  }
}

TEST(PlanSync, MirrorRemovesOneSidedItemsAfterAllCopies) {
  TempTree t;
  t.file("l/z", "new");
  t.file("r/gone.txt", "g");
  t.file("r/gonedir/a", "a");
  t.file("r/gonedir/b", "b");
  const auto tree = scan_pair(t);
  const auto plan = plan_sync(tree, SyncMode::mirrorLeftToRight, std::nullopt);
  testing::expect_well_formed(plan);
  // z sorts after both other names but comes first, because copies precede removals. Among the
  // removals the folder precedes the file, and only the folder carries a fingerprint.
  EXPECT_THAT(render_items(plan), ElementsAre("1 copy R z orphan", "2 trash R gonedir mirror fp",
                                              "3 trash R gone.txt mirror"));
  EXPECT_EQ(plan.items[1].sourceRoot, t.path("l"));
}

TEST(PlanSync, MirrorTakesAFolderWithUnseenItemsApart) {
  TempTree t;
  t.dir("l");
  t.file("r/d/a", "a");
  t.file("r/d/sub/b", "b");
  t.file("r/d/.git/HEAD", "h");
  model::FolderOptions options;
  options.exclude = {".git/"};
  const auto tree = scan_pair(t, options);
  const auto plan = plan_sync(tree, SyncMode::mirrorLeftToRight, std::nullopt);
  testing::expect_well_formed(plan);
  // d itself holds the unseen .git, so it cannot go whole. Its subfolder sub was scanned
  // completely and still goes as one step, while a is trashed separately; d stays, with a skip
  // entry.
  EXPECT_THAT(render_items(plan), ElementsAre("1 trash R d/sub mirror fp", "2 trash R d/a mirror"));
  EXPECT_THAT(render_skips(plan), ElementsAre("d incomplete"));
}

TEST(PlanSync, ItemOfTheOtherKindIsReplacedOnlyByAMirrorInScope) {
  TempTree t;
  t.file("l/x", "file");
  t.file("r/x/inner", "i");
  const auto tree = scan_pair(t);
  const auto mirror = plan_sync(tree, SyncMode::mirrorLeftToRight, std::nullopt);
  testing::expect_well_formed(mirror);
  // Here the trash step has to come before the copy, since the folder occupies the file's place.
  // The copy counts as an orphan without "overwrite" because file and folder are separate nodes,
  // so the file's own target side is empty.
  EXPECT_THAT(render_items(mirror), ElementsAre("1 trash R x mirror fp", "2 copy R x orphan <-1"));
  EXPECT_THAT(mirror.skipped, IsEmpty());

  // An update does not remove the folder to make room, so the clash ends as a conflict.
  const auto update = plan_sync(tree, SyncMode::updateLeftToRight, std::nullopt);
  EXPECT_THAT(update.items, IsEmpty());
  EXPECT_THAT(render_skips(update), ElementsAre("x conflict"));

  // The file alone in scope: the folder in its way lies outside it.
  const NodeId file_x = file_at(tree, "x");
  const auto scoped = plan_sync(tree, SyncMode::mirrorLeftToRight, std::vector<NodeId>{file_x});
  EXPECT_THAT(scoped.items, IsEmpty());
  EXPECT_THAT(render_skips(scoped), ElementsAre("x conflict"));
}

// A file and a folder of one name, at the top and inside a folder both sides
// hold: whichever way an update copies, the clash is one skipped entry.
TEST(PlanSync, AFileAndAFolderOfOneNameAreOneConflictInEveryUpdateMode) {
  TempTree t;
  t.file("l/x", "file");
  t.file("r/x/inner", "i");
  t.file("l/d/y/inner", "i");
  t.file("r/d/y", "file");
  const auto tree = scan_pair(t);
  // The two clashes point opposite ways, with the file on the left for x and on the right for d/y,
  // so each one-way mode meets both a file and a folder on its source side.
  for (const SyncMode mode :
       {SyncMode::updateLeftToRight, SyncMode::updateRightToLeft, SyncMode::updateBoth}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto plan = plan_sync(tree, mode, std::nullopt);
    testing::expect_well_formed(plan);
    EXPECT_THAT(plan.items, IsEmpty());
    EXPECT_THAT(render_skips(plan), ElementsAre("d/y conflict", "x conflict"));
  }
}

TEST(PlanSync, FolderIsNotRemovedWhenItsNamesakeOnTheSourceSideHasAnError) {
  TempTree t;
  t.file("l/n/f", "x");
  t.file("r/n", "file");
  auto tree = scan_pair(t);
  for (const NodeId c : tree.node(0).children) {
    // The file n exists only on the right, so its right side is present and can take the error.
    if (!tree.node(c).isDir) tree.node(c).right->error = broken();
  }
  const auto plan = plan_sync(tree, SyncMode::mirrorRightToLeft, std::nullopt);
  // The right file "n" has an error itself, so it is skipped; the left folder
  // "n" must not be removed because of it.
  EXPECT_THAT(plan.items, IsEmpty());
  // A mirror to the left would normally trash the left folder and copy the right file in its
  // place. With the file unreadable, that would lose the folder and put nothing there, so both
  // nodes are skipped.
  EXPECT_THAT(render_skips(plan), ElementsAre("n error", "n error"));
  // Both entries render as "n error"; differing ids show that they are the file and the folder,
  // not one node reported twice.
  EXPECT_NE(plan.skipped[0].node, plan.skipped[1].node);
}

TEST(PlanSync, Scope) {
  TempTree t;
  t.file("l/a/f", "x");
  t.file("l/b", "y");
  t.dir("r");
  const auto tree = scan_pair(t);
  const NodeId f = node_at(tree, "a/f");
  const auto plan = plan_sync(tree, SyncMode::updateLeftToRight, std::vector<NodeId>{f});
  // The parent folder a is made although only the file is in scope, while b, outside the scope, is
  // left out.
  EXPECT_THAT(render_items(plan), ElementsAre("1 makeDir R a orphan", "2 copy R a/f orphan <-1"));

  // An empty scope, or only stale ids, plans nothing but keeps the mode.
  for (const std::vector<NodeId>& scope : {std::vector<NodeId>{}, std::vector<NodeId>{12345}}) {
    // An empty scope differs from std::nullopt, which means the whole tree. Confusing the two
    // would turn a mirror of nothing into a mirror of everything.
    const auto empty = plan_sync(tree, SyncMode::mirrorLeftToRight, scope);
    EXPECT_THAT(empty.items, IsEmpty());
    EXPECT_THAT(empty.skipped, IsEmpty());
    EXPECT_EQ(empty.mode, SyncMode::mirrorLeftToRight);
  }
  // The root among the scope covers everything once.
  const auto whole = plan_sync(tree, SyncMode::updateLeftToRight, std::vector<NodeId>{f, 0});
  EXPECT_EQ(whole.items, plan_sync(tree, SyncMode::updateLeftToRight, std::nullopt).items);
  // Three steps: make a, copy a/f and copy b. Listing f beside the root does not add a second copy
  // of it.
  EXPECT_EQ(whole.items.size(), 3u);
}

}  // namespace
}  // namespace tarvel_core::folder::sync
