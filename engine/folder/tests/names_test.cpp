// File names that are not UTF-8 are files like any other: scanned, paired,
// ordered, compared, copied, moved, trashed, touched, renamed and
// synchronised by their bytes, and shown with those bytes escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/folder/actions.h"
#include "engine/folder/compare.h"
#include "engine/folder/filter.h"
#include "engine/folder/refresh.h"
#include "engine/folder/scan.h"
#include "engine/folder/tests/actions_fixture.h"

namespace tarvel_core::folder {
namespace {

using model::CompareTree;
using model::EntryKind;
using model::NodeId;
using model::Side;
using model::Status;
using sync::ActionKind;
using sync::FolderPlan;
using testing::exists;
using testing::kBase;
using testing::kSec;
using testing::mtime_of;
using testing::no_excludes;
using testing::read_file;
using testing::TempTree;

struct Name {
  std::string what;
  std::string bytes;
  std::string shown;    // as every view shows it
  std::string encoded;  // in a .trashinfo Path=
};

const std::vector<Name>& names() {
  static const std::vector<Name> table = {
      {"invalid bytes alone", "\xff\xfe", "\\xFF\\xFE", "%FF%FE"},
      {"beside valid UTF-8", "bad\xff\xfename.txt", "bad\\xFF\\xFEname.txt", "bad%FF%FEname.txt"},
      {"Latin-1", "caf\xe9.txt", "caf\\xE9.txt", "caf%E9.txt"},
      {"overlong", "\xc0\xaf", "\\xC0\\xAF", "%C0%AF"},
      {"lone continuation", "\x80", "\\x80", "%80"},
  };
  return table;
}

CompareTree scan_with(const TempTree& t, const model::FolderOptions& options, bool fold = false) {
  progress::CancelToken cancel;
  scan::ScanContext ctx;
  ctx.caseProbe = [fold](const std::string&) { return fold; };
  auto r = scan::scan(t.path("l"), t.path("r"), options, nullptr, cancel, ctx);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? std::move(r->tree) : model::new_tree(t.path("l"), t.path("r"), 0);
}

// The child of `parent` whose entry on `side` has these bytes on disk.
std::optional<NodeId> child_named(const CompareTree& tree, NodeId parent, Side side,
                                  const std::string& bytes) {
  for (const NodeId c : tree.node(parent).children) {
    const auto& e = tree.node(c).entry(side);
    if (e && e->disk_name() == bytes) return c;
  }
  return std::nullopt;
}

// Every entry is readable and error-free, and shows its bytes escaped.
void expect_clean(const CompareTree& tree) {
  for (NodeId id = 1; id < tree.nodes.size(); ++id) {
    for (const Side side : {Side::left, Side::right}) {
      const auto& e = tree.node(id).entry(side);
      if (!e) continue;
      EXPECT_FALSE(e->error) << escape_invalid_utf8(e->disk_name()) << ": " << e->error->message;
      EXPECT_EQ(e->name, escape_invalid_utf8(e->disk_name()));
      EXPECT_EQ(e->rawName.has_value(), e->name != e->disk_name());
    }
    EXPECT_NE(tree.node(id).status, Status::error);
  }
}

// A Trasher that uses the freedesktop Trash in a folder of the test.
class HomeTrasher : public actions::Trasher {
 public:
  explicit HomeTrasher(std::string home) { places_.homeTrash = std::move(home); }
  actions::TrashOutcome trash(const std::string& path) override {
    places_.uid = ::getuid();
    auto moved = actions::move_to_trash(path, places_);
    if (!moved) return actions::TrashOutcome::failed(EngineError::io_kind(path, moved.error().text));
    return actions::TrashOutcome::trashed();
  }

