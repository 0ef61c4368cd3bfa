/*
 * Checks how view filters fold the rows of a comparison into display rows, and how the resulting
 * map answers queries. Each map is built from a `RowMap`, mostly made by `diffOfRuns` from block
 * kinds and row counts, so the expected numbers can be worked out by adding up the runs. A table
 * covers construction; the later tests take a few of the same maps and probe hidden rows, range
 * ends and values outside the rows. Ranges leave out their upper end throughout.
 */
#include "app/models/text/display_map.h"

#include <gtest/gtest.h>

#include "app/models/text/tests/diff_fixture.h"
#include "app/models/text/tests/printers.h"

namespace tarvel::models {
namespace {

using api::BlockKind;
using testing::diffOfRuns;
using Segment = DisplayMap::Segment;

// The second member says whether the rows are folded away; the expected tables read more easily
// with the two cases named.
Segment hidden(std::int64_t a, std::int64_t b) { return {{a, b}, true}; }
Segment shown(std::int64_t a, std::int64_t b) { return {{a, b}, false}; }

// 20 rows with one section, rows 8 to 10.
RowMap oneSection() {
  // No block is one-sided here, so on both sides line numbers equal row numbers.
  return RowMap(diffOfRuns({{BlockKind::same, 8}, {BlockKind::changed, 2}, {BlockKind::same, 10}}));
}

// A hidden segment takes one display row and a shown one takes its length, with the total as the
// last start. Hidden 0 to 8, shown 8 to 10 and hidden 10 to 20 therefore start at 0, 1 and 3, and
// the total is 4.
TEST(DisplayMapBuild, Table) {
  struct Case {
    const char* name;
    RowMap rows;
    ViewFilter filter;
    // Rows kept on each side of a section under the context filter: with 3, the section 8 to 10
    // grows to 5 to 13.
    std::int64_t context;
    // A row to show even where the filter would hide it.
    std::optional<std::int64_t> keep;
    std::vector<Segment> segments;
    std::vector<std::int64_t> displayStarts;
  };
  // The sections are rows 2 to 3 and 9 to 10. With 3 rows of context they grow to 0 to 6 and 6 to
  // 13, which touch at 6 and must come out as one segment.
  const RowMap twoSections(diffOfRuns({{BlockKind::same, 2},
                                       {BlockKind::changed, 1},
                                       {BlockKind::same, 6},
                                       {BlockKind::leftOnly, 1},
                                       {BlockKind::same, 10}}));
  // The sections are rows 0 to 3 and 7 to 9, so both the first and the last row are in one.
  const RowMap startsChanged(diffOfRuns({{BlockKind::changed, 3}, {BlockKind::same, 4}, {BlockKind::rightOnly, 2}}));
  const RowMap noSections(diffOfRuns({{BlockKind::same, 6}}));
  // The keep cases cover each place a row can fall. Row 15 splits a hidden run in three, row 10
  // borders the section and stays a segment of its own, row 0 leaves no hidden part before it, row
  // 9 is already visible, and row 20 is one past the end. The last two cases expect no segments at
  // all, which stands for the identity.
  const std::vector<Case> cases = {
      {"differences", oneSection(), ViewFilter::differences, 3, std::nullopt,
       {hidden(0, 8), shown(8, 10), hidden(10, 20)}, {0, 1, 3, 4}},
      {"context", oneSection(), ViewFilter::context, 3, std::nullopt,
       {hidden(0, 5), shown(5, 13), hidden(13, 20)}, {0, 1, 9, 10}},
      {"context runs that touch merge", twoSections, ViewFilter::context, 3, std::nullopt,
       {shown(0, 13), hidden(13, 20)}, {0, 13, 14}},
      {"same: a section at row 0 is hidden first", startsChanged, ViewFilter::same, 3, std::nullopt,
       {hidden(0, 3), shown(3, 7), hidden(7, 9)}, {0, 1, 5, 6}},
      {"same without sections shows everything", noSections, ViewFilter::same, 3, std::nullopt,
       {shown(0, 6)}, {0, 6}},
      {"differences without sections", noSections, ViewFilter::differences, 3, std::nullopt,
       {hidden(0, 6)}, {0, 1}},
      {"keep a hidden row", oneSection(), ViewFilter::differences, 3, 15,
       {hidden(0, 8), shown(8, 10), hidden(10, 15), shown(15, 16), hidden(16, 20)}, {0, 1, 3, 4, 5, 6}},
      {"keep a row next to a section", oneSection(), ViewFilter::differences, 3, 10,
       {hidden(0, 8), shown(8, 10), shown(10, 11), hidden(11, 20)}, {0, 1, 3, 4, 5}},
      {"keep a row before everything", oneSection(), ViewFilter::differences, 3, 0,
       {shown(0, 1), hidden(1, 8), shown(8, 10), hidden(10, 20)}, {0, 1, 2, 4, 5}},
      {"keep a visible row changes nothing", oneSection(), ViewFilter::differences, 3, 9,
       {hidden(0, 8), shown(8, 10), hidden(10, 20)}, {0, 1, 3, 4}},
      {"keep outside the rows changes nothing", oneSection(), ViewFilter::differences, 3, 20,
       {hidden(0, 8), shown(8, 10), hidden(10, 20)}, {0, 1, 3, 4}},
      {"all is the identity", oneSection(), ViewFilter::all, 3, 15, {}, {0, 20}},
      {"no rows", RowMap::empty(), ViewFilter::differences, 3, 0, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DisplayMap map(c.rows, c.filter, c.context, c.keep);
    EXPECT_EQ(map.segments(), c.segments);
    EXPECT_EQ(map.displayStarts(), c.displayStarts);
    EXPECT_EQ(map.count(), c.displayStarts.back());
    // This holds for the empty map too, although its filter is not `all`.
    EXPECT_EQ(map.isIdentity(), c.segments.empty());
  }
}

// The four display rows are the fold of 0 to 8, row 8, row 9 and the fold of 10 to 20.
TEST(DisplayMapQueries, DifferencesFilter) {
  const DisplayMap map(oneSection(), ViewFilter::differences);
  EXPECT_EQ(map.count(), 4);
  EXPECT_EQ(map[0], DisplayRow::ofCollapsed({0, 8}));
  EXPECT_EQ(map[1], DisplayRow::ofRow(8));
  EXPECT_EQ(map[2], DisplayRow::ofRow(9));
  EXPECT_EQ(map[3], DisplayRow::ofCollapsed({10, 20}));
  // Every row of a fold leads to the display row of that fold.
  for (std::int64_t row = 0; row < 8; ++row) {
    EXPECT_EQ(map.displayIndexForRow(row), 0);
    EXPECT_FALSE(map.isVisible(row));
  }
  EXPECT_EQ(map.displayIndexForRow(9), 2);
  // Rows outside the map are clamped to the last or first display row, whereas `isVisible` answers
  // false for them.
  EXPECT_EQ(map.displayIndexForRow(99), 3);
  EXPECT_EQ(map.displayIndexForRow(-5), 0);
  // A fold stands for many rows, so it has no single row index.
  EXPECT_EQ(map.rowIndexForDisplay(0), std::nullopt);
  EXPECT_EQ(map.rowIndexForDisplay(2), 9);
  EXPECT_TRUE(map.isVisible(8));
  EXPECT_FALSE(map.isVisible(-1));
  EXPECT_FALSE(map.isVisible(20));
  EXPECT_TRUE(map.hasVisibleRows());

  // Both searches include the row they start from, as row 9 finding itself shows, and accept
  // starts outside the map.
  EXPECT_EQ(map.nextVisibleRow(-3), 8);
  EXPECT_EQ(map.nextVisibleRow(9), 9);
  EXPECT_EQ(map.nextVisibleRow(10), std::nullopt);
  EXPECT_EQ(map.previousVisibleRow(50), 9);
  EXPECT_EQ(map.previousVisibleRow(7), std::nullopt);

  // Hidden runs are cut to the range asked for: 5 to 12 meets the folds in 5 to 8 and 10 to 12.
  EXPECT_EQ(map.hiddenSegments({5, 12}), (std::vector<IndexRange>{{5, 8}, {10, 12}}));
  EXPECT_EQ(map.hiddenSegments({-10, 100}), (std::vector<IndexRange>{{0, 8}, {10, 20}}));
  EXPECT_TRUE(map.hiddenSegments({8, 10}).empty());
  // An empty range gives nothing even in the middle of a fold.
  EXPECT_TRUE(map.hiddenSegments({12, 12}).empty());
  EXPECT_FALSE(map.hidesRows({8, 10}));
  // One hidden row is enough: 9 is shown, but 10 is folded.
  EXPECT_TRUE(map.hidesRows({9, 11}));

  EXPECT_EQ(map.visibleRun(8), (IndexRange{8, 10}));
  EXPECT_EQ(map.visibleRun(3), std::nullopt);
  EXPECT_EQ(map.visibleRun(20), std::nullopt);
}

// Keeping row 10 leaves two shown segments side by side, 8 to 10 and 10 to 11. They stay apart in
// `segments()`, but `visibleRun` must join them from either one.
TEST(DisplayMapQueries, AdjacentVisibleSegmentsFormOneRun) {
  const DisplayMap map(oneSection(), ViewFilter::differences, 3, 10);
  EXPECT_EQ(map.visibleRun(10), (IndexRange{8, 11}));
  EXPECT_EQ(map.visibleRun(8), (IndexRange{8, 11}));
  EXPECT_EQ(map.displayIndexForRow(10), 3);
}

// The only block is `same`, so all six rows fold into one display row: the count is 1 though no
// row is visible.
TEST(DisplayMapQueries, NoVisibleRows) {
  const DisplayMap map(RowMap(diffOfRuns({{BlockKind::same, 6}})), ViewFilter::differences);
  EXPECT_EQ(map.count(), 1);
  EXPECT_FALSE(map.hasVisibleRows());
  EXPECT_EQ(map.nextVisibleRow(0), std::nullopt);
  EXPECT_EQ(map.previousVisibleRow(5), std::nullopt);
}

TEST(DisplayMapQueries, Identity) {
  const DisplayMap map(oneSection(), ViewFilter::all);
  EXPECT_EQ(map[7], DisplayRow::ofRow(7));
  EXPECT_EQ(map.displayIndexForRow(7), 7);
  EXPECT_EQ(map.rowIndexForDisplay(7), 7);
  EXPECT_EQ(map.visibleRun(3), (IndexRange{0, 20}));
  EXPECT_FALSE(map.hidesRows({0, 20}));
  EXPECT_EQ(map.nextVisibleRow(19), 19);
  EXPECT_EQ(map.nextVisibleRow(20), std::nullopt);
  EXPECT_EQ(map.previousVisibleRow(25), 19);
  std::vector<std::tuple<std::int64_t, IndexRange, bool>> calls;
  // `segments()` is empty for the identity, yet the walk still reports all rows as one shown
  // segment.
  map.forEachSegment([&](std::int64_t d, IndexRange r, bool h) { calls.emplace_back(d, r, h); });
  EXPECT_EQ(calls, (std::vector<std::tuple<std::int64_t, IndexRange, bool>>{{0, {0, 20}, false}}));

  const DisplayMap none;
  EXPECT_EQ(none.count(), 0);
  EXPECT_FALSE(none.hasVisibleRows());
  // Without display rows the answer is still 0, so a caller must check `count()` before using it
  // as an index.
  EXPECT_EQ(none.displayIndexForRow(3), 0);
  int count = 0;
  none.forEachSegment([&](std::int64_t, IndexRange, bool) { ++count; });
  EXPECT_EQ(count, 0);
}

TEST(DisplayMapQueries, ForEachSegment) {
  const DisplayMap map(oneSection(), ViewFilter::differences);
  std::vector<std::tuple<std::int64_t, IndexRange, bool>> calls;
  map.forEachSegment([&](std::int64_t d, IndexRange r, bool h) { calls.emplace_back(d, r, h); });
  // The first value is the segment's first display row: the fold takes 0, the two shown rows take
  // 1 and 2, and the next fold gets 3.
  EXPECT_EQ(calls, (std::vector<std::tuple<std::int64_t, IndexRange, bool>>{
                       {0, {0, 8}, true}, {1, {8, 10}, false}, {3, {10, 20}, true}}));
}

TEST(DisplayMapQueries, HidesLines) {
  // Left lines: 0-4 same, 5 left-only, 6-9 same; right has a right-only line
  // after left line 7.
  const RowMap rows(diffOfRuns({{BlockKind::same, 5},
                                {BlockKind::leftOnly, 1},
                                {BlockKind::same, 3},
                                {BlockKind::rightOnly, 1},
                                {BlockKind::same, 6}}));
  // Each one-sided block is a section of one row, which leaves three folds around two shown rows.
  const DisplayMap map(rows, ViewFilter::differences);
  // rows: 0-4 same, 5 leftOnly, 6-8 same, 9 rightOnly, 10-15 same.
  ASSERT_EQ(map.segments(),
            (std::vector<Segment>{hidden(0, 5), shown(5, 6), hidden(6, 9), shown(9, 10), hidden(10, 16)}));
  EXPECT_TRUE(map.hidesLines(api::Side::left, 0, 2, rows));
  EXPECT_FALSE(map.hidesLines(api::Side::left, 5, 5, rows));
  EXPECT_TRUE(map.hidesLines(api::Side::left, 9, 4, rows));  // either order
  EXPECT_FALSE(map.hidesLines(api::Side::right, 8, 8, rows)); // right line 8 is shown in row 9
  EXPECT_FALSE(DisplayMap(rows, ViewFilter::all).hidesLines(api::Side::left, 0, 9, rows));
}

TEST(ViewFilter, FromInt) {
  EXPECT_EQ(viewFilterFromInt(2), ViewFilter::context);
  // The four filters take 0 to 3, so 4 is the first value out of range.
  EXPECT_EQ(viewFilterFromInt(4), std::nullopt);
  EXPECT_EQ(viewFilterFromInt(-1), std::nullopt);
  EXPECT_EQ(kViewFilters.size(), 4u);
  EXPECT_EQ(kViewFilters[3], ViewFilter::same);
}

}  // namespace
}  // namespace tarvel::models
