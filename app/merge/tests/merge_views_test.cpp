// The columns and the output of the merge window, read back as pixels: row
// fills by region kind and conflict state, hatched fillers, the current
// conflict's edges, the output's region fills and bars, the ruler's
// markers and width; row selection and copy; and the four views scrolling
// together through the region mapping.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <cmath>
#include <set>

#include "app/merge/merge_output_view.h"
#include "app/merge/tests/window_support.h"
#include "app/views/line_layout.h"
#include "app/views/tests/kept_editor_metrics.h"
#include "app/views/theme.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
using models::MergeColumn;
using testing::Inputs;
using testing::spinFor;
using testing::spinUntil;
using views::ThemeColor;

// Ten base lines b0..b9. Left inserts two lines after b2 (rows 3 and 4: a
// left change with no base or right line), both sides change b6 alike
// (row 8: both the same), and change b8 differently (row 10: a conflict).
Inputs kinds() {
  Inputs in;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    in.base += "b" + n + "\n";
    in.left += (i == 6 ? "same6" : i == 8 ? "left8" : "b" + n) + "\n";
    in.right += (i == 6 ? "same6" : i == 8 ? "right8" : "b" + n) + "\n";
    if (i == 2) in.left += "L+1\nL+2\n";
  }
  return in;
}

class MergeViewsTest : public testing::MergeWindowTest {
 protected:
  // The colour at the right end of a row of a column (where no text is).
  QColor columnPixel(MergeColumn c, std::int64_t row, double dy = 0.5) {
    MergeColumnView& view = column(c);
    const QImage image = view.viewport()->grab().toImage();
    const double lh = view.metrics().lineHeight;
    const int y =
        static_cast<int>(lh * static_cast<double>(row) + lh * dy - view.scrollOrigin().y());
    return image.pixelColor(image.width() - 6, y);
  }
  // Every colour along a row of a column, right of the gutter.
  std::set<QRgb> rowColours(MergeColumn c, std::int64_t row) {
    MergeColumnView& view = column(c);
    const QImage image = view.viewport()->grab().toImage();
    const double lh = view.metrics().lineHeight;
    std::set<QRgb> colours;
    for (int dy = 1; dy < static_cast<int>(lh) - 1; ++dy) {
      const int y = static_cast<int>(lh * static_cast<double>(row) - view.scrollOrigin().y()) + dy;
      for (int x = static_cast<int>(view.gutterWidth()) + 2; x < image.width() - 2; ++x) {
        colours.insert(image.pixelColor(x, y).rgb());
      }
    }
    return colours;
  }
  QColor outputPixel(std::int64_t line, double dy = 0.5) {
    MergeOutputView& view = outputView();
    const QImage image = view.viewport()->grab().toImage();
    const double lh = view.metrics().lineHeight;
    const int y = static_cast<int>(
        std::floor(lh * (static_cast<double>(line) + dy) - view.scrollOrigin().y()));
    return image.pixelColor(image.width() - 6, y);
  }
  QColor rulerPixel(std::int64_t line, int fromRight) {
    MergeLineNumberRuler* ruler = outputView().ruler();
    const QImage image = ruler->grab().toImage();
    const double lh = outputView().metrics().lineHeight;
    const int y =
        static_cast<int>(lh * (static_cast<double>(line) + 0.5) - outputView().scrollOrigin().y());
    return image.pixelColor(image.width() - fromRight, y);
  }
  QColor theme(ThemeColor c) { return views::resolve(c, window_.data()); }
  QColor base() { return window_->palette().color(QPalette::Base); }
};

