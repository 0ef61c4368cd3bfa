/*
 * Checks two sparse lists: wrap counts per text line, and extra visual lines per display row. Both
 * list just the entries that differ from one visual line, in ascending order, so the tests compare
 * the lists themselves as well as the answers drawn from them. Wrap counts are built from packed
 * records and then edited; row heights are built once and asked to convert between display rows
 * and visual lines.
 */
#include "app/models/row_heights.h"

#include <gtest/gtest.h>

#include "app/models/wrap_counts.h"
#include "engine-interface/api/bytes.h"

namespace tarvel::models {
namespace {

// Builds the input format: for each record the line number, then its count, both as u32 values
// with nothing between records.
std::vector<std::uint8_t> packed(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records) {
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
  // Going back to one visual line removes the entry.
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
  const RowHeights h({{4, 2}, {1, 0}, {2, 1}});
  EXPECT_EQ(h.rows(), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(h.extras(), (std::vector<std::int64_t>{1, 2}));
  // Running sums of the extras, one entry longer than the rows: 0 before row 2, 1 before row 4,
  // and 3 in total.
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
  // Five rows plus the 1 + 2 extra lines within them.
  EXPECT_EQ(h.totalLines(5), 8);
  EXPECT_EQ(h.totalLines(0), 0);
  EXPECT_EQ(h.visualStart(4), 5);
  EXPECT_EQ(h.visualStart(3), 4);
  const std::vector<std::pair<std::int64_t, std::int64_t>> atVisual = {
      {-2, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {7, 4}, {8, 5}, {12, 9}};
  for (const auto& [visual, display] : atVisual) EXPECT_EQ(h.displayAtVisualLine(visual), display) << visual;
  // Converting both ways agrees for every row.
  for (std::int64_t d = 0; d < 10; ++d) {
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
  // The same object must come back on each call, since it is returned by reference.
  EXPECT_EQ(&RowHeights::uniform(), &u);
}

}  // namespace
}  // namespace tarvel::models
