// The pane's arithmetic alone: gutter widths, display rows and scroll
// anchors over wrapped rows, segments of a wrapped line and display widths.
#include "app/text/pane_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "app/models/text/row_heights.h"

namespace tarvel::text {
namespace {

TEST(PaneGeometryTest, GutterWidthHasRoomForTheLineCountsDigitsAtLeastThree) {
  struct Case {
    std::int64_t lines;
    double width;
  };
  // With a character width of 7.2: ceil(7.2 × digits + 14).
  const Case cases[] = {{1, 36}, {9, 36}, {999, 36}, {1000, 43}, {99'999, 50}, {100'000, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(PaneGeometry::gutterWidth(c.lines, 7.2), c.width);
  }
}

// Ten pixels a visual line; display row 2 is three visual lines high and row
// 5 two: rows start at 0, 10, 20, 50, 60, 70, 90, 100 and end at 110.
struct Wrapped {
  models::RowHeights heights{std::map<std::int64_t, std::int64_t>{{2, 2}, {5, 1}}};
  PaneGeometry geometry{10, heights, 8};
};

TEST(PaneGeometryTest, DisplayRowAtY) {
  Wrapped w;
  struct Case {
    double y;
    std::int64_t row;
  };
  const Case cases[] = {
      {-5, 0},
      {0, 0},
      {9.99, 0},
      {10, 1},
      {20, 2},
      {49.9, 2},
      {50, 3},
      {89, 5},
      {90, 6},
      {105, 7},
      {110, 7},
      {1e12, 7},
      {1e300, 7},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(w.geometry.displayRow(c.y), c.row);
  }
  EXPECT_EQ(w.geometry.contentHeight(), 110);
  EXPECT_EQ(w.geometry.rowTop(3), 50);
  EXPECT_EQ(w.geometry.rowLines(2), 3);
  // A band ending exactly at a row's top does not reach into that row.
  EXPECT_EQ(w.geometry.rowsBetween(10, 50), (std::pair<std::int64_t, std::int64_t>{1, 2}));
  EXPECT_EQ(w.geometry.rowsBetween(0, 400), (std::pair<std::int64_t, std::int64_t>{0, 7}));
}

TEST(PaneGeometryTest, ScrollAnchorsAndYAreInverseInsideTheRows) {
  Wrapped w;
  EXPECT_EQ(w.geometry.scrollAnchor(35), (ScrollAnchor{2.5, 2}));
  // Exactly at a row's top the anchor is the row index.
  for (std::int64_t d = 0; d < 8; ++d) {
    EXPECT_EQ(w.geometry.scrollAnchor(w.geometry.rowTop(d)).anchor, static_cast<double>(d));
  }
  for (double y = 0; y < 110; y += 0.25) {
    const ScrollAnchor a = w.geometry.scrollAnchor(y);
    EXPECT_GE(a.anchor, static_cast<double>(a.displayRow));
    EXPECT_LT(a.anchor, static_cast<double>(a.displayRow) + 1);
    EXPECT_NEAR(w.geometry.y(a.anchor), y, 1e-9) << y;
  }
  // Outside the rows: the fraction is cut at the row's edges, and y of an
  // anchor past the end goes on at the last row's height.
  EXPECT_EQ(w.geometry.scrollAnchor(-30), (ScrollAnchor{0, 0}));
  EXPECT_EQ(w.geometry.scrollAnchor(500), (ScrollAnchor{8, 7}));
  EXPECT_EQ(w.geometry.y(-1), -10);
  EXPECT_EQ(w.geometry.y(9), 120);
  EXPECT_EQ(w.geometry.y(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PaneGeometryTest, AnEmptyDisplayMapsEverythingToZero) {
  const models::RowHeights& uniform = models::RowHeights::uniform();
  const PaneGeometry empty(17, uniform, 0);
  for (const double y : {-100.0, 0.0, 5.0, 1e9}) {
    EXPECT_EQ(empty.displayRow(y), 0);
    EXPECT_EQ(empty.y(y), 0);
  }
  EXPECT_EQ(empty.contentHeight(), 0);
  const auto [first, last] = empty.rowsBetween(0, 100);
  EXPECT_LT(last, first);
}

TEST(PaneGeometryTest, SegmentOfAColumnInWrapBreaks) {
  const std::vector<std::int64_t> breaks{0, 10, 20};
  struct Case {
    std::int64_t column;
    std::int64_t segment;
  };
  // A column equal to a break belongs to the visual line that begins there.
  const Case cases[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {25, 2}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(PaneGeometry::segmentIndex(c.column, breaks), c.segment);
  }
  EXPECT_EQ(PaneGeometry::segmentIndex(5, {}), 0);
}

TEST(PaneGeometryTest, DisplayColumnsExpandTabsAndCountWideCharacters) {
  struct Case {
    const char* text;
    int tabWidth;
    std::int64_t columns;
  };
  const Case cases[] = {
      {"", 4, 0},
      {"abc", 4, 3},
      {"\tab", 4, 6},
      {"a\tb", 4, 5},
      {"abcd\t", 4, 8},
      {"\t\t\t\tx", 4, 17},
      {"\t\t", 8, 16},
      {"中文", 4, 4},              // wide
      {"ｆｕｌｌ", 4, 8},          // fullwidth
      {"e\xCC\x81", 4, 1},         // e + combining acute accent
      {"\xF0\x9F\x98\x80", 4, 2},  // an emoji
      {"\xFF\xFE", 4, 2},          // ill-formed bytes count one each
      // Drawn in no cell, so they take no column either: zero width space,
      // non-joiner, joiner, byte order mark.
      {"a\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xEF\xBB\xBF" "b", 4, 2},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 4, 4},  // joined emoji
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PaneGeometry::displayColumns(c.text, c.tabWidth), c.columns);
  }
  // A long line, its ASCII counted by blocks: tabs, wide and ill-formed
  // characters at every offset within a block count as alone.
  for (int offset = 0; offset < 70; ++offset) {
    SCOPED_TRACE(offset);
    const std::string a(static_cast<std::size_t>(200 + offset), 'a');
    const std::string text = a + "\t" + std::string(130, 'b') + "中" + std::string(64, 'c') +
                             "\xFF" + std::string(offset, 'd') + "\t";
    const std::int64_t tab = (200 + offset) / 4 * 4 + 4;
    const std::int64_t beforeLast = tab + 130 + 2 + 64 + 1 + offset;
    EXPECT_EQ(PaneGeometry::displayColumns(text, 4), beforeLast / 4 * 4 + 4);
  }
}

}  // namespace
}  // namespace tarvel::text
