// Myers: pruning, the cost heuristics and the histogram's fallback to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/linediff/tests/support.h"
#include "linediff/diff.h"

namespace linediff {
namespace {

using testing::F;
using testing::IsValidDiff;

std::uint32_t TokenCount(const std::vector<Token>& a, const std::vector<Token>& b) {
  Token m = 0;
  for (const Token t : a) m = std::max(m, t);
  for (const Token t : b) m = std::max(m, t);
  return m + 1;
}

std::size_t LcsLength(const std::vector<Token>& a, const std::vector<Token>& b) {
  std::vector<std::uint32_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::swap(row, prev);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
  }
  return row[b.size()];
}

struct MyersCase {
  const char* name;
  std::vector<Token> before, after;
  const char* removed;
  const char* added;
};

TEST(Myers, Table) {
  const MyersCase cases[] = {
      // Classic example: an optimal script keeps 4 tokens (LCS of
      // "abcabba" and "cbabac").
      {"classic", {0, 1, 2, 0, 1, 1, 0}, {2, 1, 0, 1, 0, 2}, "1101000", "001001"},
      // The lone common token between unmatched neighbours occurs on the other
      // side at least as often as its limit allows: it is pruned and marked
      // changed, though a match was possible. Minimal mode prunes too.
      {"common token among unmatched ones is pruned", {10, 11, 7, 12, 13}, {7, 7, 20}, "11111",
       "111"},
      // The same token with a matched neighbour stays and matches.
      {"common token next to a matched one stays", {10, 8, 7, 12, 13}, {8, 7, 7, 20}, "10011",
       "0011"},
  };
  for (const MyersCase& c : cases) {
    for (const DiffAlgorithm alg : {DiffAlgorithm::myers, DiffAlgorithm::myers_minimal}) {
      SCOPED_TRACE(::testing::Message() << c.name << " / algorithm " << static_cast<int>(alg));
      const Diff d = Diff::compute(alg, c.before, c.after, TokenCount(c.before, c.after));
      EXPECT_TRUE(IsValidDiff(c.before, c.after, d));
      EXPECT_EQ(F(d.removed), c.removed);
      EXPECT_EQ(F(d.added), c.added);
    }
  }
}

// Inputs large enough for the cost heuristics. Tokens are unique on each
// side, so nothing is pruned and minimal mode must find the true LCS.
struct LargeCase {
  const char* name;
  std::vector<Token> before, after;
};

std::vector<LargeCase> LargeCases() {
  std::mt19937 rng(8);
  std::vector<LargeCase> out;
  const std::size_t n = 2400;
  std::vector<Token> base(n);
  std::iota(base.begin(), base.end(), 0);
  {
    // Blocks of 40 swapped in pairs here and there: long snakes and a high
    // cost, the ground of the good-snake heuristic.
    std::vector<Token> a = base;
    for (std::size_t i = 0; i + 80 <= n; i += 80) {
      if (rng() % 3 == 0) std::swap_ranges(a.begin() + i, a.begin() + i + 40, a.begin() + i + 40);
    }
    out.push_back({"swapped blocks", base, a});
  }
  {
    // A random permutation: no snakes, so the search runs to its cost limit.
    std::vector<Token> a = base;
    std::shuffle(a.begin(), a.end(), rng);
    out.push_back({"permutation", base, a});
  }
  {
    // Shuffled small blocks in the front half, large blocks in the back half.
    std::vector<Token> a;
    for (std::size_t i = 0; i < n / 2; i += 5) {
      std::vector<Token> blk(base.begin() + i, base.begin() + i + 5);
      a.insert(a.begin() + (a.empty() ? 0 : rng() % a.size()), blk.begin(), blk.end());
    }
    std::vector<std::vector<Token>> big;
    for (std::size_t i = n / 2; i < n; i += 60) big.emplace_back(base.begin() + i, base.begin() + std::min(n, i + 60));
    std::shuffle(big.begin(), big.end(), rng);
    for (const auto& b : big) a.insert(a.end(), b.begin(), b.end());
    out.push_back({"mixed blocks", base, a});
  }
  return out;
}

TEST(Myers, HeuristicsStayValidAndMinimalModeStaysMinimal) {
  for (const LargeCase& c : LargeCases()) {
    SCOPED_TRACE(c.name);
    const std::uint32_t tc = TokenCount(c.before, c.after);
    const std::size_t lcs = LcsLength(c.before, c.after);
    const Diff fast = Diff::compute(DiffAlgorithm::myers, c.before, c.after, tc);
    const Diff minimal = Diff::compute(DiffAlgorithm::myers_minimal, c.before, c.after, tc);
    ASSERT_TRUE(IsValidDiff(c.before, c.after, fast));
    ASSERT_TRUE(IsValidDiff(c.before, c.after, minimal));
    EXPECT_EQ(c.before.size() - minimal.count_removed(), lcs);
    const std::size_t kept = c.before.size() - fast.count_removed();
    EXPECT_LE(kept, lcs);
    // The heuristics give up minimality, not sense: a good part of the
    // common subsequence is still found.
    EXPECT_GE(kept * 2, lcs) << "kept " << kept << " of " << lcs;
  }
}

// The good-snake heuristic only runs past a cost of 256, and the cost limit
// only exceeds that from about 65,000 kept tokens per side on: a large input
// with swapped blocks gets there.
TEST(Myers, GoodSnakeHeuristicOnALargeInput) {
  const std::size_t n = 70000;
  std::vector<Token> before(n);
  std::iota(before.begin(), before.end(), 0);
  std::vector<Token> after = before;
  std::size_t swaps = 0;
  for (std::size_t i = 1000; i + 80 <= n; i += 2300) {
    std::swap_ranges(after.begin() + static_cast<std::ptrdiff_t>(i), after.begin() + static_cast<std::ptrdiff_t>(i + 40),
                     after.begin() + static_cast<std::ptrdiff_t>(i + 40));
    ++swaps;
  }
  const Diff d = Diff::compute(DiffAlgorithm::myers, before, after, static_cast<std::uint32_t>(n));
  ASSERT_TRUE(IsValidDiff(before, after, d));
  // Each swap costs at least one block; the heuristic may lose the other.
  EXPECT_GE(d.count_removed(), 40 * swaps);
  EXPECT_LE(d.count_removed(), 80 * swaps);
}

// When the front of the box is a tangle, only the backward search sees good
// snakes, and the split is taken from its side.
TEST(Myers, BackwardHeuristicWhenOnlyTheEndIsOrderly) {
  const std::size_t n = 70000;
  std::vector<Token> before(n);
  std::iota(before.begin(), before.end(), 0);
  std::vector<Token> after = before;
  std::mt19937 rng(3);
  for (std::size_t i = 0; i + 100 <= n / 2; i += 100) {
    std::shuffle(after.begin() + static_cast<std::ptrdiff_t>(i), after.begin() + static_cast<std::ptrdiff_t>(i + 100), rng);
  }
  for (std::size_t i = n / 2; i + 80 <= n; i += 1500) {
    std::swap_ranges(after.begin() + static_cast<std::ptrdiff_t>(i), after.begin() + static_cast<std::ptrdiff_t>(i + 40),
                     after.begin() + static_cast<std::ptrdiff_t>(i + 40));
  }
  const Diff d = Diff::compute(DiffAlgorithm::myers, before, after, static_cast<std::uint32_t>(n));
  ASSERT_TRUE(IsValidDiff(before, after, d));
  EXPECT_LE(d.count_removed(), n / 2);
}

// The histogram diff hands a range to Myers when every common token occurs
// 64 or more times there; the result is then exactly Myers' on that range.
TEST(Myers, HistogramFallbackTable) {
  struct Row {
    const char* name;
    std::vector<Token> before, after;
  };
  std::vector<Row> rows;
  {
    std::vector<Token> b;
    for (int i = 0; i < 300; ++i) b.push_back(static_cast<Token>(i % 3));
    std::vector<Token> a = b;
    a[0] = 9;
    a[150] = 9;
    a.erase(a.begin() + 200, a.begin() + 203);
    a.back() = 8;
    rows.push_back({"three frequent tokens throughout", b, a});
  }
  {
    std::vector<Token> b;
    for (int i = 0; i < 400; ++i) b.push_back(static_cast<Token>(i % 2));
    std::vector<Token> a(b.rbegin(), b.rend());
    a.front() = 7;
    a.back() = 7;
    rows.push_back({"alternating, reversed", b, a});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint32_t tc = TokenCount(r.before, r.after);
    const Diff hist = Diff::compute(DiffAlgorithm::histogram, r.before, r.after, tc);
    const Diff myers = Diff::compute(DiffAlgorithm::myers, r.before, r.after, tc);
    ASSERT_TRUE(IsValidDiff(r.before, r.after, hist));
    EXPECT_EQ(hist.removed, myers.removed);
    EXPECT_EQ(hist.added, myers.added);
  }
  {
    // Fallback inside a sub-range: a unique anchor splits the input, and the
    // range behind it is all frequent tokens. The part in front is handled
    // by the histogram and stays a plain replacement.
    std::vector<Token> b = {50, 51, 100};
    std::vector<Token> a = {60, 61, 100};
    for (int i = 0; i < 400; ++i) {
      b.push_back(static_cast<Token>(i % 2));
      a.push_back(static_cast<Token>(i % 2));
    }
    // Ends the anchor's run early; behind it each token occurs ~195 times.
    a.insert(a.begin() + 13, 1);
    b.push_back(70);
    a.push_back(71);
    const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, TokenCount(b, a));
    ASSERT_TRUE(IsValidDiff(b, a, d));
    EXPECT_EQ(d.count_removed(), 3u);  // 50, 51, 70
    EXPECT_EQ(d.count_added(), 4u);    // 60, 61, the inserted 1, 71
  }
}

}  // namespace
}  // namespace linediff
