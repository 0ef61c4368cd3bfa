/*
 * Tests counting the matches of a query over lines, placing a selection among them, and searching
 * in slices up to a deadline. A count carries the key it was made for, made up of query, side and
 * version, and the counter stays blank unless that key equals the current one. A search object
 * keeps its place between calls, so a search stopped at its deadline goes on from there with the
 * same object.
 */
#include "app/models/text/find_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::models {
namespace {

TextLines linesOf(std::vector<std::string> lines) { return TextLines(lines); }

// The defaults form one base key, so a case can change a single field, such as version 4 or side
// 1, and show that this alone makes a count stale.
FindCountKey key(const char* text, bool caseSensitive = false, int target = 0,
                 std::int64_t version = 3) {
  return {SearchQuery{text, caseSensitive}, target, version};
}

TEST(FindCount, CountsEveryMatchAndKeepsTheFirstStarts) {
  // Ignoring case, "Ab ab" matches at columns 0 and 3, the empty line has no match, "xAB" matches
  // at column 1 and the last line at 0, which makes four.
  const TextLines lines = linesOf({"Ab ab", "", "xAB", "ab"});
  const auto count = countMatches(key("ab"), lines, [] { return false; });
  ASSERT_TRUE(count);
  EXPECT_EQ(count->key, key("ab"));
  EXPECT_EQ(count->total, 4);
  EXPECT_EQ(count->starts, (std::vector<TextPosition>{{0, 0}, {0, 3}, {2, 1}, {3, 0}}));

  const auto capped = countMatches(
      key("ab"), lines, [] { return false; }, 2);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->total, 4) << "the total stays exact beyond the limit";
  EXPECT_EQ(capped->starts.size(), 2u);

  // With case on, "Ab" and "AB" drop out, leaving column 3 of the first line and the last line.
  EXPECT_EQ(countMatches(key("ab", true), lines, [] { return false; })->total, 2);
  // A callback that returns true ends the count with no result, not with a partial total that
  // could pass for the real one.
  EXPECT_FALSE(countMatches(key("ab"), lines, [] { return true; })) << "stopped";
}

TEST(FindCounter, SaysWhereTheSelectionStandsAmongTheMatches) {
  std::vector<std::string> text(12, "one match here");
  const TextLines lines(text);
  const std::optional<FindCount> twelve = countMatches(key("match"), lines, [] { return false; });
  ASSERT_TRUE(twelve);
  ASSERT_EQ(twelve->total, 12);
  struct Case {
    const char* name;
    std::optional<FindCount> count;
    FindCountKey current;
    TextRange selection;
    FindCounter expected;
    const char* text;
  };
  const TextRange third{{2, 4}, {2, 9}};
  // A selection must cover the whole match to get a number: the caret at (2, 4) shares the start
  // of the third match and still shows just the total. An empty query gives a blank counter even
  // though its keys agree, while a query without matches says so.
  const std::vector<Case> cases = {
      {"the third match selected",
       twelve,
       key("match"),
       third,
       {FindCounter::Kind::indexed, 3, 12},
       "第 3 / 共 12 处"},
      {"a caret at a match start",
       twelve,
       key("match"),
       {{2, 4}, {2, 4}},
       {FindCounter::Kind::total, 0, 12},
       "共 12 处"},
      {"a selection elsewhere",
       twelve,
       key("match"),
       {{2, 0}, {2, 3}},
       {FindCounter::Kind::total, 0, 12},
       "共 12 处"},
      {"past the last match",
       twelve,
       key("match"),
       {{20, 0}, {20, 1}},
       {FindCounter::Kind::total, 0, 12},
       "共 12 处"},
      {"another version", twelve, key("match", false, 0, 4), third, {}, ""},
      {"another side", twelve, key("match", false, 1), third, {}, ""},
      {"another case choice", twelve, key("match", true), third, {}, ""},
      {"no count yet", std::nullopt, key("match"), third, {}, ""},
      {"an empty query", FindCount{key(""), {}, 0}, key(""), third, {}, ""},
      {"nothing found",
       FindCount{key("zz"), {}, 0},
       key("zz"),
       third,
       {FindCounter::Kind::none, 0, 0},
       "无结果"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FindCounter counter = findCounter(c.count, c.current, c.selection);
    EXPECT_EQ(counter, c.expected);
    EXPECT_EQ(counter.text(), c.text);
  }
  // A selection at a match beyond the kept starts shows only the total.
  const auto capped = countMatches(
      key("match"), lines, [] { return false; }, 2);
  EXPECT_EQ(findCounter(capped, key("match"), third).text(), "共 12 处");
}

TEST(FindCount, SearchUntilPausesAtItsDeadlineAndGoesOnFromThere) {
  std::vector<std::string> text(5000, "filler");
  text.back() = "needle";
  // One line of megabytes: a deadline is kept inside it too.
  text.push_back(std::string(3'000'000, 'x') + "needle");
  const TextLines lines(text);
  const SearchQuery query{"needle", false};
  // Already over, so a call with it does one bounded piece of work. The loop below ends because
  // even such a call moves the search forward.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);

  TextSearch::Search search(query, lines, {0, 0}, true);
  EXPECT_EQ(searchUntil(search, past).kind, TextSearch::Outcome::Kind::stopped);
  const TextSearch::Outcome found = searchUntil(search, later);
  ASSERT_EQ(found.kind, TextSearch::Outcome::Kind::found);
  EXPECT_EQ(found.match->range, (TextRange{{4999, 0}, {4999, 6}}));

  // From the long line's start: every step stops at the deadline and the
  // next run goes on, each a bounded step into the line.
  TextSearch::Search inLine(query, lines, {5000, 0}, true);
  int runs = 0;
  TextSearch::Outcome outcome;
  std::int64_t before = 0;
  while ((outcome = searchUntil(inLine, past)).kind == TextSearch::Outcome::Kind::stopped) {
    ++runs;
    EXPECT_LE(inLine.looked() - before, TextSearch::kStepBytes);
    before = inLine.looked();
  }
  ASSERT_EQ(outcome.kind, TextSearch::Outcome::Kind::found);
  EXPECT_EQ(outcome.match->range, (TextRange{{5000, 3'000'000}, {5000, 3'000'006}}));
  // The needle stands behind 3,000,000 bytes and a run looks at no more than kStepBytes, so fewer
  // runs could not have reached it.
  EXPECT_GE(runs, 3'000'000 / TextSearch::kStepBytes);
}

}  // namespace
}  // namespace tarvel::models
