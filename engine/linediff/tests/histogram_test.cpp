// The histogram diff: the search rules callers can see, and the resumable
// driver against the plain recursion on random and adversarial inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/linediff/src/histogram/resume.h"
#include "engine/linediff/src/trim.h"
#include "engine/linediff/tests/support.h"
#include "linediff/diff.h"

namespace linediff {
namespace {

using testing::F;
using testing::IsValidDiff;
using testing::T;

std::uint32_t TokenCount(const std::vector<Token>& a, const std::vector<Token>& b) {
  Token m = 0;
  for (const Token t : a) m = std::max(m, t);
  for (const Token t : b) m = std::max(m, t);
  return m + 1;
}

// The same computation as Diff::compute_with(histogram), but with either the
// plain recursion or the driver regardless of size.
Diff Compute(const std::vector<Token>& before, const std::vector<Token>& after, bool plain,
             detail::DriverStats* stats = nullptr) {
  Diff d;
  d.removed.assign(before.size(), 0);
  d.added.assign(after.size(), 0);
  const detail::Trim trim = detail::common_prefix_suffix(before, after);
  detail::Sides s;
  s.before = before.data() + trim.prefix;
  s.after = after.data() + trim.prefix;
  s.removed = d.removed.data() + trim.prefix;
  s.added = d.added.data() + trim.prefix;
  s.before_len = static_cast<std::uint32_t>(before.size() - trim.prefix - trim.suffix);
  s.after_len = static_cast<std::uint32_t>(after.size() - trim.prefix - trim.suffix);
  const std::uint32_t tc = TokenCount(before, after);
  if (plain) {
    detail::histogram_diff_plain(s, tc);
  } else {
    detail::histogram_diff(s, tc, stats);
  }
  return d;
}

void ExpectDriverMatchesPlain(const std::vector<Token>& before, const std::vector<Token>& after,
                              detail::DriverStats* stats = nullptr) {
  const Diff plain = Compute(before, after, true);
  const Diff driven = Compute(before, after, false, stats);
  ASSERT_TRUE(IsValidDiff(before, after, plain));
  ASSERT_EQ(driven.removed, plain.removed) << "removed flags differ";
  ASSERT_EQ(driven.added, plain.added) << "added flags differ";
  // And the public entry point agrees with both.
  const Diff pub = Diff::compute(DiffAlgorithm::histogram, before, after, TokenCount(before, after));
  ASSERT_EQ(pub.removed, plain.removed);
  ASSERT_EQ(pub.added, plain.added);
}

// ---- Search rules --------------------------------------------------------

TEST(Histogram, TieBetweenEqualRunsKeepsTheFirstInAfterOrder) {
  // "ab" and "cd" are both unique runs of length 2; the after side meets "cd"
  // first, so "cd" anchors and "ab" ends up changed.
  const auto b = T("abXcd");
  const auto a = T("cdYab");
  const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, 256);
  EXPECT_EQ(F(d.removed), "11100");
  EXPECT_EQ(F(d.added), "00111");
}

TEST(Histogram, RareRunBeatsLongerCommonRun) {
  // "xyz" is longer but its tokens occur twice in before; the unique "u" wins
  // the first search, so the lone "u" is matched and the right "xyz" with it.
  const auto b = T("xyz.xyz.u");
  const auto a = T("u.xyz");
  const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, 256);
  EXPECT_TRUE(IsValidDiff(b, a, d));
  EXPECT_EQ(F(d.removed), "111111110");
  EXPECT_EQ(F(d.added), "01111");
}

TEST(Histogram, TokensOccurringSixtyFourTimesGoToMyers) {
  // Every common token occurs 64+ times in the before range: the histogram
  // search gives up and Myers diffs the range. Myers finds the full common
  // subsequence here, which the histogram could not anchor.
  std::vector<Token> b, a;
  for (int i = 0; i < 100; ++i) {
    b.push_back(0);
    b.push_back(1);
  }
  a = b;
  a.insert(a.begin() + 7, 5);   // break the common prefix
  a.insert(a.end() - 7, 6);     // and the suffix
  a.erase(a.begin() + 60);
  // With fewer repetitions (63 per token in the middle) the search would
  // still anchor on them and produce a far larger diff.
  const Diff d = Diff::compute(DiffAlgorithm::histogram, b, a, 7);
  EXPECT_TRUE(IsValidDiff(b, a, d));
  EXPECT_EQ(d.count_added(), 2u);
  EXPECT_EQ(d.count_removed(), 1u);
}

