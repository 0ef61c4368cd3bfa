/*
 * Exercises FolderComparison against real temporary trees, from creation through scans, content
 * comparisons and the queries that read the result. Nearly every test builds a FolderPair, gets an
 * object that has been scanned once, then changes files or options and checks which tree, summary
 * and stored plans remain. A scan installs a new tree, while compareContents corrects statuses in
 * the installed one, so node ids are looked up again by relative path after either. Overlaps are
 * arranged with progress sinks: a report holds an operation still or starts another inside it,
 * which makes the order certain without sleeping.
 */
#include "engine-interface/api/folder_comparison.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "engine-interface/api/internal/folder_state.h"
#include "engine-interface/api/tests/folder_fixture.h"

namespace tarvel::api {
namespace {

using internal::FolderComparisonProbe;
using testing::engine_error;
using testing::FolderPair;
using testing::id_of;
using testing::plain_options;
using testing::scanned;

// Keeps the order of the nodes, so a comparison with a literal list checks the sorting of children
// as well as their presence.
std::vector<std::string> rel_paths(const std::vector<FolderNode>& nodes) {
  std::vector<std::string> out;
  for (const FolderNode& n : nodes) out.push_back(n.relPath);
  return out;
}

TEST(FolderComparisonCreate, RootsMustBeFolders) {
  FolderPair pair;
  const std::string file = pair.file(Side::left, "a.txt", "x");
  const std::string missing = pair.path("missing");
  // A left root that is a file is reported before a right root that is
  // missing.
  auto made = FolderComparison::create(file, missing, plain_options());
  ASSERT_FALSE(made);
  // The error carries the offending path, so equality shows which root was rejected and not merely
  // that one was.
  EXPECT_EQ(made.error(), engine_error(EngineError::NotADirectory{file}));
  made = FolderComparison::create(pair.left(), missing, plain_options());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), engine_error(EngineError::NotADirectory{missing}));

  // A link to a folder is a folder.
  const std::string link = pair.path("link");
  ASSERT_EQ(::symlink(pair.right().c_str(), link.c_str()), 0);
  EXPECT_TRUE(FolderComparison::create(pair.left(), link, plain_options()));
}

// The other tests use plain_options, which clears the exclusions, so the default exclusion list is
// checked here.
TEST(FolderComparisonCreate, DefaultOptionsAreTheEngineDefaults) {
  const FolderOptions options = defaultFolderOptions();
  EXPECT_EQ(options.exclude, (std::vector<std::string>{".git/", "node_modules/", ".DS_Store"}));
  EXPECT_TRUE(options.include.empty());
  EXPECT_TRUE(options.showHidden);
  EXPECT_FALSE(options.followDirSymlinks);
  EXPECT_EQ(options.criteria, Criteria::quick(2, false));
}

// Plain queries answer with an empty value before a scan, while calls that return a Result fail
// with NotScanned. A caller can therefore draw an empty window without handling errors.
TEST(FolderComparisonCreate, NothingToAskBeforeTheFirstScan) {
  FolderPair pair;
  pair.both("a.txt", "x");
  auto made = FolderComparison::create(pair.left(), pair.right(), plain_options());
  ASSERT_TRUE(made);
  // The first star opens the Result and the second the shared pointer. The reference stays valid
  // because made owns the object until the test ends.
  FolderComparison& c = **made;
  EXPECT_EQ(c.summary(), FolderSummary{});
  EXPECT_EQ(c.node(0, DisplayFilter::all), std::nullopt);
  EXPECT_TRUE(c.children(0, DisplayFilter::all).empty());
  EXPECT_EQ(c.find("a.txt"), std::nullopt);
  EXPECT_EQ(c.path(0, Side::left), std::nullopt);
  // Id 0 is the root wherever these tests pass it. It needs a named variable because the calls
  // take a pointer and a length over the ids.
  const std::uint32_t root = 0;
  EXPECT_EQ(c.compareContents({&root, 1}, nullptr, CancelToken::create()).error(),
            engine_error(EngineError::NotScanned{}));
  EXPECT_EQ(c.htmlReport(HtmlOptions{}).error(), engine_error(EngineError::NotScanned{}));
}