 private:
  actions::TrashPlaces places_;
};

// Runs every item of the plan and refreshes the tree where it acted.
actions::Outcome run(CompareTree& tree, const FolderPlan& plan, actions::Trasher& trasher,
                     const model::FolderOptions& options = no_excludes()) {
  progress::CancelToken cancel;
  actions::Outcome out =
      actions::execute(plan, testing::all_ids(plan), trasher, {}, nullptr, cancel);
  EXPECT_THAT(out.failed, ::testing::IsEmpty());
  EXPECT_THAT(out.skipped, ::testing::IsEmpty());
  EXPECT_EQ(out.done.size(), plan.items.size());
  EXPECT_TRUE(tree::refresh(tree, out.refreshRoots, options).has_value());
  return out;
}

TEST(FolderNames, ScanPairsEntersAndComparesByBytes) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    const std::string& b = n.bytes;
    t.file("l/" + b, "same", kBase);
    t.file("r/" + b, "same", kBase);
    t.file("l/" + b + ".d/inner", "left", kBase);
    t.file("r/" + b + ".d/inner", "right", kBase);
    t.file("l/x" + b, "x", kBase);
    // On the right a valid name that spells out the escape: it shows the
    // same and is another file.
    t.file("l/look/" + b, "1", kBase);
    t.file("r/look/" + n.shown, "1", kBase);
    const CompareTree tree = scan_with(t, no_excludes());
    expect_clean(tree);

    const auto file = child_named(tree, model::kRoot, Side::left, b);
    ASSERT_TRUE(file);
    const model::Node& pair = tree.node(*file);
    ASSERT_TRUE(pair.right);
    EXPECT_EQ(pair.left->name, n.shown);
    EXPECT_EQ(pair.right->rawName, b);
    EXPECT_EQ(pair.status, Status::same);
    EXPECT_EQ(model::path(tree, *file, Side::right), t.path("r/" + b));
    EXPECT_EQ(model::rel_path(tree, *file), b);
    EXPECT_EQ(tree::find(tree, b), file);

    // The folder is entered on both sides and its contents compared.
    const auto folder = child_named(tree, model::kRoot, Side::right, b + ".d");
    ASSERT_TRUE(folder);
    ASSERT_EQ(tree.node(*folder).children.size(), 1u);
    EXPECT_EQ(tree.node(tree.node(*folder).children[0]).status, Status::different);
    EXPECT_EQ(tree.node(*folder).status, Status::different);
    EXPECT_EQ(tree::find(tree, b + ".d/inner"), tree.node(*folder).children[0]);

    const auto orphan = child_named(tree, model::kRoot, Side::left, "x" + b);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(tree.node(*orphan).status, Status::leftOnly);

    // Two rows that show the same: the bytes order them, the valid name
    // first (a backslash sorts before every byte that is not UTF-8).
    const NodeId look = *child_named(tree, model::kRoot, Side::left, "look");
    const auto& rows = tree.node(look).children;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(tree.node(rows[0]).status, Status::rightOnly);
    EXPECT_EQ(tree.node(rows[0]).right->disk_name(), n.shown);
    EXPECT_EQ(tree.node(rows[1]).status, Status::leftOnly);
    EXPECT_EQ(tree.node(rows[1]).left->disk_name(), b);
    EXPECT_EQ(tree.node(rows[0]).display_name(), tree.node(rows[1]).display_name());
  }
}

// Progress names the folder listed and the file compared by their bytes, so
// that the interface shows them by the one rule for names: a name that is
// not UTF-8 and one that spells out its escape are reported apart.
TEST(FolderNames, ProgressNamesItemsByTheirBytes) {
  struct Recorder : progress::Progress {
    std::mutex mutex;
    std::set<std::string> seen;  // guarded by mutex
    void report(std::uint64_t, std::uint64_t, std::string_view current) override {
      std::lock_guard lock(mutex);
      if (!current.empty()) seen.emplace(current);
    }
  };
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    const std::string& b = n.bytes;
    for (const std::string& name : {b, n.shown}) {
      t.file("l/" + name + "/" + name, "1", kBase);
      t.file("r/" + name + "/" + name, "2", kBase);
    }
    auto filter = filter::Filter::create(no_excludes());
    ASSERT_TRUE(filter.has_value());
    progress::CancelToken cancel;
    Recorder listed;
    progress::Throttle every(&listed, std::chrono::nanoseconds(0));
    scan::Walker walker(*filter, every, cancel, false, false);
    scan::PairNode root;
    ASSERT_TRUE(walker.expand(root, {t.path("l"), t.path("r")}, {std::string(), std::string()}, {},
                              true, scan::Fold::inherit));
    EXPECT_EQ(listed.seen, (std::set<std::string>{b, n.shown}));

    const CompareTree tree = scan_with(t, no_excludes());
    std::vector<NodeId> files;
    for (const std::string& name : {b, n.shown}) {
      files.push_back(*tree::find(tree, name + "/" + name));
    }
    Recorder compared;
    progress::Throttle all(&compared, std::chrono::nanoseconds(0));
    ASSERT_TRUE(compare::compare_nodes(tree, files, model::ContentCriteria{}, all, cancel));
    EXPECT_EQ(compared.seen, (std::set<std::string>{b, n.shown}));
  }
}