TEST_F(MergeViewsTest, ColumnRowsAreFilledByRegionKindAndConflictState) {
  open(kinds());
  ASSERT_EQ(controller().layout().rowCount(), 12);
  // A left change: left blue; the others have no line there, so filler
  // with the hatch.
  EXPECT_EQ(columnPixel(MergeColumn::left, 3), theme(ThemeColor::mergeFillBlue));
  for (const MergeColumn c : {MergeColumn::base, MergeColumn::right}) {
    const std::set<QRgb> colours = rowColours(c, 4);
    EXPECT_TRUE(colours.contains(theme(ThemeColor::fillerRowBackground).rgb()));
    EXPECT_TRUE(colours.contains(theme(ThemeColor::absentCellHatch).rgb()));
  }
  // Both the same: left and right teal, base unfilled (it has its line).
  EXPECT_EQ(columnPixel(MergeColumn::left, 8), theme(ThemeColor::mergeFillTeal));
  EXPECT_EQ(columnPixel(MergeColumn::right, 8), theme(ThemeColor::mergeFillTeal));
  EXPECT_EQ(columnPixel(MergeColumn::base, 8), base());
  EXPECT_FALSE(rowColours(MergeColumn::base, 8).contains(theme(ThemeColor::absentCellHatch).rgb()));
  // Unchanged rows have no fill.
  EXPECT_EQ(columnPixel(MergeColumn::right, 0), base());

  // A conflict: red in all three, strong while current, with edges.
  for (const MergeColumn c : models::kMergeColumns) {
    EXPECT_EQ(columnPixel(c, 10), theme(ThemeColor::mergeFillRed));
  }
  const std::int64_t conflict = controller().layout().regionAtRow(10);
  controller().selectConflict(conflict, false);
  EXPECT_EQ(columnPixel(MergeColumn::base, 10), theme(ThemeColor::mergeFillRedStrong));
  EXPECT_EQ(columnPixel(MergeColumn::base, 10, 0.0), theme(ThemeColor::mergeAccentRed));
  EXPECT_EQ(columnPixel(MergeColumn::base, 11, -0.01), theme(ThemeColor::mergeAccentRed));
  ASSERT_TRUE(perform("takeLeft"));
  EXPECT_EQ(columnPixel(MergeColumn::right, 10), theme(ThemeColor::mergeFillGreenStrong));
  EXPECT_EQ(columnPixel(MergeColumn::right, 10, 0.0), theme(ThemeColor::mergeAccentGreen));
  // The caret elsewhere: the conflict navigated to last stays the current
  // one, strong and edged.
  outputView().setSelection(0, 0);
  EXPECT_EQ(columnPixel(MergeColumn::left, 10), theme(ThemeColor::mergeFillGreenStrong));
  EXPECT_EQ(columnPixel(MergeColumn::left, 10, 0.0), theme(ThemeColor::mergeAccentGreen));
}

TEST_F(MergeViewsTest, OutputRegionsRulerMarkersAndEmptyRegionBars) {
  open(kinds());
  const auto& regions = controller().outputRegions();
  const std::int64_t conflict = controller().layout().regionAtRow(10);
  const std::int64_t line =
      controller().outputText().lines().lineContaining(regions[std::size_t(conflict)].range.lower);
  // Every changed region of the output is filled, whichever side it came
  // from.
  EXPECT_EQ(outputPixel(3), theme(ThemeColor::mergeFillBlue));
  EXPECT_EQ(outputPixel(8), theme(ThemeColor::mergeFillTeal));
  EXPECT_EQ(outputPixel(line), theme(ThemeColor::mergeFillRed));
  EXPECT_EQ(outputPixel(0), base());
  EXPECT_EQ(rulerPixel(line, 3), theme(ThemeColor::mergeAccentRed));
  EXPECT_EQ(rulerPixel(3, 3), theme(ThemeColor::mergeAccentBlue));
  EXPECT_EQ(rulerPixel(0, 3), theme(ThemeColor::gutterBackground));

  // The caret inside the conflict makes it current: strong fill, edges.
  outputView().setSelection(regions[std::size_t(conflict)].range.lower + 1,
                            regions[std::size_t(conflict)].range.lower + 1);
  EXPECT_EQ(outputPixel(line), theme(ThemeColor::mergeFillRedStrong));
  EXPECT_EQ(outputPixel(line, 0.0), theme(ThemeColor::mergeAccentRed));

  // Resolved, and the caret elsewhere: still the current conflict, now
  // green, with a green marker.
  ASSERT_TRUE(perform("takeRight"));
  outputView().setSelection(0, 0);
  EXPECT_EQ(outputPixel(line), theme(ThemeColor::mergeFillGreenStrong));
  EXPECT_EQ(rulerPixel(line, 3), theme(ThemeColor::mergeAccentGreen));
}

