/*
 * Tests the way from wrapped lines to the heights of display rows. Text is measured into packed
 * records of line and count, which become the wrap counts of one side; the counts of both sides,
 * with the row map and display map, give the heights, and these convert between display rows and
 * visual lines. An edit log carries counts measured from an older text over to the edited one, by
 * moving records and measuring the touched lines again.
 */
#include "app/models/text/row_heights.h"

#include <gtest/gtest.h>

#include <string>

#include "app/models/text/display_map.h"
#include "app/models/text/row_map.h"
#include "app/models/text/tests/diff_fixture.h"
#include "app/models/text/wrap_counts.h"
#include "engine-interface/api/bytes.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {
namespace {

// Writes eight bytes a record, the line and then its count, the form that the WrapCounts
// constructor and replace both read.
std::vector<std::uint8_t> packed(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& [line, count] : records) {
    api::put_u32(out, line);
    api::put_u32(out, count);
  }
  return out;
}

TEST(WrapCounts, FromPacked) {
  std::vector<std::uint8_t> bytes = packed({{3, 1}, {5, 2}, {9, 4}, {11, 0}});
  bytes.push_back(7);  // a short trailing record is ignored
  const WrapCounts w(bytes);
  EXPECT_EQ(w.lines(), (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(w.counts(), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(w.countOfLine(3), 1);
  EXPECT_EQ(w.countOfLine(9), 4);
  EXPECT_EQ(WrapCounts(std::span<const std::uint8_t>()), WrapCounts());
}

TEST(WrapCounts, SetCount) {
  WrapCounts w(packed({{5, 2}, {9, 4}}));
  w.setCount(1, 7);  // unlisted, one visual line: nothing changes
  EXPECT_EQ(w, WrapCounts(packed({{5, 2}, {9, 4}})));
  w.setCount(3, 7);
  EXPECT_EQ(w.lines(), (std::vector<std::int64_t>{5, 7, 9}));
  EXPECT_EQ(w.counts(), (std::vector<std::int64_t>{2, 3, 4}));
  w.setCount(6, 9);
  EXPECT_EQ(w.countOfLine(9), 6);
  w.setCount(1, 5);
  EXPECT_EQ(w.lines(), (std::vector<std::int64_t>{7, 9}));
}

TEST(WrapCounts, ReplaceAfterAnEdit) {
  struct Case {
    const char* name;
    std::int64_t start, removed, inserted;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fresh;
    std::vector<std::int64_t> lines, counts;
  };
  const std::vector<Case> cases = {
      // Line 7's record is dropped for its count, line 20's for lying outside
      // the inserted lines; line 9 moves to 11.
      {"grow", 6, 1, 3, {{6, 2}, {7, 1}, {8, 3}, {20, 5}}, {5, 6, 8, 11}, {2, 2, 3, 4}},
      {"shrink over a wrapped line", 5, 3, 1, {}, {7}, {4}},
      {"same size", 9, 1, 1, {{9, 3}}, {5, 9}, {2, 3}},
      {"insert at the top", 0, 0, 2, {{1, 5}}, {1, 7, 11}, {5, 2, 4}},
      {"append at the end", 40, 0, 1, {{40, 2}}, {5, 9, 40}, {2, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapCounts w(packed({{5, 2}, {9, 4}}));
    w.replace(c.start, c.removed, c.inserted, packed(c.fresh));
    EXPECT_EQ(w.lines(), c.lines);
    EXPECT_EQ(w.counts(), c.counts);
  }
}

TEST(RowHeights, FromExtraLines) {
  // The pairs are a display row and its extra lines beyond the first, given here out of order; row
  // 1 drops out because it has none. The sums in before start at 0 and have one entry more than
  // the rows, the last being the total of 3.
  const RowHeights h({{4, 2}, {1, 0}, {2, 1}});
  EXPECT_EQ(h.rows(), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(h.extras(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(h.before(), (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_FALSE(h.isUniform());
  EXPECT_EQ(h, RowHeights::fromSortedRows({2, 4}, {1, 2}));
}

TEST(RowHeights, VisualLines) {
  // Display rows: 0, 1 one line; 2 two lines (visual 2-3); 3 one (4);
  // 4 three (5-7); 5 onwards one each (8, ...).
  const RowHeights h({{4, 2}, {1, 0}, {2, 1}});
  EXPECT_EQ(h.linesOfDisplay(4), 3);
  EXPECT_EQ(h.linesOfDisplay(3), 1);
  // Five rows of one line plus the 1 + 2 extra lines of rows 2 and 4.
  EXPECT_EQ(h.totalLines(5), 8);
  EXPECT_EQ(h.totalLines(0), 0);
  // A row starts at its own number plus the extra lines above it: 4 + 1 is 5, with the extras of
  // row 4 itself not yet counted.
  EXPECT_EQ(h.visualStart(4), 5);
  EXPECT_EQ(h.visualStart(3), 4);
  const std::vector<std::pair<std::int64_t, std::int64_t>> atVisual = {
      {-2, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {7, 4}, {8, 5}, {12, 9}};
  for (const auto& [visual, display] : atVisual)
    EXPECT_EQ(h.displayAtVisualLine(visual), display) << visual;
  // Converting both ways agrees for every row.
  for (std::int64_t d = 0; d < 10; ++d) {
    // Tries the inner lines of a tall row as well as its first, since they too must lead back to
    // that row.
    for (std::int64_t k = 0; k < h.linesOfDisplay(d); ++k)
      EXPECT_EQ(h.displayAtVisualLine(h.visualStart(d) + k), d);
  }
}

TEST(RowHeights, Uniform) {
  const RowHeights& u = RowHeights::uniform();
  EXPECT_TRUE(u.isUniform());
  EXPECT_EQ(u.displayAtVisualLine(17), 17);
  EXPECT_EQ(u.displayAtVisualLine(-1), 0);
  EXPECT_EQ(u.totalLines(30), 30);
  EXPECT_EQ(u.linesOfDisplay(3), 1);
  // The uniform heights are one shared object, so asking again gives the same address.
  EXPECT_EQ(&RowHeights::uniform(), &u);
}

// Rows: 0-1 same (lines 0-1 | 0-1), 2-3 changed (2-3 | 2-3), 4 left only
// (4 | -), 5 right only (- | 4), 6-13 same (5-12 | 5-12).
RowMap sampleRows() {
  using api::BlockKind;
  // 14 rows in which each side has 2 + 2 + 1 + 8 = 13 lines, the line counts passed to
  // computeRowHeights below.
  return RowMap(testing::diffOfRuns({{BlockKind::same, 2},
                                     {BlockKind::changed, 2},
                                     {BlockKind::leftOnly, 1},
                                     {BlockKind::rightOnly, 1},
                                     {BlockKind::same, 8}}));
}

TEST(ComputeRowHeights, TheTallerSideOfEachRow) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  const std::array<WrapCounts, 2> counts{WrapCounts(packed({{2, 3}, {4, 2}, {9, 2}})),
                                         WrapCounts(packed({{2, 5}, {3, 2}, {4, 4}}))};
  const RowHeights h = computeRowHeights(rows, all, counts, {13, 13});
  // Row 2: 3 against 5; row 3: right only wraps; row 4: the left-only line;
  // row 5: the right-only line; row 10: left line 9.
  EXPECT_EQ(h.rows(), (std::vector<std::int64_t>{2, 3, 4, 5, 10}));
  // The extra lines are the larger count of the two sides minus one, not their sum: row 2 has 3
  // and 5 and so gets 4.
  EXPECT_EQ(h.extras(), (std::vector<std::int64_t>{4, 1, 1, 3, 1}));
  EXPECT_TRUE(computeRowHeights(rows, all, {}, {13, 13}).isUniform());
  EXPECT_TRUE(computeRowHeights(RowMap::empty(), DisplayMap(), counts, {13, 13}).isUniform());
}

TEST(ComputeRowHeights, LinesPastTheEndAndFoldedRowsAddNothing) {
  const RowMap rows = sampleRows();
  // Line 12 of the left is past a count of 12 lines (left over after an
  // edit removed a line).
  const std::array<WrapCounts, 2> counts{WrapCounts(packed({{2, 2}, {12, 6}})),
                                         WrapCounts(packed({{10, 3}}))};
  const RowHeights h = computeRowHeights(rows, DisplayMap(rows, ViewFilter::all), counts, {12, 13});
  EXPECT_EQ(h.rows(), (std::vector<std::int64_t>{2, 11}));
  EXPECT_EQ(h.extras(), (std::vector<std::int64_t>{1, 2}));

  // Differences only: rows 0-1 and 6-13 are collapsed bands, the changed
  // rows 2-5 shown as display rows 1-4 after the band of rows 0-1.
  const DisplayMap diffs(rows, ViewFilter::differences);
  ASSERT_FALSE(diffs.isIdentity());
  const RowHeights folded = computeRowHeights(rows, diffs, counts, {13, 13});
  const std::int64_t d = diffs.displayIndexForRow(2);
  EXPECT_EQ(folded.rows(), (std::vector<std::int64_t>{d})) << "right line 10 lies in a band";
  EXPECT_EQ(folded.extras(), (std::vector<std::int64_t>{1}));
}

TEST(MeasureWrapCounts, AgreesWithTheBreaksOfEachLine) {
  const std::vector<std::string> text = {"short",
                                         std::string(45, 'x'),
                                         "\tindented by a tab that pushes it past the edge",
                                         "中文字符中文字符中文字符中文字符中文字符",
                                         "",
                                         std::string(100, 'y')};
  const TextLines lines(text);
  // Asks for 100 lines where there are six, to show that the range is cut to the text. The width
  // is 20 columns and a tab is 4.
  const auto measured = measureWrapCounts(lines, 0, 100, 20, 4);
  ASSERT_TRUE(measured);
  const WrapCounts counts(*measured);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto breaks = api::wrapTextBreaks(text[i], 20, 4);
    EXPECT_EQ(counts.countOfLine(std::int64_t(i)), std::int64_t(breaks.size()) + 1) << i;
  }
  // 100 characters fill five lines of 20 exactly, and no empty sixth line is counted after the
  // last full one.
  EXPECT_EQ(counts.countOfLine(5), 5);
  // A part of the lines, numbered in the whole.
  EXPECT_EQ(WrapCounts(*measureWrapCounts(lines, 4, 2, 20, 4)).lines(),
            (std::vector<std::int64_t>{5}));
  // A stopped measurement gives no result, so an incomplete set of counts can't be taken for a
  // finished one.
  EXPECT_FALSE(measureWrapCounts(lines, 0, 6, 20, 4, [] { return true; }));
}

TEST(WrapEditLog, TouchedLinesFollowLaterEdits) {
  struct Case {
    const char* name;
    std::vector<std::array<std::int64_t, 3>> edits;  // start, removed, inserted
    std::vector<IndexRange> touched;
  };
  const std::vector<Case> cases = {
      {"one line typed in", {{10, 1, 1}}, {{10, 11}}},
      {"typing on, a line break", {{10, 1, 1}, {10, 1, 1}, {10, 1, 2}}, {{10, 12}}},
      {"an earlier edit moves the later lines", {{50, 1, 1}, {3, 0, 4}}, {{3, 7}, {54, 55}}},
      {"a removal swallows touched lines", {{10, 1, 3}, {8, 6, 1}}, {{8, 9}}},
      {"a removal cuts into a touched run", {{10, 1, 4}, {12, 5, 1}}, {{10, 13}}},
      {"lines only removed", {{5, 2, 0}}, {}},
      {"neighbours join", {{4, 1, 1}, {5, 1, 1}}, {{4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapEditLog log;
    for (const auto& e : c.edits) log.note(e[0], e[1], e[2]);
    EXPECT_EQ(log.touched(), c.touched);
    // A log can hold an edit without touched lines: after a plain removal nothing is left to
    // measure, but the records behind it still have to move.
    EXPECT_FALSE(log.empty());
  }
}

TEST(WrapEditLog, CountsOfTheOldTextServeTheEditedText) {
  // Counts measured from a snapshot, then edits of the text: applying the
  // log gives what measuring the edited text gives.
  std::vector<std::string> text;
  // Every seventh line has at least 50 characters and wraps at 16 columns, so wrapped lines stand
  // before, inside and after the edits.
  for (int i = 0; i < 60; ++i) text.push_back(i % 7 == 0 ? std::string(50 + i, 'a') : "b");
  const std::int64_t columns = 16;
  const TextLines before(text);
  WrapCounts counts(*measureWrapCounts(before, 0, 1000, columns, 4));

  WrapEditLog log;
  // Changes the text and notes the same edit in the log, so the two stay in step. The start is a
  // line number in the text as the earlier edits left it.
  const auto edit = [&](std::int64_t start, std::int64_t removed, std::vector<std::string> lines) {
    text.erase(text.begin() + start, text.begin() + start + removed);
    text.insert(text.begin() + start, lines.begin(), lines.end());
    log.note(start, removed, std::int64_t(lines.size()));
  };
  edit(14, 1, {"now short"});               // a wrapped line shrinks
  edit(3, 0, {std::string(40, 'n'), "x"});  // lines inserted above
  edit(30, 2, {std::string(90, 'j')});      // two lines joined into a long one
  // The text has 60 + 2 - 1 = 61 lines by now, so these are the last three and nothing behind them
  // has to move.
  edit(58, 3, {});                          // lines removed near the end
  edit(16, 1, {std::string(33, 'q')});      // the same line typed on again
  const TextLines after(text);
  // The callback measures the edited text: the touched ranges use its numbering, and the old text
  // no longer matches them.
  log.apply(counts, [&](std::int64_t start, std::int64_t n) {
    return *measureWrapCounts(after, start, n, columns, 4);
  });
  EXPECT_EQ(counts, WrapCounts(*measureWrapCounts(after, 0, 1000, columns, 4)));
}

}  // namespace
}  // namespace tarvel::models
