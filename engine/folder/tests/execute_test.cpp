/*
 * Carries out folder plans on real files and checks both the reported outcome and what is left on
 * disk. It works from the inside out: single operations such as copy_item and rename_item, then
 * the checks that run_step makes before an item, then whole plans through execute. A typical
 * execute test scans a tree, plans, often changes the disk behind the plan's back, runs it and
 * compares. That order matters, because a plan records the state of its files when it is made and
 * is held to that state when it runs. The VolumeRight tests put the right side on a small volume
 * of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <mutex>
#include <tuple>

#include "engine/folder/actions.h"
#include "engine/folder/fingerprint.h"
#include "engine/folder/refresh.h"
#include "engine/folder/tests/actions_fixture.h"
#include "engine/folder/tests/mount_fixture.h"

namespace tarvel_core::folder::actions {
namespace {

using model::EntryKind;
using model::Side;
using sync::ActionKind;
using sync::FolderPlan;
using sync::PlanItem;
using testing::all_ids;
using ::testing::ElementsAre;
using testing::exists;
using ::testing::IsEmpty;
using testing::kBase;
using testing::kSec;
using testing::node_at;
using testing::read_file;
using testing::render_issues;
using testing::scan_pair;
using testing::TempTree;
using testing::TestTrasher;

using Kind = StepResult::Kind;

// Collects the reports and can cancel the run from inside one, which lets a test stop a copy at a
// point where work is under way.
struct Recorder : progress::Progress {
  std::mutex mutex;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  // Not owned. Null means that reports are only recorded.
  progress::CancelToken* cancelOnFirst = nullptr;
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(done, total, std::string(current));
    // Asks for cancellation at each report; from the first one on the token is already set, so the
    // later calls change nothing.
    if (cancelOnFirst != nullptr) cancelOnFirst->cancel();
  }
};

// Every ".tarvel-copy-" item below `root`.
std::vector<std::string> temps_below(const std::string& root) {
  // Tests expect this list to be empty after a copy, whether it succeeded, failed or was
  // cancelled: no partly written file may stay behind.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(fsops::kCopyTempPrefix)) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

// A copy item by hand: `from` to `to`, with the expectations of what is
// there now.
PlanItem copy_of(const std::string& from, const std::string& to, const std::string& targetRoot,
                 std::optional<sync::ExpectedState> source,
                 std::optional<sync::ExpectedState> target) {
  PlanItem it;
  it.id = 1;
  it.kind = ActionKind::copy;
  it.side = Side::right;
  // A placeholder: the copy works from the full paths below.
  it.relPath = "x";
  it.sourcePath = from;
  it.targetPath = to;
  it.targetRoot = targetRoot;
  it.expectSource = source;
  it.expectTarget = target;
  // Node 0 is the root of a tree, the first anchor that a plan made by the planner also has.
  it.anchors = {0};
  return it;
}

// The state a plan would have recorded for this path if it had seen a file there. stat follows
// links, so for a link this is the size and time of the file behind it, and the kind is given as a
// file in either case. The link tests use this to say that the plan saw a file.
sync::ExpectedState file_state(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {EntryKind::file, static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec * kSec + st.st_mtim.tv_nsec};
}

StepResult copy_alone(const PlanItem& item, const std::optional<std::string>& root = std::nullopt,
                      fsops::CopyProgress progress = nullptr) {
  // Goes straight to copy_item, past run_step and execute, so a result here comes from the copy's
  // own checks. `root` is the source root, which the copy needs to tell whether a target link
  // leads back into it.
  return copy_item(item, root, progress);
}

void clear_flags(const std::string& path) {
  // O_NOFOLLOW keeps the change away from a file behind a link, and O_NONBLOCK keeps the open from
  // waiting on a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    // Clears just these two bits and writes the others back as they were read. An immutable file
    // cannot be deleted, so tests that lock files call this before the temporary tree goes.
    flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Single operations

TEST(CopyItem, ReplacesThroughATemporaryFileAndKeepsTimes) {
  TempTree t;
  const std::string src = t.file("l/f", "new contents", kBase + 5);
  const std::string dst = t.file("r/f", "old", kBase);
  const auto r = copy_alone(copy_of(src, dst, t.path("r"), file_state(src), file_state(dst)));
  // The number is the count of bytes copied: "new contents" has 12.
  EXPECT_EQ(r, StepResult::done(12));
  EXPECT_EQ(read_file(dst), "new contents");
  // The source time is five nanoseconds past kBase, so a copy that rounds times to seconds or
  // microseconds fails here.
  EXPECT_EQ(testing::mtime_of(dst), kBase + 5);
  // The whole tree is searched, not just the target folder, so a leftover in any place shows.
  EXPECT_THAT(temps_below(t.root()), IsEmpty());
}

TEST(CopyItem, LockedSourceGivesALockedCopy) {
  TempTree t;
  const std::string src = t.file("l/f", "locked", kBase);
  const std::string dst = t.path("r/f");
  t.dir("r");
  // Setting the flag takes both a file system that knows it and the privilege to use it. Without
  // them there is nothing to test.
  if (!fsops::add_lock_flags(src, FS_IMMUTABLE_FL)) GTEST_SKIP() << "no immutable flag here";
  const auto r = copy_alone(copy_of(src, dst, t.path("r"), file_state(src), std::nullopt));
  EXPECT_EQ(r, StepResult::done(6));
  // The lock has to come after the data and the times, since an immutable file takes neither.
  EXPECT_EQ(fsops::lock_flags(dst), FS_IMMUTABLE_FL);
  EXPECT_EQ(read_file(dst), "locked");
  // A locked target is read-only even for a privileged process.
  const std::string other = t.file("l/g", "g");
  // The expected state is read from the locked file itself, so it matches, and the lock is the
  // only reason left to refuse.
  EXPECT_EQ(copy_alone(copy_of(other, dst, t.path("r"), file_state(other), file_state(dst))),
            StepResult::failed("target is read-only"));
  // The source was locked by the test and the target by the copy, so both need clearing.
  clear_flags(src);
  clear_flags(dst);
}

TEST(CopyItem, Links) {
  TempTree t;
  t.file("l/data.txt", "the data", kBase);
  t.link("l/link", "data.txt");
  t.dir("r");
  const std::string src = t.path("l/link");
  // Onto an empty place: the link itself.
  const auto fresh =
      copy_alone(copy_of(src, t.path("r/link"), t.path("r"), file_state(src), std::nullopt));
  // No file data is copied for a link, hence 0 bytes.
  EXPECT_EQ(fresh, StepResult::done(0));
  // The link text is taken over as it stands. It is relative, so the copy now points at
  // r/data.txt, which does not exist, and that is not an error.
  EXPECT_EQ(std::filesystem::read_symlink(t.path("r/link")).string(), "data.txt");
  // Over an existing file, the plan having seen a file: the contents.
  const std::string dst = t.file("r/over", "x", kBase - kSec);
  const auto over = copy_alone(copy_of(src, dst, t.path("r"), file_state(src), file_state(dst)));
  // These are the 8 bytes of "the data", read through the source link.
  EXPECT_EQ(over, StepResult::done(8));
  // What the plan saw as a file must still be a file afterwards, not a link.
  EXPECT_FALSE(std::filesystem::is_symlink(dst));
  EXPECT_EQ(read_file(dst), "the data");
}

TEST(CopyItem, TargetLinksAreNeverWrittenThroughOutOfPlace) {
  TempTree t;
  const std::string src = t.file("l/f", "source", kBase);
  t.file("l/inside", "in the source tree", kBase);
  t.file("r/inner", "in the target tree", kBase);
  t.file("elsewhere/secret", "not ours", kBase);
  t.link("r/to_source", t.path("l/inside"));
  // Absolute path to the very file that is being copied: writing through this link would destroy
  // the source.
  t.link("r/to_self", src);
  t.link("r/to_outside", t.path("elsewhere/secret"));
  t.link("r/to_inner", "inner");
  // Copies l/f onto a link in r, with l as the source root. file_state looks through the link, so
  // the expected state fits the file behind it and only the place the link leads to decides.
  const auto copy_onto = [&](const std::string& name) {
    const std::string dst = t.path("r/" + name);
    return copy_alone(copy_of(src, dst, t.path("r"), file_state(src), file_state(dst)),
                      t.path("l"));
  };
  EXPECT_EQ(copy_onto("to_source"),
            StepResult::failed("the target link points into the source folder"));
  // The source file also lies in the source folder, so both refusals would fit; the more exact one
  // is given.
  EXPECT_EQ(copy_onto("to_self"), StepResult::failed("the target is the source file"));
  EXPECT_EQ(copy_onto("to_outside"),
            StepResult::failed("the target link points outside the target folder"));
  // The messages alone would not prove it: the files behind the refused links must still hold
  // their old contents.
  EXPECT_EQ(read_file(t.path("l/inside")), "in the source tree");
  EXPECT_EQ(read_file(t.path("elsewhere/secret")), "not ours");
  // A link to a file of the target tree: that file is replaced, the link stays.
  EXPECT_EQ(copy_onto("to_inner"), StepResult::done(6));
  EXPECT_TRUE(std::filesystem::is_symlink(t.path("r/to_inner")));
  EXPECT_EQ(read_file(t.path("r/inner")), "source");
}

TEST(CopyItem, SourceThatChangesDuringTheCopyIsNotPutInPlace) {
  TempTree t;
  const std::string src = t.file("l/f", std::string(100000, 'a'), kBase);
  const std::string dst = t.file("r/f", "old", kBase);
  // The expectations are taken before the copy starts, so the source still matches them at that
  // moment; only a second look after copying can notice the change.
  PlanItem item = copy_of(src, dst, t.path("r"), file_state(src), file_state(dst));
  bool grown = false;
  const auto r = copy_alone(item, std::nullopt, [&](std::uint64_t) {
    // Appends once, on the first callback, while the copy is running. Both the size and the time
    // of the source then differ from what was recorded.
    if (!grown) {
      grown = true;
      std::ofstream(src, std::ios::app) << "more";
    }
    return true;
  });
  EXPECT_EQ(r, StepResult::failed("source changed during the copy"));
  // The new data never reached the target's name, so the old contents are whole.
  EXPECT_EQ(read_file(dst), "old");
  EXPECT_THAT(temps_below(t.root()), IsEmpty());
}

TEST(CopyItem, CancelledCopyLeavesTheTargetAndNoTemporaryFile) {
  TempTree t;
  // 3 << 20 is 3 MiB, enough for the progress callback to be called before the copy is finished.
  // Its false return value is what cancels.
  const std::string src = t.file("l/f", std::string(3 << 20, 'a'), kBase);
  const std::string dst = t.file("r/f", "old", kBase);
  const auto r = copy_alone(copy_of(src, dst, t.path("r"), file_state(src), file_state(dst)),
                            std::nullopt, [](std::uint64_t) { return false; });
  EXPECT_EQ(r, StepResult::cancelled());
  EXPECT_EQ(read_file(dst), "old");
  EXPECT_THAT(temps_below(t.root()), IsEmpty());
}

// Another program renames the folder a copy writes into while the data is
// being copied (here from the copy's progress callback). The copy cannot
// reach its target any more and says so, or stops when cancelled; either
// way its temporary file is removed from the folder where it now is, and
// nothing else in the tree changes.
TEST(CopyItem, ATemporaryIsRemovedFromItsFolderAfterTheFolderWasRenamed) {
  struct Case {
    const char* name;
    bool targetExists;
    bool cancel;
  };
  const Case cases[] = {
      {"a new file", false, false},
      {"over a file", true, false},
      {"a new file, cancelled after the rename", false, true},
      {"over a file, cancelled after the rename", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    // Larger than one copy step, so that the callback runs while the
    // temporary file is still being written.
    const std::string src = t.file("l/f", std::string(3 << 20, 'a'), kBase);
    t.dir("r/sub");
    const std::string dst = c.targetExists ? t.file("r/sub/f", "old", kBase) : t.path("r/sub/f");
    // A target that does not exist has no expected state, which tells the copy that the place
    // should be empty.
    const PlanItem item = copy_of(src, dst, t.path("r"), file_state(src),
                                  c.targetExists ? std::optional(file_state(dst)) : std::nullopt);
    bool renamed = false;
    const auto r = copy_alone(item, std::nullopt, [&](std::uint64_t) {
      // Renames on the first call only. The folder is gone from its old name afterwards, so a
      // second rename would throw.
      if (!renamed) {
        std::filesystem::rename(t.path("r/sub"), t.path("r/renamed"));
        renamed = true;
      }
      return !c.cancel;
    });
    // Without this check the test could pass without the rename ever having happened.
    ASSERT_TRUE(renamed);
    if (c.cancel) {
      EXPECT_EQ(r, StepResult::cancelled());
    } else {
      EXPECT_EQ(r.kind, Kind::failed);
      // Only the start is compared, because the rest is the system's own error text.
      EXPECT_THAT(r.message, ::testing::StartsWith("cannot replace the target: "));
    }
    EXPECT_THAT(temps_below(t.root()), IsEmpty());
    // The old path leads nowhere after the rename, and the copy must not create it again.
    EXPECT_FALSE(exists(dst));
    if (c.targetExists) {
      // The old target moved along with its folder and has to be untouched there.
      EXPECT_EQ(read_file(t.path("r/renamed/f")), "old");
    } else {
      EXPECT_FALSE(exists(t.path("r/renamed/f")));
    }
    EXPECT_EQ(read_file(src), std::string(3 << 20, 'a'));
  }
}

TEST(CopyItem, ReadOnlyTargetForAnUnprivilegedUser) {
  TempTree t;
  const std::string src = t.file("l/f", "new", kBase);
  const std::string dst = t.file("r/f", "old", kBase);
  // Temporary folders are usually closed to other users, and the child has to get through them to
  // reach the files.
  testing::open_to_all(t.root());
  ::chmod(src.c_str(), 0644);
  ::chmod(dst.c_str(), 0444);
  // Built before the child starts, so that reading the states does not depend on the child's
  // rights.
  const PlanItem item = copy_of(src, dst, t.path("r"), file_state(src), file_state(dst));
  // Root is not held back by the mode 0444, so the copy has to run without root's privileges. The
  // child has its own memory, so the message comes back as the text that it writes to the pipe.
  const std::string seen = testing::as_unprivileged([&] { return copy_alone(item).message; });
  EXPECT_EQ(seen, "target is read-only");
  EXPECT_EQ(read_file(dst), "old");
}

TEST(RenameItem, NamesAndClashes) {
  TempTree t;
  t.file("Readme.md", "r");
  t.file("other", "o");
  // A hard link gives one file two names that differ only in letter case, which is how a
  // case-insensitive volume would look to the code.
  ASSERT_EQ(::link(t.path("Readme.md").c_str(), t.path("README.md").c_str()), 0);
  PlanItem item;
  item.kind = ActionKind::rename;
  item.targetPath = t.path("Readme.md");
  // The first three name no new item, and the slash would move the item into another folder
  // instead of renaming it.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    item.newName = bad;
    EXPECT_EQ(rename_item(item), StepResult::failed("invalid name")) << bad;
  }
  // No name at all is refused just like an empty one.
  item.newName.reset();
  EXPECT_EQ(rename_item(item), StepResult::failed("invalid name"));
  // The same file under a name that differs in letter case: the plain rename.
  item.newName = "README.md";
  // rename() does nothing when both names belong to one file, so Readme.md is still there for the
  // steps that follow.
  EXPECT_EQ(rename_item(item), StepResult::done());
  item.newName = "other";
  // A name that is taken by another file is a skip, not a failure, and the other file is kept.
  EXPECT_EQ(rename_item(item), StepResult::skipped("target already exists"));
  item.newName = "new.md";
  EXPECT_EQ(rename_item(item), StepResult::done());
  EXPECT_TRUE(exists(t.path("new.md")));
  // Readme.md went away with the rename before, so the item's target path no longer leads to
  // anything.
  EXPECT_EQ(rename_item(item), StepResult::skipped("target changed since the preview"));
}

TEST(TouchItem, LinksAsThePlanSawThem) {
  TempTree t;
  const std::string f = t.file("r/f", "x", kBase);
  t.link("r/l", "f");
  t.file("elsewhere/g", "g", kBase);
  t.link("r/out", t.path("elsewhere/g"));
  PlanItem item;
  item.kind = ActionKind::touch;
  item.targetRoot = t.path("r");
  item.targetPath = t.path("r/l");
  // Neither a time nor an expected state is set yet, and the missing time is what gets reported.
  EXPECT_EQ(touch_item(item), StepResult::failed("the plan has no time"));
  item.time = kBase + 3 * kSec;
  // The plan saw the link itself, so the time belongs on the link and not on the file behind it.
  item.expectTarget = sync::ExpectedState{EntryKind::symlink};
  EXPECT_EQ(touch_item(item), StepResult::done());
  struct stat st {};
  ::lstat(t.path("r/l").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec * kSec + st.st_mtim.tv_nsec, kBase + 3 * kSec);
  // lstat above saw the new time on the link, while stat through the file's own path still finds
  // the old one.
  EXPECT_EQ(testing::mtime_of(f), kBase);

  // Now the plan saw a file at the same path, so the time goes through the link to r/f.
  item.expectTarget = file_state(f);
  item.time = kBase + 9 * kSec;
  EXPECT_EQ(touch_item(item), StepResult::done());
  EXPECT_EQ(testing::mtime_of(f), kBase + 9 * kSec);

  // A link leading out of the tree does not carry the new time there.
  item.targetPath = t.path("r/out");
  EXPECT_EQ(touch_item(item),
            StepResult::failed("the target link points outside the target folder"));
  // The refusal has to come before the change: the file outside still has its old time.
  EXPECT_EQ(testing::mtime_of(t.path("elsewhere/g")), kBase);
}

TEST(MakeDir, AppearedMeanwhileOrNoParent) {
  TempTree t;
  t.dir("r/there");
  // Pairs of source and new folder whose metadata is still to be applied. A folder's time would
  // change again with each item put into it, so it has to wait.
  PendingMeta pending;
  PlanItem item;
  item.kind = ActionKind::makeDir;
  item.targetPath = t.path("r/there");
  // A folder that is already there is a skip, while a missing parent is a failure, because then
  // there is nowhere to put the folder.
  EXPECT_EQ(make_dir(item, pending), StepResult::skipped("target already exists"));
  item.targetPath = t.path("r/missing/x");
  EXPECT_EQ(make_dir(item, pending), StepResult::failed("the parent folder does not exist"));
  item.targetPath = t.path("r/new");
  item.sourcePath = t.path("l/new");
  // l/new does not exist in this tree, so making the folder does not depend on reading its source.
  EXPECT_EQ(make_dir(item, pending), StepResult::done());
  // One pair after three calls: the skipped and the failed call must not leave work behind for
  // folders they did not make.
  EXPECT_THAT(pending, ElementsAre(std::pair(t.path("l/new"), t.path("r/new"))));
}

// ---------------------------------------------------------------------------
// Checks before every item

TEST(RunStep, ChangesSincePreviewAreSkipped) {
  TempTree t;
  t.file("l/a", "a", kBase + 10 * kSec);
  t.file("l/b", "b", kBase);
  t.file("r/a", "old", kBase);
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_copy(tree, {0}, Side::left);
  ASSERT_THAT(testing::render_items(plan),
              ElementsAre("1 copy R a user overwrite", "2 copy R b user"));
  // Written after the plan was made: the size goes from 1 to 9 bytes and the time moves on by 10
  // s.
  t.file("l/a", "a changed", kBase + 20 * kSec);  // the source changed
  t.file("r/b", "appeared");                      // something appeared at the target
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  // Each selected id is checked right before it runs, so the two reasons below belong to two
  // separate items.
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_THAT(render_issues(out.skipped),
              ElementsAre("1: source changed since the preview", "2: target already exists"));
  EXPECT_EQ(read_file(t.path("r/a")), "old");
  EXPECT_EQ(read_file(t.path("r/b")), "appeared");
  EXPECT_THAT(out.done, IsEmpty());
  // Skipped items are read again too, since the disk no longer matches what the tree says about
  // them.
  EXPECT_EQ(out.refreshRoots, (std::vector<model::NodeId>{node_at(tree, "a"), node_at(tree, "b")}));
}

TEST(RunStep, TargetInsideTheSourceRoot) {
  TempTree t;
  t.file("l/x", "x");
  t.dir("l/r");
  progress::CancelToken cancel;
  scan::ScanContext ctx;
  // scan_pair always sets l against r side by side, so this nesting needs a scan of its own.
  auto scanned =
      scan::scan(t.path("l"), t.path("l/r"), testing::no_excludes(), nullptr, cancel, ctx);
  ASSERT_TRUE(scanned.has_value());
  const auto plan = sync::plan_copy(scanned->tree, {node_at(scanned->tree, "x")}, Side::left);
  ASSERT_EQ(plan.items.size(), 1u);
  TestTrasher trasher(t.path("trash"));
  const auto out = execute(plan, {1}, trasher, {}, nullptr, cancel);
  EXPECT_THAT(render_issues(out.failed), ElementsAre("1: the target is inside the source folder"));
  // Refused before anything is written into the nested folder.
  EXPECT_FALSE(exists(t.path("l/r/x")));
}

TEST(RunStep, FolderSwappedForALinkDoesNotLeadOutOfTheTree) {
  TempTree t;
  t.file("l/sub/new", "n", kBase);
  t.file("l/sub/f", "f2", kBase + 10 * kSec);
  t.file("r/sub/f", "f1", kBase);
  t.file("r/sub/g", "g", kBase);
  const auto tree = scan_pair(t);
  const auto copy = sync::plan_copy(tree, {node_at(tree, "sub")}, Side::left);
  ASSERT_THAT(testing::render_items(copy),
              ElementsAre("1 copy R sub/f user overwrite", "2 copy R sub/new user"));
  // The plan went through a real folder, so a link found on the way later counts as a change.
  EXPECT_FALSE(copy.items[0].viaLink);
  // Both plans have to exist before the folder is swapped, or they would describe the link.
  const auto trash = sync::plan_trash(tree, {node_at(tree, "sub/g")}, Side::right);
  // After the preview the right folder is replaced by a link to a folder
  // elsewhere that holds the same names and states.
  std::filesystem::rename(t.path("r/sub"), t.path("elsewhere"));
  // Sizes and times behind the link are the same as before, so a check of the item alone would
  // pass. Only a look at the folders above it can tell that the path now leaves the tree.
  t.link("r/sub", t.path("elsewhere"));
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = execute(copy, all_ids(copy), trasher, {}, nullptr, cancel);
  EXPECT_THAT(render_issues(out.skipped), ElementsAre("1: target changed since the preview",
                                                      "2: target changed since the preview"));
  const auto out2 = execute(trash, all_ids(trash), trasher, {}, nullptr, cancel);
  EXPECT_THAT(render_issues(out2.skipped), ElementsAre("1: target changed since the preview"));
  EXPECT_EQ(read_file(t.path("elsewhere/f")), "f1");
  EXPECT_EQ(read_file(t.path("elsewhere/g")), "g");
  // sub/new had no earlier state to compare with, so its skip also has to come from the folder
  // above it.
  EXPECT_FALSE(exists(t.path("elsewhere/new")));

  // A link the scan followed is the user's own choice of where the tree goes.
  TempTree u;
  u.file("l/sub/new", "n");
  u.file("out/keep", "k");
  u.link("r/sub", u.path("out"));
  auto follow = testing::no_excludes();
  // Now the scan itself goes through the link, and the plan marks its items with viaLink.
  follow.followDirSymlinks = true;
  const auto followed = scan_pair(u, follow);
  const auto plan = sync::plan_copy(followed, {node_at(followed, "sub/new")}, Side::left);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_TRUE(plan.items[0].viaLink);
  TestTrasher trasher2(u.path("trash"));
  EXPECT_THAT(execute(plan, {1}, trasher2, {}, nullptr, cancel).done, ElementsAre(1u));
  // The file arrives behind the link, which is allowed here because the plan had already gone
  // through it.
  EXPECT_EQ(read_file(u.path("out/new")), "n");
}

TEST(RunStep, ExpectationsAreRequired) {
  TempTree t;
  PlanItem item;
  // No file is made at this path. The step must be refused for what the plan lacks, before the
  // disk matters.
  item.targetPath = t.path("f");
  for (const ActionKind k : {ActionKind::trash, ActionKind::rename, ActionKind::touch}) {
    item.kind = k;
    StepContext ctx;
    EXPECT_EQ(run_step(item, ctx),
              StepResult::failed("the plan has no expected state for the target"));
  }
  item.kind = ActionKind::copy;
  // The copy has an expected state for its source but no source path, which is a separate gap in
  // the plan.
  item.expectSource = sync::ExpectedState{};
  StepContext ctx;
  EXPECT_EQ(run_step(item, ctx), StepResult::failed("the plan has no source"));
}

TEST(MatchesExpected, Kinds) {
  TempTree t;
  const std::string f = t.file("f", "abc", kBase);
  t.dir("d");
  t.link("lf", "f");
  t.link("ld", "d");
  t.link("dangling", "nothing");
  // The 3 bytes of "abc" and the exact time it was written with.
  const sync::ExpectedState file{EntryKind::file, 3, kBase};
  EXPECT_TRUE(matches_expected(f, file));
  // A link counts as the file it leads to when a file is expected.
  EXPECT_TRUE(matches_expected(t.path("lf"), file));
  // One nanosecond is enough to fail: no tolerance applies here, unlike in a comparison by size
  // and time.
  EXPECT_FALSE(matches_expected(f, {EntryKind::file, 3, kBase + 1}));
  EXPECT_FALSE(matches_expected(f, {EntryKind::file, 4, kBase}));
  // For a folder only the kind is compared. The state given here has no size or time, and the
  // folder still matches.
  EXPECT_TRUE(matches_expected(t.path("d"), {EntryKind::dir}));
  EXPECT_TRUE(matches_expected(t.path("ld"), {EntryKind::dir}));
  EXPECT_FALSE(matches_expected(f, {EntryKind::dir}));
  // A link that leads nowhere still matches as a link, so the check looks at the link itself in
  // this case.
  EXPECT_TRUE(matches_expected(t.path("dangling"), {EntryKind::symlink}));
  EXPECT_FALSE(matches_expected(f, {EntryKind::symlink}));
  EXPECT_FALSE(matches_expected(f, {EntryKind::other}));
  EXPECT_FALSE(matches_expected(t.path("missing"), {EntryKind::dir}));
}

// ---------------------------------------------------------------------------
// Execution

TEST(Execute, EmptySelectionStillReportsTheEnd) {
  TempTree t;
  t.file("l/a", "a");
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_copy(tree, {0}, Side::left);
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  // The plan's only item has the id 1, so 77 selects nothing, just like the empty list.
  for (const std::vector<std::uint32_t>& selection : {std::vector<std::uint32_t>{}, {77}}) {
    Recorder rec;
    const auto out = execute(plan, selection, trasher, {}, &rec, cancel);
    EXPECT_THAT(out.done, IsEmpty());
    EXPECT_THAT(out.skipped, IsEmpty());
    EXPECT_THAT(out.refreshRoots, IsEmpty());
    EXPECT_EQ(out.bytesCopied, 0u);
    EXPECT_FALSE(out.cancelled);
    // One report of 0 of 0 with no current item, so a progress display still learns that the run
    // is over.
    EXPECT_THAT(rec.seen, ElementsAre(std::tuple(0u, 0u, std::string())));
  }
  EXPECT_FALSE(exists(t.path("r/a")));
}

TEST(Execute, IndependentCopiesRunTogetherAndAreRecordedInPlanOrder) {
  TempTree t;
  // The sizes are 1 to 10 bytes, 55 in all.
  for (int i = 0; i < 10; ++i) t.file("l/f" + std::to_string(i), std::string(i + 1, 'x'));
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_copy(tree, {0}, Side::left);
  ASSERT_EQ(plan.items.size(), 10u);
  std::vector<const PlanItem*> run;
  // Pointers into the plan's own items, which stay put as long as the plan does.
  for (const auto& it : plan.items) run.push_back(&it);
  // Different sources, different targets and no dependencies, so all ten may run at the same time.
  EXPECT_EQ(detail::batch_size(run, 0, {}), 10u);

  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  Recorder rec;
  const auto out = execute(plan, all_ids(plan), trasher, {}, &rec, cancel);
  // Copies that run together may finish in another order, but the outcome lists them as the plan
  // does.
  EXPECT_EQ(out.done, all_ids(plan));
  EXPECT_EQ(out.bytesCopied, 55u);
  // The last report is the final one, with every unit done.
  ASSERT_FALSE(rec.seen.empty());
  // Progress counts one unit for each item besides its bytes: 10 + 55 = 65.
  EXPECT_EQ(rec.seen.back(), std::tuple(65u, 65u, std::string()));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(read_file(t.path("r/f" + std::to_string(i))), std::string(i + 1, 'x'));
  }
}

// batch_size tells how many copies, from a given position on, can run together. The paths are made
// up and no file is touched, so the clashes can be written down directly.
TEST(Execute, BatchRules) {
  const auto copy = [](std::uint32_t id, std::string from, std::string to,
                       std::vector<std::uint32_t> deps = {}) {
    PlanItem it;
    it.id = id;
    it.kind = ActionKind::copy;
    it.sourcePath = std::move(from);
    it.targetPath = std::move(to);
    it.dependsOn = std::move(deps);
    return it;
  };
  // The one item that is not a copy; it sits at position 6 with the id 9.
  PlanItem mk;
  mk.id = 9;
  mk.kind = ActionKind::makeDir;
  mk.targetPath = "/r/d";
  // The positions count from 0 and differ from the ids: the copy with id 7 is at position 7, after
  // the makeDir.
  const std::vector<PlanItem> items{
      copy(1, "/l/A.txt", "/r/A.txt"),   copy(2, "/l/a.txt", "/r/a.txt"),  // letter case only
      copy(3, "/l/x", "/r/x"),           copy(4, "/r/x", "/l/y"),          // reads what 3 writes
      copy(5, "/l/\u00c9", "/r/\u00c9"), copy(6, "/l/\u00e9", "/r/\u00e9"), mk,
      copy(7, "/l/d/f", "/r/d/f", {9}),
  };
  std::vector<const PlanItem*> run;
  for (const auto& it : items) run.push_back(&it);
  // A.txt and a.txt are one file on a volume that ignores letter case, so the second has to wait
  // for the next batch.
  EXPECT_EQ(detail::batch_size(run, 0, {}), 1u);
  // Position 3 reads /r/x, which position 2 writes, so it cannot join them.
  EXPECT_EQ(detail::batch_size(run, 1, {}), 2u);  // a.txt, x
  // The capital and the small accented letter clash just as plain letters do, so comparing ASCII
  // case alone would give 3 here.
  EXPECT_EQ(detail::batch_size(run, 3, {}), 2u);  // y, É
  EXPECT_EQ(detail::batch_size(run, 5, {}), 1u);  // é, then the makeDir
  // Starting on a makeDir gives 0: such an item never joins a batch of copies and has to be run by
  // itself.
  EXPECT_EQ(detail::batch_size(run, 6, {}), 0u);
  EXPECT_EQ(detail::batch_size(run, 7, {}), 0u);  // its folder is not made yet
  // The last argument holds the ids already done. With 9 among them the folder exists, and the
  // copy may go.
  EXPECT_EQ(detail::batch_size(run, 7, {9}), 1u);
}

TEST(Execute, FailedFolderCreationSkipsWhatGoesInside) {
  TempTree t;
  t.file("l/d/a", "a");
  t.file("l/d/b", "b");
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_copy(tree, {node_at(tree, "d")}, Side::left);
  ASSERT_THAT(testing::render_items(plan),
              ElementsAre("1 makeDir R d user", "2 copy R d/a user <-1", "3 copy R d/b user <-1"));
  // Made after the plan, so the folder cannot be created and its two files have nowhere to go.
  t.file("r/d", "a file in the way");
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  // Each item left out keeps its own entry with a reason, rather than being covered by the
  // folder's entry.
  EXPECT_THAT(render_issues(out.skipped),
              ElementsAre("1: target already exists", "2: depends on a step that did not run",
                          "3: depends on a step that did not run"));
  // Only the folder's own parent is read again.
  EXPECT_EQ(out.refreshRoots, std::vector<model::NodeId>{0});
}

TEST(Execute, CreatedFolderGetsItsMetadataAfterItsLastFile) {
  TempTree t;
  t.file("l/d/sub/a", "a", kBase);
  t.file("l/d/b", "b", kBase);
  // Set after the files are written, because adding an item to a folder changes the folder's time.
  t.set_mtime("l/d/sub", kBase + 1 * kSec);
  t.set_mtime("l/d", kBase + 2 * kSec);
  ::chmod(t.path("l/d").c_str(), 0750);
  t.dir("r");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_copy(tree, {node_at(tree, "d")}, Side::left);
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_EQ(out.done.size(), plan.items.size());
  // Creating sub and b inside r/d moves its time to now, so the old time only holds if it is
  // applied after them.
  EXPECT_EQ(testing::mtime_of(t.path("r/d")), kBase + 2 * kSec);
  EXPECT_EQ(testing::mtime_of(t.path("r/d/sub")), kBase + 1 * kSec);
  struct stat st {};
  ::stat(t.path("r/d").c_str(), &st);
  // The mask leaves out the bits for the kind of item and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Made in the root folder: the whole tree is to be read again.
  EXPECT_EQ(out.refreshRoots, std::vector<model::NodeId>{0});
}

TEST(Execute, MoveAppliesFolderMetadataBeforeTheSourceGoes) {
  TempTree t;
  t.file("l/d/a", "a", kBase);
  t.set_mtime("l/d", kBase + 4 * kSec);
  t.dir("r");
  t.dir("trash");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_move(tree, {node_at(tree, "d")}, Side::left);
  // The trash step waits for both the folder and its file, so a copy that failed would leave the
  // source where it is.
  ASSERT_THAT(
      testing::render_items(plan),
      ElementsAre("1 makeDir R d user", "2 copy R d/a user <-1", "3 trash L d user <-1,2 fp"));
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_EQ(out.done, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(exists(t.path("l/d")));
  EXPECT_EQ(read_file(t.path("trash/d/a")), "a");
  // The time comes from l/d, which is in the trash by now. It can only be right if it was read and
  // applied before step 3.
  EXPECT_EQ(testing::mtime_of(t.path("r/d")), kBase + 4 * kSec);
}

TEST(Execute, CancellingALongCopyStopsEverything) {
  TempTree t;
  t.file("l/big", std::string(3 << 20, 'b'), kBase);
  t.file("l/z/small", "s", kBase);
  t.dir("r");
  const auto tree = scan_pair(t);
  // The big file alone, then a folder and its file.
  const auto plan = sync::plan_copy(tree, {node_at(tree, "big"), node_at(tree, "z")}, Side::left);
  // The big copy has to come first and stand alone, so that the cancellation meets it with the
  // other steps not yet begun.
  ASSERT_THAT(testing::render_items(plan),
              ElementsAre("1 copy R big user", "2 makeDir R z user", "3 copy R z/small user <-2"));
  TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  Recorder rec;
  // The first report arrives while the big file is being copied, and the token is set from there.
  rec.cancelOnFirst = &cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, &rec, cancel);
  EXPECT_TRUE(out.cancelled);
  EXPECT_THAT(out.done, IsEmpty());
  // Steps that never started are not listed as skipped; the cancelled flag speaks for them.
  EXPECT_THAT(out.skipped, IsEmpty());
  EXPECT_THAT(out.failed, IsEmpty());
  EXPECT_THAT(out.refreshRoots, IsEmpty());
  EXPECT_FALSE(exists(t.path("r/big")));
  EXPECT_FALSE(exists(t.path("r/z")));
  EXPECT_THAT(temps_below(t.root()), IsEmpty());
  // Even a cancelled run ends with a report that names no current item.
  EXPECT_EQ(std::get<2>(rec.seen.back()), "");
}

TEST(Execute, MirrorWithoutATrashComesBackAsAPermanentDeletePlan) {
  TempTree t;
  t.file("l/x", "file", kBase);
  t.file("r/x/inner", "i", kBase);
  t.file("l/y", "y", kBase);
  t.file("r/gone", "g", kBase);
  t.dir("trash");
  const auto tree = scan_pair(t, testing::no_excludes());
  const auto plan = sync::plan_sync(tree, sync::SyncMode::mirrorLeftToRight, std::nullopt);
  // x is a file on the left and a folder on the right, so the folder must go before the file can
  // take its place: item 2 waits for item 1.
  ASSERT_THAT(testing::render_items(plan),
              ElementsAre("1 trash R x mirror fp", "2 copy R x orphan <-1", "3 copy R y orphan",
                          "4 trash R gone mirror"));
  TestTrasher trasher(t.path("trash"));
  // Refuses the Trash for the folder r/x alone, so r/gone still goes there as usual.
  trasher.unavailable = [&](const std::string& p) { return p == t.path("r/x"); };
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  // A refused item is neither done nor failed: it waits for the user's consent to a permanent
  // delete.
  EXPECT_THAT(out.needsPermanent, ElementsAre(1u));
  EXPECT_THAT(render_issues(out.skipped), ElementsAre("2: depends on a step that did not run"));
  EXPECT_THAT(out.done, ElementsAre(3u, 4u));
  EXPECT_THAT(out.deletedPermanently, IsEmpty()) << "4 went to the Trash";
  // The follow-up holds the refused item and also the copy that depended on it, so running it
  // completes the mirror.
  ASSERT_EQ(out.permanentItems.size(), 2u);
  EXPECT_EQ(out.permanentItems[0].id, 1u);
  EXPECT_THAT(out.permanentItems[0].dependsOn, IsEmpty());
  // The fingerprint must fit the folder as it is now, since the permanent delete is checked
  // against it.
  EXPECT_EQ(out.permanentItems[0].fingerprint, folder_fingerprint(t.path("r/x")).value());
  EXPECT_EQ(out.permanentItems[1].id, 2u);
  EXPECT_THAT(out.permanentItems[1].dependsOn, ElementsAre(1u));
  EXPECT_TRUE(exists(t.path("r/x/inner")));  // nothing deleted without consent

  // The user allows the delete: the follow-up plan runs to the end.
  FolderPlan follow;
  follow.items = out.permanentItems;
  // The fourth argument lists the ids that may be deleted for good. The Trash still refuses r/x,
  // so without the 1 in it the item would be refused again.
  const auto second = execute(follow, {1, 2}, trasher, {1}, nullptr, cancel);
  EXPECT_THAT(second.done, ElementsAre(1u, 2u));
  EXPECT_THAT(second.deletedPermanently, ElementsAre(1u)) << "2 is a copy";
  EXPECT_EQ(read_file(t.path("r/x")), "file");
}

// <t>/r is the top of a small volume of its own (a USB stick, a partition).
class VolumeRight : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("l");
    // 256 KiB is small enough for a test to fill the volume completely.
    mount.emplace(t.dir("r"), 256 * 1024);
    // Mounting needs privileges, so the test is skipped where they are missing.
    TARVEL_SKIP_UNLESS_MOUNTED(*mount);
  }
  // Declared before the mount: members are destroyed in reverse order, so the mount goes before
  // the tree that it lies in.
  TempTree t;
  std::optional<testing::TmpfsMount> mount;
};

// The volume's Trash takes what is trashed there, and is no part of the
// comparison, nor of any synchronisation.
TEST_F(VolumeRight, ItsTrashStaysOutOfTheComparison) {
  t.file("l/keep", "k", kBase);
  t.file("r/keep", "k", kBase);
  t.file("r/extra", "e", kBase);
  auto tree = scan_pair(t);
  const auto plan = sync::plan_trash(tree, {node_at(tree, "extra")}, Side::right);
  // The real trasher with no folder given, so it has to find the volume's own Trash.
  SystemTrasher trasher;
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  ASSERT_THAT(out.done, ElementsAre(1u));
  // The name that the Trash has at the top of a volume, with the user's id at the end.
  const std::string own = t.path("r/.Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(read_file(own + "/files/extra"), "e");
  // The trashed file's surroundings are read again into the old tree, which could bring the new
  // Trash folder in with them.
  ASSERT_TRUE(tree::refresh(tree, out.refreshRoots, testing::no_excludes()).has_value());
  auto rescanned = scan_pair(t);
  // A refreshed tree and a newly scanned one take different ways through the code, and both must
  // leave the Trash folder out.
  for (const model::CompareTree* seen : {&tree, &rescanned}) {
    ASSERT_EQ(seen->node(model::kRoot).children.size(), 1u);
    EXPECT_EQ(seen->node(seen->node(model::kRoot).children[0]).key, "keep");
    for (const auto mode : {sync::SyncMode::mirrorRightToLeft, sync::SyncMode::mirrorLeftToRight,
                            sync::SyncMode::updateRightToLeft, sync::SyncMode::updateBoth}) {
      // With just the equal file "keep" on both sides, any planned step would have to come from
      // the Trash folder.
      EXPECT_THAT(testing::render_items(sync::plan_sync(*seen, mode, std::nullopt)), IsEmpty());
    }
  }
}

// A full volume has a Trash: its steps fail with the reason, and nothing is
// offered for deletion for good.
TEST_F(VolumeRight, FullTrashStepsFailWithTheReason) {
  t.file("r/more", "m", kBase);
  // Takes up the space that is left, so moving something to the Trash has no room for its own
  // records.
  ASSERT_TRUE(testing::fill_volume(t.path("r/filler")));
  const auto full_tree = scan_pair(t);
  const auto mirror = sync::plan_sync(full_tree, sync::SyncMode::mirrorLeftToRight, std::nullopt);
  ASSERT_THAT(testing::render_items(mirror),
              ElementsAre("1 trash R filler mirror", "2 trash R more mirror"));
  SystemTrasher trasher;
  progress::CancelToken cancel;
  const auto failed = execute(mirror, all_ids(mirror), trasher, {}, nullptr, cancel);
  // Built from the error code ENOSPC, so the test does not depend on the wording of the system's
  // message.
  const std::string no_space =
      "cannot move to the Trash: " + EngineError::io({}, ENOSPC).io_description();
  EXPECT_THAT(render_issues(failed.failed), ElementsAre("1: " + no_space, "2: " + no_space));
  // Lack of space is a failure that can be put right, so it must not lead to the offer to delete
  // for good.
  EXPECT_THAT(failed.needsPermanent, IsEmpty());
  EXPECT_THAT(failed.permanentItems, IsEmpty());
  EXPECT_EQ(read_file(t.path("r/more")), "m");
  // The attempt leaves no half-made Trash folder on the volume.
  EXPECT_FALSE(exists(t.path("r/.Trash-" + std::to_string(::getuid()))));
}

TEST(Execute, PermanentDeleteRechecksTheFolder) {
  TempTree t;
  t.file("l/keep", "k");
  t.file("r/d/a", "a");
  t.file("r/e/a", "a");
  t.dir("r/target");
  t.link("r/link", "target");
  const auto tree = scan_pair(t);
  const auto plan = sync::plan_sync(tree, sync::SyncMode::mirrorLeftToRight, std::nullopt);
  ASSERT_THAT(testing::render_items(plan),
              ElementsAre("1 copy R keep orphan", "2 trash R d mirror fp", "3 trash R e mirror fp",
                          "4 trash R target mirror fp", "5 trash R link mirror"));
  TestTrasher trasher(t.path("trash"));
  // Refuses the Trash for each item, so all four trash steps come back for consent.
  trasher.unavailable = [](const std::string&) { return true; };
  progress::CancelToken cancel;
  const auto out = execute(plan, all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_THAT(out.needsPermanent, ElementsAre(2u, 3u, 4u, 5u));
  ASSERT_EQ(out.permanentItems.size(), 4u);

  // d changes after the refusal; e loses its fingerprint; the link goes, the
  // folder it leads to stays until its own item.
  t.file("r/d/new", "n");
  FolderPlan follow;
  follow.items = out.permanentItems;
  // Position 1 is item 3, the folder e; position 0 is item 2, the folder d.
  follow.items[1].fingerprint.reset();
  // All three have consent, and still two of them must not run: consent does not replace the check
  // of a folder's contents.
  const auto second = execute(follow, {2, 3, 5}, trasher, {2, 3, 5}, nullptr, cancel);
  EXPECT_THAT(render_issues(second.skipped), ElementsAre("2: target changed since the preview"));
  // A folder without a fingerprint fails, while one whose fingerprint no longer fits is skipped as
  // changed.
  EXPECT_THAT(render_issues(second.failed),
              ElementsAre("3: the folder's contents were not checked before the permanent delete"));
  EXPECT_THAT(second.done, ElementsAre(5u));
  EXPECT_TRUE(exists(t.path("r/d/a")));
  EXPECT_TRUE(exists(t.path("r/e/a")));
  EXPECT_FALSE(exists(t.path("r/link")));
  // Deleting the link must not reach through it to the folder.
  EXPECT_TRUE(exists(t.path("r/target")));
  // Gone before its follow-up runs: the check against the preview sees it.
  std::filesystem::remove_all(t.path("r/target"));
  // Item 4 has consent and a fingerprint, but its folder is gone, which is reported as a change
  // and not as done.
  const auto third = execute(follow, {4}, trasher, {4}, nullptr, cancel);
  EXPECT_THAT(render_issues(third.skipped), ElementsAre("4: target changed since the preview"));
}

}  // namespace
}  // namespace tarvel_core::folder::actions