// ---- Driver against the plain recursion -----------------------------------

// A line list with scattered edits, as a text under revision looks.
std::vector<Token> Edit(std::mt19937& rng, std::vector<Token> v, std::uint32_t edits, Token& fresh,
                        Token alphabet) {
  for (std::uint32_t e = 0; e < edits && !v.empty(); ++e) {
    const std::size_t at = rng() % v.size();
    switch (rng() % 5) {
      case 0: v.erase(v.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 1: v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), fresh++); break;
      case 2: v[at] = alphabet ? static_cast<Token>(rng() % alphabet) : fresh++; break;
      case 3: {  // block move
        const std::size_t len = std::min<std::size_t>(1 + rng() % 40, v.size() - at);
        std::vector<Token> block(v.begin() + static_cast<std::ptrdiff_t>(at),
                                 v.begin() + static_cast<std::ptrdiff_t>(at + len));
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + len));
        const std::size_t to = v.empty() ? 0 : rng() % v.size();
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
        break;
      }
      default: v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), v[rng() % v.size()]); break;
    }
  }
  return v;
}

TEST(HistogramDriver, MatchesPlainRecursionOnRandomInputs) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = round < 20 ? 1 + rng() % 300 : round < 55 ? 300 + rng() % 1500 : 5000;
    // Alphabets from "every line distinct" to "a few lines repeat a lot".
    const Token alphabet = round % 3 == 0 ? 0 : static_cast<Token>(2 + rng() % (round % 3 == 1 ? 20 : 400));
    std::vector<Token> before(n);
    Token fresh = alphabet;
    for (auto& t : before) t = alphabet ? static_cast<Token>(rng() % alphabet) : fresh++;
    const auto edits = static_cast<std::uint32_t>(1 + rng() % (n / 4 + 1));
    const std::vector<Token> after = Edit(rng, before, edits, fresh, alphabet);
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n << " alphabet " << alphabet);
    ExpectDriverMatchesPlain(before, after);
  }
}

TEST(HistogramDriver, MatchesPlainRecursionOnIndependentRandomSides) {
  std::mt19937 rng(77);
  for (int round = 0; round < 20; ++round) {
    const std::size_t nb = 256 + rng() % 700;
    const std::size_t na = 256 + rng() % 700;
    const Token alphabet = static_cast<Token>(2 + rng() % 200);
    std::vector<Token> b(nb), a(na);
    for (auto& t : b) t = static_cast<Token>(rng() % alphabet);
    for (auto& t : a) t = static_cast<Token>(rng() % alphabet);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ExpectDriverMatchesPlain(b, a);
  }
}

std::vector<Token> Unique(std::size_t n, Token from = 0) {
  std::vector<Token> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<Token>(i);
  return v;
}

TEST(HistogramDriver, EverySecondLineReplacedResumesFromTheLog) {
  for (const std::size_t n : {600u, 5000u}) {
    const auto before = Unique(n);
    auto after = before;
    for (std::size_t i = 1; i < n; i += 2) after[i] = static_cast<Token>(n + i);
    detail::DriverStats stats;
    SCOPED_TRACE(n);
    ExpectDriverMatchesPlain(before, after, &stats);
    EXPECT_GT(stats.chain_builds, 0u);
    EXPECT_GT(stats.logging_searches, 0u);
    // Most searches finish from the log instead of rescanning.
    EXPECT_GT(stats.resumed_hits, n / 4);
  }
}

