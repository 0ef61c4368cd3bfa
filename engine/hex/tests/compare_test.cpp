#include <thread>

#include <gtest/gtest.h>

#include "engine/hex/tests/check.h"

namespace hex_test {
namespace {

using K = HexRunKind;
using C = RowClass;

struct Case {
  const char* name;
  Bytes left;
  Bytes right;
  bool align;
  std::vector<HexRun> runs;
  std::vector<RowClassRun> classes;
};

Bytes filled(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  return random_bytes(rng, n);
}

// `base` with `insert` placed at `at`.
Bytes inserted(const Bytes& base, std::size_t at, const Bytes& insert) {
  Bytes out(base.begin(), base.begin() + at);
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), base.begin() + at, base.end());
  return out;
}

// A 1,000-byte file and the same with one byte that differs from both of its
// neighbours inserted at 500.
Bytes thousand() { return filled(1000, 7); }
Bytes thousand_plus_one() {
  const Bytes base = thousand();
  std::uint8_t b = 0;
  while (b == base[499] || b == base[500]) ++b;
  return inserted(base, 500, {b});
}

std::vector<Case> cases() {
  const Bytes hundred = filled(100, 1);
  const Bytes same = filled(1000, 3);
  // A left-only cell before equal cells in one row: the left bytes run on
  // from the row's first cell, the right ones start at the equal cells.
  const Bytes tail = bytes("0123456789abcdefghij");
  return {
      {"two empty files by offset", {}, {}, false, {}, {}},
      {"two empty files aligned", {}, {}, true, {}, {}},
      {"empty left by offset", {}, hundred, false, {{0, 0, 100, K::rightOnly}},
       {{7, C::rightOnly}}},
      {"empty left aligned", {}, hundred, true, {{0, 0, 100, K::rightOnly}}, {{7, C::rightOnly}}},
      {"empty right aligned", hundred, {}, true, {{0, 0, 100, K::leftOnly}}, {{7, C::leftOnly}}},
      {"identical by offset", same, same, false, {{0, 0, 1000, K::equal}}, {{63, C::same}}},
      {"identical aligned", same, same, true, {{0, 0, 1000, K::equal}}, {{63, C::same}}},
      {"one changed byte and a longer right file by offset",
       bytes("ABCDEF"),
       bytes("ABXDEFG"),
       false,
       {{0, 0, 2, K::equal}, {2, 2, 1, K::changed}, {3, 3, 3, K::equal}, {6, 6, 1, K::rightOnly}},
       {{1, C::changed}}},
      {"one changed byte and a longer right file aligned",
       bytes("ABCDEF"),
       bytes("ABXDEFG"),
       true,
       {{0, 0, 2, K::equal}, {2, 2, 1, K::changed}, {3, 3, 3, K::equal}, {6, 6, 1, K::rightOnly}},
       {{1, C::changed}}},
      {"inserted byte aligned",
       thousand(),
       thousand_plus_one(),
       true,
       {{0, 0, 500, K::equal}, {500, 500, 1, K::rightOnly}, {500, 501, 500, K::equal}},
       {{31, C::same}, {1, C::changed}, {31, C::same}}},
      {"deleted byte aligned",
       thousand_plus_one(),
       thousand(),
       true,
       {{0, 0, 500, K::equal}, {500, 500, 1, K::leftOnly}, {501, 500, 500, K::equal}},
       {{31, C::same}, {1, C::changed}, {31, C::same}}},
      {"equal end of a row beside a left-only start is changed",
       concat({bytes("0123456789"), filled(30, 4)}),
       bytes("0123456789"),
       false,
       {{0, 0, 10, K::equal}, {10, 10, 30, K::leftOnly}},
       {{1, C::changed}, {2, C::leftOnly}}},
      {"leading left-only byte before equal bytes",
       concat({bytes("Z"), tail}),
       tail,
       true,
       {{0, 0, 1, K::leftOnly}, {1, 0, 20, K::equal}},
       {{1, C::changed}, {1, C::same}}},
      {"changed byte inside equal rows",
       filled(73, 5),
       [] {
         Bytes b = filled(73, 5);
         b[32] ^= 0xff;
         return b;
       }(),
       false,
       {{0, 0, 32, K::equal}, {32, 32, 1, K::changed}, {33, 33, 40, K::equal}},
       {{2, C::same}, {1, C::changed}, {2, C::same}}},
  };
}

TEST(HexCompare, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const HexComparison cmp = checked_compare(c.left, c.right, c.align);
    EXPECT_EQ(cmp.runs(), c.runs);
    EXPECT_EQ(cmp.rowClasses(), c.classes);
  }
}