TEST_F(MergeViewsTest, AnEmptyConflictIsABarOnItsLineBoundary) {
  // Left deletes b, right changes it.
  open(Inputs{"a\nb\nc\nd\n", "a\nc\nd\n", "a\nB\nc\nd\n"});
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("takeLeft"));
  ASSERT_TRUE(controller().outputRegions()[1].range.isEmpty());
  // Current: a 4 pixel bar centred on the boundary above line 1.
  const double lh = outputView().metrics().lineHeight;
  EXPECT_EQ(outputPixel(1, 1.5 / lh), theme(ThemeColor::mergeAccentGreen));
  EXPECT_EQ(outputPixel(1, -1.5 / lh), theme(ThemeColor::mergeAccentGreen));
  // The caret elsewhere leaves it current.
  outputView().setSelection(0, 0);
  EXPECT_EQ(outputPixel(1, 1.5 / lh), theme(ThemeColor::mergeAccentGreen));
  // The ruler marks it from a point above the boundary, 2 pixels tall.
  const QImage ruler = outputView().ruler()->grab().toImage();
  EXPECT_EQ(ruler.pixelColor(ruler.width() - 3, static_cast<int>(lh)),
            theme(ThemeColor::mergeAccentGreen));
}

// Once another conflict is current, a resolved one is drawn plain: its
// fill without edges, and an empty one as a bar of 2 pixels.
TEST_F(MergeViewsTest, AResolvedConflictThatIsNotCurrentIsDrawnPlain) {
  // Left deletes b and changes e; right changes both its own way.
  open(Inputs{"a\nb\nc\nd\ne\n", "a\nc\nd\nL\n", "a\nB\nc\nd\nR\n"});
  ASSERT_TRUE(perform("nextConflict"));
  ASSERT_EQ(controller().currentConflict(), 1);
  ASSERT_TRUE(perform("takeLeft"));
  ASSERT_TRUE(controller().outputRegions()[1].range.isEmpty());
  ASSERT_TRUE(perform("nextConflict"));
  ASSERT_EQ(controller().currentConflict(), 3);
  ASSERT_TRUE(perform("takeRight"));
  const double lh = outputView().metrics().lineHeight;
  // The empty one: 2 pixels.
  EXPECT_EQ(outputPixel(1, 0.5 / lh), theme(ThemeColor::mergeAccentGreen));
  EXPECT_EQ(outputPixel(1, 1.5 / lh), base());
  // Back to the first: the second ("R", line 3) is plain green, no edges.
  ASSERT_TRUE(perform("previousConflict"));
  ASSERT_EQ(controller().currentConflict(), 1);
  EXPECT_EQ(outputPixel(3), theme(ThemeColor::mergeFillGreen));
  EXPECT_EQ(outputPixel(3, 0.0), theme(ThemeColor::mergeFillGreen));
}

TEST_F(MergeViewsTest, RulerNumbersAndWidth) {
  // 998 lines and a conflict on the last: 999 lines in the line index.
  Inputs in;
  for (int i = 0; i < 998; ++i) {
    const std::string line = "x" + std::to_string(i) + "\n";
    in.base += line;
    in.left += i == 997 ? "l1\nl2\n" : line;
    in.right += i == 997 ? "r1\n" : line;
  }
  open(in);
  MergeLineNumberRuler* ruler = outputView().ruler();
  const double cw = outputView().metrics().charWidth;
  EXPECT_EQ(controller().outputText().numberedLineCount(), 998);
  EXPECT_EQ(ruler->thickness(), static_cast<int>(std::ceil(cw * 3 + 20)));
  EXPECT_EQ(outputView().viewport()->x(), ruler->thickness());
  ASSERT_TRUE(perform("nextConflict"));
  ASSERT_TRUE(perform("takeLeftThenRight"));  // three lines for one: 1001 in the index
  EXPECT_EQ(ruler->thickness(), static_cast<int>(std::ceil(cw * 4 + 20)));
  EXPECT_EQ(outputView().viewport()->x(), ruler->thickness());
  // The output still shows its left edge.
  EXPECT_EQ(outputView().scrollOrigin().x(), 0);
  EXPECT_EQ(MergeLineNumberRuler::thicknessFor(5, 7), std::ceil(7 * 3 + 20));
  EXPECT_EQ(MergeLineNumberRuler::thicknessFor(12345, 7), std::ceil(7 * 5 + 20));
}