TEST(HistogramDriver, DuplicatesBecomingUniqueAreLoggedWhenTheRangeShrinks) {
  // Every tenth line is a copy of a line further down; once the copy has
  // been consumed, the original is unique and must join the step log.
  const std::size_t n = 3000;
  std::vector<Token> before = Unique(n);
  for (std::size_t i = 0; i + 50 < n; i += 10) before[i] = before[i + 50];
  std::vector<Token> after = before;
  for (std::size_t i = 1; i < n; i += 2) after[i] = static_cast<Token>(n + i);
  detail::DriverStats stats;
  ExpectDriverMatchesPlain(before, after, &stats);
  EXPECT_GT(stats.log_rebuilds, 0u);
  EXPECT_GT(stats.resumed_hits, n / 10);
}

// Random shapes of the kinds that stress the driver: regular replacement
// patterns with some replacements copying other lines, interleaved
// insertions, block moves and mixtures.
TEST(HistogramDriver, MatchesPlainRecursionOnRandomShapes) {
  detail::DriverStats total;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t n = 256 + rng() % 900;
    const int shape = static_cast<int>(seed % 6);
    Token fresh = 1000000;
    const Token alpha = rng() % 2 ? 0 : static_cast<Token>(2 + rng() % (rng() % 2 ? 30 : 3000));
    std::vector<Token> b(n);
    for (auto& t : b) t = alpha ? static_cast<Token>(rng() % alpha) : fresh++;
    std::vector<Token> a;
    const int dup = static_cast<int>(rng() % 6);
    auto copy_or_fresh = [&] { return static_cast<int>(rng() % 6) < dup ? b[rng() % n] : fresh++; };
    switch (shape) {
      case 0:
      case 1: {
        a = b;
        const std::size_t step = 2 + rng() % 3;
        for (std::size_t i = rng() % step; i < n; i += step) a[i] = copy_or_fresh();
        break;
      }
      case 2:
        for (std::size_t i = 0; i < n; ++i) {
          a.push_back(b[i]);
          if (rng() % 3 == 0) a.push_back(copy_or_fresh());
        }
        break;
      case 3: {
        a = b;
        for (int k = 0; k < 20; ++k) {
          const std::size_t at = rng() % a.size();
          const std::size_t len = std::min<std::size_t>(1 + rng() % 200, a.size() - at);
          std::vector<Token> blk(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(at + len));
          a.erase(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(at + len));
          const std::size_t to = rng() % (a.size() + 1);
          a.insert(a.begin() + static_cast<std::ptrdiff_t>(to), blk.begin(), blk.end());
        }
        break;
      }
      case 4:
        for (std::size_t i = 0; i < n; ++i) {
          if (rng() % 2) {
            a.push_back(b[i]);
          } else if (rng() % 2) {
            a.push_back(b[rng() % n]);
          } else {
            a.push_back(fresh++);
          }
        }
        break;
      default:
        a.resize(n + rng() % 300);
        for (auto& t : a) t = rng() % 4 ? b[rng() % n] : fresh++;
        break;
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " shape " << shape << " n " << n);
    detail::DriverStats stats;
    ExpectDriverMatchesPlain(b, a, &stats);
    total.chain_builds += stats.chain_builds;
    total.resumed_hits += stats.resumed_hits;
    total.resumed_misses += stats.resumed_misses;
    total.log_rebuilds += stats.log_rebuilds;
  }
  // The cases reach every path of the driver.
  EXPECT_GT(total.chain_builds, 0u);
  EXPECT_GT(total.resumed_hits, 0u);
  EXPECT_GT(total.resumed_misses, 0u);
  EXPECT_GT(total.log_rebuilds, 0u);
}

TEST(HistogramDriver, FrontPartsWaitOnTheStackWhileChainsLive) {
  // Runs of ten common lines at the front keep winning the search and build
  // chains; then 300 lines replaced by 300 others stand in front of a
  // shorter common run, so that front part is pushed while the chains of the
  // range are live.
  std::vector<Token> before, after;
  Token fresh = 1000000;
  auto runs = [&](int lines, int period) {
    for (int i = 0; i < lines; ++i) {
      const Token t = fresh++;
      before.push_back(t);
      after.push_back(i % period == period - 1 ? fresh++ : t);
    }
  };
  runs(660, 11);
  for (int i = 0; i < 300; ++i) before.push_back(fresh++);
  for (int i = 0; i < 300; ++i) after.push_back(fresh++);
  runs(6, 6);  // five common lines, then one replaced
  runs(100, 2);
  detail::DriverStats stats;
  ExpectDriverMatchesPlain(before, after, &stats);
  EXPECT_GT(stats.chain_builds, 0u);
  EXPECT_GT(stats.pushed_ranges, 0u);
}

