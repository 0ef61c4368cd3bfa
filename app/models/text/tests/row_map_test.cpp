/*
 * Tests the mapping between the rows of a side-by-side diff and the lines of its two sides. A row
 * map is built from the diff's blocks, whose heights add up to the row starts, and from packed
 * pairs that tell which lines meet in a changed block. Lookups go from row to line and back, and
 * clamp input outside the map. A mirrored map exchanges the sides over the same pairs, so several
 * tests compare it with its source.
 */
#include "app/models/text/row_map.h"

#include <gtest/gtest.h>

#include "app/models/text/tests/diff_fixture.h"
#include "app/models/text/tests/printers.h"

namespace tarvel::models {
namespace {

using api::BlockKind;
using api::DiffBlock;
using api::Side;
using api::Span;
using testing::diffOf;
using testing::diffOfRuns;

constexpr Side L = Side::left;
constexpr Side R = Side::right;

// Left lines 0-8, right lines 0-10, 13 rows:
//   rows 0-1   same        L0-1  R0-1
//   rows 2-5   changed     (L2,R2) (L3,-) (-,R3) (L4,R4)
//   rows 6-7   same        L5-6  R5-6
//   row  8     leftOnly    L7
//   row  9     unimportant L8    R7
//   rows 10-12 rightOnly         R8-10
api::DiffResult mixed() {
  const Span s0{1, 2, true}, s1{0, 1, false}, s2{4, 3, true}, s3{0, 5, true}, s4{2, 2, false};
  std::vector<DiffBlock> blocks = {
      {BlockKind::same, 0, 2, 0, 2, false, 0},
      {BlockKind::changed, 2, 3, 2, 3, true, 0},
      {BlockKind::same, 5, 2, 5, 2, false, 4},
      {BlockKind::leftOnly, 7, 1, 7, 0, true, 4},
      {BlockKind::unimportant, 8, 1, 7, 1, false, 4},
      {BlockKind::rightOnly, 9, 0, 8, 3, false, 4},
  };
  api::DiffStats stats{2, 1, 2, 2, 4, 1, 13};
  // An entry holds the left and the right line plus one, with 0 for a missing line: (3, 3) pairs
  // L2 with R2, and (4, 0) is L3 alone. The spans of the left side follow, then those of the
  // right.
  return diffOf(blocks, {{3, 3, {s0}, {s1, s2}}, {4, 0, {s3}, {}}, {0, 4, {}, {s4}}, {5, 5, {}, {}}},
                stats);
}

TEST(RowMapBuild, WorkedExample) {
  // same (3 lines), changed (2 entries), same (4 lines), 48 bytes of pairs.
  const RowMap map(diffOfRuns({{BlockKind::same, 3}, {BlockKind::changed, 2}, {BlockKind::same, 4}}));
  // Sixteen bytes are there even without pairs, as the empty map below shows, so the two entries
  // account for 32.
  EXPECT_EQ(map.pairs().size(), 48u);
  EXPECT_EQ(map.pairCount(), 2);
  // Running sums of the block heights 3, 2 and 4. The extra last entry is the row count, which
  // gives the last block an end as well.
  EXPECT_EQ(map.rowStarts(), (std::vector<std::int64_t>{0, 3, 5, 9}));
  EXPECT_EQ(map.rowCount(), 9);
  EXPECT_EQ(map.sections(), (std::vector<IndexRange>{{3, 5}}));
}

TEST(RowMapBuild, Sections) {
  struct Case {
    const char* name;
    std::vector<std::pair<BlockKind, std::uint32_t>> runs;
    std::vector<IndexRange> sections;
  };
  // A section is a run of neighbouring blocks that are not the same on both sides, unimportant
  // ones included. Left-only rows 1 and 2 and the changed row 3 thus form one section, 1 up to 4.
  const std::vector<Case> cases = {
      {"at both ends", {{BlockKind::rightOnly, 2}, {BlockKind::same, 3}, {BlockKind::unimportant, 4}},
       {{0, 2}, {5, 9}}},
      {"neighbours form one section",
       {{BlockKind::same, 1}, {BlockKind::leftOnly, 2}, {BlockKind::changed, 1}, {BlockKind::same, 1}},
       {{1, 4}}},
      {"all same", {{BlockKind::same, 5}}, {}},
      {"no blocks", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowMap(diffOfRuns(c.runs)).sections(), c.sections);
  }
}

TEST(RowMapRows, EveryRowOfTheMixedMap) {
  const RowMap map(mixed());
  ASSERT_EQ(map.rowCount(), 13);
  using K = RowKind;
  // Inside the changed block the kind comes from the pair entry: row 3 has no right line and reads
  // as leftOnly, though its block index stays 1. The important flag is that of the block.
  const std::vector<Row> expected = {
      {0, 0, K::same, 0, false},        {1, 1, K::same, 0, false},
      {2, 2, K::changed, 1, true},      {3, std::nullopt, K::leftOnly, 1, true},
      {std::nullopt, 3, K::rightOnly, 1, true}, {4, 4, K::changed, 1, true},
      {5, 5, K::same, 2, false},        {6, 6, K::same, 2, false},
      {7, std::nullopt, K::leftOnly, 3, true},  {8, 7, K::unimportant, 4, false},
      {std::nullopt, 8, K::rightOnly, 5, false}, {std::nullopt, 9, K::rightOnly, 5, false},
      {std::nullopt, 10, K::rightOnly, 5, false},
  };
  for (std::int64_t r = 0; r < map.rowCount(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(map.row(r), expected[static_cast<std::size_t>(r)]);
    EXPECT_TRUE(map.rowsOfBlock(map.row(r).block).contains(r));
  }
}

TEST(RowMapRows, SpansAndTheirFlags) {
  const RowMap map(mixed());
  EXPECT_EQ(map.spans(2, L).to_vector(), (std::vector<Span>{{1, 2, true}}));
  EXPECT_EQ(map.spans(2, R).to_vector(), (std::vector<Span>{{0, 1, false}, {4, 3, true}}));
  // The row's offset in its block picks the pair entry: row 3 is entry 1, which has a span on the
  // left and none on the right.
  EXPECT_EQ(map.spans(3, L).to_vector(), (std::vector<Span>{{0, 5, true}}));
  EXPECT_TRUE(map.spans(3, R).empty());
  EXPECT_EQ(map.spans(4, R).to_vector(), (std::vector<Span>{{2, 2, false}}));
  EXPECT_TRUE(map.spans(5, L).empty());
  EXPECT_TRUE(map.spans(0, L).empty());  // not a changed block
}

TEST(RowMapLookups, EveryLineFindsItsRowOnBothSides) {
  const RowMap base(mixed());
  for (const RowMap& map : {base, base.mirrored()}) {
    for (const Side side : {L, R}) {
      // Asking for the line at or after the end of the map gives the number of lines on that side.
      const std::int64_t lines = map.lineAtOrAfterRow(map.rowCount(), side);
      std::vector<std::int64_t> all;
      for (std::int64_t line = 0; line < lines; ++line) {
        const std::int64_t row = map.rowForLine(line, side);
        EXPECT_EQ(map.row(row).line(side), line) << "side " << int(side) << " line " << line;
        EXPECT_EQ(map.lineAtOrAfterRow(row, side), line);
        EXPECT_EQ(map.lineAtOrBeforeRow(row, side), line);
        all.push_back(line);
      }
      std::vector<std::int64_t> one;
      for (const std::int64_t line : all) one.push_back(map.rowForLine(line, side));
      // The lookup of many sorted lines has to give the same rows as asking for them one by one.
      EXPECT_EQ(map.rowsForSortedLines(all, side), one);
    }
  }
}

TEST(RowMapLookups, LinesOutsideTheSides) {
  const RowMap map(mixed());
  EXPECT_EQ(map.lineAtOrAfterRow(map.rowCount(), L), 9);
  EXPECT_EQ(map.lineAtOrAfterRow(map.rowCount(), R), 11);
  // Past the left end; the last block (right-only) has no left lines, so the
  // answer is the last row of the block before it.
  EXPECT_EQ(map.rowForLine(9, L), 9);
  EXPECT_EQ(map.rowForLine(500, L), 9);
  EXPECT_EQ(map.rowForLine(500, R), 12);
  EXPECT_EQ(map.rowForLine(-4, L), 0);
  // The list must be sorted. Lines before the start give row 0, and both 9 and 500 give row 9, the
  // last row with a left line.
  const std::vector<std::int64_t> lines = {-1, 0, 3, 9, 500};
  EXPECT_EQ(map.rowsForSortedLines(lines, L), (std::vector<std::int64_t>{0, 0, 3, 9, 9}));
}

TEST(RowMapLookups, LineAtOrAfterAndBeforeRows) {
  const RowMap map(mixed());
  // No left line follows row 10, so the answer is 9, one past the last left line, and not a line
  // that exists.
  EXPECT_EQ(map.lineAtOrAfterRow(10, L), 9);  // right-only row: the left start
  EXPECT_EQ(map.lineAtOrAfterRow(8, R), 7);   // left-only row
  // Row 4 holds R3 alone; the next left line is L4 on row 5, while looking backwards finds L3 on
  // row 3.
  EXPECT_EQ(map.lineAtOrAfterRow(4, L), 4);   // changed row without a left line
  EXPECT_EQ(map.lineAtOrAfterRow(3, R), 3);
  EXPECT_EQ(map.lineAtOrAfterRow(-5, L), 0);
  EXPECT_EQ(map.lineAtOrBeforeRow(4, L), 3);
  EXPECT_EQ(map.lineAtOrBeforeRow(12, L), 8);

  const RowMap startsRightOnly(diffOfRuns({{BlockKind::rightOnly, 2}, {BlockKind::same, 2}}));
  EXPECT_EQ(startsRightOnly.lineAtOrBeforeRow(0, L), std::nullopt);
  EXPECT_EQ(startsRightOnly.lineAtOrBeforeRow(0, R), 0);
  EXPECT_EQ(startsRightOnly.lineAtOrAfterRow(0, L), 0);
}

TEST(RowMapLookups, BlockIndexSkipsEmptyBlocks) {
  // A block of no rows shares its first row with the next block.
  const RowMap map(diffOfRuns({{BlockKind::same, 2}, {BlockKind::changed, 0}, {BlockKind::same, 2}}));
  EXPECT_EQ(map.rowStarts(), (std::vector<std::int64_t>{0, 2, 2, 4}));
  EXPECT_EQ(map.blockIndexContainingRow(1), 0);
  // Two blocks start at row 2. The search must take the last of them, block 2, since the empty
  // block 1 holds no row.
  EXPECT_EQ(map.blockIndexContainingRow(2), 2);
  EXPECT_EQ(map.blockIndexContainingRow(-1), 0);
}

TEST(RowMapSections, NextAndPrevious) {
  const RowMap map(diffOfRuns({{BlockKind::same, 2},
                               {BlockKind::changed, 2},
                               {BlockKind::same, 2},
                               {BlockKind::leftOnly, 3},
                               {BlockKind::same, 1}}));
  ASSERT_EQ(map.sections(), (std::vector<IndexRange>{{2, 4}, {6, 9}}));
  EXPECT_EQ(map.nextSection(0), (IndexRange{2, 4}));
  // The next section must start after the given row, so row 2, the first row of one section, leads
  // on to the other.
  EXPECT_EQ(map.nextSection(2), (IndexRange{6, 9}));
  EXPECT_EQ(map.nextSection(6), std::nullopt);
  EXPECT_EQ(map.previousSection(6), (IndexRange{2, 4}));  // a section's first row
  // The previous section is the last one to start before the row: row 7 goes back to the start of
  // its own section, while row 6 goes to the one before.
  EXPECT_EQ(map.previousSection(7), (IndexRange{6, 9}));  // inside a section
  EXPECT_EQ(map.previousSection(2), std::nullopt);
}

TEST(RowMapMirror, SidesExchange) {
  const RowMap map(mixed());
  const RowMap m = map.mirrored();
  EXPECT_TRUE(m.swapped());
  EXPECT_EQ(m.row(3), (Row{std::nullopt, 3, RowKind::rightOnly, 1, true}));  // entry (4, 0)
  EXPECT_EQ(m.row(8), (Row{std::nullopt, 7, RowKind::rightOnly, 3, true}));
  EXPECT_EQ(m.spans(3, R).to_vector(), map.spans(3, L).to_vector());
  EXPECT_EQ(m.spans(2, L).to_vector(), map.spans(2, R).to_vector());
  EXPECT_EQ(m.stats().leftOnlyRows, map.stats().rightOnlyRows);
  EXPECT_EQ(m.stats().rightOnlyRows, map.stats().leftOnlyRows);
  EXPECT_EQ(m.blocks()[5].kind, BlockKind::leftOnly);
  // The packed pairs are shared and not rewritten, so the mirrored map has to exchange the two
  // sides whenever it reads an entry.
  EXPECT_TRUE(m.pairs().shares_storage_with(map.pairs()));
  EXPECT_NE(m, map);
  EXPECT_EQ(m.mirrored(), map);
}

// The views that keep a map each (ruler, panes, display map) hold one block
// list between them: a copy shares it, while a mirror has its own.
TEST(RowMapCopy, SharesTheBlockList) {
  const RowMap map(mixed());
  const RowMap copy = map;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.blocks().data(), map.blocks().data());
  EXPECT_EQ(copy, map);
  const RowMap mirror = map.mirrored();
  EXPECT_NE(mirror.blocks().data(), map.blocks().data());
  // Mirroring turns this kind into leftOnly in the mirror's own list; in a shared list the change
  // would show in the source map and its copies.
  EXPECT_EQ(map.blocks()[5].kind, BlockKind::rightOnly);
}

TEST(RowMapEmpty, AnswersWithRowZero) {
  const RowMap& map = RowMap::empty();
  EXPECT_EQ(map.rowCount(), 0);
  EXPECT_TRUE(map.sections().empty());
  EXPECT_EQ(map.pairCount(), 0);
  EXPECT_EQ(map.pairs().size(), 16u);
  // Row 0 is given although the map has no rows, so a caller must check rowCount before asking for
  // that row.
  EXPECT_EQ(map.rowForLine(7, L), 0);
  EXPECT_EQ(map.rowsForSortedLines(std::vector<std::int64_t>{1, 2}, R), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(map.lineAtOrAfterRow(3, L), 0);
  EXPECT_EQ(&RowMap::empty(), &map);
}

TEST(RowKind, FromByte) {
  // The kinds are the bytes 0 to 4; a larger byte gives no kind instead of an enum value without a
  // name.
  EXPECT_EQ(rowKindFromByte(4), RowKind::rightOnly);
  EXPECT_EQ(rowKindFromByte(5), std::nullopt);
}

}  // namespace
}  // namespace tarvel::models