TEST(FolderComparisonCreate, OptionsRoundTripAndWaitForTheNextScan) {
  FolderPair pair;
  pair.both("a.txt", "x");
  pair.both("b.log", "y");
  auto c = scanned(pair);
  const FolderSummary before = c->summary();

  // All three settings differ from those of the first scan, so the round trip cannot pass by
  // returning the old options. Only the exclusion is followed through to a result, with b.log
  // vanishing at the next scan.
  FolderOptions options = plain_options();
  options.exclude = {"*.log"};
  options.showHidden = false;
  options.criteria =
      Criteria::rules(TextRules{.ignoreCase = true, .whitespace = Whitespace::ignoreAll});
  c->setOptions(options);
  EXPECT_EQ(c->options(), options);
  // The tree and summary are those of the last scan until the next one.
  EXPECT_EQ(c->summary(), before);
  EXPECT_TRUE(c->find("b.log"));
  ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));
  EXPECT_FALSE(c->find("b.log"));
  EXPECT_EQ(c->summary().excluded, 2u);  // one on each side
}

TEST(FolderComparisonScan, SummaryNodesChildrenAndPaths) {
  FolderPair pair;
  pair.both("same.txt", "same");
  pair.file(Side::left, "diff.txt", "left");
  // Both files carry the fixture's fixed time, so the size decides: 4 bytes against 6 makes the
  // pair different under the quick rule.
  pair.file(Side::right, "diff.txt", "right!");
  pair.file(Side::left, "only-left.txt", "l");
  pair.both("sub/inner.txt", "i");
  pair.dir(Side::right, "right-dir");
  auto c = scanned(pair);

  const FolderSummary summary = c->summary();
  // The counts are of files: same.txt and sub/inner.txt give 2, diff.txt 1 and only-left.txt 1.
  // The folder right-dir exists on the right alone, yet no rightOnly appears.
  EXPECT_EQ(summary.counts, (FolderCounts{.same = 2, .different = 1, .leftOnly = 1}));
  EXPECT_GT(summary.scanned, 0u);

  const auto root = c->node(0, DisplayFilter::all);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->parent, std::nullopt);
  EXPECT_EQ(root->relPath, "");
  EXPECT_TRUE(root->isDir);
  EXPECT_TRUE(root->hasChildren);
  EXPECT_EQ(root->counts, summary.counts);

  // Folders come before files, and each group is sorted by name, which is why right-dir and sub
  // precede diff.txt.
  EXPECT_EQ(
      rel_paths(c->children(0, DisplayFilter::all)),
      (std::vector<std::string>{"right-dir", "sub", "diff.txt", "only-left.txt", "same.txt"}));
  // A folder is listed under a filter for its own status or for what it holds. The empty right-dir
  // is itself an orphan and appears, while sub contains nothing but an equal pair and is left out.
  EXPECT_EQ(rel_paths(c->children(0, DisplayFilter::differences)),
            (std::vector<std::string>{"right-dir", "diff.txt", "only-left.txt"}));
  EXPECT_EQ(rel_paths(c->children(0, DisplayFilter::orphans)),
            (std::vector<std::string>{"right-dir", "only-left.txt"}));
  EXPECT_EQ(rel_paths(c->children(0, DisplayFilter::same)),
            (std::vector<std::string>{"sub", "same.txt"}));

  const std::uint32_t inner = id_of(*c, "sub/inner.txt");
  const auto node = c->node(inner, DisplayFilter::differences);
  ASSERT_TRUE(node);  // returned although the filter would not list it
  EXPECT_EQ(node->status, ItemStatus::same);
  EXPECT_EQ(node->relPath, "sub/inner.txt");
  EXPECT_EQ(node->parent, id_of(*c, "sub"));
  ASSERT_TRUE(node->left);
  EXPECT_EQ(node->left->name, "inner.txt");
  EXPECT_EQ(node->left->size, 1u);
  // The fixture sets whole seconds, and the node reports nanoseconds: 1'600'000'000 times
  // 1'000'000'000.
  EXPECT_EQ(node->left->mtimeNs, 1'600'000'000'000'000'000);
  EXPECT_EQ(node->left->errorKind, std::nullopt);

  const std::uint32_t diff = id_of(*c, "diff.txt");
  EXPECT_EQ(c->node(diff, DisplayFilter::all)->status, ItemStatus::different);

  // A left-only file asked for on the right: the right root with its name.
  const std::uint32_t only = id_of(*c, "only-left.txt");
  EXPECT_EQ(c->path(only, Side::right), pair.right() + "/only-left.txt");
  EXPECT_EQ(c->path(only, Side::left), pair.left() + "/only-left.txt");
  EXPECT_EQ(c->node(only, DisplayFilter::all)->right, std::nullopt);

  // Out-of-range ids and unknown paths are no errors.
  EXPECT_EQ(c->node(99999, DisplayFilter::all), std::nullopt);
  EXPECT_TRUE(c->children(99999, DisplayFilter::all).empty());
  EXPECT_EQ(c->path(99999, Side::left), std::nullopt);
  EXPECT_EQ(c->find("nothing/here"), std::nullopt);
}

