/*
 * Checks how merge regions become aligned rows over the left, base and right columns, and how
 * rows, lines and regions map to each other. Most cases take their regions from laid, which sets
 * them end to end in the three columns, and then query a constant layout built from them. The
 * validity cases bend single fields of such a list and pass the column totals in the order left,
 * base, right.
 */
#include "app/models/merge/merge_layout.h"

#include <gtest/gtest.h>

#include "app/models/merge/tests/merge_printers.h"

namespace tarvel::models {
namespace {

using api::MergeRegion;
using api::RegionKind;
using Row = MergeLayout::Row;
constexpr auto none = std::nullopt;

// Regions from (kind, left, base, right) lengths, laid end to end.
std::vector<MergeRegion> laid(
    std::initializer_list<std::tuple<RegionKind, std::uint32_t, std::uint32_t, std::uint32_t>>
        cases) {
  std::vector<MergeRegion> out;
  // Running starts, one for each column. They grow after a region is stored, so a region starts
  // where the one before it ends: lengths 2, 2, 2 and then 3, 1, 2 put the third region at left 5,
  // base 3, right 4.
  std::uint32_t l = 0, b = 0, r = 0;
  for (const auto& [kind, ll, bl, rl] : cases) {
    MergeRegion m;
    m.kind = kind;
    m.leftStart = l;
    m.leftLen = ll;
    m.baseStart = b;
    m.baseLen = bl;
    m.rightStart = r;
    m.rightLen = rl;
    out.push_back(m);
    l += ll;
    b += bl;
    r += rl;
  }
  return out;
}

TEST(MergeColumnTest, RawValuesAndLines) {
  EXPECT_EQ(mergeColumnFromRawValue(0), MergeColumn::left);
  EXPECT_EQ(mergeColumnFromRawValue(2), MergeColumn::right);
  EXPECT_EQ(mergeColumnFromRawValue(3), none);
  EXPECT_EQ(mergeColumnFromRawValue(-1), none);
  EXPECT_EQ(kMergeColumns[1], MergeColumn::base);
  // The fields run base, left, right, with a start before its length: base 4 to 5, left 7 to 10,
  // right 2 to 4. The tuples given to laid run left, base, right instead, so the two forms can't
  // be swapped.
  const MergeRegion r{RegionKind::conflict, 4, 1, 7, 3, 2, 2};
  EXPECT_EQ(linesOf(r, MergeColumn::base), (IndexRange{4, 5}));
  EXPECT_EQ(linesOf(r, MergeColumn::left), (IndexRange{7, 10}));
  EXPECT_EQ(linesOf(r, MergeColumn::right), (IndexRange{2, 4}));
  // A region takes as many rows as its longest column, here max(3, 1, 2).
  EXPECT_EQ(rowCountOf(r), 3);
}

TEST(MergeLayoutTest, EmptyLayout) {
  const MergeLayout layout(std::vector<MergeRegion>{});
  // There is one start more than there are regions, the last being the row total, so no regions
  // still leave a single 0.
  EXPECT_EQ(layout.starts(), std::vector<std::int64_t>{0});
  EXPECT_EQ(layout.rowCount(), 0);
  // Without regions the answer is still 0, so a caller has to check for an empty layout before
  // using it as an index.
  EXPECT_EQ(layout.regionAtRow(0), 0);
  EXPECT_EQ(layout.regionAtRow(5), 0);
  EXPECT_EQ(layout.rowForLine(0, MergeColumn::left), none);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(layout.changeCount(static_cast<RegionKind>(k)), 0);
}

TEST(MergeLayoutTest, RowsOfUnevenRegionsLeaveEmptyRowsAtTheEnd) {
  // unchanged 2 lines; conflict left 3, base 1, right 2; an empty region;
  // rightChange left 0, base 0, right 1.
  const MergeLayout layout(laid({{RegionKind::unchanged, 2, 2, 2},
                                 {RegionKind::conflict, 3, 1, 2},
                                 {RegionKind::bothSame, 0, 0, 0},
                                 {RegionKind::rightChange, 0, 0, 1}}));
  // The regions need 2, 3, 0 and 1 rows. The repeated 5 is the empty region, and the final 6 is
  // the total that rowCount reports.
  EXPECT_EQ(layout.starts(), (std::vector<std::int64_t>{0, 2, 5, 5, 6}));
  EXPECT_EQ(layout.rowCount(), 6);
  EXPECT_EQ(layout.rowsOfRegion(1), (IndexRange{2, 5}));
  EXPECT_EQ(layout.rowsOfRegion(2), (IndexRange{5, 5}));

  const Row expected[] = {
      {0, RegionKind::unchanged, 0, 0, 0},
      {0, RegionKind::unchanged, 1, 1, 1},
      {1, RegionKind::conflict, 2, 2, 2},
      {1, RegionKind::conflict, 3, none, 3},
      {1, RegionKind::conflict, 4, none, none},
      // The empty region never shows the row it starts at.
      {3, RegionKind::rightChange, none, none, 4},
  };
  for (std::int64_t row = 0; row < 6; ++row) {
    EXPECT_EQ(layout.row(row), expected[row]) << "row " << row;
    EXPECT_EQ(layout.regionAtRow(row), expected[row].region);
  }
  // Past the end: the last region, no line anywhere.
  EXPECT_EQ(layout.regionAtRow(6), 3);
  EXPECT_EQ(layout.row(9), (Row{3, RegionKind::rightChange, none, none, none}));
  EXPECT_EQ(layout.row(4).line(MergeColumn::left), 4);

  struct Case {
    std::int64_t line;
    MergeColumn column;
    std::optional<std::int64_t> row;
  };
  const Case cases[] = {
      {0, MergeColumn::left, 0},     {4, MergeColumn::left, 4},    {5, MergeColumn::left, none},
      {2, MergeColumn::base, 2},     {3, MergeColumn::base, none},  // past the base's end
      {3, MergeColumn::right, 3},    {4, MergeColumn::right, 5},   {5, MergeColumn::right, none},
      {-1, MergeColumn::left, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.rowForLine(c.line, c.column), c.row)
        << "line " << c.line << " column " << static_cast<int>(c.column);
  }
}

TEST(MergeLayoutTest, ChangeCountLeavesOutSplitOffBothSame) {
  const auto count = [](std::vector<MergeRegion> regions) {
    return MergeLayout(std::move(regions)).changeCount(RegionKind::bothSame);
  };
  // A bothSame without base lines beside a conflict is part of it.
  EXPECT_EQ(count(laid({{RegionKind::conflict, 1, 1, 1},
                        {RegionKind::bothSame, 1, 0, 1},
                        {RegionKind::unchanged, 1, 1, 1}})),
            0);
  // The conflict may stand on either side, so the first region of a list has to look at the one
  // after it.
  EXPECT_EQ(count(laid({{RegionKind::bothSame, 1, 0, 1}, {RegionKind::conflict, 1, 1, 1}})), 0);
  EXPECT_EQ(count(laid({{RegionKind::unchanged, 1, 1, 1},
                        {RegionKind::bothSame, 1, 0, 1},
                        {RegionKind::unchanged, 1, 1, 1}})),
            1);
  // With base lines it is a change of its own.
  EXPECT_EQ(count(laid({{RegionKind::conflict, 1, 1, 1}, {RegionKind::bothSame, 1, 1, 1}})), 1);
  // The two conflicts with a bothSame between them are still counted one by one.
  const MergeLayout layout(laid({{RegionKind::conflict, 1, 1, 1},
                                 {RegionKind::bothSame, 1, 0, 1},
                                 {RegionKind::conflict, 2, 1, 1},
                                 {RegionKind::leftChange, 1, 0, 0}}));
  EXPECT_EQ(layout.changeCount(RegionKind::conflict), 2);
  EXPECT_EQ(layout.changeCount(RegionKind::leftChange), 1);
  EXPECT_EQ(layout.changeCount(RegionKind::rightChange), 0);
}

TEST(MergeLayoutTest, Validity) {
  // The lengths add up to 5 left, 3 base and 3 right lines, the totals the first check passes.
  const auto good = laid({{RegionKind::unchanged, 2, 2, 2},
                          {RegionKind::conflict, 3, 1, 0},
                          {RegionKind::bothSame, 0, 0, 0},
                          {RegionKind::rightChange, 0, 0, 1}});
  EXPECT_TRUE(MergeLayout::isValid(good, 5, 3, 3));
  EXPECT_FALSE(MergeLayout::isValid(good, 5, 3, 4)) << "totals differ";
  EXPECT_FALSE(MergeLayout::isValid(good, 6, 3, 3)) << "totals differ";
  EXPECT_FALSE(MergeLayout::isValid({}, 0, 0, 0)) << "no regions";

  auto gap = good;
  gap[1].leftStart = 3;
  EXPECT_FALSE(MergeLayout::isValid(gap, 6, 3, 3));
  auto overlap = good;
  // The last region now covers right 1 to 2. The total passed is 2 to match that end, so the
  // refusal has to come from the start, which lies before the previous end at 2.
  overlap[3].rightStart = 1;
  EXPECT_FALSE(MergeLayout::isValid(overlap, 5, 3, 2));
  auto uneven = good;
  uneven[0].baseLen = 1;
  uneven[1].baseStart = 1;
  EXPECT_FALSE(MergeLayout::isValid(uneven, 5, 2, 3)) << "unchanged with unequal lengths";

  // Ends near the top of the 32-bit fields do not wrap round.
  std::vector<MergeRegion> huge =
      laid({{RegionKind::leftChange, 0xFFFF'FFFFu, 1, 1}, {RegionKind::leftChange, 1, 0, 0}});
  huge[1].leftStart = 0xFFFF'FFFFu;
  // The left column ends at 0xFFFFFFFF + 1. Cut to 32 bits that would be 0 and would match this
  // total, so the sum has to be made in a wider type.
  EXPECT_FALSE(MergeLayout::isValid(huge, 0, 1, 1));
  EXPECT_TRUE(MergeLayout::isValid(huge, 0x1'0000'0000, 1, 1));
}

TEST(MergeLayoutTest, WholeFileConflictFallback) {
  const auto regions = MergeLayout::wholeFileConflict(3, 0, 2);
  ASSERT_EQ(regions.size(), 1u);
  // The lengths are passed left, base, right but stored base first, hence 0, 3 and 2 after their
  // zero starts.
  EXPECT_EQ(regions[0], (MergeRegion{RegionKind::conflict, 0, 0, 0, 3, 0, 2}));
  EXPECT_TRUE(MergeLayout::isValid(regions, 3, 0, 2));
  const MergeLayout layout(regions);
  EXPECT_EQ(layout.rowCount(), 3);
  // The right column has two lines, so the third row shows a left line alone.
  EXPECT_EQ(layout.row(2), (Row{0, RegionKind::conflict, 2, none, none}));
  EXPECT_EQ(layout.rowForLine(0, MergeColumn::base), none);
}

}  // namespace
}  // namespace tarvel::models
