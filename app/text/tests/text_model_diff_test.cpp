// Re-diff scheduling against the real engine, with time stepped by hand:
// where a diff runs, how requests fold, which results are applied, and what
// a failed diff leaves behind.
#include <gtest/gtest.h>

#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::CallbackLog;
using testing::engineRows;
using testing::ManualClock;
using testing::numberedLines;
using testing::openNow;
using testing::Pending;
using testing::ScriptedSession;
using testing::spinFor;
using testing::spinUntil;
using testing::TempDir;
using Model = TextCompareModel;
using namespace std::chrono_literals;

// One opened comparison with its scripted session and manual clock.
struct Fixture {
  // Members are destroyed in reverse order, so the model goes before the log that listens to it,
  // and the directory goes last.
  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // The session gets the same clock the model is opened with, so the manual time a diff costs
  // shows up in the round trip the model measures.
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(clock);
  CallbackLog log;
  std::shared_ptr<Model> model;
  std::string left;
  std::string right;

  // Settles the model while the log and the directory still exist. A test that has already reset
  // its model skips this step.
  ~Fixture() {
    if (model) testing::settle(*model);
  }

  // Opens two texts; the opening diff takes `openingCost` of manual time,
  // which becomes the model's last round trip.
  void open(const std::string& leftText, const std::string& rightText, DiffSchedule schedule = {},
            Model::Duration openingCost = {}) {
    left = dir.file("left.txt", leftText);
    right = dir.file("right.txt", rightText);
    // A bare tick count in the unit of Model::Duration. It must be set before the opening, because
    // the opening runs the diff that it slows down.
    session->diffCost = openingCost.count();
    auto opened = openNow(left, right, testing::scripted(session, clock, schedule));
    // A failed ASSERT leaves the function with a plain return, so this helper has to stay void.
    ASSERT_TRUE(opened) << opened.error().errorDescription();
    // Later diffs cost no manual time of their own. A test that wants a slow one holds it at the
    // gate and advances the clock meanwhile.
    session->diffCost = 0;
    model = *opened;
    // Attached after the opening diff, so the counters start at zero and the first applied request
    // gives rows == 1.
    log.attach(*model);
  }
};

// A schedule whose line limit small texts can cross.
DiffSchedule smallLimit() {
  // The limit counts both sides together: eight lines a side make 16 and cross it, while three a
  // side make 6 and stay below.
  DiffSchedule schedule;
  schedule.lineLimit = 10;
  return schedule;
}

