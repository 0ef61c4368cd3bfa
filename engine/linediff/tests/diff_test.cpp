// Diff::compute_with through every algorithm: validity, trimming and the
// cases callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "engine/linediff/tests/support.h"
#include "linediff/diff.h"

namespace linediff {
namespace {

using testing::F;
using testing::IsValidDiff;
using testing::T;

constexpr DiffAlgorithm kAll[] = {DiffAlgorithm::histogram, DiffAlgorithm::myers,
                                  DiffAlgorithm::myers_minimal};

// A token per character: removed has one digit for each character of before, added one for each of
// after, and 1 means changed.
struct Case {
  const char* name;
  const char* before;
  const char* after;
  const char* removed;  // expected flags, same for every algorithm
  const char* added;
};

TEST(Diff, BasicCasesAgreeAcrossAlgorithms) {
  // The last case also fixes which of equal tokens goes: dropping one a from aaa is valid at three
  // places, and 001 demands the last.
  const Case cases[] = {
      {"both empty", "", "", "", ""},
      {"before empty", "", "abc", "", "111"},
      {"after empty", "abc", "", "111", ""},
      {"identical", "abcdef", "abcdef", "000000", "000000"},
      {"no common token", "abc", "xyz", "111", "111"},
      {"one replaced in the middle", "abcdefg", "abcXefg", "0001000", "0001000"},
      {"one inserted", "abcdef", "abcXdef", "000000", "0001000"},
      {"one removed", "abcdef", "abdef", "001000", "00000"},
      {"prefix and suffix never overlap", "aaa", "aa", "001", "00"},
  };
  for (const Case& c : cases) {
    for (const DiffAlgorithm alg : kAll) {
      SCOPED_TRACE(::testing::Message() << c.name << " / algorithm " << static_cast<int>(alg));
      const auto b = T(c.before);
      const auto a = T(c.after);
      const Diff d = Diff::compute(alg, b, a, 256);
      EXPECT_TRUE(IsValidDiff(b, a, d));
      EXPECT_EQ(F(d.removed), c.removed);
      EXPECT_EQ(F(d.added), c.added);
    }
  }
}

TEST(Diff, ComputeWithClearsPreviousFlags) {
  // One Diff serves all four calls. The first sets every flag, so a leftover 1 would show in the
  // identical pair after it, whose longer strings also check that the arrays grew from 3 to 4.
  Diff d;
  d.compute_with(DiffAlgorithm::histogram, T("abc"), T("xyz"), 256);
  d.compute_with(DiffAlgorithm::histogram, T("abcd"), T("abcd"), 256);
  EXPECT_EQ(F(d.removed), "0000");
  EXPECT_EQ(F(d.added), "0000");
  // Room kept from a larger computation is cleared as well.
  d.compute_with(DiffAlgorithm::histogram, T("abcd"), T("wxyz"), 256);
  d.compute_with(DiffAlgorithm::histogram, T("ab"), T("ab"), 256);
  EXPECT_EQ(F(d.removed), "00");
  EXPECT_EQ(F(d.added), "00");
}

TEST(HunkIter, YieldsMaximalRegionsInOrder) {
  const auto b = T("abcdefgh");
  const auto a = T("aXcdeYZh");
  const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, 256);
  std::vector<Hunk> hunks;
  for (HunkIter it = d.hunks(); auto h = it.next();) hunks.push_back(*h);
  // Ranges are half-open: X replaces index 1, giving {1, 2}, and YZ replaces 5 and 6, giving {5,
  // 7} as one hunk, not two.
  const std::vector<Hunk> want = {{{1, 2}, {1, 2}}, {{5, 7}, {5, 7}}};
  EXPECT_EQ(hunks, want);
}

TEST(HunkIter, ReplacedLineIsOneHunkOfOneByOne) {
  const auto b = T("abc");
  const auto a = T("aXc");
  const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, 256);
  HunkIter it = d.hunks();
  const auto h = it.next();
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (Hunk{{1, 2}, {1, 2}}));
  EXPECT_FALSE(it.next());
}

// Length of the longest common subsequence, by dynamic programming.
std::size_t LcsLength(const std::vector<Token>& a, const std::vector<Token>& b) {
  std::vector<std::size_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Two rows suffice: the last row becomes prev, and the stale one is overwritten from j = 1.
    // Column 0 is not written and stays 0 in both.
    std::swap(row, prev);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
  }
  return row[b.size()];
}

// Whether Myers' pruning may drop a token: one side holds a token that occurs
// on the other side at least its "too common" limit of times. Pruning happens
// in minimal mode too, so only inputs without such tokens must come out minimal.
bool MayPrune(const std::vector<Token>& a, const std::vector<Token>& b) {
  // Same formula as common_limit in myers.cpp: 59 tokens have bit width 6, so the limit is 1 << 3
  // = 8.
  auto limit = [](std::size_t n) {
    return std::min<std::size_t>(std::size_t{1} << (std::bit_width(n) / 2), 1024);
  };
  auto side = [&](const std::vector<Token>& x, const std::vector<Token>& y) {
    for (const Token t : x) {
      // The limit comes from the side holding the token and the count from the other, as in
      // Myers::run.
      if (static_cast<std::size_t>(std::count(y.begin(), y.end(), t)) >= limit(x.size())) return true;
    }
    return false;
  };
  return side(a, b) || side(b, a);
}

std::vector<Token> RandomTokens(std::mt19937& rng, std::size_t n, Token alphabet) {
  std::vector<Token> v(n);
  for (auto& t : v) t = static_cast<Token>(rng() % alphabet);
  return v;
}

TEST(Diff, RandomInputsGiveValidDiffsAndMinimalMyersIsMinimal) {
  // The fixed seed repeats the same inputs on each run, so a failing round can be replayed.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const std::size_t nb = rng() % 60;
    const std::size_t na = rng() % 60;
    // Odd rounds draw from 1 to 12 distinct values, so tokens repeat often; even rounds from up to
    // 60. The added 1 keeps the modulo in RandomTokens from dividing by zero.
    const Token alphabet = 1 + rng() % (round % 2 ? 12 : 60);
    const auto b = RandomTokens(rng, nb, alphabet);
    const auto a = RandomTokens(rng, na, alphabet);
    const std::size_t lcs = LcsLength(b, a);
    for (const DiffAlgorithm alg : kAll) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " algorithm " << static_cast<int>(alg));
      const Diff d = Diff::compute(alg, b, a, alphabet);
      ASSERT_TRUE(IsValidDiff(b, a, d));
      // In a valid diff the unflagged before tokens form a common subsequence, so no algorithm can
      // keep more than lcs.
      const std::size_t kept = nb - d.count_removed();
      EXPECT_LE(kept, lcs);
      if (alg == DiffAlgorithm::myers_minimal && !MayPrune(b, a)) {
        EXPECT_EQ(kept, lcs);
      }
    }
  }
}

}  // namespace
}  // namespace linediff
