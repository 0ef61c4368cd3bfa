// The work budget of a highlighting run: its two limits on their own, and a
// run over deeply nested brackets, which it cuts short.
#include "engine/syntax/work_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/tests/samples.h"

namespace tarvel_core::syntax {
namespace {

using namespace std::chrono_literals;
using Clock = WorkBudget::Clock;
using Stop = WorkBudget::Stop;

// A clock that only moves when told to.
struct ManualClock {
  Clock::time_point now{};
  WorkBudget::Now reader() {
    return [this] { return now; };
  }
};

TEST(SyntaxWorkBudget, ParseReportsInProportionToTheText) {
  const WorkBudget::Limits limits{2, 5, 1, 1h};
  WorkBudget budget(nullptr, limits);
  budget.begin(3000);  // 3 KiB, the last one begun: 5 + 2 * 3 reports
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(budget.parse_report()) << i;
  EXPECT_FALSE(budget.parse_report());
  EXPECT_EQ(budget.stop(), Stop::Spent);
  EXPECT_EQ(budget.parse_reports(), 12u);
  // Once stopped, it stays stopped.
  EXPECT_FALSE(budget.query_report());
  // A new pass starts afresh.
  budget.begin(0);
  EXPECT_EQ(budget.stop(), Stop::None);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(budget.parse_report()) << i;
  EXPECT_FALSE(budget.parse_report());
}

TEST(SyntaxWorkBudget, TimeInProportionToTheParsesNotCountingPauses) {
  ManualClock clock;
  WorkBudget budget(nullptr, WorkBudget::Limits{UINT64_MAX, UINT64_MAX, 3, 5ms}, clock.reader());
  budget.begin(100);
  budget.parse_started();
  clock.now += 10ms;
  budget.parse_ended();
  EXPECT_EQ(budget.parse_time(), 10ms);
  // Allowed besides the parse: 5 ms and three times the 10 ms of parsing.
  clock.now = Clock::time_point{} + 10ms + 35ms;
  EXPECT_TRUE(budget.query_report());
  // Building an injected language's configuration is not charged.
  budget.pause();
  clock.now += 1s;
  budget.resume();
  EXPECT_TRUE(budget.query_report());
  // A second parse (an injected layer) raises the allowance by three times
  // its own time, and is not charged itself.
  budget.parse_started();
  clock.now += 2ms;
  budget.parse_ended();
  clock.now += 6ms;
  EXPECT_TRUE(budget.query_report());
  clock.now += 1ns;
  EXPECT_FALSE(budget.query_report());
  EXPECT_EQ(budget.stop(), Stop::Spent);
}

TEST(SyntaxWorkBudget, CancellationStopsAtTheNextReport) {
  WorkBudget::CancelToken cancel;
  WorkBudget budget(&cancel, WorkBudget::kNoLimits);
  budget.begin(10);
  EXPECT_TRUE(budget.parse_report());
  EXPECT_TRUE(budget.query_report());
  cancel.cancel();
  EXPECT_FALSE(budget.query_report());
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  EXPECT_FALSE(budget.parse_report());
}

std::vector<std::string> sample_lines(std::string_view id) {
  for (const auto& sample : testing::kSamples) {
    if (sample.id == id) return testing::lines_of(sample.text);
  }
  ADD_FAILURE() << "no sample " << id;
  return {};
}

// Brackets nested `depth` deep on one line after a comment, in a statement
// of the language; left open, or closed again.
std::vector<std::string> nested(std::string_view id, std::size_t depth, bool closed) {
  std::string comment;
  std::string line;
  char open = '[';
  char close = ']';
  if (id == "json") {
    comment = "// settings";
  } else if (id == "c") {
    comment = "/* settings */";
    line = "int x = ";
    open = '(';
    close = ')';
  } else {
    comment = "# settings";
    line = "x = ";
  }
  line.append(depth, open);
  line += '1';
  if (closed) line.append(depth, close);
  return {comment, line};
}

const Language& language(std::string_view id) {
  const Language* found = languages::by_id(id);
  EXPECT_NE(found, nullptr) << id;
  return *found;
}

// Over unclosed brackets, error recovery builds a chain of hidden nodes as
// deep as the nesting, and the query walks up that chain at every node: its
// work grows with the square of the depth while the parse's grows with the
// depth. A run allowed as long as its parse took stops in the query, gives
// no highlights (as for a text over the size limit), and its parse stayed
// within its share of the text. Closed brackets as deep are highlighted in
// full within the same allowance. (The default allowance is larger; the
// highlighting benchmark shows it on deeper nesting.)
TEST(SyntaxWorkBudget, DeepOpenNestingSpendsTheBudget) {
  constexpr WorkBudget::Limits kAsLongAsTheParse{WorkBudget::kDefaultLimits.parse_reports_per_kib,
                                                 WorkBudget::kDefaultLimits.parse_reports_floor, 1,
                                                 10ms};
  struct Case {
    const char* id;
    std::size_t depth;
    bool closed;
  };
  const Case cases[] = {
      {"json", 16'000, false}, {"c", 16'000, false}, {"python", 16'000, false},
      {"json", 16'000, true},  {"c", 200, false},    {"python", 2'000, true},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.depth) + (c.closed ? " closed" : ""));
    const Language& lang = language(c.id);
    const auto lines = nested(c.id, c.depth, c.closed);
    WorkBudget budget(nullptr, kAsLongAsTheParse);
    const auto highlights = run_highlight(lang, lines, budget);
    const std::uint64_t kib = (lines[0].size() + lines[1].size() + 2) / 1024 + 1;
    EXPECT_LE(budget.parse_reports(), kAsLongAsTheParse.parse_reports_floor +
                                          kAsLongAsTheParse.parse_reports_per_kib * kib);
    if (c.closed || c.depth < 1'000) {
      EXPECT_EQ(budget.stop(), Stop::None);
      ASSERT_NE(highlights, nullptr);
      EXPECT_FALSE(highlights->comments.line(0).empty());
    } else {
      EXPECT_EQ(budget.stop(), Stop::Spent);
      EXPECT_GT(budget.query_reports(), 0u) << "stopped in the query, not the parse";
      EXPECT_EQ(highlights, nullptr);
    }
  }
}

// The limits stop a run where they are reached: in the parse, or in the
// query, whichever comes first; the run then gives nothing at all.
TEST(SyntaxWorkBudget, ARunStopsWhereItsBudgetEnds) {
  const Language& c = language("c");
  const auto lines = nested("c", 4'000, true);

  WorkBudget parse_limited(nullptr, WorkBudget::Limits{0, 3, UINT64_MAX, Clock::duration::max()});
  EXPECT_EQ(run_highlight(c, lines, parse_limited), nullptr);
  EXPECT_EQ(parse_limited.stop(), Stop::Spent);
  EXPECT_EQ(parse_limited.parse_reports(), 4u);
  EXPECT_EQ(parse_limited.query_reports(), 0u);

  // Every reading of this clock is a millisecond later: the parse took one
  // millisecond, so the rest may take 9 + 1; the start and the parse's end
  // are one apart, and each query report reads the clock once.
  ManualClock clock;
  WorkBudget query_limited(nullptr, WorkBudget::Limits{UINT64_MAX, UINT64_MAX, 1, 9ms},
                           [&clock] { return clock.now += 1ms; });
  EXPECT_EQ(run_highlight(c, lines, query_limited), nullptr);
  EXPECT_EQ(query_limited.stop(), Stop::Spent);
  EXPECT_GT(query_limited.parse_reports(), 0u);
  EXPECT_EQ(query_limited.parse_time(), 1ms);
  EXPECT_EQ(query_limited.query_reports(), 10u);
}

TEST(SyntaxWorkBudget, CancellationStopsTheRunAtItsNextReport) {
  const Language& c = language("c");
  const auto lines = nested("c", 4'000, true);

  WorkBudget::CancelToken cancelled;
  cancelled.cancel();
  WorkBudget before(&cancelled);
  EXPECT_EQ(run_highlight(c, lines, before), nullptr);
  EXPECT_EQ(before.stop(), Stop::Cancelled);
  EXPECT_EQ(before.parse_reports(), 1u);

  // Set from another thread while the query runs: the clock's readings in
  // the query are its reports.
  WorkBudget::CancelToken during;
  int readings = 0;
  WorkBudget budget(&during, WorkBudget::kDefaultLimits, [&] {
    if (++readings == 6) std::thread([&during] { during.cancel(); }).join();
    return Clock::now();
  });
  EXPECT_EQ(run_highlight(c, lines, budget), nullptr);
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  // Readings: the start, the parse's start and end, then one per query
  // report; the third report set the flag, the fourth saw it.
  EXPECT_EQ(budget.query_reports(), 4u);
}

// The parse's processor time, against its progress: the floor, then the
// allowance per KiB got through, summed over the parses of the pass.
TEST(SyntaxWorkBudget, ParseTimeInProportionToItsProgress) {
  ManualClock cpu;
  WorkBudget::Limits limits = WorkBudget::kNoLimits;
  limits.parse_time_floor = 10ms;
  limits.parse_time_per_kib = 2ms;
  WorkBudget budget(nullptr, limits, &Clock::now, cpu.reader());
  budget.begin(1 << 20);
  budget.parse_started(4096);
  cpu.now += 10ms;
  EXPECT_TRUE(budget.parse_report(4096));  // at the floor
  cpu.now += 4ms;
  EXPECT_TRUE(budget.parse_report(4096 + 2048));  // 2 KiB on: 14 ms allowed
  // Progress is the furthest byte reached: a report from further back
  // allows no less.
  EXPECT_TRUE(budget.parse_report(4096));
  budget.parse_ended();
  EXPECT_EQ(budget.parsed_bytes(), 2048u);
  EXPECT_EQ(budget.parse_cpu_time(), 14ms);
  // A second parse (a layer) adds to both; its time between layers counts
  // nothing.
  cpu.now += 1s;
  budget.parse_started(0);
  cpu.now += 2ms;
  EXPECT_TRUE(budget.parse_report(1024));  // 16 ms spent, 3 KiB: 16 allowed
  cpu.now += 1ns;
  EXPECT_FALSE(budget.parse_report(1024));
  EXPECT_EQ(budget.stop(), Stop::Spent);
}

// Over each window of processor time, the pace against the pace before:
// a parse that slows to beyond the ratio, and beyond the slow pace, stops;
// one that slows as much but stays quicker than the slow pace goes on.
TEST(SyntaxWorkBudget, AParseWhosePaceFallsStops) {
  for (const auto slow_per_kib : {1ms, 50ms}) {
    SCOPED_TRACE(slow_per_kib.count());
    ManualClock cpu;
    WorkBudget::Limits limits = WorkBudget::kNoLimits;
    limits.parse_time_floor = 1h;
    limits.parse_time_per_kib = 0ns;
    limits.pace_window = 10ms;
    limits.pace_ratio = 4;
    limits.pace_after_bytes = 1024;
    limits.slow_per_kib = slow_per_kib;
    WorkBudget budget(nullptr, limits, &Clock::now, cpu.reader());
    budget.begin(1 << 20);
    budget.parse_started(0);
    cpu.now += 5ms;
    EXPECT_TRUE(budget.parse_report(100));  // within the first window
    cpu.now += 5ms;
    EXPECT_TRUE(budget.parse_report(10 * 1024));  // 1 ms per KiB
    cpu.now += 10ms;
    EXPECT_TRUE(budget.parse_report(15 * 1024));  // 2 ms per KiB: within 4 times
    cpu.now += 10ms;
    // 20 ms per KiB, 15 times the 1.33 before.
    EXPECT_EQ(budget.parse_report(15 * 1024 + 512), slow_per_kib > 20ms);
  }
}

// A string among unclosed braces: after it, every brace the error recovery
// takes costs in proportion to those before, so the parse's operations stay
// few while its time grows with the square of the length.
std::vector<std::string> braces_around_a_string(std::size_t n) {
  return {std::string(n / 2, '{') + "\"a\"" + std::string(n / 2, '{')};
}

// Limits that read the processor clock at every parse report and never stop.
WorkBudget::Limits clocked_limits() {
  WorkBudget::Limits limits = WorkBudget::kNoLimits;
  limits.parse_time_floor = Clock::duration::max() / 2;
  limits.parse_time_per_kib = 0ns;
  return limits;
}

// The same number of braces without the string parse at a linear pace; a
// parse allowed three times that pace (the floor one time, the rate two) gets
// through them, and is stopped on the shape with the string, in the parse,
// before any query, by its time and not by its count of operations.
TEST(SyntaxWorkBudget, AParseThatLeavesALinearPaceIsStopped) {
  const Language& json = language("json");
  constexpr std::size_t kBraces = 8'000;
  WorkBudget pace(nullptr, clocked_limits());
  ASSERT_NE(run_highlight(json, std::vector<std::string>{std::string(kBraces, '{')}, pace),
            nullptr);
  ASSERT_GT(pace.parsed_bytes(), kBraces / 2);
  WorkBudget::Limits limits = WorkBudget::kDefaultLimits;
  limits.parse_time_floor = pace.parse_cpu_time();
  limits.parse_time_per_kib = 2 * pace.parse_cpu_time() / (kBraces / 1024);
  WorkBudget linear(nullptr, limits);
  EXPECT_NE(run_highlight(json, std::vector<std::string>{std::string(kBraces, '{')}, linear),
            nullptr);
  EXPECT_EQ(linear.stop(), Stop::None);

  WorkBudget budget(nullptr, limits);
  EXPECT_EQ(run_highlight(json, braces_around_a_string(kBraces), budget), nullptr);
  EXPECT_EQ(budget.stop(), Stop::Spent);
  EXPECT_EQ(budget.query_reports(), 0u) << "stopped in the parse";
  EXPECT_LT(budget.parse_reports(), limits.parse_reports_floor) << "by its time, not its count";
  EXPECT_GT(budget.parse_cpu_time(), limits.parse_time_floor);
}

// Set from another thread once the parse is in the slow part of the error
// recovery: the parse ends at its next report, which sees the flag.
TEST(SyntaxWorkBudget, CancellationStopsAParseInErrorRecovery) {
  const Language& json = language("json");
  constexpr std::size_t kBraces = 16'000;
  const auto lines = braces_around_a_string(kBraces);
  WorkBudget::CancelToken cancel;
  std::atomic<std::uint64_t> readings{0};
  WorkBudget budget(&cancel, clocked_limits(), &Clock::now, [&] {
    readings.fetch_add(1);
    return WorkBudget::thread_cpu_now();
  });
  std::shared_ptr<const Highlights> result = std::make_shared<const Highlights>();
  std::thread run([&] { result = run_highlight(json, lines, budget); });
  // About one report per 33 braces: wait until past the string, where every
  // report takes longer than the one before.
  while (readings.load() < kBraces / 2 / 33 + 60) std::this_thread::yield();
  const std::uint64_t at_cancel = readings.load();
  cancel.cancel();
  run.join();
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  EXPECT_EQ(budget.query_reports(), 0u);
  // The report being made when the flag was set, the next one, which saw
  // it, and the parse's end.
  EXPECT_LE(readings.load(), at_cancel + 3);
  EXPECT_LT(budget.parsed_bytes(), kBraces) << "the parse did not run to its end";
}

// A stopped parse is not resumed by the thread's next run, which parses its
// own text from the start.
TEST(SyntaxWorkBudget, TheNextRunAfterAStoppedOneIsWhole) {
  const Language& c = language("c");
  const auto sample = sample_lines("c");
  std::shared_ptr<const Highlights> fresh;
  std::thread([&] { fresh = run_highlight(c, sample); }).join();
  ASSERT_NE(fresh, nullptr);

  WorkBudget stopped(nullptr, WorkBudget::Limits{0, 1, UINT64_MAX, Clock::duration::max()});
  ASSERT_EQ(run_highlight(c, nested("c", 4'000, true), stopped), nullptr);
  ASSERT_EQ(stopped.stop(), Stop::Spent);
  const auto after = run_highlight(c, sample);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->tokens, fresh->tokens);
  EXPECT_EQ(after->line_starts, fresh->line_starts);
}

}  // namespace
}  // namespace tarvel_core::syntax