// The two thresholds differ at the edge: a total equal to the line limit still runs at once, while
// a round trip equal to the slow mark already goes to the background. When both apply, the size
// sets the delay, so the wait is 150 ms and not 30 ms.
TEST(TextModelDiffTest, TheSizeAndTheLastRoundTripDecideWhereADiffRuns) {
  struct Case {
    const char* name;
    std::int64_t leftLines;
    std::int64_t rightLines;
    Model::Duration lastRoundTrip;
    std::optional<Model::Duration> delay;  // none: at once on the main thread
  };
  const Case cases[] = {
      {"exactly 200,000 lines in total", 100'000, 100'000, 0ms, std::nullopt},
      {"200,001 lines in total", 100'000, 100'001, 0ms, 150ms},
      {"large and slow: the size decides", 100'000, 100'001, 40ms, 150ms},
      {"a round trip of exactly 25 ms", 3, 3, 25ms, 30ms},
      {"a round trip of 24.9 ms", 3, 3, 24'900us, std::nullopt},
      {"small and quick", 3, 3, 0ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.open(numberedLines(c.leftLines), numberedLines(c.rightLines), {}, c.lastRoundTrip);
    ASSERT_EQ(f.model->lastRoundTrip(), c.lastRoundTrip);
    // The opening has already run a diff, so the counts below are relative to this one.
    const int diffs = f.session->diffs;

    f.model->rediff();
    if (!c.delay) {
      EXPECT_EQ(f.session->diffs, diffs + 1);
      EXPECT_EQ(f.log.rows, 1) << "applied within the request";
      EXPECT_TRUE(f.model->rowMapIsCurrent());
      EXPECT_EQ(f.clock->waiting(), 0);
      continue;
    }
    EXPECT_EQ(f.log.rows, 0);
    EXPECT_FALSE(f.model->rowMapIsCurrent());
    ASSERT_EQ(f.clock->nextDueIn(), c.delay);
    // Stops one nanosecond short, at 149.999999 ms for the large cases, so the next step lands
    // exactly on the due time.
    f.clock->advance(*c.delay - 1ns);
    EXPECT_EQ(f.session->diffs, diffs) << "not before the delay";
    f.clock->advance(1ns);
    // The manual clock decides when the job starts, but a background result arrives in real time,
    // so it has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return f.model->rowMapIsCurrent(); }));
    EXPECT_EQ(f.session->diffs, diffs + 1);
    EXPECT_EQ(f.log.rows, 1);
    EXPECT_EQ(f.model->rowMap(), engineRows(f.left, f.right));
  }
}

// A few lines can hold megabytes: the bytes of both sides together send a
// diff to the background as the line count does, so a key in a line of
// megabytes is not held for its diff; small texts still diff at once.
TEST(TextModelDiffTest, TheBytesOfBothSidesAlsoSendADiffToTheBackground) {
  // In the table, a middle line of kLimit / 2 - 2 bytes plus the two one-byte lines gives kLimit /
  // 2 a side, so both sides together reach the limit exactly. One more byte on the right crosses
  // it.
  constexpr std::int64_t kLimit = DiffSchedule{}.byteLimit;
  // Three lines, the middle one `middle` bytes long; the last line differs.
  const auto threeLines = [](std::int64_t middle, char last) {
    return "a\n" + std::string(static_cast<std::size_t>(middle), 'x') + "\n" + last + "\n";
  };
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    bool background;
  };
  // Endings are not counted: each side's three lines hold 2 + middle bytes.
  const Case cases[] = {
      {"exactly the limit in both sides", threeLines(kLimit / 2 - 2, 'b'),
       threeLines(kLimit / 2 - 2, 'c'), false},
      {"one byte over the limit", threeLines(kLimit / 2 - 2, 'b'),
       threeLines(kLimit / 2 - 1, 'c'), true},
      {"one side's line of megabytes", threeLines(kLimit + 1, 'b'), "a\nx\nc\n", true},
      // 100,000 lines of about 44 bytes: under the line limit.
      {"many short lines together over the limit", numberedLines(50'000, std::string(40, 'p')),
       numberedLines(50'000, std::string(40, 'q')), true},
      {"small", threeLines(100, 'b'), threeLines(100, 'c'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.open(c.left, c.right);
    // Rules out the slow round trip as a reason, so that a background run below can be put down to
    // the size.
    ASSERT_LT(f.model->lastRoundTrip(), DiffSchedule{}.slowRoundTrip);
    const int diffs = f.session->diffs;
    f.model->rediff();
    if (!c.background) {
      EXPECT_EQ(f.session->diffs, diffs + 1);
      EXPECT_EQ(f.log.rows, 1) << "applied within the request";
      EXPECT_EQ(f.clock->waiting(), 0);
      continue;
    }
    EXPECT_EQ(f.session->diffs, diffs) << "not inside the request";
    EXPECT_EQ(f.log.rows, 0);
    EXPECT_FALSE(f.model->rowMapIsCurrent());
    ASSERT_EQ(f.clock->nextDueIn(), DiffSchedule{}.largeInputDelay);
    f.clock->advance(DiffSchedule{}.largeInputDelay);
    ASSERT_TRUE(spinUntil([&] { return f.model->rowMapIsCurrent(); }));
    EXPECT_EQ(f.session->diffs, diffs + 1);
    EXPECT_EQ(f.model->rowMap(), engineRows(f.left, f.right));
  }
}

TEST(TextModelDiffTest, ABurstOfRequestsYieldsOneDiffOneDelayAfterTheLast) {
  Fixture f;
  f.open(numberedLines(8), numberedLines(8), smallLimit());
  const int diffs = f.session->diffs;
  const std::int64_t generation = f.model->generation();
  // Requests fall at 0, 10, up to 90 ms, and the loop ends at 100 ms. The last one is due at 90 +
  // 150 = 240 ms, so 139 ms more reaches 239 and one further millisecond starts the diff. A delay
  // counted from the first request would have ended at 150 ms.
  for (int i = 0; i < 10; ++i) {
    f.model->rediff();
    f.clock->advance(10ms);
  }
  EXPECT_EQ(f.model->generation(), generation + 10) << "every request moves the generation";
  EXPECT_EQ(f.clock->waiting(), 1);
  // The last request was 10 ms ago.
  f.clock->advance(139ms);
  EXPECT_EQ(f.session->diffs, diffs);
  f.clock->advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return f.model->rowMapIsCurrent(); }));
  // Gives a surplus diff real time to show up before the counts are checked.
  spinFor(50ms);
  EXPECT_EQ(f.session->diffs, diffs + 1);
  EXPECT_EQ(f.log.rows, 1);
}

TEST(TextModelDiffTest, RequestsDuringARunCauseExactlyOneFollowUpWhoseResultIsApplied) {
  Fixture f;
  f.open(numberedLines(8), numberedLines(8), smallLimit());
  const int diffs = f.session->diffs;
  f.session->diffGate.hold(1);
  f.model->rediff();
  f.clock->advance(150ms);
  ASSERT_TRUE(f.session->diffGate.waitHeld(1));
  EXPECT_TRUE(f.model->diffRunning());

  for (int i = 0; i < 3; ++i) f.model->rediff();
  EXPECT_TRUE(f.model->diffPending());
  EXPECT_EQ(f.clock->waiting(), 0) << "folded into the running job, no new delay";

  f.session->diffGate.open();
  // The clock is not advanced again, so the follow-up has to start without a delay once the held
  // run ends.
  ASSERT_TRUE(spinUntil([&] { return f.model->rowMapIsCurrent(); }));
  spinFor(50ms);
  // The held run and one follow-up for the three requests.
  EXPECT_EQ(f.session->diffs, diffs + 2);
  EXPECT_EQ(f.log.rows, 1) << "the first result was stale";
  EXPECT_FALSE(f.model->diffRunning());
  EXPECT_FALSE(f.model->diffPending());
}

TEST(TextModelDiffTest, ASynchronousDiffWinsOverARunningOneWhoseRoundTripStillCounts) {
  Fixture f;
  f.open("a\nb\n", "a\nc\n");
  f.session->diffGate.hold(1);
  // Text this small would be diffed at once by rediff(), so the background run is requested
  // directly, with no delay to step through.
  f.model->scheduleDiff(Model::Duration::zero(), true);
  ASSERT_TRUE(f.session->diffGate.waitHeld(1));
  f.clock->advance(40ms);  // the background diff is slow

  // The choice rests on the opening's round trip of zero, as the held run has not reported yet.
  // The gate holds one diff, so this one gets past it.
  f.model->rediff();  // quick so far: at once
  EXPECT_EQ(f.log.rows, 1);
  EXPECT_TRUE(f.model->rowMapIsCurrent());
  EXPECT_EQ(f.model->lastRoundTrip(), 0ns);

  f.session->diffGate.open();
  // The rows are already current here, so waiting for them would return too early; the end of the
  // running job is what counts.
  ASSERT_TRUE(spinUntil([&] { return !f.model->diffRunning(); }));
  EXPECT_EQ(f.log.rows, 1) << "the background result is dropped";
  EXPECT_TRUE(f.model->rowMapIsCurrent());
  EXPECT_EQ(f.model->lastRoundTrip(), 40ms) << "but its round trip is kept";

  // So the next request goes to the background.
  f.model->rediff();
  // 40 ms is over the slow mark of 25 ms, which gives the short delay although the text is tiny.
  EXPECT_EQ(f.clock->nextDueIn(), 30ms);
}

TEST(TextModelDiffTest, AFailedDiffKeepsTheLastRowsAndSaysWhy) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "in the background" : "on the main thread");
    Fixture f;
    // Six lines stay under the small limit of 10, so it is the opening's 30 ms round trip that
    // sends the second pass to the background.
    f.open("a\nb\nc\n", "a\nB\nc\n", background ? smallLimit() : DiffSchedule{},
           background ? 30ms : 0ms);
    const models::RowMap good = f.model->rowMap();
    const Model::Duration roundTrip = f.model->lastRoundTrip();

    f.session->failingDiffs = 1;
    f.model->rediff();
    // On the main thread the failure is already in. In the background this steps over the 30 ms
    // delay.
    f.clock->advance(150ms);
    ASSERT_TRUE(spinUntil([&] { return f.log.failures == 1; }));
    EXPECT_EQ(f.log.rows, 0);
    EXPECT_EQ(f.model->rowMap(), good) << "the last good rows stay";
    EXPECT_FALSE(f.model->rowMapIsCurrent());
    ASSERT_TRUE(f.model->diffFailure().has_value());
    EXPECT_TRUE(f.model->diffFailure()->is<api::EngineError::InvalidArgument>());
    // With the round trip unchanged, the next request takes the same path as the failed one.
    EXPECT_EQ(f.model->lastRoundTrip(), roundTrip);

    f.model->rediff();
    f.clock->advance(150ms);
    ASSERT_TRUE(spinUntil([&] { return f.log.rows == 1; }));
    EXPECT_FALSE(f.model->diffFailure().has_value()) << "a result clears the failure";
    EXPECT_TRUE(f.model->rowMapIsCurrent());
    EXPECT_EQ(f.log.events, (std::vector<std::string>{"failed", "rows"}));
  }
}