TEST(HexCompare, EmptyFilesHaveNothing) {
  const HexComparison cmp = checked_compare({}, {}, true);
  EXPECT_EQ(cmp.starts(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(cmp.rowCount(), 0u);
  EXPECT_TRUE(cmp.row(0).empty());
  EXPECT_EQ(cmp.changedBytes() + cmp.leftOnlyBytes() + cmp.rightOnlyBytes(), 0u);

  const HexComparison fresh;  // the default value is the same comparison
  EXPECT_EQ(fresh.starts(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(fresh.rowCount(), 0u);
}

TEST(HexCompare, RowsOfAOneSidedFile) {
  const HexComparison cmp = checked_compare({}, filled(100, 1), false);
  EXPECT_EQ(cmp.rightOnlyBytes(), 100u);
  ASSERT_EQ(cmp.rowCount(), 7u);
  const HexRow last = cmp.row(6);
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[0], (HexCell{std::nullopt, 96, K::rightOnly}));
  EXPECT_EQ(last[3], (HexCell{std::nullopt, 99, K::rightOnly}));
  EXPECT_TRUE(cmp.row(7).empty());
}

TEST(HexCompare, LeftOnlyCellThenEqualCells) {
  const Bytes tail = bytes("0123456789abcdefghij");
  const HexComparison cmp = checked_compare(concat({bytes("Z"), tail}), tail, true);
  const HexRow row = cmp.row(0);
  ASSERT_EQ(row.size(), 16u);
  EXPECT_EQ(row[0], (HexCell{0, std::nullopt, K::leftOnly}));
  EXPECT_EQ(row[1], (HexCell{1, 0, K::equal}));
  EXPECT_EQ(row[15], (HexCell{15, 14, K::equal}));
  const HexRow next = cmp.row(1);
  ASSERT_EQ(next.size(), 5u);
  EXPECT_EQ(next[4], (HexCell{20, 19, K::equal}));
}

// Content that moved by a few bytes lines up only in the aligned mode.
TEST(HexCompare, ByOffsetAgainstAlignedOnInsertionsAndDeletions) {
  const Bytes base = filled(200'000, 11);  // large enough to be cut into chunks
  std::mt19937_64 rng(12);
  const Bytes ins = random_bytes(rng, 10);
  Bytes right = inserted(base, 100'000, ins);
  right.erase(right.begin() + 150'010, right.begin() + 150'017);  // 7 bytes of base at 150,000

  const HexComparison by_offset = checked_compare(base, right, false);
  EXPECT_EQ(by_offset.runs().front(), (HexRun{0, 0, 100'000, K::equal}));
  EXPECT_EQ(by_offset.leftOnlyBytes(), 0u);
  EXPECT_EQ(by_offset.rightOnlyBytes(), 3u);  // the net growth, as a tail
  EXPECT_GT(by_offset.changedBytes(), 90'000u);

  const HexComparison aligned = checked_compare(base, right, true);
  // Random inserted bytes may by chance equal their neighbours; the
  // insertion then slides, but its size and the surrounding equality do not.
  ASSERT_EQ(aligned.runs().size(), 5u);
  EXPECT_EQ(aligned.runs()[1].kind, K::rightOnly);
  EXPECT_EQ(aligned.runs()[1].length, 10u);
  EXPECT_EQ(aligned.runs()[3].kind, K::leftOnly);
  EXPECT_EQ(aligned.runs()[3].length, 7u);
  EXPECT_NEAR(static_cast<double>(aligned.runs()[1].leftOffset), 100'000, 10);
  EXPECT_NEAR(static_cast<double>(aligned.runs()[3].leftOffset), 150'000, 10);
  EXPECT_EQ(aligned.changedBytes(), 0u);

  const HexComparison deleted = checked_compare(right, base, true);
  EXPECT_EQ(deleted.leftOnlyBytes(), 10u);
  EXPECT_EQ(deleted.rightOnlyBytes(), 7u);
  EXPECT_EQ(deleted.changedBytes(), 0u);
}

// Middles of at most 32,768 bytes together go to the byte diff at once;
// larger ones are cut into chunks, and a stretch of changed chunks that is
// itself too large for the byte diff is paired by offset. Unrelated random
// middles share no chunk, so only the byte diff can find their common bytes.
TEST(HexCompare, MiddleSizeBoundary) {
  auto unrelated = [](std::size_t a, std::size_t b) {
    std::mt19937_64 rng(a * 31 + b);
    Bytes l = random_bytes(rng, a), r = random_bytes(rng, b);
    // No common prefix or suffix: the middles are the whole files.
    if (l.front() == r.front()) r.front() ^= 1;
    if (l.back() == r.back()) r.back() ^= 1;
    return std::pair{l, r};
  };
  {
    const auto [l, r] = unrelated(16'384, 16'384);
    const HexComparison cmp = checked_compare(l, r, true);
    EXPECT_GT(cmp.leftOnlyBytes(), 0u) << "32,768 bytes should be byte-diffed";
    EXPECT_GT(cmp.rightOnlyBytes(), 0u);
  }
  {
    const auto [l, r] = unrelated(16'384, 16'385);
    const HexComparison cmp = checked_compare(l, r, true);
    EXPECT_EQ(cmp.leftOnlyBytes(), 0u) << "32,769 bytes should be paired by offset";
    EXPECT_EQ(cmp.rightOnlyBytes(), 1u);
    EXPECT_EQ(cmp.runs(), naive_by_offset(l, r));
  }
}

// Prefix and suffix never overlap, even when one file is a prefix of the other
// and its end repeats.
TEST(HexCompare, PrefixAndSuffixDoNotOverlap) {
  const HexComparison cmp = checked_compare(bytes("AAAA"), bytes("AAAAAA"), true);
  EXPECT_EQ(cmp.runs(),
            (std::vector<HexRun>{{0, 0, 4, K::equal}, {4, 4, 2, K::rightOnly}}));
  const HexComparison mid = checked_compare(bytes("abXab"), bytes("abab"), true);
  EXPECT_EQ(mid.leftOnlyBytes(), 1u);
  EXPECT_EQ(mid.changedBytes(), 0u);
}

TEST(HexCompare, RowsMayBeReadFromManyThreads) {
  const Bytes l = filled(5000, 21);
  Bytes r = l;
  for (std::size_t i = 0; i < r.size(); i += 97) r[i] ^= 0x5a;
  const HexComparison cmp = compare(l, r, true);
  std::vector<std::vector<HexCell>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t row = 0; row < cmp.rowCount(); ++row) {
        for (const HexCell& c : cmp.row(row)) seen[t].push_back(c);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(seen[0].size(), cmp.totalCells());
}

}  // namespace
}  // namespace hex_test