// Names that are not UTF-8 are shown escaped, and cross by their bytes
// wherever they name or reach an item.
TEST(FolderComparisonScan, NamesThatAreNotUtf8CrossByTheirBytes) {
  FolderPair pair;
  // The slash and the dot also end the hexadecimal escapes. An escape takes every hex digit that
  // follows, so \xfe directly before the b of bad would be read as one longer number.
  pair.file(Side::left, "d\xfe/bad\xff.txt", "x");
  auto c = scanned(pair);
  const auto top = c->children(0, DisplayFilter::all);
  ASSERT_EQ(top.size(), 1u);
  ASSERT_TRUE(top[0].left);
  EXPECT_EQ(top[0].left->name, "d\\xFE");
  EXPECT_EQ(top[0].left->rawName, "d\xfe");
  EXPECT_EQ(top[0].left->diskName(), "d\xfe");
  EXPECT_EQ(top[0].relPath, "d\xfe");
  EXPECT_EQ(c->path(top[0].id, Side::left), pair.left() + "/d\xfe");
  EXPECT_EQ(c->path(top[0].id, Side::right), pair.right() + "/d\xfe");
  EXPECT_EQ(c->find("d\xfe"), top[0].id);
  // The escaped text is for display and is no key. Looking a node up by its shown name would
  // otherwise confuse it with a file really called d\xFE, backslash included.
  EXPECT_EQ(c->find("d\\xFE"), std::nullopt);
}

// The thresholds of hasChildren discount the node itself, which its own
// folder counters include.
TEST(FolderComparisonScan, HasChildrenUnderEachFilter) {
  FolderPair pair;
  pair.file(Side::left, "orphans/a", "1");
  pair.file(Side::left, "orphans/b", "2");
  // An empty one-sided folder counts as an orphan in its own figures. If that count were not
  // discounted, the differences and orphans filters would offer to open a folder with nothing
  // inside.
  pair.dir(Side::left, "empty");
  pair.both("same-dir/one", "1");
  auto c = scanned(pair);

  struct Case {
    const char* rel;
    DisplayFilter filter;
    bool expected;
  };
  const Case cases[] = {
      {"orphans", DisplayFilter::all, true},
      {"orphans", DisplayFilter::differences, true},
      {"orphans", DisplayFilter::orphans, true},
      {"orphans", DisplayFilter::same, false},
      {"empty", DisplayFilter::all, false},
      {"empty", DisplayFilter::differences, false},
      {"empty", DisplayFilter::orphans, false},
      {"empty", DisplayFilter::same, false},
      {"same-dir", DisplayFilter::same, true},  // 1 same file + 1 same folder > 1
      {"same-dir", DisplayFilter::differences, false},
      {"same-dir", DisplayFilter::orphans, false},
  };
  for (const Case& k : cases) {
    // The node is fetched even under a filter that would not list it, so the filter affects
    // hasChildren here and not whether there is a node.
    const auto node = c->node(id_of(*c, k.rel), k.filter);
    ASSERT_TRUE(node) << k.rel;
    EXPECT_EQ(node->hasChildren, k.expected)
        << k.rel << " under filter " << static_cast<int>(k.filter);
  }
}