TEST(HistogramDriver, AdversarialShapesMatchPlainRecursion) {
  std::mt19937 rng(5);
  struct Shape {
    const char* name;
    std::vector<Token> before, after;
  };
  std::vector<Shape> shapes;
  {
    // Long runs of one repeated line between unique lines.
    std::vector<Token> b, a;
    for (Token i = 0; i < 40; ++i) {
      b.push_back(1000 + i);
      for (int k = 0; k < 30; ++k) b.push_back(7);
      a.push_back(1000 + (i * 7) % 40);
      for (int k = 0; k < 25 + static_cast<int>(i % 9); ++k) a.push_back(7);
    }
    shapes.push_back({"repeated runs", b, a});
  }
  {
    // One token occurring far more than 64 times, scattered among unique ones.
    std::vector<Token> b = Unique(1500, 10);
    for (std::size_t i = 0; i < b.size(); i += 3) b[i] = 1;
    std::vector<Token> a = b;
    for (std::size_t i = 5; i < a.size(); i += 11) a[i] = 5000 + static_cast<Token>(i);
    for (std::size_t i = 2; i < a.size(); i += 13) a[i] = 1;
    shapes.push_back({"token over 64 times", b, a});
  }
  {
    // Every second line replaced, with some of the replacements equal to
    // other lines so that uniqueness changes as the range shrinks.
    std::vector<Token> b = Unique(3000);
    std::vector<Token> a = b;
    for (std::size_t i = 1; i < a.size(); i += 2) a[i] = rng() % 4 ? static_cast<Token>(4000 + i) : b[rng() % b.size()];
    shapes.push_back({"every second line, some duplicated", b, a});
  }
  {
    // Same as above with pairs of lines, and the after side in blocks moved.
    std::vector<Token> b = Unique(2000);
    std::vector<Token> a;
    for (std::size_t i = 0; i < b.size(); ++i) {
      a.push_back(b[i]);
      if (i % 2 == 0) a.push_back(static_cast<Token>(9000 + i));
      if (i % 97 == 0) a.push_back(b[(i * 31) % b.size()]);
    }
    shapes.push_back({"interleaved insertions with echoes", b, a});
  }
  {
    // Many two-way duplicates: counts fall from 2 to 1 as the range shrinks.
    std::vector<Token> b, a;
    for (Token i = 0; i < 1200; ++i) {
      b.push_back(i % 600);
      a.push_back(i % 3 == 1 ? 5000 + i : i % 600);
    }
    shapes.push_back({"duplicated halves", b, a});
  }
  {
    // Reversed: nothing long in common, every search lands at the front.
    std::vector<Token> b = Unique(1000);
    std::vector<Token> a(b.rbegin(), b.rend());
    shapes.push_back({"reversed", b, a});
  }
  {
    // Deep nesting: long common runs near the back push front parts.
    std::vector<Token> b, a;
    Token fresh = 100000;
    for (int level = 0; level < 80; ++level) {
      for (int k = 0; k < 300; ++k) b.push_back(fresh++);
      for (int k = 0; k < 300; ++k) a.push_back(fresh++);
    }
    std::vector<Token> tail = Unique(500, 500000);
    b.insert(b.end(), tail.begin(), tail.end());
    a.insert(a.end(), tail.begin(), tail.end());
    b.push_back(1);
    a.push_back(2);
    shapes.push_back({"front parts", b, a});
  }
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.name);
    ExpectDriverMatchesPlain(sh.before, sh.after);
  }
}

}  // namespace
}  // namespace linediff