TEST(FolderNames, ContentComparisonReadsTheFiles) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    // Equal sizes and times: only reading tells them apart.
    t.file("l/" + n.bytes, "abc", kBase);
    t.file("r/" + n.bytes, "abd", kBase);
    t.file("l/d" + n.bytes + "/f", "same", kBase);
    t.file("r/d" + n.bytes + "/f", "same", kBase + kSec);
    model::FolderOptions options = no_excludes();
    options.criteria = model::ContentCriteria{};
    const CompareTree tree = scan_with(t, options);
    expect_clean(tree);
    EXPECT_EQ(tree.node(*child_named(tree, 0, Side::left, n.bytes)).status, Status::different);
    EXPECT_EQ(tree.node(*child_named(tree, 0, Side::left, "d" + n.bytes)).status, Status::same);
  }
}

// Links (not followed) are compared by their targets' bytes: two targets
// that differ only in bytes that are not UTF-8 are different.
TEST(FolderNames, LinkTargetsCompareByTheirBytes) {
  TempTree t;
  t.link("l/same", "to\xff");
  t.link("r/same", "to\xff");
  t.link("l/other", "to\xff");
  t.link("r/other", "to\xfe");
  const CompareTree tree = scan_with(t, no_excludes());
  expect_clean(tree);
  const NodeId same = *child_named(tree, 0, Side::left, "same");
  const NodeId other = *child_named(tree, 0, Side::left, "other");
  EXPECT_EQ(tree.node(same).left->kind, EntryKind::symlink);
  EXPECT_EQ(tree.node(same).left->linkTarget, "to\xff");
  EXPECT_EQ(tree.node(same).status, Status::same);
  EXPECT_NE(tree.node(other).status, Status::same);
}

// Text rules reach the readable parts of such a name and never fail on it.
TEST(FolderNames, CaseFormsAndFiltersApplyToTheValidParts) {
  TempTree t;
  t.file("l/BAD\xff\xfeNAME.TXT", "1", kBase);
  t.file("r/bad\xff\xfename.txt", "1", kBase);
  // é decomposed on the left, composed on the right, beside a stray byte.
  t.file("l/e\xcc\x81\xff", "1", kBase);
  t.file("r/\xc3\xa9\xff", "1", kBase);
  // Same letters, other invalid bytes: never a pair.
  t.file("l/caf\xe9", "1", kBase);
  t.file("r/CAF\xe8", "1", kBase);
  const CompareTree folded = scan_with(t, no_excludes(), true);
  expect_clean(folded);
  const auto upper = child_named(folded, 0, Side::left, "BAD\xff\xfeNAME.TXT");
  ASSERT_TRUE(upper);
  EXPECT_EQ(folded.node(*upper).right->disk_name(), "bad\xff\xfename.txt");
  EXPECT_EQ(folded.node(*upper).status, Status::same);
  const auto decomposed = child_named(folded, 0, Side::left, "e\xcc\x81\xff");
  ASSERT_TRUE(decomposed);
  ASSERT_TRUE(folded.node(*decomposed).right);
  EXPECT_EQ(folded.node(*decomposed).right->disk_name(), "\xc3\xa9\xff");
  EXPECT_EQ(folded.node(*child_named(folded, 0, Side::left, "caf\xe9")).status, Status::leftOnly);

  // Without folding, letter case keeps them apart; the form still does not.
  const CompareTree exact = scan_with(t, no_excludes());
  EXPECT_EQ(exact.node(*child_named(exact, 0, Side::left, "BAD\xff\xfeNAME.TXT")).status,
            Status::leftOnly);
  EXPECT_TRUE(exact.node(*child_named(exact, 0, Side::left, "e\xcc\x81\xff")).right);

  // Patterns read the shown name.
  model::FolderOptions options = no_excludes();
  options.exclude = {"*.txt", "caf*"};
  const CompareTree filtered = scan_with(t, options);
  expect_clean(filtered);
  EXPECT_FALSE(child_named(filtered, 0, Side::right, "bad\xff\xfename.txt"));
  EXPECT_FALSE(child_named(filtered, 0, Side::left, "caf\xe9"));
  EXPECT_TRUE(child_named(filtered, 0, Side::left, "e\xcc\x81\xff"));
}