TEST_F(MergeViewsTest, GutterSelectionAndCopyOfAColumn) {
  // CRLF in the base: copied text uses LF all the same.
  Inputs in = kinds();
  std::string crlf;
  for (char c : in.base) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  in.base = crlf;
  open(in);
  MergeColumnView& baseColumn = column(MergeColumn::base);
  const double cw = baseColumn.metrics().charWidth;
  EXPECT_EQ(baseColumn.gutterWidth(), std::ceil(cw * 3 + 14));
  EXPECT_EQ(views::gutterWidth(12345, cw), std::ceil(cw * 5 + 14));

  const double lh = baseColumn.metrics().lineHeight;
  QTest::mouseClick(baseColumn.viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(60, static_cast<int>(lh * 1.5)));
  EXPECT_TRUE(baseColumn.hasFocus());
  ASSERT_TRUE(perform("selectAll"));
  EXPECT_EQ(baseColumn.selectedRows(), (std::pair<std::int64_t, std::int64_t>(0, 11)));
  ASSERT_TRUE(perform("copy"));
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("b0\nb1\nb2\nb3\nb4\nb5\nb6\nb7\nb8\nb9\n"));
  // Selected rows take the selection colour while the column has the focus.
  EXPECT_EQ(columnPixel(MergeColumn::base, 0), window_->palette().color(QPalette::Highlight));

  // Shift-click extends from the anchor; rows where the column has no line
  // contribute nothing.
  QTest::mouseClick(baseColumn.viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(60, static_cast<int>(lh * 2.5)));
  QTest::mouseClick(baseColumn.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(60, static_cast<int>(lh * 5.5)));
  EXPECT_EQ(baseColumn.selectedRows(), (std::pair<std::int64_t, std::int64_t>(2, 5)));
  EXPECT_EQ(baseColumn.selectedText(), QStringLiteral("b2\nb3\n"));
  // Rows 3 and 4 alone hold no base line: nothing to copy, a beep.
  testing::BeepCounter beeps;
  baseColumn.selectRows(3, 4);
  EXPECT_FALSE(enabled("copy"));
  baseColumn.performCommand(shell::Command{QStringLiteral("copy"), 0});
  EXPECT_EQ(beeps.beeps, 1);
}

// --- Scrolling together.

// 200 lines, 300 characters wide at line 0. Right replaces base lines
// 100-103 by two lines (rows 100-103, output lines 100-101); both sides
// change line 150 differently.
Inputs tall() {
  Inputs in;
  for (int i = 0; i < 200; ++i) {
    const std::string line = (i == 0 ? std::string(300, 'w') : "line " + std::to_string(i)) + "\n";
    in.base += line;
    in.left += i == 150 ? "left 150\n" : line;
    if (i == 100) in.right += "R1\nR2\n";
    if (i < 100 || i > 103) in.right += i == 150 ? "right 150\n" : line;
  }
  return in;
}

TEST_F(MergeViewsTest, ColumnsLeadAndTheOutputFollowsThroughTheRegions) {
  open(tall(), "out.txt", QSize(900, 600));
  const double lh = outputView().metrics().lineHeight;
  MergeColumnView& left = column(MergeColumn::left);
  // Into the right change: 4 rows, 2 output lines, so half a line per row.
  const struct {
    double row;
    double outputLine;
  } steps[] = {{100, 100}, {102, 101}, {104, 102}, {50, 50}, {101, 100.5}};
  for (const auto& step : steps) {
    left.setScrollOrigin(QPointF(0, lh * step.row));
    EXPECT_EQ(column(MergeColumn::base).scrollOrigin().y(), lh * step.row);
    EXPECT_EQ(column(MergeColumn::right).scrollOrigin().y(), lh * step.row);
    EXPECT_EQ(outputView().scrollOrigin().y(), std::round(lh * step.outputLine)) << step.row;
  }
  // The columns share the horizontal position; the output keeps its own.
  left.setScrollOrigin(QPointF(40, lh * 10));
  EXPECT_EQ(column(MergeColumn::right).scrollOrigin(), QPointF(40, lh * 10));
  EXPECT_EQ(outputView().scrollOrigin().x(), 0);
  outputView().setScrollOrigin(QPointF(25, outputView().scrollOrigin().y()));
  EXPECT_EQ(left.scrollOrigin().x(), 40);
  EXPECT_FALSE(controller().syncingScroll());
}