// Arguments outside their enum, or a missing token, are programming errors and throw instead of
// returning an EngineError. The checks at the end show that each throw left the object as it was.
TEST(FolderComparisonScan, ArgumentsOutsideTheirCasesFailTheCallOnly) {
  FolderPair pair;
  pair.both("a", "1");
  auto c = scanned(pair);
  const FolderSummary before = c->summary();
  EXPECT_THROW(c->node(0, static_cast<DisplayFilter>(4)), InternalFailure);
  EXPECT_THROW(c->children(0, static_cast<DisplayFilter>(200)), InternalFailure);
  EXPECT_THROW(c->path(0, static_cast<Side>(2)), InternalFailure);
  // The token is what is refused here. A null sink is accepted by the scans of the other tests.
  EXPECT_THROW(c->scan(nullptr, nullptr), InternalFailure);
  FolderOptions bad = plain_options();
  bad.criteria = Criteria::rules(TextRules{.whitespace = static_cast<Whitespace>(9)});
  EXPECT_THROW(c->setOptions(bad), InternalFailure);
  // The bad criteria must be rejected before anything is stored, or the next scan would run under
  // them.
  EXPECT_EQ(c->options(), plain_options());
  EXPECT_EQ(c->summary(), before);
  EXPECT_TRUE(c->node(0, DisplayFilter::all));
}

TEST(FolderComparisonScan, CancelledScanKeepsTreeSummaryAndPlans) {
  FolderPair pair;
  pair.file(Side::left, "a", "1");
  auto c = scanned(pair);
  const FolderSummary before = c->summary();
  const std::uint32_t a = id_of(*c, "a");
  // This plan is a witness: a successful scan would drop it, so finding it still stored below
  // shows that the scan that ended early did not touch the plan table.
  ASSERT_TRUE(c->planCopy({&a, 1}, Side::left));

  pair.file(Side::left, "b", "2");
  auto token = CancelToken::create();
  // Cancelling before the call makes the outcome certain, with no race between the scan and the
  // cancellation. File b is on disk by now, so finding it in the tree would betray an installed
  // scan.
  token->cancel();
  EXPECT_EQ(c->scan(nullptr, token).error(), engine_error(EngineError::Cancelled{}));
  EXPECT_EQ(c->summary(), before);
  EXPECT_EQ(c->find("b"), std::nullopt);
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 1u);

  // A scan that fails (a bad pattern) leaves them too.
  FolderOptions bad = plain_options();
  // The range runs backwards, from z to a, which makes the pattern invalid. setOptions accepts it
  // without complaint, and the error comes back from the scan that has to use it.
  bad.exclude = {"[z-a]"};
  c->setOptions(bad);
  const auto failed = c->scan(nullptr, CancelToken::create());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Case::InvalidPattern);
  EXPECT_EQ(c->summary(), before);
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 1u);
}

TEST(FolderComparisonScan, ProgressReportsListedItemsWithoutTotal) {
  FolderPair pair;
  pair.both("a/b/c", "1");
  auto made = FolderComparison::create(pair.left(), pair.right(), plain_options());
  ASSERT_TRUE(made);
  auto sink = std::make_shared<testing::RecordingSink>();
  ASSERT_TRUE((*made)->scan(sink, CancelToken::create()));
  const auto reports = sink->reports();
  ASSERT_FALSE(reports.empty());
  // While folders are still being listed the number of items is unknown, and a total of 0 says so.
  // Code that turns progress into a fraction has to expect it.
  EXPECT_EQ(reports.front().total, 0u);
}