TEST(FolderNames, CopiesAndMovesBothWaysByteExact) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    const std::string& b = n.bytes;
    t.file("l/" + b, "from left " + b, kBase);
    t.file("l/d" + b + "/" + b, "inside " + b, kBase);
    t.file("r/r" + b, "from right", kBase);
    t.file("l/m" + b, "moved", kBase);
    t.dir("r");
    CompareTree tree = scan_with(t, no_excludes());
    HomeTrasher trasher(t.path("Trash"));

    const NodeId file = *child_named(tree, 0, Side::left, b);
    const NodeId folder = *child_named(tree, 0, Side::left, "d" + b);
    const FolderPlan to_right = sync::plan_copy(tree, {file, folder}, Side::left);
    EXPECT_THAT(to_right.skipped, ::testing::IsEmpty());
    for (const auto& item : to_right.items) {
      EXPECT_EQ(item.relPath, model::rel_path(tree, item.node));
    }
    run(tree, to_right, trasher);
    EXPECT_EQ(read_file(t.path("r/" + b)), "from left " + b);
    EXPECT_EQ(mtime_of(t.path("r/" + b)), kBase);
    EXPECT_EQ(read_file(t.path("r/d" + b + "/" + b)), "inside " + b);

    const NodeId back = *child_named(tree, 0, Side::right, "r" + b);
    run(tree, sync::plan_copy(tree, {back}, Side::right), trasher);
    EXPECT_EQ(read_file(t.path("l/r" + b)), "from right");

    const NodeId moved = *child_named(tree, 0, Side::left, "m" + b);
    run(tree, sync::plan_move(tree, {moved}, Side::left), trasher);
    EXPECT_FALSE(exists(t.path("l/m" + b)));
    EXPECT_EQ(read_file(t.path("r/m" + b)), "moved");
    EXPECT_EQ(read_file(t.path("Trash/files/m" + b)), "moved");

    // The refreshed tree holds every pair, the same on both sides.
    expect_clean(tree);
    for (const std::string& name : {b, "d" + b, "r" + b}) {
      const auto id = child_named(tree, 0, Side::left, name);
      ASSERT_TRUE(id) << escape_invalid_utf8(name);
      EXPECT_EQ(tree.node(*id).status, Status::same) << escape_invalid_utf8(name);
    }
    const auto gone = child_named(tree, 0, Side::right, "m" + b);
    ASSERT_TRUE(gone);
    EXPECT_EQ(tree.node(*gone).status, Status::rightOnly);
  }
}

