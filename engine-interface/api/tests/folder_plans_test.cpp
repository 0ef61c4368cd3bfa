/*
 * Tests the life of folder plans: made from a scanned tree, stored under an id, then executed,
 * discarded or dropped, with the effects checked on disk and in the tree. The usual path is
 * scanned, a plan call, then run_all, which selects every item and gives no consent to permanent
 * deletion. Plans belong to the tree they were made from, so a scan or the end of an execution
 * empties the table. The trash overrides are shared by the whole process and are reset around each
 * test. The last tests use latches to hold planning or refreshing midway while other calls must
 * still answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/folder_sync.h"
#include "engine-interface/api/internal/folder_state.h"
#include "engine-interface/api/tests/folder_fixture.h"
#include "engine-interface/api/tests/planning_latch.h"
#include "engine/error.h"

namespace tarvel::api {
namespace {

using internal::FolderComparisonProbe;
using testing::engine_error;
using testing::exists;
using testing::FolderPair;
using testing::id_of;
using testing::PlanningLatch;
using testing::RefreshLatch;
using testing::plain_options;
using testing::read_file;
using testing::RecordingSink;
using testing::scanned;

// Nothing in this binary may reach the real user's Trash: the system Trash
// of these tests lives in a temporary folder, and the tests that trash
// things redirect them into folders of their own.
class TemporaryDataHome : public ::testing::Environment {
 public:
  // Runs before the first test, so the variable is in place before an execution could look for a
  // Trash. The last argument of setenv replaces a value inherited from the user's session.
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>();
    ::setenv("XDG_DATA_HOME", dir_->path("data").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testing::TempDir> dir_;
};
// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kDataHome = ::testing::AddGlobalTestEnvironment(new TemporaryDataHome);

// Item ids are what execute selects by. Passing all of them means the whole plan, whereas an empty
// list means nothing.
std::vector<std::uint32_t> item_ids(const FolderPlan& plan) {
  std::vector<std::uint32_t> out;
  for (const PlanItem& item : plan.items) out.push_back(item.id);
  return out;
}

// The empty third argument is the list of items that may be deleted permanently. Through this
// helper an item the Trash refuses therefore stays on disk and comes back in needsPermanentDelete.
Result<ExecOutcome> run_all(FolderComparison& c, const FolderPlan& plan,
                            std::shared_ptr<ProgressSink> sink = nullptr) {
  return c.execute(plan.id, item_ids(plan), {}, std::move(sink), CancelToken::create());
}

// Every test starts and ends with both trash overrides cleared.
class FolderPlans : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // The setters change state outside the fixture, so an override left behind would reach the next
  // test. Clearing in TearDown as well covers tests that an ASSERT ends early.
  static void clear() {
    setTestTrashDir(std::nullopt);
    setTestTrashUnsupported(std::nullopt);
  }
};

TEST_F(FolderPlans, PlanningNeedsAScanAndFailuresUseNoId) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto made = FolderComparison::create(pair.left(), pair.right(), plain_options());
  ASSERT_TRUE(made);
  FolderComparison& c = **made;
  const std::uint32_t root = 0;
  EXPECT_EQ(c.planCopy({&root, 1}, Side::left).error(), engine_error(EngineError::NotScanned{}));
  EXPECT_EQ(c.planSync(SyncMode::updateBoth, std::nullopt).error(),
            engine_error(EngineError::NotScanned{}));
  EXPECT_EQ(c.planMkdir(0, Side::left, "x").error(), engine_error(EngineError::NotScanned{}));

  ASSERT_TRUE(c.scan(nullptr, CancelToken::create()));
  // A new name is a single path component, so a slash is refused and so is an empty name. Both
  // fail while planning, before anything is stored.
  EXPECT_EQ(c.planMkdir(0, Side::left, "a/b").error(),
            engine_error(EngineError::InvalidName{"a/b"}));
  EXPECT_EQ(c.planRename(id_of(c, "a"), Side::left, "").error().kind(),
            EngineError::Case::InvalidName);
  // Five failed calls have left the counter at 0, and the plan made next gets id 1. The counter
  // therefore holds the last id taken, not the one to come.
  EXPECT_EQ(FolderComparisonProbe::next_plan_id(c), 0u);
  const auto plan = c.planMkdir(0, Side::right, "made");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->id, 1u);
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].kind, ActionKind::makeDir);
  EXPECT_EQ(plan->items[0].side, Side::right);
}

// Each stored plan takes the next id, and each execution one more for its
// marker, never handed out; a permanent-delete plan is stored after it.
TEST_F(FolderPlans, PlanIds) {
  struct Case {
    const char* name;
    bool trashUnavailable;
    std::optional<std::uint32_t> permanentPlanId;
    std::uint32_t nextPlanId;
  };
  // In the plain case the plan takes 1 and the execution's marker 2, so the next plan gets 3. When
  // the Trash refuses the file, the permanent-delete plan takes 3 and the next one 4.
  const Case cases[] = {
      {"plain execution", false, std::nullopt, 3},
      {"with a permanent-delete plan", true, 3, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FolderPair pair;
    pair.file(Side::left, "a.txt", "1");
    setTestTrashDir(pair.path(""));
    // The pattern * makes the Trash refuse every item, which is what brings a permanent-delete
    // plan into being.
    setTestTrashUnsupported(k.trashUnavailable ? std::optional<std::string>("*") : std::nullopt);
    auto c = scanned(pair);
    const std::uint32_t a = id_of(*c, "a.txt");
    const auto plan = c->planTrash({&a, 1}, Side::left);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->id, 1u);
    const auto outcome = run_all(*c, *plan);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->permanentDeletePlan.has_value(), k.permanentPlanId.has_value());
    if (k.permanentPlanId) {
      EXPECT_EQ(outcome->permanentDeletePlan->id, *k.permanentPlanId);
    }
    // The root serves for the follow-up plan because it exists whether or not a.txt was trashed.
    // The plan is never executed, as its id is all that matters.
    const std::uint32_t root = 0;
    const auto next = c->planTouch({&root, 1}, Side::left, 0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, k.nextPlanId);
  }
}

TEST_F(FolderPlans, UnknownPlans) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a");
  const auto unknown = [](std::uint32_t id) { return engine_error(EngineError::UnknownPlan{id}); };

  // Executed twice.
  const auto once = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(once);
  // Executing consumes the plan, so the second attempt finds no such id rather than copying again.
  ASSERT_TRUE(run_all(*c, *once));
  EXPECT_EQ(run_all(*c, *once).error(), unknown(once->id));

  // An id never handed out changes nothing, not even the id counter, and
  // leaves the other plans alone.
  const auto kept = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(kept);
  const std::uint32_t counter = FolderComparisonProbe::next_plan_id(*c);
  EXPECT_EQ(c->execute(777, {}, {}, nullptr, CancelToken::create()).error(), unknown(777));
  // The id has to be checked before the execution takes its marker. Otherwise a mistyped id would
  // use up a number and, when the call ended, clear plans that are still good.
  EXPECT_EQ(FolderComparisonProbe::next_plan_id(*c), counter);
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 1u);

  // Discarded.
  c->discardPlan(kept->id);
  c->discardPlan(kept->id);  // an unknown id is ignored
  EXPECT_EQ(run_all(*c, *kept).error(), unknown(kept->id));

  // Made before a scan, executed after it.
  const auto before_scan = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(before_scan);
  // The new tree may number its nodes differently, so plans made from the old one go, even though
  // nothing on disk has changed.
  ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));
  EXPECT_EQ(run_all(*c, *before_scan).error(), unknown(before_scan->id));
}

// The empty selection copies nothing and leaves the tree current, but it is still an execution:
// both the plan it named and the second one are gone afterwards.
TEST_F(FolderPlans, AnExecutionWithNothingSelectedStillEmptiesTheTable) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a");
  const auto first = c->planCopy({&a, 1}, Side::left);
  const auto second = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(first && second);
  const auto outcome = c->execute(first->id, {}, {}, nullptr, CancelToken::create());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 0u);
  EXPECT_FALSE(outcome->treeStale);
  EXPECT_FALSE(exists(pair.right() + "/a"));
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 0u);
  EXPECT_EQ(run_all(*c, *second).error(), engine_error(EngineError::UnknownPlan{second->id}));
}

// An empty scope is an empty list all the way down, not "everything".
TEST_F(FolderPlans, MirrorWithAnEmptySelectionPlansNothing) {
  FolderPair pair;
  pair.file(Side::left, "only-left.txt", "l");
  pair.file(Side::right, "only-right.txt", "r");
  // The explicit times make the left file newer by more than the tolerance, which gives the later
  // expectation ActionReason::newer its ground.
  pair.file(Side::left, "changed.txt", "new text", 1'700'000'000);
  pair.file(Side::right, "changed.txt", "old", 1'600'000'000);
  auto c = scanned(pair);

  // The vector is spelled out because a bare pair of braces would make an empty optional, the same
  // as nullopt, and that asks for the whole tree. For a mirror the mix-up would trash
  // only-right.txt.
  const auto nothing = c->planSync(SyncMode::mirrorLeftToRight, std::vector<std::uint32_t>{});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->items.empty());
  EXPECT_TRUE(nothing->skipped.empty());
  EXPECT_EQ(nothing->totalBytes, 0u);
  const auto outcome = run_all(*c, *nothing);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 0u);
  EXPECT_TRUE(exists(pair.right() + "/only-right.txt"));
  EXPECT_EQ(read_file(pair.right() + "/changed.txt"), "old");

  const auto everything = c->planSync(SyncMode::mirrorLeftToRight, std::nullopt);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->items.size(), 3u);  // copy, copy over, move to the Trash
  const std::uint32_t changed = id_of(*c, "changed.txt");
  const auto one = c->planSync(SyncMode::mirrorLeftToRight, std::vector<std::uint32_t>{changed});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].relPath, "changed.txt");
  EXPECT_EQ(one->items[0].reason, ActionReason::newer);
  EXPECT_TRUE(one->items[0].overwrite);
  // Only the file to be copied counts: the 8 bytes of "new text", not the 3 it replaces.
  EXPECT_EQ(one->totalBytes, 8u);
}

TEST_F(FolderPlans, ExecutingACopyRefreshesTheTree) {
  FolderPair pair;
  pair.file(Side::left, "sub/a.txt", "hello");
  // With sub on both sides, the copy changes a folder below the root. A change directly at the
  // root would leave the tree stale and there would be no refresh to check.
  pair.dir(Side::right, "sub");
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "sub/a.txt");
  EXPECT_EQ(c->node(a, DisplayFilter::all)->status, ItemStatus::leftOnly);
  const auto plan = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->items.size(), 1u);
  // The argument of planCopy names the source side, while the item names the side that is written
  // to.
  EXPECT_EQ(plan->items[0].side, Side::right);
  EXPECT_EQ(plan->totalBytes, 5u);

  auto sink = std::make_shared<RecordingSink>();
  const auto outcome = run_all(*c, *plan, sink);
  ASSERT_TRUE(outcome) << outcome.error().errorDescription();
  EXPECT_EQ(outcome->done, 1u);
  EXPECT_EQ(outcome->bytesCopied, 5u);
  EXPECT_TRUE(outcome->skipped.empty());
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_FALSE(outcome->treeStale);
  EXPECT_EQ(outcome->permanentDeletePlan, std::nullopt);
  EXPECT_EQ(read_file(pair.right() + "/sub/a.txt"), "hello");
  // No scan has run since the copy, so same can only come from the refresh at the end of the
  // execution.
  EXPECT_EQ(c->node(id_of(*c, "sub/a.txt"), DisplayFilter::all)->status, ItemStatus::same);
  EXPECT_EQ(c->summary().counts, (FolderCounts{.same = 1}));
  const auto reports = sink->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().total, 6u);  // the item's bytes plus one
}

// Names that are not UTF-8 cross the interface by their bytes: relative
// paths name the nodes and plans, new names are taken as given, and only
// what is shown (entry names, progress) comes escaped.
TEST_F(FolderPlans, NamesThatAreNotUtf8AreActedOnByTheirBytes) {
  FolderPair pair;
  pair.file(Side::left, "d\xfe/caf\xe9.txt", "hello");
  pair.dir(Side::right, "d\xfe");
  auto c = scanned(pair);
  const std::uint32_t id = id_of(*c, "d\xfe/caf\xe9.txt");
  const auto node = c->node(id, DisplayFilter::all);
  ASSERT_TRUE(node && node->left);
  EXPECT_EQ(node->relPath, "d\xfe/caf\xe9.txt");
  // The node carries two forms of the name: name is escaped for display, and diskName gives the
  // bytes needed to open the file.
  EXPECT_EQ(node->left->name, "caf\\xE9.txt");
  EXPECT_EQ(node->left->diskName(), "caf\xe9.txt");
  EXPECT_EQ(node->status, ItemStatus::leftOnly);
  EXPECT_EQ(c->path(id, Side::right), pair.right() + "/d\xfe/caf\xe9.txt");

  const auto copy = c->planCopy({&id, 1}, Side::left);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->items.size(), 1u);
  EXPECT_EQ(copy->items[0].relPath, "d\xfe/caf\xe9.txt");
  auto sink = std::make_shared<RecordingSink>();
  const auto copied = run_all(*c, *copy, sink);
  ASSERT_TRUE(copied) << copied.error().errorDescription();
  EXPECT_EQ(copied->done, 1u);
  EXPECT_EQ(read_file(pair.right() + "/d\xfe/caf\xe9.txt"), "hello");
  EXPECT_EQ(c->node(id_of(*c, "d\xfe/caf\xe9.txt"), DisplayFilter::all)->status,
            ItemStatus::same);
  const auto reports = sink->reports();
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [](const auto& r) { return r.current == "d\\xFE/caf\\xE9.txt"; }));
  for (const auto& r : reports) {
    // Escaping changes nothing in text that is already valid UTF-8, so equality proves that each
    // reported name was fit to show.
    EXPECT_EQ(tarvel_core::escape_invalid_utf8(r.current), r.current);
  }

  const std::uint32_t again = id_of(*c, "d\xfe/caf\xe9.txt");
  // Renames the right file alone. The names no longer match across the sides, so the former pair
  // splits and the new name stands as rightOnly.
  const auto rename = c->planRename(again, Side::right, "caf\xe8.txt");
  ASSERT_TRUE(rename) << rename.error().errorDescription();
  EXPECT_EQ(rename->items.at(0).newName, "caf\xe8.txt");
  ASSERT_TRUE(run_all(*c, *rename));
  EXPECT_EQ(read_file(pair.right() + "/d\xfe/caf\xe8.txt"), "hello");
  EXPECT_FALSE(exists(pair.right() + "/d\xfe/caf\xe9.txt"));
  EXPECT_EQ(c->node(id_of(*c, "d\xfe/caf\xe8.txt"), DisplayFilter::all)->status,
            ItemStatus::rightOnly);
}

// A plan is a preview that can be out of date when it runs. The execution looks at the target
// again, leaves the unexpected file alone and reports the problem as an issue within a successful
// outcome.
TEST_F(FolderPlans, ItemProblemsComeBackAsIssues) {
  FolderPair pair;
  pair.file(Side::left, "a.txt", "hello");
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a.txt");
  const auto plan = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(plan);
  pair.file(Side::right, "a.txt", "in the way");  // appeared since the preview
  const auto outcome = run_all(*c, *plan);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 0u);
  // Accepts the issue in either list, because the test is about its kind and content and not about
  // whether it counts as skipped or failed.
  const auto issues = outcome->skipped.empty() ? outcome->failed : outcome->skipped;
  ASSERT_EQ(issues.size(), 1u);
  // The issue carries the id of the plan item, which lets a caller match it to the row it showed.
  EXPECT_EQ(issues[0].id, plan->items[0].id);
  EXPECT_EQ(issues[0].relPath, "a.txt");
  EXPECT_EQ(issues[0].kind, IssueKind::targetExists) << issues[0].message;
  EXPECT_EQ(read_file(pair.right() + "/a.txt"), "in the way");
}

// The new folder lands directly in the root, which the refresh after an execution does not cover.
// treeStale tells the caller that the work is done on disk but that a scan is needed to see it.
TEST_F(FolderPlans, ChangesAtTheRootLeaveTheTreeStale) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto c = scanned(pair);
  const auto plan = c->planMkdir(0, Side::right, "made");
  ASSERT_TRUE(plan);
  const auto outcome = run_all(*c, *plan);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 1u);
  EXPECT_TRUE(outcome->treeStale);
  EXPECT_TRUE(std::filesystem::is_directory(pair.right() + "/made"));
  EXPECT_EQ(c->find("made"), std::nullopt);  // not refreshed
}

// What runs during an execution (a scan, another execution, a new plan) is
// seen through the plan table when it ends.
TEST_F(FolderPlans, WorkOverlappingAnExecution) {
  enum class During { scan, otherExecution, newPlan };
  struct Case {
    const char* name;
    During during;
    bool stale;
  };
  // A scan or another execution changes the tree under the running one, which then must not
  // refresh it and reports it stale. A new plan leaves the tree alone, so the refresh goes ahead.
  const Case cases[] = {
      {"a scan installed meanwhile", During::scan, true},
      {"another execution ended meanwhile", During::otherExecution, true},
      {"a plan made meanwhile", During::newPlan, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FolderPair pair;
    pair.file(Side::left, "sub/a.txt", "a");
    pair.file(Side::left, "sub/b.txt", "b");
    pair.dir(Side::right, "sub");
    auto c = scanned(pair);
    const std::uint32_t a = id_of(*c, "sub/a.txt");
    const std::uint32_t b = id_of(*c, "sub/b.txt");
    const auto plan = c->planCopy({&a, 1}, Side::left);
    const auto other = c->planCopy({&b, 1}, Side::left);
    ASSERT_TRUE(plan && other);

    std::optional<FolderPlan> made;
    auto sink = std::make_shared<RecordingSink>();
    // Runs inside the first report of the outer execution, so the nested call must be able to
    // finish there. An execution that kept a needed lock while reporting would hang.
    sink->on_first = [&] {
      switch (k.during) {
        case During::scan:
          ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));
          break;
        case During::otherExecution:
          // The other plan can still be executed at this point, which shows that the table is
          // emptied when an execution ends and not when it starts.
          ASSERT_TRUE(run_all(*c, *other));
          break;
        case During::newPlan: {
          const auto p = c->planCopy({&b, 1}, Side::left);
          // ASSERT returns from the lambda and not from the test, so after a failure here the
          // outer execution still runs to its end.
          ASSERT_TRUE(p);
          made = *p;
          break;
        }
      }
    };
    const auto outcome = run_all(*c, *plan, sink);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->done, 1u);
    EXPECT_EQ(outcome->treeStale, k.stale);
    // Zero in all three cases: even a plan made while the execution was running goes when it ends,
    // as its ids refer to the tree before the refresh.
    EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 0u);
    if (made) {
      EXPECT_EQ(run_all(*c, *made).error(), engine_error(EngineError::UnknownPlan{made->id}));
    }
  }
}

// Unlike a cancelled scan, which returns the Cancelled error, a cancelled execution returns an
// outcome with a flag, so the caller can read how much was done. The plan is used up all the same
// and cannot be resumed.
TEST_F(FolderPlans, ACancelledExecutionReturnsNormally) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a");
  const auto plan = c->planCopy({&a, 1}, Side::left);
  ASSERT_TRUE(plan);
  auto token = CancelToken::create();
  token->cancel();
  const auto outcome = c->execute(plan->id, item_ids(*plan), {}, nullptr, token);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->done, 0u);
  EXPECT_FALSE(exists(pair.right() + "/a"));
  EXPECT_EQ(run_all(*c, *plan).error(), engine_error(EngineError::UnknownPlan{plan->id}));
}

// The trash overrides, against real folders: where a trashed item goes, and
// which items the Trash is made to refuse.
TEST_F(FolderPlans, TrashOverrides) {
  struct Case {
    const char* name;
    std::optional<std::string> pattern;
    std::vector<std::string> refused;  // relative paths in needsPermanentDelete
  };
  const Case cases[] = {
      {"no pattern", std::nullopt, {}},
      {"every item", "*", {"a.log", "b.txt", "sub/c.log"}},
      {"by name ending", "*.log", {"a.log", "sub/c.log"}},
      {"whole path, letter case counts", "*/SUB/*", {}},
      {"whole path through folders", "*/sub/*", {"sub/c.log"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FolderPair pair;
    pair.file(Side::left, "a.log", "a");
    pair.file(Side::left, "b.txt", "b");
    pair.file(Side::left, "sub/c.log", "c");
    const std::string bin = pair.path("bin");
    // The folder lies beside the two trees, not inside them, so trashed files do not turn up as
    // new items in the comparison.
    std::filesystem::create_directories(bin);
    setTestTrashDir(bin);
    setTestTrashUnsupported(k.pattern);

    auto c = scanned(pair);
    const std::vector<std::uint32_t> nodes{id_of(*c, "a.log"), id_of(*c, "b.txt"),
                                           id_of(*c, "sub/c.log")};
    const auto plan = c->planTrash(nodes, Side::left);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->items.size(), 3u);
    const auto outcome = run_all(*c, *plan);
    ASSERT_TRUE(outcome);

    std::vector<std::string> refused;
    for (const ActionIssue& issue : outcome->needsPermanentDelete) {
      refused.push_back(issue.relPath);
      EXPECT_EQ(issue.kind, IssueKind::trashUnavailable);
      EXPECT_EQ(issue.message, "the Trash is not available here");
      EXPECT_EQ(issue.detail, std::nullopt);
      EXPECT_TRUE(exists(pair.left() + "/" + issue.relPath));
    }
    // Sorted because the test fixes which items are refused, not the order in which they are
    // reported.
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, k.refused);
    // Refused items do not count as done: with *.log two of the three are refused, and b.txt alone
    // makes 1.
    EXPECT_EQ(outcome->done, 3 - k.refused.size());
    EXPECT_EQ(outcome->deletedPermanently, 0u) << "nothing is deleted without consent";
    // The override folder is flat, so sub/c.log arrives there as c.log. The three last names
    // differ, which keeps the files from getting in each other's way.
    for (const char* name : {"a.log", "b.txt", "c.log"}) {
      const bool was_refused = std::any_of(k.refused.begin(), k.refused.end(),
                                           [&](const std::string& r) { return r.ends_with(name); });
      EXPECT_EQ(exists(bin + "/" + name), !was_refused) << name;
    }

    ASSERT_EQ(outcome->permanentDeletePlan.has_value(), !k.refused.empty());
    if (!outcome->permanentDeletePlan) continue;
    const FolderPlan& permanent = *outcome->permanentDeletePlan;
    std::vector<std::string> planned;
    for (const PlanItem& item : permanent.items) {
      // The items keep the kind trash even in the permanent-delete plan. What permits the deletion
      // is the consent given at execution, not the kind.
      EXPECT_EQ(item.kind, ActionKind::trash);
      planned.push_back(item.relPath);
    }
    std::sort(planned.begin(), planned.end());
    EXPECT_EQ(planned, k.refused);
    EXPECT_EQ(permanent.totalBytes, 0u);

    // With consent the refused items are deleted for good.
    const auto ids = item_ids(permanent);
    // The ids are passed twice, first as the selection and then as the consent. The refusing
    // pattern is still set, so without the second list the items would be refused again.
    const auto deleted = c->execute(permanent.id, ids, ids, nullptr, CancelToken::create());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->done, ids.size());
    EXPECT_EQ(deleted->deletedPermanently, ids.size());
    EXPECT_TRUE(deleted->needsPermanentDelete.empty());
    for (const std::string& rel : k.refused) EXPECT_FALSE(exists(pair.left() + "/" + rel));
  }
}

TEST_F(FolderPlans, TheOverrideFolderNeverReplacesAnything) {
  FolderPair pair;
  pair.file(Side::left, "a.txt", "new");
  const std::string bin = pair.path("bin");
  std::filesystem::create_directories(bin);
  // The stream is a temporary and closes at the end of the statement, so the old content is on
  // disk before the execution starts.
  std::ofstream(bin + "/a.txt") << "old";
  setTestTrashDir(bin);
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a.txt");
  const auto plan = c->planTrash({&a, 1}, Side::left);
  ASSERT_TRUE(plan);
  const auto outcome = run_all(*c, *plan);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 1u);
  EXPECT_EQ(read_file(bin + "/a.txt"), "old");
  // The number goes after the whole name, extension included, so a.txt becomes "a.txt 2".
  EXPECT_EQ(read_file(bin + "/a.txt 2"), "new");
  EXPECT_FALSE(exists(pair.left() + "/a.txt"));
}

// An execution copies both overrides when it starts: changing them while it
// runs does not affect it.
TEST_F(FolderPlans, OverridesAreCopiedWhenAnExecutionStarts) {
  FolderPair pair;
  pair.file(Side::left, "a.txt", "a");
  const std::string bin = pair.path("bin");
  std::filesystem::create_directories(bin);
  setTestTrashDir(bin);
  auto c = scanned(pair);
  const std::uint32_t a = id_of(*c, "a.txt");
  const auto plan = c->planTrash({&a, 1}, Side::left);
  ASSERT_TRUE(plan);
  auto sink = std::make_shared<RecordingSink>();
  // If the running execution read the overrides again for its item, the pattern would refuse a.txt
  // and the target folder would be gone. Neither may show in the outcome.
  sink->on_first = [] {
    setTestTrashUnsupported("*");
    setTestTrashDir(std::nullopt);
  };
  const auto outcome = run_all(*c, *plan, sink);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->done, 1u);
  EXPECT_TRUE(exists(bin + "/a.txt"));
}

// While a plan is being made (a synchronisation of a large tree takes
// seconds), everything a window asks after each event answers at once:
// queries of the tree, the options, another plan, a discard.
TEST_F(FolderPlans, QueriesOptionsAndOtherPlansAnswerWhileAPlanIsBeingMade) {
  FolderPair pair;
  pair.file(Side::left, "d/a.txt", "1");
  pair.file(Side::left, "b.txt", "22");
  pair.both("same.txt", "s");
  auto c = scanned(pair);
  ASSERT_TRUE(c);
  const auto kept = c->planSync(SyncMode::updateLeftToRight, std::nullopt);
  ASSERT_TRUE(kept);
  const FolderSummary summary = c->summary();
  const std::size_t children = c->children(0, DisplayFilter::all).size();

  // Set up before the planner thread starts, so that the plan cannot slip through before there is
  // something to hold it.
  PlanningLatch latch(*c);
  std::thread planner([&] {
    const auto plan = c->planSync(SyncMode::mirrorLeftToRight, std::nullopt);
    EXPECT_TRUE(plan);
  });
  // From here the plan is known to be in the making. Without this wait the queries might run
  // before or after it and prove nothing.
  ASSERT_TRUE(latch.waitUntilHeld());

  // Asked on another thread, so that a call blocked behind the plan fails
  // the test rather than hanging it.
  auto answers = std::async(std::launch::async, [&] {
    std::vector<std::string> seen;
    FolderOptions options = c->options();
    // Each call adds its name, with a question mark if the answer was wrong, so the final
    // comparison of the lists shows which call misbehaved.
    seen.push_back(options.showHidden ? "options" : "options?");
    // Flipping the value makes sure that the read after setOptions cannot succeed with the old
    // setting. The tree stays as it is, since no scan follows.
    options.showHidden = !options.showHidden;
    c->setOptions(options);
    seen.push_back(c->options().showHidden == options.showHidden ? "setOptions" : "setOptions?");
    seen.push_back(c->summary() == summary ? "summary" : "summary?");
    const auto b = c->find("b.txt");
    seen.push_back(b ? "find" : "find?");
    seen.push_back(c->node(0, DisplayFilter::all) ? "node" : "node?");
    seen.push_back(c->children(0, DisplayFilter::all).size() == children ? "children"
                                                                         : "children?");
    seen.push_back(b && c->path(*b, Side::left) ? "path" : "path?");
    const std::uint32_t nodes[] = {b.value_or(0)};
    seen.push_back(c->planCopy(nodes, Side::left) ? "planCopy" : "planCopy?");
    c->discardPlan(kept->id);
    // One plan is left: kept has just been discarded, planCopy's is stored, and the mirror being
    // made has not reached the table.
    seen.push_back(FolderComparisonProbe::stored_plans(*c) == 1 ? "discardPlan" : "discardPlan?");
    seen.push_back(c->htmlReport(HtmlOptions{}) ? "htmlReport" : "htmlReport?");
    return seen;
  });
  const bool answered = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Releasing and joining come before the assertion. A failed ASSERT leaves the test, and
  // destroying a thread that is still joinable would end the whole program, while the future's
  // destructor would wait for a call that is still blocked.
  latch.release();
  planner.join();
  ASSERT_TRUE(answered) << "a call waited for the plan being made";
  EXPECT_FALSE(latch.gaveUp());
  EXPECT_EQ(answers.get(),
            (std::vector<std::string>{"options", "setOptions", "summary", "find", "node",
                                      "children", "path", "planCopy", "discardPlan",
                                      "htmlReport"}));
}

// After an execution the touched items are read again from the disk (tens
// of thousands of them after a large synchronisation): the window's
// queries answer meanwhile, and the tree is refreshed once the reading is
// done.
TEST_F(FolderPlans, QueriesAnswerWhileTheRefreshAfterAnExecutionReadsTheDisk) {
  FolderPair pair;
  // Puts d on both sides, so the copies land below the root and the execution can refresh the tree
  // instead of reporting it stale.
  pair.both("d/same.txt", "s");
  pair.file(Side::left, "d/a.txt", "1");
  pair.file(Side::left, "d/e/b.txt", "22");
  auto c = scanned(pair);
  ASSERT_TRUE(c);
  const std::uint32_t d = id_of(*c, "d");
  const auto plan = c->planCopy({&d, 1}, Side::left);
  ASSERT_TRUE(plan);
  const std::size_t children = c->children(d, DisplayFilter::all).size();

  RefreshLatch latch(*c);
  // Wrapped in an optional because there is no result until the runner has stored one. The runner
  // thread writes it and the test reads it after the join, so no lock is needed.
  std::optional<Result<ExecOutcome>> outcome;
  std::thread runner([&] { outcome = run_all(*c, *plan); });
  ASSERT_TRUE(latch.waitUntilHeld());

  // Asked on another thread, so that a call blocked behind the refresh
  // fails the test rather than hanging it.
  auto answers = std::async(std::launch::async, [&] {
    std::vector<std::string> seen;
    seen.push_back(c->options().showHidden == plain_options().showHidden ? "options"
                                                                         : "options?");
    // The files are already copied at this point, yet the summary still counts them as left only:
    // until the refresh is installed, queries describe the tree from before the execution.
    seen.push_back(c->summary().counts.leftOnly > 0 ? "summary" : "summary?");
    const auto a = c->find("d/a.txt");
    seen.push_back(a ? "find" : "find?");
    seen.push_back(a && c->node(*a, DisplayFilter::all) ? "node" : "node?");
    seen.push_back(c->children(d, DisplayFilter::all).size() == children ? "children"
                                                                         : "children?");
    seen.push_back(c->path(d, Side::right) ? "path" : "path?");
    // This plan is made from the old tree during the execution. It does not make the outcome
    // stale, as the check after the join shows.
    seen.push_back(c->planSync(SyncMode::updateLeftToRight, std::nullopt) ? "planSync"
                                                                          : "planSync?");
    return seen;
  });
  const bool answered = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  latch.release();
  runner.join();
  ASSERT_TRUE(answered) << "a query waited for the refresh reading the disk";
  EXPECT_FALSE(latch.gaveUp());
  EXPECT_EQ(answers.get(), (std::vector<std::string>{"options", "summary", "find", "node",
                                                     "children", "path", "planSync"}));

  // Two checks in one: the runner stored a result, and that result is a success rather than an
  // error.
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_FALSE((*outcome)->treeStale);
  EXPECT_EQ(read_file(pair.right() + "/d/e/b.txt"), "22");
  // The copies are pairs now: the refresh was installed after the reading.
  const auto b = c->find("d/e/b.txt");
  ASSERT_TRUE(b);
  const auto node = c->node(*b, DisplayFilter::all);
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->left && node->right);
  EXPECT_EQ(c->summary().counts.leftOnly, 0u);
}

}  // namespace
}  // namespace tarvel::api