// A sink that holds its operation at the first report until released, so
// that a test can line scans up against each other.
class GateSink final : public ProgressSink {
 public:
  // Reads release_promise_, so that member must stay declared before release_: members are
  // initialised in the order of their declaration, whatever order a constructor lists them in.
  GateSink() : release_(release_promise_.get_future().share()) {}
  void progress(std::uint64_t, std::uint64_t, std::string) override {
    // The exchange lets exactly one report through, even if reports came from several threads. A
    // second set_value on the same promise would throw out of the sink, and later reports must
    // pass without waiting.
    if (first_.exchange(false)) {
      entered_.set_value();
      release_.wait();
    }
  }
  void wait_entered() { entered_future_.wait(); }
  // To be called once per sink, since a promise can be satisfied a single time.
  void release() { release_promise_.set_value(); }

 private:
  std::atomic<bool> first_{true};
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_promise_;
  std::shared_future<void> release_;
};

// Only the scan started last can be installed; every scan started before it
// ends with Cancelled, however the two finish.
TEST(FolderComparisonScan, OverlappingScans) {
  enum class Later { succeeds, succeedsAfterEarlierEnds, failsAtOnce };
  struct Case {
    const char* name;
    Later later;
  };
  const Case cases[] = {
      {"later finishes first", Later::succeeds},
      {"earlier finishes first", Later::succeedsAfterEarlierEnds},
      {"later fails at once", Later::failsAtOnce},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FolderPair pair;
    pair.both("old", "1");
    auto c = scanned(pair);
    const FolderSummary first = c->summary();
    pair.both("new", "2");

    auto gate_a = std::make_shared<GateSink>();
    auto a = std::async(std::launch::async, [&] { return c->scan(gate_a, CancelToken::create()); });
    // Without this wait, b could start before a, and the roles of the earlier and the later scan
    // would be swapped.
    gate_a->wait_entered();

    // A placeholder, since the switch needs something to assign to. Each case overwrites it before
    // it is read.
    Result<FolderSummary> b = fail(EngineError::NotScanned{});
    switch (k.later) {
      case Later::succeeds:
        b = c->scan(nullptr, CancelToken::create());
        gate_a->release();
        EXPECT_EQ(a.get().error(), engine_error(EngineError::Cancelled{}));
        break;
      case Later::succeedsAfterEarlierEnds: {
        // Both scans are held at once here. Releasing a first lets it run to its end while b is
        // still unfinished, and it has to give up although no newer tree exists yet.
        auto gate_b = std::make_shared<GateSink>();
        auto later =
            std::async(std::launch::async, [&] { return c->scan(gate_b, CancelToken::create()); });
        gate_b->wait_entered();
        gate_a->release();
        EXPECT_EQ(a.get().error(), engine_error(EngineError::Cancelled{}));
        EXPECT_EQ(c->summary(), first);  // nothing installed yet
        gate_b->release();
        b = later.get();
        break;
      }
      case Later::failsAtOnce: {
        FolderOptions bad = plain_options();
        bad.include = {"[z-a]"};
        c->setOptions(bad);
        b = c->scan(nullptr, CancelToken::create());
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().kind(), EngineError::Case::InvalidPattern);
        gate_a->release();
        EXPECT_EQ(a.get().error(), engine_error(EngineError::Cancelled{}));
        EXPECT_EQ(c->summary(), first);
        EXPECT_EQ(c->find("new"), std::nullopt);
        // Leaves the switch and goes to the next case of the loop, because the checks below expect
        // b to have succeeded.
        continue;
      }
    }
    ASSERT_TRUE(b) << b.error().errorDescription();
    EXPECT_EQ(c->summary(), *b);
    EXPECT_TRUE(c->find("new"));
    // The pairs old and new are both equal, so 2 proves the installed tree was read after new had
    // been written.
    EXPECT_EQ(b->counts.same, 2u);
  }
}