TEST(FolderNames, TrashTouchAndRenameByteExact) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    const std::string& b = n.bytes;
    t.file("l/" + b, "trash me", kBase);
    t.file("l/t" + b, "touch me", kBase);
    t.file("l/plain.txt", "plain", kBase);
    t.file("l/old" + b, "renamed", kBase);
    t.dir("r");
    CompareTree tree = scan_with(t, no_excludes());
    HomeTrasher trasher(t.path("Trash"));

    run(tree, sync::plan_trash(tree, {*child_named(tree, 0, Side::left, b)}, Side::left), trasher);
    EXPECT_FALSE(exists(t.path("l/" + b)));
    EXPECT_EQ(read_file(t.path("Trash/files/" + b)), "trash me");
    const std::string info = read_file(t.path("Trash/info/" + b + ".trashinfo"));
    EXPECT_THAT(info, ::testing::HasSubstr("\nPath=" + actions::percent_encode_path(t.path("l")) +
                                           "/" + n.encoded + "\n"));
    EXPECT_EQ(escape_invalid_utf8(info), info);  // the file is plain ASCII text

    const std::int64_t when = kBase + 12345 * kSec + 678;
    run(tree, sync::plan_touch(tree, {*child_named(tree, 0, Side::left, "t" + b)}, Side::left, when),
        trasher);
    EXPECT_EQ(mtime_of(t.path("l/t" + b)), when);

    // A name that is not UTF-8 given to another item, and taken from one.
    auto to_odd = sync::plan_rename(tree, *child_named(tree, 0, Side::left, "plain.txt"),
                                    Side::left, "new" + b);
    ASSERT_TRUE(to_odd.has_value()) << to_odd.error().to_string();
    run(tree, *to_odd, trasher);
    EXPECT_EQ(read_file(t.path("l/new" + b)), "plain");
    EXPECT_FALSE(exists(t.path("l/plain.txt")));
    auto from_odd = sync::plan_rename(tree, *child_named(tree, 0, Side::left, "old" + b),
                                      Side::left, "fine.txt");
    ASSERT_TRUE(from_odd.has_value()) << from_odd.error().to_string();
    run(tree, *from_odd, trasher);
    EXPECT_EQ(read_file(t.path("l/fine.txt")), "renamed");
    EXPECT_FALSE(exists(t.path("l/old" + b)));

    expect_clean(tree);
    EXPECT_FALSE(child_named(tree, 0, Side::left, b));
    EXPECT_TRUE(child_named(tree, 0, Side::left, "new" + b));
    EXPECT_TRUE(child_named(tree, 0, Side::left, "fine.txt"));
    EXPECT_FALSE(child_named(tree, 0, Side::left, "old" + b));
  }
}

// A mirror copies such names across and removes those only on the target,
// folders whole included: the tree knows their contents completely.
TEST(FolderNames, MirrorCopiesAndTrashes) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    TempTree t;
    const std::string& b = n.bytes;
    t.file("l/" + b, "new", kBase + 60 * kSec);
    t.file("r/" + b, "old", kBase);
    t.file("l/c" + b + "/" + b, "copied", kBase);
    t.file("r/gone" + b, "extra", kBase);
    t.file("r/dgone" + b + "/" + b, "extra inside", kBase);
    CompareTree tree = scan_with(t, no_excludes());
    const FolderPlan plan = sync::plan_sync(tree, sync::SyncMode::mirrorLeftToRight, std::nullopt);
    EXPECT_THAT(plan.skipped, ::testing::IsEmpty());
    const auto trashes = std::count_if(plan.items.begin(), plan.items.end(),
                                       [](const auto& i) { return i.kind == ActionKind::trash; });
    EXPECT_EQ(trashes, 2);
    HomeTrasher trasher(t.path("Trash"));
    run(tree, plan, trasher);
    EXPECT_EQ(read_file(t.path("r/" + b)), "new");
    EXPECT_EQ(read_file(t.path("r/c" + b + "/" + b)), "copied");
    EXPECT_FALSE(exists(t.path("r/gone" + b)));
    EXPECT_FALSE(exists(t.path("r/dgone" + b)));
    EXPECT_EQ(read_file(t.path("Trash/files/gone" + b)), "extra");
    EXPECT_EQ(read_file(t.path("Trash/files/dgone" + b + "/" + b)), "extra inside");
    expect_clean(tree);
    EXPECT_EQ(tree.node(model::kRoot).counts,
              (model::Counts{.same = 2, .sameFolders = 2}));  // the root is one
  }
}

}  // namespace
}  // namespace tarvel_core::folder
