// The work budget of a highlighting run: its limits on their own, and runs
// over deeply nested brackets and other costly shapes, which it cuts short.
#include "engine/syntax/work_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/tests/samples.h"

namespace tarvel_core::syntax {
namespace {

using Stop = WorkBudget::Stop;

TEST(SyntaxWorkBudget, ReportsInProportionToTheText) {
  WorkBudget::Limits limits{2, 5};
  limits.query_reports_per_kib = 1;
  limits.query_reports_floor = 2;
  WorkBudget budget(nullptr, limits);
  budget.begin(3000);  // 3 KiB, the last one begun: 5 + 2 * 3 parse reports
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
  // Query reports: 2 + 1 * 3.
  budget.begin(3000);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(budget.query_report()) << i;
  EXPECT_FALSE(budget.query_report());
  EXPECT_EQ(budget.stop(), Stop::Spent);
}

// The walks of the pass's trees add up against one allowance.
TEST(SyntaxWorkBudget, WalksInProportionToTheText) {
  WorkBudget::Limits limits = WorkBudget::kNoLimits;
  limits.walk_per_kib = 100;
  limits.walk_floor = 50;
  WorkBudget budget(nullptr, limits);
  budget.begin(2048);
  EXPECT_EQ(budget.walk_left(), 250u);
  EXPECT_TRUE(budget.walk(200));
  EXPECT_EQ(budget.walk_left(), 50u);
  EXPECT_TRUE(budget.walk(50));
  EXPECT_FALSE(budget.walk(1));
  EXPECT_EQ(budget.stop(), Stop::Spent);
  EXPECT_EQ(budget.walk_left(), 0u);
}

TEST(SyntaxWorkBudget, CancellationStopsAtTheNextReport) {
  WorkBudget::CancelToken cancel;
  WorkBudget budget(&cancel, WorkBudget::kNoLimits);
  budget.begin(10);
  EXPECT_TRUE(budget.parse_report());
  EXPECT_TRUE(budget.query_report());
  EXPECT_TRUE(budget.walk(1));
  cancel.cancel();
  EXPECT_FALSE(budget.query_report());
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  EXPECT_FALSE(budget.parse_report());
  EXPECT_FALSE(budget.walk(1));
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
// deep as the nesting, and a query walks up that chain at every node: its
// work grows with the square of the depth while the parse's grows with the
// depth. Under the default limits such a run stops on the count of that
// walk, after its parse and before any query step, and gives no highlights
// (as for a text over the size limit). Closed brackets as deep, and
// shallow open ones, are highlighted in full.
TEST(SyntaxWorkBudget, DeepOpenNestingSpendsTheBudget) {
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
    WorkBudget budget;
    const auto highlights = run_highlight(lang, lines, budget);
    if (c.closed || c.depth < 1'000) {
      EXPECT_EQ(budget.stop(), Stop::None);
      ASSERT_NE(highlights, nullptr);
      EXPECT_FALSE(highlights->comments.line(0).empty());
    } else {
      EXPECT_EQ(budget.stop(), Stop::Spent);
      EXPECT_GT(budget.walk_steps(), 0u);
      EXPECT_EQ(budget.walk_left(), 0u) << "stopped by the walk";
      EXPECT_EQ(budget.query_reports(), 0u) << "before any query step";
      EXPECT_EQ(highlights, nullptr);
    }
  }
}

// The limits stop a run where they are reached: in the parse, on the walk,
// or in the query, whichever comes first; the run then gives nothing at all.
TEST(SyntaxWorkBudget, ARunStopsWhereItsBudgetEnds) {
  const Language& c = language("c");
  const auto lines = nested("c", 4'000, true);

  // Each limit alone, at its floor: the run stops just past it, and before
  // any query step unless it is the query's limit.
  using Count = std::uint64_t (WorkBudget::*)() const;
  struct Case {
    const char* what;
    std::uint64_t WorkLimits::* per_kib;
    std::uint64_t WorkLimits::* floor;
    Count count;
    std::uint64_t at;  // the floor
  };
  const Case cases[] = {
      {"parse operations", &WorkLimits::parse_reports_per_kib, &WorkLimits::parse_reports_floor,
       &WorkBudget::parse_reports, 3},
      {"parse bytes", &WorkLimits::parse_bytes_per_kib, &WorkLimits::parse_bytes_floor,
       &WorkBudget::parse_bytes, 4096},
      {"the walk", &WorkLimits::walk_per_kib, &WorkLimits::walk_floor, &WorkBudget::walk_steps,
       100},
      {"query steps", &WorkLimits::query_reports_per_kib, &WorkLimits::query_reports_floor,
       &WorkBudget::query_reports, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WorkBudget::Limits limits = WorkBudget::kNoLimits;
    limits.*k.per_kib = 0;
    limits.*k.floor = k.at;
    WorkBudget budget(nullptr, limits);
    EXPECT_EQ(run_highlight(c, lines, budget), nullptr);
    EXPECT_EQ(budget.stop(), Stop::Spent);
    EXPECT_GT((budget.*k.count)(), k.at);
    const bool queried = k.count == &WorkBudget::query_reports;
    EXPECT_EQ(budget.query_reports() > 0, queried);
    // Reports are counted one at a time: the run stops at the first past the
    // floor.
    if (k.count == &WorkBudget::parse_reports || queried) {
      EXPECT_EQ((budget.*k.count)(), k.at + 1);
    }
  }
}

// The same text does the same work, counted alike, on a fresh thread and on
// one that has highlighted before: the answer does not depend on the
// machine's load or on what ran earlier.
TEST(SyntaxWorkBudget, TheSameTextCountsTheSameWork) {
  const Language& c = language("c");
  const auto sample = sample_lines("c");
  struct Counts {
    std::uint64_t parse_reports, query_reports, walk_steps, parse_bytes;
    bool operator==(const Counts&) const = default;
  };
  const auto counted = [&] {
    WorkBudget budget;
    EXPECT_NE(run_highlight(c, sample, budget), nullptr);
    return Counts{budget.parse_reports(), budget.query_reports(), budget.walk_steps(),
                  budget.parse_bytes()};
  };
  Counts fresh{};
  std::thread([&] { fresh = counted(); }).join();
  Counts again{};
  std::thread([&] {
    (void)counted();
    again = counted();
  }).join();
  EXPECT_GT(fresh.walk_steps, 0u);
  EXPECT_GT(fresh.parse_bytes, 0u);
  EXPECT_EQ(fresh.parse_reports, again.parse_reports);
  EXPECT_EQ(fresh.query_reports, again.query_reports);
  EXPECT_EQ(fresh.walk_steps, again.walk_steps);
  // A parser that ran before keeps a few pools and buffers of a size that
  // does not grow with the text, so it may allocate a little less, never
  // more: some KiB, against an allowance of MiB.
  EXPECT_LE(again.parse_bytes, fresh.parse_bytes);
  EXPECT_LT(fresh.parse_bytes - again.parse_bytes, 64u * 1024);
}

TEST(SyntaxWorkBudget, CancellationStopsTheRunAtItsNextReport) {
  const Language& c = language("c");
  const auto lines = nested("c", 4'000, true);

  WorkBudget::CancelToken cancelled;
  cancelled.cancel();
  WorkBudget before(&cancelled);
  EXPECT_EQ(run_highlight(c, lines, before), nullptr);
  EXPECT_EQ(before.stop(), Stop::Cancelled);
  EXPECT_LE(before.parse_reports(), 1u);

  // Set from another thread at the query's third report, which sees it.
  WorkBudget::CancelToken during;
  WorkBudget budget(&during);
  budget.on_report([&] {
    if (budget.query_reports() == 3) std::thread([&during] { during.cancel(); }).join();
  });
  EXPECT_EQ(run_highlight(c, lines, budget), nullptr);
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  EXPECT_EQ(budget.query_reports(), 3u);
}

// A string among unclosed braces: after it, every brace the error recovery
// takes costs in proportion to those before, so the parse's operations stay
// few while its work grows with the square of the length.
std::vector<std::string> braces_around_a_string(std::size_t n) {
  return {std::string(n / 2, '{') + "\"a\"" + std::string(n / 2, '{')};
}

// The same number of braces without the string parse at a linear pace and
// are highlighted; with the string, the parse is stopped, before any query,
// by the bytes it allocates and not by its count of operations.
TEST(SyntaxWorkBudget, AParseThatLeavesALinearPaceIsStopped) {
  const Language& json = language("json");
  constexpr std::size_t kBraces = 16'000;
  WorkBudget linear;
  EXPECT_NE(run_highlight(json, std::vector<std::string>{std::string(kBraces, '{')}, linear),
            nullptr);
  EXPECT_EQ(linear.stop(), Stop::None);

  WorkBudget budget;
  EXPECT_EQ(run_highlight(json, braces_around_a_string(kBraces), budget), nullptr);
  EXPECT_EQ(budget.stop(), Stop::Spent);
  EXPECT_EQ(budget.query_reports(), 0u) << "stopped in the parse";
  EXPECT_LT(budget.parse_reports(), WorkBudget::kDefaultLimits.parse_reports_floor)
      << "by its bytes, not its count";
  EXPECT_GT(budget.parse_bytes(), WorkBudget::kDefaultLimits.parse_bytes_floor);
}

// Set (from another thread) once the parse is in the slow part of the error
// recovery: the parse ends at that report, which sees the flag.
TEST(SyntaxWorkBudget, CancellationStopsAParseInErrorRecovery) {
  const Language& json = language("json");
  constexpr std::size_t kBraces = 16'000;
  const auto lines = braces_around_a_string(kBraces);
  WorkBudget::CancelToken cancel;
  // About one report per 33 braces: past the string, where every report
  // takes longer than the one before.
  constexpr std::uint64_t kAt = kBraces / 2 / 33 + 60;
  WorkBudget budget(&cancel, WorkBudget::kNoLimits);
  budget.on_report([&] {
    if (budget.parse_reports() == kAt) std::thread([&cancel] { cancel.cancel(); }).join();
  });
  std::shared_ptr<const Highlights> result = std::make_shared<const Highlights>();
  std::thread run([&] { result = run_highlight(json, lines, budget); });
  run.join();
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(budget.stop(), Stop::Cancelled);
  EXPECT_EQ(budget.query_reports(), 0u);
  EXPECT_EQ(budget.parse_reports(), kAt);
}

// A stopped parse is not resumed by the thread's next run, which parses its
// own text from the start.
TEST(SyntaxWorkBudget, TheNextRunAfterAStoppedOneIsWhole) {
  const Language& c = language("c");
  const auto sample = sample_lines("c");
  std::shared_ptr<const Highlights> fresh;
  std::thread([&] { fresh = run_highlight(c, sample); }).join();
  ASSERT_NE(fresh, nullptr);

  WorkBudget stopped(nullptr, WorkBudget::Limits{0, 1});
  ASSERT_EQ(run_highlight(c, nested("c", 4'000, true), stopped), nullptr);
  ASSERT_EQ(stopped.stop(), Stop::Spent);
  const auto after = run_highlight(c, sample);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->tokens, fresh->tokens);
  EXPECT_EQ(after->line_starts, fresh->line_starts);
}

}  // namespace
}  // namespace tarvel_core::syntax