TEST(FolderComparisonContents, ResultsAppliedAndSummaryKeepsScanFigures) {
  FolderPair pair;
  // Same size and time: the quick rule calls them the same.
  pair.file(Side::left, "sub/x.bin", "aaaa");
  pair.file(Side::right, "sub/x.bin", "bbbb");
  pair.both("sub/y.bin", "cccc");
  auto c = scanned(pair);
  const FolderSummary scan = c->summary();
  EXPECT_EQ(scan.counts.same, 2u);
  const std::uint32_t sub = id_of(*c, "sub");
  // Stored so that its disappearance can be seen below: applying content results drops the plans
  // made from the earlier statuses.
  ASSERT_TRUE(c->planTouch({&sub, 1}, Side::left, 0));

  auto sink = std::make_shared<testing::RecordingSink>();
  const auto compared = c->compareContents({&sub, 1}, sink, CancelToken::create());
  ASSERT_TRUE(compared) << compared.error().errorDescription();
  // One pair moves from same to different: x.bin has equal size and time but other bytes, y.bin is
  // equal throughout. The scan's 2 and 0 become 1 and 1, while the figures about the scan itself
  // stay.
  EXPECT_EQ(compared->counts, (FolderCounts{.same = 1, .different = 1}));
  EXPECT_EQ(compared->excluded, scan.excluded);
  EXPECT_EQ(compared->scanned, scan.scanned);
  EXPECT_EQ(compared->scanMicros, scan.scanMicros);
  EXPECT_EQ(c->summary(), *compared);
  EXPECT_EQ(c->node(id_of(*c, "sub/x.bin"), DisplayFilter::all)->status, ItemStatus::different);
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 0u);
  ASSERT_FALSE(sink->reports().empty());
  // A content comparison knows its work beforehand, so its total is the number of pairs below sub,
  // here x.bin and y.bin.
  EXPECT_EQ(sink->reports().back().total, 2u);
}

TEST(FolderComparisonContents, EmptyListChangesNothingButDropsPlans) {
  FolderPair pair;
  pair.file(Side::left, "x", "aaaa");
  pair.file(Side::right, "x", "bbbb");
  auto c = scanned(pair);
  const FolderSummary before = c->summary();
  const std::uint32_t x = id_of(*c, "x");
  const auto plan = c->planCopy({&x, 1}, Side::left);
  ASSERT_TRUE(plan);
  // An empty list means no nodes, not the whole tree. Had x been read, its differing bytes would
  // have changed the summary.
  const auto compared = c->compareContents({}, nullptr, CancelToken::create());
  ASSERT_TRUE(compared);
  EXPECT_EQ(*compared, before);
  const std::uint32_t none[] = {0};
  EXPECT_EQ(c->execute(plan->id, none, {}, nullptr, CancelToken::create()).error(),
            engine_error(EngineError::UnknownPlan{plan->id}));
}

TEST(FolderComparisonContents, CancelledRunAppliesNothing) {
  FolderPair pair;
  pair.file(Side::left, "x", "aaaa");
  pair.file(Side::right, "x", "bbbb");
  auto c = scanned(pair);
  const std::uint32_t x = id_of(*c, "x");
  ASSERT_TRUE(c->planCopy({&x, 1}, Side::left));
  auto token = CancelToken::create();
  token->cancel();
  EXPECT_EQ(c->compareContents({&x, 1}, nullptr, token).error(),
            engine_error(EngineError::Cancelled{}));
  // The bytes differ, so same is still the verdict of the quick rule and shows that no content
  // result was applied.
  EXPECT_EQ(c->node(x, DisplayFilter::all)->status, ItemStatus::same);
  EXPECT_EQ(FolderComparisonProbe::stored_plans(*c), 1u);
}

// A content comparison that overlaps a scan lands on the newer tree, found
// by relative path.
TEST(FolderComparisonContents, ResultsLandOnATreeInstalledMeanwhile) {
  FolderPair pair;
  pair.file(Side::left, "x", "aaaa");
  pair.file(Side::right, "x", "bbbb");
  auto c = scanned(pair);
  const std::uint32_t x = id_of(*c, "x");
  pair.both("added-first", "1");  // shifts node ids in the next tree
  auto sink = std::make_shared<testing::RecordingSink>();
  // The scan runs inside the comparison's first report and must be able to finish there. This
  // would deadlock if compareContents held, while reporting, a lock that a scan needs.
  sink->on_first = [&] { ASSERT_TRUE(c->scan(nullptr, CancelToken::create())); };
  ASSERT_TRUE(c->compareContents({&x, 1}, sink, CancelToken::create()));
  // The id is looked up afresh, since the old x is a number of the former tree and may now belong
  // to another node.
  EXPECT_EQ(c->node(id_of(*c, "x"), DisplayFilter::all)->status, ItemStatus::different);
  EXPECT_EQ(c->node(id_of(*c, "added-first"), DisplayFilter::all)->status, ItemStatus::same);
}