TEST(TextModelDiffTest, RulesThatDoNotCompileFailTheDiffWithTheEnginesError) {
  Fixture f;
  f.open("a\n", "b\n");
  api::TextRules rules = f.model->rules();
  // The range runs backwards, so the pattern cannot compile.
  rules.unimportantRegexes = {"[z-a]"};
  f.model->setRules(rules);
  // Checked without waiting: setRules() diffs small text within the call.
  ASSERT_EQ(f.log.failures, 1);
  ASSERT_TRUE(f.model->diffFailure().has_value());
  const auto* regex =
      f.model->diffFailure()->engineError()->get_if<api::EngineError::InvalidRegex>();
  ASSERT_NE(regex, nullptr);
  EXPECT_EQ(regex->pattern, "[z-a]");
  // The one section is a against b from the opening diff, whose rows survive the failure.
  EXPECT_EQ(f.model->rowMap().stats().importantSections, 1u);
}

TEST(TextModelDiffTest, AFailureOfAnOlderGenerationIsNotReported) {
  Fixture f;
  f.open(numberedLines(8), numberedLines(8), smallLimit());
  f.session->failingDiffs = 1;
  f.session->diffGate.hold(1);
  f.model->rediff();
  f.clock->advance(150ms);
  ASSERT_TRUE(f.session->diffGate.waitHeld(1));
  f.model->rediff();  // newer text: the running diff is stale
  f.session->diffGate.open();
  // The rows come from the follow-up, so by now the failed run has ended and had its chance to
  // report.
  ASSERT_TRUE(spinUntil([&] { return f.log.rows == 1; }));
  EXPECT_EQ(f.log.failures, 0);
  EXPECT_FALSE(f.model->diffFailure().has_value());
}

