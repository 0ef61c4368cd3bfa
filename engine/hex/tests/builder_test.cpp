#include <gtest/gtest.h>

#include "engine/hex/internal/builder.h"
#include "engine/hex/tests/check.h"

namespace hex_test {
namespace {

using K = HexRunKind;

TEST(HexBuilder, AppendExtendsOnlyARunOfTheSameKind) {
  const Bytes l(100, 1), r(100, 1);
  Builder b(l, r);
  b.append(K::equal, 3);
  b.append(K::equal, 2);
  b.append(K::leftOnly, 4);
  b.append(K::leftOnly, 1);
  b.append(K::rightOnly, 2);
  b.append(K::rightOnly, 3);
  b.append(K::changed, 0);  // nothing to add
  b.append(K::changed, 1);
  b.append(K::changed, 1);
  EXPECT_EQ(b.runs(), (std::vector<HexRun>{{0, 0, 5, K::equal},
                                           {5, 5, 5, K::leftOnly},
                                           {10, 5, 5, K::rightOnly},
                                           {10, 10, 2, K::changed}}));
  EXPECT_EQ(b.leftPos(), 12u);
  EXPECT_EQ(b.rightPos(), 12u);
}

TEST(HexBuilder, PositionalPairsByOffsetAndEndsWithATail) {
  const Bytes l = bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), r = bytes("ABxDEFGHIJKLMNOPQRSTUVWXy");
  Builder b(l, r);
  b.positional(4, 2);  // ABCD against AB
  b.positional(3, 5);  // EFG against xDEFG
  EXPECT_EQ(b.runs(), (std::vector<HexRun>{{0, 0, 2, K::equal},
                                           {2, 2, 2, K::leftOnly},
                                           {4, 2, 3, K::changed},
                                           {7, 5, 2, K::rightOnly}}));
  EXPECT_EQ(b.budget(), kRefineBudget);  // pairing by offset costs no budget
}

// Region sizes around the byte diff's limit: a 2-byte insertion in a region
// of exactly 32,768 bytes is found; one byte more and the region is paired by
// offset.
TEST(HexBuilder, RefineRegionLimit) {
  std::mt19937_64 rng(5);
  const Bytes base = random_bytes(rng, 16'384);
  for (const std::size_t left_size : {std::size_t{16'383}, std::size_t{16'384}}) {
    SCOPED_TRACE(left_size);
    const Bytes l(base.begin(), base.begin() + left_size);
    Bytes r = l;
    const std::uint8_t ins[2] = {static_cast<std::uint8_t>(l[7999] + 1),
                                 static_cast<std::uint8_t>(l[8000] + 1)};
    r.insert(r.begin() + 8000, ins, ins + 2);
    Builder b(l, r);
    b.refine(l.size(), r.size());
    const HexComparison cmp = std::move(b).finish(true);
    expect_valid(cmp, l, r);
    if (l.size() + r.size() <= kRefineMaxBytes) {
      EXPECT_EQ(cmp.runs(), (std::vector<HexRun>{{0, 0, 8000, K::equal},
                                                 {8000, 8000, 2, K::rightOnly},
                                                 {8000, 8002, left_size - 8000, K::equal}}));
    } else {
      EXPECT_EQ(cmp.runs(), naive_by_offset(l, r));
    }
  }
}

// The byte diff's total budget: a region the remaining budget cannot cover
// is paired by offset, and a later, smaller one is still diffed.
TEST(HexBuilder, RefineBudget) {
  std::mt19937_64 rng(6);
  Bytes l, r;
  std::vector<std::size_t> region_sizes = {300, 250, 199};
  for (const std::size_t n : region_sizes) {
    const Bytes part = random_bytes(rng, n);
    l.insert(l.end(), part.begin(), part.end());
    r.insert(r.end(), part.begin(), part.begin() + n / 2);
    // A byte unlike both neighbours, so the insertion cannot slide.
    std::uint8_t ins = 0;
    while (ins == part[n / 2 - 1] || ins == part[n / 2]) ++ins;
    r.push_back(ins);
    r.insert(r.end(), part.begin() + n / 2, part.end());
  }
  Builder b(l, r, 1000);
  std::vector<std::uint64_t> budgets;
  for (const std::size_t n : region_sizes) {
    b.refine(n, n + 1);
    budgets.push_back(b.budget());
  }
  EXPECT_EQ(budgets, (std::vector<std::uint64_t>{399, 399, 0}));
  const HexComparison cmp = std::move(b).finish(true);
  expect_valid(cmp, l, r);

  // The one-byte insertions found by the byte diff, in regions 1 and 3.
  std::vector<HexRun> inserts;
  for (const HexRun& run : cmp.runs()) {
    if (run.kind == K::rightOnly && run.length == 1) inserts.push_back(run);
  }
  ASSERT_EQ(inserts.size(), 3u);
  EXPECT_EQ(inserts[0].leftOffset, 150u);
  EXPECT_EQ(inserts[1].leftOffset, 550u);  // region 2's tail: paired by offset
  EXPECT_EQ(inserts[2].leftOffset, 550u + 99u);
  EXPECT_GT(cmp.changedBytes(), 100u);  // region 2 shifted by one byte
}

// Middles of at most 32,768 bytes together go to the byte diff at once, so
// with a budget too small for them they are paired by offset; one byte more
// and they are cut into chunks, whose small changed stretches the same budget
// covers.
TEST(HexBuilder, AlignedMiddleLimit) {
  std::mt19937_64 rng(8);
  const Bytes l = random_bytes(rng, 16'383);
  for (const std::size_t inserted : {std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(inserted);
    Bytes r = l;
    std::uint8_t b = 0;
    while (b == l[7999] || b == l[8000]) ++b;
    r.insert(r.begin() + 8000, inserted, b);
    // No common prefix or suffix: the middles are the whole arrays.
    r.front() ^= 1;
    r.back() ^= 1;
    Builder builder(l, r, 8000);
    align(builder);
    const HexComparison cmp = std::move(builder).finish(true);
    expect_valid(cmp, l, r);
    if (l.size() + r.size() <= kRefineMaxBytes) {
      EXPECT_EQ(cmp.runs(), naive_by_offset(l, r));
    } else {
      EXPECT_EQ(cmp.runs(), (std::vector<HexRun>{{0, 0, 1, K::changed},
                                                 {1, 1, 7999, K::equal},
                                                 {8000, 8000, inserted, K::rightOnly},
                                                 {8000, 8000 + inserted, 8382, K::equal},
                                                 {16'382, 16'382 + inserted, 1, K::changed}}));
    }
  }
}

TEST(HexBuilder, RefineOfAOneSidedRegionIsOneRun) {
  const Bytes l = bytes("abc"), r = bytes("");
  Builder b(l, r);
  b.refine(3, 0);
  EXPECT_EQ(b.runs(), (std::vector<HexRun>{{0, 0, 3, K::leftOnly}}));
  EXPECT_EQ(b.budget(), kRefineBudget);
}

// Inside a hunk of the byte diff, bytes are paired by position again.
TEST(HexBuilder, RefinePairsAHunkByPosition) {
  const Bytes l = bytes("0123456789abcXYZdefghijklmnop");
  const Bytes r = bytes("0123456789abcQRSTUdefghijklmnop");
  Builder b(l, r);
  b.refine(l.size(), r.size());
  EXPECT_EQ(b.runs(), (std::vector<HexRun>{{0, 0, 13, K::equal},
                                           {13, 13, 3, K::changed},
                                           {16, 16, 2, K::rightOnly},
                                           {16, 18, 13, K::equal}}));
  EXPECT_EQ(b.budget(), kRefineBudget - l.size() - r.size());
}

}  // namespace
}  // namespace hex_test