// Content results outlive the rescans of one comparison: a pair whose
// sizes and times did not change keeps its result however it was reached,
// until the criteria change.
TEST(FolderComparisonScan, ARescanKeepsTheResultsOfUnchangedPairsUntilTheCriteriaChange) {
  FolderPair pair;
  constexpr std::int64_t t = 1'600'000'000;
  // Equal contents ten seconds apart, which the quick rule calls different,
  // and unequal contents of one size and time, which it calls the same.
  pair.file(Side::left, "a/p.txt", "same", t);
  pair.file(Side::right, "a/p.txt", "same", t + 10);
  pair.file(Side::left, "b/q.txt", "same", t);
  pair.file(Side::right, "b/q.txt", "same", t + 10);
  pair.file(Side::left, "r.bin", "aaaa", t);
  pair.file(Side::right, "r.bin", "bbbb", t);
  auto c = scanned(pair);
  const std::uint32_t root = 0;
  ASSERT_TRUE(c->compareContents({&root, 1}, nullptr, CancelToken::create()));
  // Finds each node by path on every call, because the ids of one scan need not hold after the
  // next.
  const auto statuses = [&] {
    std::vector<ItemStatus> out;
    for (const char* rel : {"a/p.txt", "b/q.txt", "r.bin"}) {
      out.push_back(c->node(id_of(*c, rel), DisplayFilter::all)->status);
    }
    return out;
  };
  using enum ItemStatus;
  ASSERT_EQ(statuses(), (std::vector{same, same, different}));

  // The steps share these options and the files on disk, so they build on one another: the
  // exclusion set in the third step is still in force in the fourth.
  FolderOptions options = plain_options();
  // Tracing the expectations: q.txt rewritten at t + 20 loses its content result, and 20 seconds
  // exceed the tolerance of 2, so it turns different. Under other criteria all results go: p.txt
  // is 10 seconds apart, more than 3, and becomes different, while r.bin has equal size and time
  // and becomes same.
  const struct {
    const char* step;
    std::function<void()> change;
    std::vector<ItemStatus> after;
  } steps[] = {
      {"a file added beside them", [&] { pair.file(Side::left, "b/new.txt", "n"); },
       {same, same, different}},
      {"one of them written again with a new time",
       [&] { pair.file(Side::right, "b/q.txt", "same", t + 20); }, {same, different, different}},
      {"other filters",
       [&] {
         options.exclude = {"new.txt"};
         c->setOptions(options);
       },
       {same, different, different}},
      {"other criteria",
       [&] {
         options.criteria = Criteria::quick(3, false);
         c->setOptions(options);
       },
       {different, different, same}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));
    EXPECT_EQ(statuses(), s.after);
    // Folder a holds just p.txt, so its status has to follow that file. This catches a result
    // restored on the file but not carried up to its folder.
    EXPECT_EQ(c->node(id_of(*c, "a"), DisplayFilter::all)->status, s.after[0]);
  }
}