TEST(TextModelDiffTest, RequestsWhileASideLoadsOnlyMarkTheRowsStale) {
  Fixture f;
  f.open("a\n", "b\n");
  const int diffs = f.session->diffs;
  f.session->loadGates[1].hold();
  Pending<client::Outcome<bool>> reload(
      f.model->reload(Side::right, std::nullopt, Model::EncodingRequest::keep()));
  ASSERT_TRUE(f.session->loadGates[1].waitHeld(1));
  f.model->rediff();
  // Even an explicit request without a delay must not start a diff while the load is held.
  f.model->scheduleDiff(Model::Duration::zero(), true);
  EXPECT_FALSE(f.model->rowMapIsCurrent());
  EXPECT_EQ(f.clock->waiting(), 0);
  spinFor(30ms);
  EXPECT_EQ(f.session->diffs, diffs);

  f.session->loadGates[1].open();
  ASSERT_TRUE(reload.wait());
  // The finished reload brings a single diff, which also covers both requests made during the
  // load.
  EXPECT_EQ(f.session->diffs, diffs + 1);
  EXPECT_TRUE(f.model->rowMapIsCurrent());
}

TEST(TextModelDiffTest, OnlyDifferentRulesRediff) {
  Fixture f;
  f.open("a\n", "A\n");
  const int diffs = f.session->diffs;
  // Equal rules leave the rows as they are, so no diff is run.
  f.model->setRules(f.model->rules());
  EXPECT_EQ(f.session->diffs, diffs);
  api::TextRules ignoreCase = f.model->rules();
  ignoreCase.ignoreCase = true;
  f.model->setRules(ignoreCase);
  EXPECT_EQ(f.session->diffs, diffs + 1);
  // With case ignored, a against A no longer counts as an important difference.
  EXPECT_EQ(f.model->rowMap().stats().importantSections, 0u);
}

TEST(TextModelDiffTest, AModelGoneBeforeItsDiffEndsIsLeftAlone) {
  auto f = std::make_unique<Fixture>();
  f->open(numberedLines(8), numberedLines(8), smallLimit());
  // The test keeps its own references, so the session and the clock can be used whatever happens
  // to the fixture.
  auto session = f->session;
  auto clock = f->clock;
  const int diffs = session->diffs;

  // Waiting out its delay: the model goes, the delay passes, nothing runs.
  f->model->rediff();
  std::weak_ptr<Model> weak = f->model;
  f->model.reset();
  // The fixture held the last strong reference, so a job owning the model would keep this pointer
  // alive.
  EXPECT_TRUE(weak.expired()) << "a waiting job does not keep its model";
  EXPECT_EQ(clock->waiting(), 0);
  clock->advance(1s);
  spinFor(30ms);
  EXPECT_EQ(session->diffs, diffs);

  // Running: the result comes back to nobody.
  Fixture g;
  g.open(numberedLines(8), numberedLines(8), smallLimit());
  g.session->diffGate.hold(1);
  g.model->rediff();
  g.clock->advance(150ms);
  ASSERT_TRUE(g.session->diffGate.waitHeld(1));
  std::weak_ptr<Model> running = g.model;
  g.model.reset();
  EXPECT_TRUE(running.expired()) << "a running job does not keep its model";
  g.session->diffGate.open();
  // Makes sure the held diff really went through; otherwise the zero rows below would prove
  // nothing.
  ASSERT_TRUE(g.session->diffGate.waitPassed(1));
  spinFor(50ms);
  EXPECT_EQ(g.log.rows, 0);
}

}  // namespace
}  // namespace tarvel::text