TEST_F(MergeViewsTest, TheOutputLeadsAndItsEndBringsTheColumnsToTheirEnd) {
  open(tall(), "out.txt", QSize(900, 600));
  const double lh = outputView().metrics().lineHeight;
  outputView().setScrollOrigin(QPointF(0, lh * 101));  // half-way through the change
  EXPECT_EQ(column(MergeColumn::left).scrollOrigin().y(), std::round(lh * 102));
  EXPECT_EQ(column(MergeColumn::base).scrollOrigin().y(), std::round(lh * 102));
  outputView().setScrollOrigin(QPointF(0, lh * 60));
  EXPECT_EQ(column(MergeColumn::right).scrollOrigin().y(), lh * 60);
  // At the output's end every column is at its own end, though the output
  // has two lines fewer.
  outputView().verticalScrollBar()->setValue(outputView().verticalScrollBar()->maximum());
  for (const MergeColumn c : models::kMergeColumns) {
    EXPECT_EQ(column(c).verticalScrollBar()->value(), column(c).verticalScrollBar()->maximum());
  }
  // And the columns' end brings the output to its end.
  outputView().setScrollOrigin(QPointF(0, 0));
  column(MergeColumn::base)
      .verticalScrollBar()
      ->setValue(column(MergeColumn::base).verticalScrollBar()->maximum());
  EXPECT_EQ(outputView().verticalScrollBar()->value(), outputView().verticalScrollBar()->maximum());
}

TEST_F(MergeViewsTest, ANavigatedConflictRestsAThirdOfTheWayDown) {
  open(tall(), "out.txt", QSize(900, 600));
  const double lh = outputView().metrics().lineHeight;
  ASSERT_TRUE(perform("nextConflict"));
  const std::int64_t region = *controller().currentConflict();
  const std::int64_t row = controller().layout().rowsOfRegion(region).lower;
  EXPECT_EQ(row, 150);
  const double columnTarget =
      lh * double(row) - std::floor(column(MergeColumn::left).visibleHeight() / 3);
  for (const MergeColumn c : models::kMergeColumns) {
    EXPECT_EQ(column(c).scrollOrigin().y(), std::round(columnTarget));
  }
  const std::int64_t line = controller().outputText().lines().lineContaining(
      controller().outputRegions()[std::size_t(region)].range.lower);
  EXPECT_EQ(line, 148);  // the right change above it has two output lines for four rows
  EXPECT_EQ(outputView().scrollOrigin().y(),
            std::round(lh * double(line) - std::floor(outputView().visibleHeight() / 3)));
}

TEST_F(MergeViewsTest, NewEditorMetricsKeepTheTopRowAndLineInPlace) {
  open(tall(), "out.txt", QSize(900, 600));
  const views::testing::KeptEditorMetrics kept;
  const views::EditorMetrics& old = kept.kept();
  const auto announce = views::testing::announceEditorTextChange;
  const double oldHeight = old.lineHeight;
  column(MergeColumn::left).setScrollOrigin(QPointF(0, oldHeight * 120));
  ASSERT_EQ(outputView().scrollOrigin().y(), oldHeight * 118);  // two lines fewer above

  announce();  // nothing changed: nothing moves
  EXPECT_EQ(column(MergeColumn::base).scrollOrigin().y(), oldHeight * 120);
  EXPECT_EQ(outputView().scrollOrigin().y(), oldHeight * 118);

  const views::EditorMetrics bigger = views::EditorMetrics::make(
      std::nullopt, static_cast<std::int64_t>(old.font.pixelSize()) + 8, 4);
  ASSERT_NE(bigger.lineHeight, oldHeight);
  views::EditorMetrics::replaceCurrent(bigger);
  announce();
  for (const MergeColumn c : models::kMergeColumns) {
    EXPECT_EQ(column(c).metrics(), bigger);
    EXPECT_EQ(column(c).scrollOrigin().y(), std::round(bigger.lineHeight * 120));
  }
  EXPECT_EQ(outputView().metrics(), bigger);
  EXPECT_EQ(outputView().scrollOrigin().y(), std::round(bigger.lineHeight * 118));
  EXPECT_EQ(column(MergeColumn::left).gutterWidth(), std::ceil(bigger.charWidth * 3 + 14));
  EXPECT_FALSE(controller().syncingScroll());
}

}  // namespace
}  // namespace tarvel::merge