// Options changed without a scan, then an execution: its refresh decides
// what it touched under the new options, so a later scan under the old ones
// carries none of the tree's results over.
TEST(FolderComparisonScan, AResultOfARefreshUnderOtherCriteriaIsNotCarriedOver) {
  FolderPair pair;
  constexpr std::int64_t t = 1'600'000'000;
  pair.file(Side::left, "p.txt", "same", t);
  pair.file(Side::right, "p.txt", "same", t + 10);
  FolderOptions options = plain_options();
  auto c = scanned(pair, options);
  const auto status = [&] { return c->node(id_of(*c, "p.txt"), DisplayFilter::all)->status; };
  ASSERT_EQ(status(), ItemStatus::different);

  FolderOptions lenient = options;
  lenient.criteria = Criteria::quick(20, false);
  c->setOptions(lenient);
  const std::uint32_t p = id_of(*c, "p.txt");
  // planTouch takes nanoseconds, hence the factor. The right file moves to 15 seconds after the
  // left: outside the tolerance of 2 in the original options and inside the 20 of the lenient
  // ones.
  const auto touch = c->planTouch({&p, 1}, Side::right, (t + 15) * 1'000'000'000);
  ASSERT_TRUE(touch);
  const auto done = c->execute(touch->id, {&p, 1}, {}, nullptr, CancelToken::create());
  ASSERT_TRUE(done);
  // The refresh must have happened for this test to mean anything. A stale tree would still hold
  // the status of the first scan.
  ASSERT_FALSE(done->treeStale);
  ASSERT_EQ(status(), ItemStatus::same) << "fifteen seconds apart, within twenty";

  c->setOptions(options);
  ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));
  // Sizes and times are unchanged since the refresh, so unchanged files alone are no ground for
  // keeping a status. It also has to come from the same criteria.
  EXPECT_EQ(status(), ItemStatus::different);
}

// An exception from the caller's sink comes out as an InternalFailure that names the operation and
// keeps the original message. It must leave no half-built tree and no lock behind, which the scan
// at the end confirms.
TEST(FolderComparisonScan, AFailingSinkEndsTheCallWithoutInstalling) {
  struct Throwing final : ProgressSink {
    void progress(std::uint64_t, std::uint64_t, std::string) override {
      throw std::runtime_error("sink broke");
    }
  };
  FolderPair pair;
  pair.both("a", "1");
  auto made = FolderComparison::create(pair.left(), pair.right(), plain_options());
  ASSERT_TRUE(made);
  try {
    (void)(*made)->scan(std::make_shared<Throwing>(), CancelToken::create());
    ADD_FAILURE() << "no internal failure";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.operation(), "FolderComparison.scan");
    EXPECT_NE(std::string(f.what()).find("sink broke"), std::string::npos);
  }
  EXPECT_EQ((*made)->node(0, DisplayFilter::all), std::nullopt);
  EXPECT_TRUE((*made)->scan(nullptr, CancelToken::create()));  // still usable
}

// Queries keep answering from the installed tree while scans and content
// comparisons of the same comparison run on other threads.
TEST(FolderComparisonScan, QueriesWhileScansRun) {
  FolderPair pair;
  // Twenty pairs over four folders, five in each. Left and rght are both four bytes with equal
  // times, so a scan alone calls them same and the content comparison different.
  for (int i = 0; i < 20; ++i) {
    pair.file(Side::left, "d" + std::to_string(i % 4) + "/f" + std::to_string(i), "left");
    pair.file(Side::right, "d" + std::to_string(i % 4) + "/f" + std::to_string(i), "rght");
  }
  auto c = scanned(pair);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    const std::uint32_t root = 0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(c->scan(nullptr, CancelToken::create()));
      EXPECT_TRUE(c->compareContents({&root, 1}, nullptr, CancelToken::create()));
    }
    stop = true;
  });
  int reads = 0;
  // The minimum of three reads keeps the test from passing without a query when the worker
  // finishes first.
  while (!stop || reads < 3) {
    const auto children = c->children(0, DisplayFilter::all);
    EXPECT_EQ(children.size(), 4u);
    for (const FolderNode& n : children)
      EXPECT_EQ(c->children(n.id, DisplayFilter::all).size(), 5u);
    const FolderCounts counts = c->summary().counts;
    // The split between same and different depends on the moment, but the sum must be 20 in every
    // summary. Another sum would mean one was read half updated.
    EXPECT_EQ(counts.same + counts.different, 20u);
    ++reads;
  }
  worker.join();
  // Checked after the join, when the worker's last act was a content comparison, so all twenty
  // pairs are known to differ.
  EXPECT_EQ(c->summary().counts.different, 20u);
}

}  // namespace
}  // namespace tarvel::api
