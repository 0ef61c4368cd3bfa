// The text pane over comparisons of real files diffed by the engine: its
// geometry and document size, what it paints (read back as pixels in light
// and dark), that it lays out only what is visible, and the caret and
// selection driven by real mouse and key events, up to copying.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QScreen>
#include <QWindow>
#include <limits>
#include <map>
#include <string>

#include "app/models/text/row_heights.h"
#include "app/platform/appearance.h"
#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/text/tests/pane_support.h"
#include "app/views/diff_document_view.h"
#include "app/views/line_layout.h"
#include "app/views/long_line.h"
#include "app/views/tests/kept_editor_metrics.h"
#include "app/views/theme.h"

namespace tarvel::text {
namespace {

using api::Side;
using models::TextPosition;
using testing::click;
using testing::closestDistance;
using testing::doubleClick;
using testing::drag;
using testing::grabViewport;
using testing::key;
using testing::near;
using testing::numberedLines;
using testing::PanePair;
using testing::pixelAt;
using testing::pointOf;
using testing::rowMiddle;
using testing::spinUntil;
using views::ThemeColor;
using namespace std::chrono_literals;

TextPosition pos(std::int64_t line, std::int64_t column) { return {line, column}; }

// --- The content-size bookkeeping every comparison scroll view shares.

TEST(DiffDocumentViewTest, ScrollRangesFollowTheContentAndStayInIntRange) {
  QAbstractScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area.resize(200, 100);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  DiffDocumentView document(&area);

  EXPECT_TRUE(document.setSize({1000, 5000}));
  EXPECT_FALSE(document.setSize({1000, 5000}));
  EXPECT_EQ(area.horizontalScrollBar()->maximum(), 800);
  EXPECT_EQ(area.verticalScrollBar()->maximum(), 4900);
  EXPECT_EQ(area.verticalScrollBar()->pageStep(), 100);

  // Smaller than the viewport: nothing to scroll.
  document.setSize({50, 20});
  EXPECT_EQ(area.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
  // Beyond int range, or not a number: clamped, never wrapped.
  document.setSize({1e12, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(document.size(), QSizeF(1e12, 0));
  EXPECT_EQ(area.horizontalScrollBar()->maximum(), std::numeric_limits<int>::max());
  EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
  document.setOrigin({1e15, -50});
  EXPECT_EQ(document.origin(), QPointF(std::numeric_limits<int>::max(), 0));

  document.setSize({1000, 5000});
  document.setOrigin({0, 0});
  struct Reveal {
    QRectF rect;
    QPointF origin;
  };
  const Reveal reveals[] = {
      {{10, 10, 20, 20}, {0, 0}},       // already visible: no move
      {{10, 300, 20, 20}, {0, 220}},    // below: its bottom at the bottom
      {{500, 40, 20, 20}, {320, 40}},   // right and above: right edge, top
      {{0, 1000, 20, 500}, {0, 1000}},  // taller than the view: its top wins
      {{100, 10, 10, 10}, {0, 10}},     // above, x already visible
  };
  for (const Reveal& r : reveals) {
    document.scrollToVisible(r.rect);
    EXPECT_EQ(document.origin(), r.origin) << r.rect.x() << "," << r.rect.y();
    EXPECT_TRUE(document.visibleRect().contains(QPointF(r.rect.left() + 1, r.rect.top() + 1)));
  }
}

// --- Geometry over real rows.

TEST(DiffPaneGeometry, WrapBreaksSegmentsLocationsAndHits) {
  PanePair p;
  const std::string text = "short\n" + std::string(25, 'a') + "\nend";
  p.open(text, text);
  DiffPaneView& pane = p.left();
  const double cw = pane.metrics().charWidth;
  const double lh = pane.metrics().lineHeight;

  // No soft wrap: every line one visual line.
  EXPECT_EQ(pane.wrapBreaks(1), (std::vector<std::int64_t>{0}));

  p.state->wrapColumns = 10;
  p.state->heights = models::RowHeights(std::map<std::int64_t, std::int64_t>{{1, 2}});
  p.relayout();
  EXPECT_EQ(pane.wrapBreaks(0), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(pane.wrapBreaks(1), (std::vector<std::int64_t>{0, 10, 20}));
  EXPECT_EQ(pane.wrapBreaks(99), (std::vector<std::int64_t>{0}));  // past the end
  EXPECT_EQ(pane.wrapCacheSize(), 2u);
  // With soft wrap on, the document is exactly as wide as the viewport.
  EXPECT_EQ(pane.documentSize().width(), pane.viewport()->width());
  EXPECT_EQ(pane.documentHeight(), std::max<double>(pane.viewport()->height(), 5 * lh));

  const auto at10 = pane.location(1, 10);
  EXPECT_EQ(at10.segment, 1);
  EXPECT_NEAR(at10.x, 0, 1e-9);
  EXPECT_EQ(at10.y, pane.geometry().rowTop(1) + lh);
  const auto at15 = pane.location(1, 15);
  EXPECT_EQ(at15.segment, 1);
  EXPECT_NEAR(at15.x, 5 * cw, 0.5);
  EXPECT_EQ(pane.location(2, 1).y, 4 * lh);  // below the three visual lines

  struct Hit {
    std::int64_t segment;
    double x;
    std::int64_t column;
  };
  const Hit hits[] = {
      {1, -20, 10},       // left of the text: the visual line's first column
      {0, 1e6, 10},       // past a visual line's end: its end offset
      {2, 1e6, 25},       // past the line's end: its length
      {1, 2.4 * cw, 12},  // inside, rounded to the nearer boundary
      {7, 0, 20},         // a segment past the last reads as the last
  };
  for (const Hit& h : hits) {
    SCOPED_TRACE(h.x);
    EXPECT_EQ(pane.column(1, h.segment, h.x), h.column);
  }
  const double textLeft = pane.gutterWidth() + DiffPaneView::textInset;
  EXPECT_EQ(pane.positionAt({0, lh * 2.5}), pos(1, 10));  // in the gutter
  EXPECT_EQ(pane.positionAt({textLeft + 500, lh / 2}), pos(0, 5));
  EXPECT_EQ(pane.positionAt({textLeft + 500, lh * 100}), pos(2, 3));  // below the last row

  // Soft wrap off again: the cache is the window's to empty.
  p.state->wrapColumns.reset();
  p.state->heights = models::RowHeights::uniform();
  p.relayout();
  EXPECT_EQ(pane.wrapBreaks(1), (std::vector<std::int64_t>{0}));
}

TEST(DiffPaneGeometry, GutterWidthFollowsTheDigitsOfTheLineCount) {
  std::map<std::int64_t, double> widths;
  for (const std::int64_t lines : {9, 999, 1000}) {
    PanePair p;
    std::string text = numberedLines(lines);
    text.pop_back();  // no empty line after the last
    p.open(text, "x");
    ASSERT_EQ(p.model->document(Side::left).buffer.lineCount(), lines);
    widths[lines] = p.left().gutterWidth();
    EXPECT_EQ(widths[lines], std::ceil(p.left().metrics().charWidth * (lines < 1000 ? 3 : 4) + 14));
    // The right side has one line: three digits' room.
    EXPECT_EQ(p.right().gutterWidth(), std::ceil(p.right().metrics().charWidth * 3 + 14));
  }
  EXPECT_EQ(widths[9], widths[999]);
  EXPECT_GT(widths[1000], widths[999]);
}

TEST(DiffPaneGeometry, DocumentIsWideEnoughForTheEndOfTabIndentedLines) {
  PanePair p;
  // The tab line has fewer bytes than the plain one but is wider.
  const std::string left = "\t\t\t\tx\n0123456789\n";
  p.open(left, left, {}, QSize(300, 300));
  DiffPaneView& pane = p.left();
  const double cw = pane.metrics().charWidth;
  const int tab = pane.metrics().tabWidth;
  ASSERT_EQ(p.model->document(Side::left).buffer.maxLineUTF8(), 10);
  const double expandedColumns = 4.0 * tab + 1;
  EXPECT_GE(pane.documentSize().width(),
            cw * expandedColumns + pane.gutterWidth() + DiffPaneView::textInset + 40 - 0.01);
  ASSERT_GT(pane.documentSize().width(), pane.viewport()->width());

  // Scrolled fully to the right, the end of the tab line is inside the view.
  pane.setScrollOffset({1e9, 0});
  EXPECT_GT(pane.scrollOffset().x(), 0);
  const double end = pointOf(pane, 0, 5).x();
  EXPECT_LE(end, pane.viewport()->width());
  EXPECT_GE(end, pane.gutterWidth());

  // A new width is reported (the window recomputes soft wrap from it); a
  // new height alone is not.
  int widths = 0;
  pane.onWidthChanged = [&](DiffPaneView& changed) {
    EXPECT_EQ(&changed, &pane);
    ++widths;
  };
  p.window->resize(500, 300);
  ASSERT_TRUE(spinUntil([&] { return widths > 0; }));
  EXPECT_EQ(widths, 1);
  p.window->resize(500, 350);
  QApplication::processEvents();
  EXPECT_EQ(widths, 1);
}

// --- Drawing.

struct Colors {
  QPalette palette;
  const char* name;
};

TEST(DiffPaneDrawing, RowFillsSpansGutterAndSyntaxColoursInLightAndDark) {
  PanePair p;
  const std::string left = "int main(void) { return 0; }\nsame line\nold text here\nonly left\n";
  const std::string right = "int main(void) { return 0; }\nsame line\nnew text here\n";
  p.open(left, right, {}, QSize(800, 300), "left.c", "right.c");
  ASSERT_TRUE(spinUntil([&] { return !p.model->syntaxTokens(Side::left, 0).empty(); }))
      << "no highlighting arrived";
  // The keyword "return" and the tokens around it.
  std::optional<models::SyntaxToken> keyword;
  for (const auto& token : p.model->syntaxTokens(Side::left, 0)) {
    if (token.start == 17) keyword = token;
  }
  ASSERT_TRUE(keyword);
  ASSERT_EQ(keyword->length, 6);
  ASSERT_EQ(views::syntaxColor(keyword->kind), ThemeColor::syntaxKeyword);

  const Colors palettes[] = {{platform::lightPalette(), "light"},
                             {platform::darkPalette(), "dark"}};
  for (const Colors& c : palettes) {
    SCOPED_TRACE(c.name);
    p.window->setPalette(c.palette);
    QApplication::processEvents();
    DiffPaneView& l = p.left();
    DiffPaneView& r = p.right();
    const auto color = [&](ThemeColor t) { return views::resolve(t, c.palette); };
    const double lh = l.metrics().lineHeight;
    const QImage li = grabViewport(l);
    const QImage ri = grabViewport(r);

    // The changed row: its fill right of the text, the span's fill above
    // the glyphs of "old".
    const double rowTop2 = l.geometry().rowTop(2);
    EXPECT_TRUE(near(pixelAt(li, pointOf(l, 2, 13).x() + 30, rowTop2 + lh / 2),
                     color(ThemeColor::changedRowBackground)));
    EXPECT_TRUE(near(pixelAt(li, pointOf(l, 2, 0).x() + 2, rowTop2 + 1),
                     color(ThemeColor::changedSpanBackground)));
    // A same row has the text background.
    EXPECT_TRUE(near(pixelAt(li, pointOf(l, 1, 9).x() + 30, l.geometry().rowTop(1) + lh / 2),
                     c.palette.color(QPalette::Base)));
    // The left-only row: inserted on the left, filler on the right, and no
    // number in the right gutter.
    const double row3 = rowMiddle(r, 3);
    EXPECT_TRUE(
        near(pixelAt(li, l.gutterWidth() + 200, row3), color(ThemeColor::insertedRowBackground)));
    EXPECT_TRUE(
        near(pixelAt(ri, r.gutterWidth() + 200, row3), color(ThemeColor::fillerRowBackground)));
    const QColor labelColor = c.palette.color(QPalette::WindowText);
    const auto gutterBox = [&](DiffPaneView& pane, std::int64_t d) {
      return QRectF(1, pane.geometry().rowTop(d) + 1, pane.gutterWidth() - 3, lh - 2);
    };
    EXPECT_LT(closestDistance(ri, gutterBox(r, 0), labelColor) + 150,
              closestDistance(ri, gutterBox(r, 3), labelColor));
    // The gutter, its separator, and a number drawn in it.
    EXPECT_TRUE(near(pixelAt(li, 2, rowMiddle(l, 0)), color(ThemeColor::gutterBackground)));
    EXPECT_TRUE(near(pixelAt(li, l.gutterWidth() - 0.5, rowMiddle(l, 1)),
                     color(ThemeColor::gutterSeparator)));
    // The keyword is drawn in the keyword colour; plain text is not.
    const QRectF keywordBox(pointOf(l, 0, 17).x(), 0, pointOf(l, 0, 23).x() - pointOf(l, 0, 17).x(),
                            lh);
    const QRectF plainBox(pointOf(l, 1, 0).x(), l.geometry().rowTop(1),
                          pointOf(l, 1, 9).x() - pointOf(l, 1, 0).x(), lh);
    const QColor keywordColor = color(ThemeColor::syntaxKeyword);
    EXPECT_LT(closestDistance(li, keywordBox, keywordColor), 60);
    EXPECT_GT(closestDistance(li, plainBox, keywordColor), 120);
  }
  p.window->setPalette(QPalette());
}

TEST(DiffPaneDrawing, SelectionFindMarksPillsAndBands) {
  PanePair p;
  api::TextRules rules = client::exactTextRules();
  rules.compareEol = true;
  std::string left = "zero\r\none needle\r\ntwo needle\r\nthree\r\nfour\r\n";
  std::string right = "zero\none needle\ntwo needle\nthree\nfour\n";
  left += numberedLines(20);
  right += numberedLines(20);
  p.open(left, right, {}, QSize(800, 600), "left.txt", "right.txt", rules);
  DiffPaneView& l = p.left();
  DiffPaneView& r = p.right();
  ASSERT_EQ(p.model->rowMap().row(1).kind, models::RowKind::changed);
  const QPalette pal = l.palette();
  const auto color = [&](ThemeColor t) { return views::resolve(t, pal); };
  const double lh = l.metrics().lineHeight;
  const double cw = l.metrics().charWidth;

  // A selection from the middle of line 1 to the middle of line 3: to the
  // right edge on lines 1 and 2, from the text start on line 3.
  p.focus(l);
  l.select(pos(1, 4), pos(3, 2));
  QImage image = grabViewport(l);
  const double edge = l.viewport()->width() - 3;
  const QColor selection = pixelAt(image, edge, l.geometry().rowTop(2) + 1);
  EXPECT_FALSE(near(selection, pal.color(QPalette::Base)));
  EXPECT_FALSE(near(selection, color(ThemeColor::changedRowBackground)));
  EXPECT_TRUE(
      near(pixelAt(image, pointOf(l, 3, 0).x() + 1, l.geometry().rowTop(3) + 1), selection));
  EXPECT_FALSE(
      near(pixelAt(image, pointOf(l, 3, 3).x() + 2, l.geometry().rowTop(3) + 1), selection));
  EXPECT_FALSE(
      near(pixelAt(image, pointOf(l, 1, 3).x() - 2, l.geometry().rowTop(1) + 1), selection));

  // The changed rows end differently: a pill one character after the text,
  // CRLF on the left and LF on the right.
  const double pillX = pointOf(l, 1, 10).x() + cw + 2;
  EXPECT_TRUE(near(pixelAt(image, pillX, l.geometry().rowTop(1) + lh - 3),
                   color(ThemeColor::changedSpanBackground)));
  EXPECT_TRUE(near(
      pixelAt(grabViewport(r), pointOf(r, 1, 10).x() + cw + 2, r.geometry().rowTop(1) + lh - 3),
      color(ThemeColor::changedSpanBackground)));

  // Without focus the selection fades; equal to the current match while a
  // needle is shown on this side, it takes the current-match colour.
  p.focus(r);
  image = grabViewport(l);
  const QColor faded = pixelAt(image, edge, l.geometry().rowTop(2) + 1);
  EXPECT_FALSE(near(faded, selection));
  // The same muted selection as the folder outline's, exactly.
  EXPECT_EQ(faded.rgb(), views::unemphasizedSelection(pal).rgb());
  p.state->setHighlight(models::SearchQuery{"needle", false});
  p.state->highlightSide = Side::left;
  l.select(pos(1, 4), pos(1, 10));
  p.state->currentMatch = models::ViewState::CurrentMatch::of(Side::left, pos(1, 4), pos(1, 10));
  image = grabViewport(l);
  EXPECT_TRUE(near(pixelAt(image, pointOf(l, 1, 4).x() + 2, l.geometry().rowTop(1) + 1),
                   color(ThemeColor::currentFindMatch)));
  EXPECT_TRUE(near(pixelAt(image, pointOf(l, 2, 4).x() + 2, l.geometry().rowTop(2) + 1),
                   color(ThemeColor::findMatch)));
  // Matches are painted on the highlight side only.
  EXPECT_FALSE(near(pixelAt(grabViewport(r), pointOf(r, 2, 4).x() + 2, r.geometry().rowTop(2) + 1),
                    color(ThemeColor::findMatch)));
  p.state->highlightSide.reset();
  image = grabViewport(l);
  EXPECT_FALSE(near(pixelAt(image, pointOf(l, 2, 4).x() + 2, l.geometry().rowTop(2) + 1),
                    color(ThemeColor::findMatch)));

  // Collapsed bands: the fill across the pane and the fold mark's band in
  // the gutter.
  p.state->rebuild(p.model->rowMap(), models::ViewFilter::differences);
  p.relayout();
  const std::int64_t band = p.state->display.count() - 1;
  ASSERT_TRUE(p.state->display[band].isCollapsed());
  const double top = l.geometry().rowTop(band) - l.scrollOffset().y();
  image = grabViewport(l);
  EXPECT_TRUE(near(pixelAt(image, l.gutterWidth() + 3, top + lh / 2 - 3),
                   color(ThemeColor::foldBandBackground)));
  EXPECT_TRUE(near(pixelAt(image, 2, top + lh / 2 - 3), color(ThemeColor::foldBandBackground)));
  EXPECT_TRUE(near(pixelAt(image, l.gutterWidth() + 3, top), color(ThemeColor::foldBandBorder)));
}

TEST(DiffPaneDrawing, UnimportantRowsWrappedSpansAndTheComposingUnderline) {
  PanePair p;
  api::TextRules rules = client::exactTextRules();
  rules.unimportantRegexes = {"[0-9]+"};
  // Row 0 differs only in digits; row 1 wraps, its span crossing a break.
  p.open("value 1;\nabcdefghijklmnopXYZ\nlast\n", "value 2;\nabcdefghijklmnopqrs\nlast\n", {},
         QSize(800, 300), "left.c", "right.c", rules);
  DiffPaneView& l = p.left();
  const models::Row row0 = p.model->rowMap().row(0);
  ASSERT_FALSE(row0.important);
  const QPalette pal = l.palette();
  const auto color = [&](ThemeColor t) { return views::resolve(t, pal); };
  const double lh = l.metrics().lineHeight;
  QImage image = grabViewport(l);
  // Unimportant text is drawn in its own colour, not in the text colour.
  // (from column 1: the caret may stand at column 0)
  const QRectF text0(pointOf(l, 0, 1).x() + 1, 1, pointOf(l, 0, 5).x() - pointOf(l, 0, 1).x() - 1,
                     lh - 2);
  EXPECT_LT(closestDistance(image, text0, color(ThemeColor::unimportantText)),
            closestDistance(image, text0, pal.color(QPalette::Text)));

  p.state->wrapColumns = 10;
  p.state->heights = models::RowHeights(std::map<std::int64_t, std::int64_t>{{1, 1}});
  p.relayout();
  ASSERT_EQ(l.wrapBreaks(1), (std::vector<std::int64_t>{0, 10}));
  const auto spans = p.model->rowMap().spans(1, Side::left);
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(spans[0].start, 16u);
  image = grabViewport(l);
  // The span 16–19 lies on the second visual line only: the first has no
  // span colour; the second has it from column 6 of that visual line.
  const double top1 = l.geometry().rowTop(1);
  const QColor span = color(ThemeColor::changedSpanBackground);
  EXPECT_GT(closestDistance(image, QRectF(l.gutterWidth() + 2, top1 + 1, 500, 2), span), 6);
  EXPECT_TRUE(near(pixelAt(image, pointOf(l, 1, 16).x() + 2, top1 + lh + 1), span));
  EXPECT_FALSE(near(pixelAt(image, pointOf(l, 1, 15).x() - 2, top1 + lh + 1), span));

  // A composing text of five characters at column 4 of the last line is
  // underlined from column 4 to 9, two pixels above the line's bottom.
  l.moveCaret(pos(2, 4), false);
  l.marked = DiffPaneView::Marked{QStringLiteral("ABCDE"), 5, 0};
  image = grabViewport(l);
  const double top2 = l.geometry().rowTop(2);
  const double underline = top2 + lh - 2 + 0.5;
  EXPECT_EQ(l.composedLine(), QStringLiteral("lastABCDE"));
  EXPECT_TRUE(near(pixelAt(image, pointOf(l, 2, 4).x() + 2, underline), pal.color(QPalette::Text)));
  EXPECT_TRUE(near(pixelAt(image, pointOf(l, 2, 8).x() + 2, underline), pal.color(QPalette::Text)));
  EXPECT_FALSE(
      near(pixelAt(image, pointOf(l, 2, 9).x() + 2, underline), pal.color(QPalette::Text)));
  EXPECT_FALSE(
      near(pixelAt(image, pointOf(l, 2, 4).x() + 2, underline - 1), pal.color(QPalette::Text)));
  l.marked.reset();
}

TEST(DiffPaneDrawing, AFullLineCacheDropsItsLeastRecentlyUsedLineAndTheWrapCacheEmpties) {
  PanePair p;
  std::string text;
  for (int i = 0; i < 4100; ++i) text += std::string(30, 'a') + std::to_string(i) + "\n";
  p.open(text, text);
  DiffPaneView& pane = p.left();
  pane.clearLineCache();
  std::vector<std::shared_ptr<const LaidOutLine>> held;
  for (std::size_t i = 0; i < DiffPaneView::lineCacheLimit; ++i) {
    held.push_back(pane.line(QString::number(i), DiffPaneView::textStyle, {}));
  }
  EXPECT_EQ(pane.lineCacheSize(), DiffPaneView::lineCacheLimit);
  EXPECT_EQ(pane.line(QStringLiteral("0"), DiffPaneView::textStyle, {}), held[0]);
  pane.line(QStringLiteral("one more"), DiffPaneView::textStyle, {});
  EXPECT_EQ(pane.lineCacheSize(), DiffPaneView::lineCacheLimit);
  // Only the least recently used line went: the one just used stays.
  EXPECT_EQ(pane.line(QStringLiteral("0"), DiffPaneView::textStyle, {}), held[0]);
  EXPECT_EQ(pane.line(QStringLiteral("2"), DiffPaneView::textStyle, {}), held[2]);
  EXPECT_NE(pane.line(QStringLiteral("1"), DiffPaneView::textStyle, {}), held[1]);
  // A known line again is a hit: the very same layout.
  EXPECT_EQ(pane.line(QStringLiteral("one more"), DiffPaneView::textStyle, {}),
            pane.line(QStringLiteral("one more"), DiffPaneView::textStyle, {}));
  EXPECT_NE(pane.line(QStringLiteral("one more"), DiffPaneView::unimportantStyle, {}),
            pane.line(QStringLiteral("one more"), DiffPaneView::textStyle, {}));

  p.state->wrapColumns = 10;
  pane.clearWrapCache();
  for (std::int64_t line = 0; line <= static_cast<std::int64_t>(DiffPaneView::wrapCacheLimit);
       ++line) {
    pane.wrapBreaks(line);
  }
  EXPECT_EQ(pane.wrapCacheSize(), DiffPaneView::wrapCacheLimit + 1);
  EXPECT_EQ(pane.wrapBreaks(4090).size(), 4u);
  EXPECT_EQ(pane.wrapCacheSize(), 1u);
}

TEST(DiffPaneDrawing, AnEmptyComparisonPaintsOnlyBackgroundAndGutter) {
  PanePair p;
  p.open("", "");
  p.state->rebuild(models::RowMap::empty());
  p.relayout();
  DiffPaneView& pane = p.left();
  EXPECT_EQ(pane.displayRow(500), 0);
  EXPECT_EQ(pane.yForScrollAnchor(3.5), 0);
  EXPECT_EQ(pane.documentHeight(), pane.viewport()->height());
  const QImage image = grabViewport(pane);
  const QPalette pal = pane.palette();
  EXPECT_TRUE(near(pixelAt(image, 2, 5), views::resolve(ThemeColor::gutterBackground, pal)));
  EXPECT_TRUE(near(pixelAt(image, pane.gutterWidth() + 20, 5), pal.color(QPalette::Base)));
}

TEST(DiffPaneDrawing, AStaleRowMapOverShorterTextPaintsNothingPastTheLines) {
  // The re-diff after the reload is held at a gate, so the rows of the
  // first diff stay while the left side already shows shorter text.
  auto clock = std::make_shared<testing::ManualClock>();
  auto session = std::make_shared<testing::ScriptedSession>(clock);
  PanePair p;
  p.open("alpha beta gamma delta\nsecond line that changes\nthird\n",
         "alpha BETA gamma delta\nsecond line THAT changes\nthird\n",
         testing::scripted(session, clock), QSize(900, 300));
  DiffPaneView& pane = p.left();
  ASSERT_FALSE(p.model->rowMap().spans(0, Side::left).empty());

  const std::string shorter = p.dir.file("shorter.txt", "al");
  session->diffGate.hold();
  testing::Pending<client::Outcome<bool>> reload(
      p.model->reload(Side::left, shorter, TextCompareModel::EncodingRequest::automatic()));
  ASSERT_TRUE(spinUntil([&] { return p.model->document(Side::left).buffer.lineCount() == 1; }));
  ASSERT_FALSE(p.model->rowMapIsCurrent());
  ASSERT_GE(p.model->rowMap().rowCount(), 3);
  for (DiffPaneView* each : p.panes) each->updateContentSize();

  const QPalette pal = pane.palette();
  const QImage image = grabViewport(pane);
  const double lh = pane.metrics().lineHeight;
  const QColor span = views::resolve(ThemeColor::changedSpanBackground, pal);
  // Row 0: nothing of the old spans right of "al".
  const QRectF pastText(pointOf(pane, 0, 2).x() + 1, 0, 400, lh);
  EXPECT_GT(closestDistance(image, pastText, span), 0);
  // Rows whose lines are gone have no text and no number.
  const QRectF row1(0, lh, pane.viewport()->width(), lh);
  EXPECT_GT(closestDistance(image, row1, span), 0);
  EXPECT_GT(closestDistance(image, QRectF(0, lh + 1, pane.gutterWidth() - 2, lh - 2),
                            pal.color(QPalette::WindowText)),
            60);
  // Caret and anchor were clamped into the one line.
  EXPECT_EQ(pane.caret, pos(0, 0));
  pane.moveCaret(pos(5, 40), false);
  EXPECT_EQ(pane.caret, pos(0, 2));
  session->diffGate.open();
  EXPECT_TRUE(reload.wait());
  EXPECT_TRUE(p.model->rowMapIsCurrent());
}

TEST(DiffPaneDrawing, PaintsOnlyTheVisibleRowsOfALargePair) {
  constexpr std::int64_t kLines = 200'000;
  std::string left = numberedLines(kLines);
  std::string right = left;
  for (std::size_t at = 0; (at = right.find("line 7", at)) != std::string::npos; at += 6) {
    right[at] = 'L';
  }
  PanePair p;
  p.open(left, right, {}, QSize(800, 400));
  DiffPaneView& pane = p.left();
  const double lh = pane.metrics().lineHeight;
  const auto visibleRows = static_cast<std::int64_t>(std::ceil(pane.viewport()->height() / lh)) + 1;

  const auto paintOnce = [&] {
    const DiffPaneView::DrawCounters before = pane.drawCounters();
    pane.viewport()->repaint();
    const DiffPaneView::DrawCounters& after = pane.drawCounters();
    return DiffPaneView::DrawCounters{after.paints - before.paints,
                                      after.rowsPainted - before.rowsPainted,
                                      after.layoutsBuilt - before.layoutsBuilt,
                                      after.charactersLaidOut - before.charactersLaidOut};
  };
  pane.clearLineCache();
  const auto first = paintOnce();
  EXPECT_EQ(first.paints, 1);
  EXPECT_LE(first.rowsPainted, visibleRows);
  EXPECT_GE(first.rowsPainted, visibleRows - 2);
  // Each visible row's text, and the ten digits its number is drawn from.
  EXPECT_LE(first.layoutsBuilt, visibleRows + 10);
  // The same rows again come from the cache.
  EXPECT_EQ(paintOnce().layoutsBuilt, 0);

  pane.setScrollOffset({0, pane.documentHeight() / 2});
  ASSERT_GT(pane.scrollOffset().y(), 1'000'000);
  const auto middle = paintOnce();
  EXPECT_LE(middle.rowsPainted, visibleRows);
  // A page of new rows lays out only their texts.
  EXPECT_LE(middle.layoutsBuilt, visibleRows);
  EXPECT_LE(middle.charactersLaidOut, visibleRows * 20);
  // The rows drawn there are the ones at that height.
  const std::int64_t top = pane.displayRow(pane.scrollOffset().y());
  EXPECT_NEAR(static_cast<double>(top), pane.scrollOffset().y() / lh, 1.0);
  pane.setScrollOffset({0, 1e12});
  EXPECT_EQ(pane.scrollOffset().y(), std::ceil(pane.documentHeight() - pane.viewport()->height()));
  EXPECT_LE(paintOnce().rowsPainted, visibleRows);
}

TEST(DiffPaneDrawing, AVeryLongLineIsLaidOutOnlyWhereItIsVisible) {
  // Two megabytes on one line, the same on both sides.
  std::string longLine;
  for (int i = 0; longLine.size() < 2'000'000; ++i) longLine += "word" + std::to_string(i) + ' ';
  PanePair p;
  p.open(longLine + "\nleft\n", longLine + "\nright\n", {}, QSize(800, 300));
  DiffPaneView& pane = p.left();
  const double cw = pane.metrics().charWidth;
  const auto laidOut = [&] {
    const auto before = pane.drawCounters().charactersLaidOut;
    pane.viewport()->repaint();
    return pane.drawCounters().charactersLaidOut - before;
  };
  EXPECT_LT(laidOut(), 5000);
  EXPECT_GT(pane.documentSize().width(), cw * 1'900'000);

  // Far to the right: still only the visible part, and it is drawn.
  pane.setScrollOffset({cw * 1'000'000.0, 0});
  EXPECT_LT(laidOut(), 5000);
  const QImage image = grabViewport(pane);
  const double lh = pane.metrics().lineHeight;
  EXPECT_LT(closestDistance(image, QRectF(pane.gutterWidth() + 10, 0, 300, lh),
                            pane.palette().color(QPalette::Text)),
            200);
  // A click there hits the column under the pointer.
  const QPointF at(pane.gutterWidth() + DiffPaneView::textInset + 30.2 * cw, lh / 2);
  EXPECT_NEAR(pointOf(pane, 0, 1'000'030).x(), at.x() - 0.2 * cw, 0.5);
  click(pane, at);
  EXPECT_EQ(pane.caret.line, 0);
  EXPECT_EQ(pane.caret.column, 1'000'030);
  EXPECT_EQ(pane.scrollOffset().x(), std::round(cw * 1'000'000.0));
}

// The width scrolled over a line of megabytes is measured off the main
// thread: building the panes reads none of its bytes for it (a line of
// 100 MB of Chinese held the window for a tenth of a second or more), and
// the width grows to the line's columns when they arrive, the line then
// knowing its cells in all.
TEST(DiffPaneDrawing, TheWidthOfALineOfMegabytesIsMeasuredInTheBackground) {
  std::string longLine;
  for (int i = 0; std::ssize(longLine) <= DiffPaneView::backgroundWidthBytes; ++i) {
    longLine += "\xE4\xB8\xAD\xE6\x96\x87 w" + std::to_string(i) + ' ';
  }
  PanePair p;
  p.open("short\n" + longLine + "\nend\n", "short\n" + longLine + "x\nend\n");
  for (DiffPaneView* pane : p.panes) {
    EXPECT_LT(pane->widthBytesScanned(), 100);
    const double cw = pane->metrics().charWidth;
    const double columns = static_cast<double>(
        PaneGeometry::displayColumns(pane == &p.left() ? longLine : longLine + "x",
                                     std::max(pane->metrics().tabWidth, 1)));
    const double width =
        cw * columns + pane->gutterWidth() + DiffPaneView::textInset + PaneGeometry::rightMargin;
    ASSERT_TRUE(spinUntil([&] { return pane->documentSize().width() == width; }))
        << pane->documentSize().width() << " " << width;
  }
  // The caret at the line's end stands at the width, its columns not
  // counted from the line's start.
  DiffPaneView& pane = p.left();
  p.focus(pane);
  pane.setCaret({1, pane.lineText(1).size()}, false);
  pane.viewport()->repaint();
  EXPECT_LT(pane.plainLine(1)->unitsCounted(), 100'000);
  EXPECT_DOUBLE_EQ(pane.caretRect().left(),
                   pane.documentSize().width() - PaneGeometry::rightMargin);
}

// The width scrolled over a document of many lines is measured off the
// main thread (a million lines held the window for a quarter of a second):
// until it lands the width is the longest line's bytes taken as columns,
// then the widest line's display columns; a width measured narrower than a
// view scrolled beyond it follows the view back left instead of taking the
// area from under it.
TEST(DiffPaneDrawing, TheWidthOfALargeDocumentIsMeasuredInTheBackground) {
  // 60 ideographs: 180 bytes but 120 columns; the widest line is the one
  // of 150 letters.
  std::string ideographs;
  for (int i = 0; i < 60; ++i) ideographs += "\xE4\xB8\xAD";
  std::string text;
  for (int i = 0; i < 30'000; ++i) {
    text += "w" + std::to_string(i) + " \xE6\x96\x87\xE5\xAD\x97 word\n";
    if (i == 100) text += ideographs + "\n";
    if (i == 20'000) text += std::string(150, 'a') + "\n";
  }
  ASSERT_GT(30'000 * 180, DiffPaneView::syncWidthBytes);
  PanePair p;
  p.open(text, text + "end\n", {}, QSize(800, 300));
  DiffPaneView& pane = p.left();
  const auto widthOf = [&](std::int64_t columns) {
    return pane.metrics().charWidth * static_cast<double>(columns) + pane.gutterWidth() +
           DiffPaneView::textInset + PaneGeometry::rightMargin;
  };
  ASSERT_TRUE(spinUntil([&] { return !pane.widthMeasuring(); }));
  EXPECT_LT(pane.widthBytesScanned(), 1000) << "lines read on the main thread";
  EXPECT_EQ(pane.documentSize().width(), widthOf(150));

  // Measured again for another tab width: the bytes until it lands.
  const views::testing::KeptEditorMetrics kept;
  const views::EditorMetrics& old = kept.kept();
  views::EditorMetrics::replaceCurrent(
      views::EditorMetrics::make(std::nullopt, old.font.pixelSize(), old.tabWidth + 1));
  pane.refreshMetrics();
  ASSERT_TRUE(pane.widthMeasuring());
  EXPECT_EQ(pane.documentSize().width(), widthOf(180));
  // Scrolled to the far right meanwhile: the view stays where it is.
  pane.setScrollOffset({1e9, 0});
  const double right = pane.scrollOffset().x();
  ASSERT_GT(right + pane.viewport()->width(), widthOf(150));
  ASSERT_TRUE(spinUntil([&] { return !pane.widthMeasuring(); }));
  EXPECT_EQ(pane.scrollOffset().x(), right);
  EXPECT_EQ(pane.documentSize().width(), right + pane.viewport()->width());
  // Back left, the width is the one measured.
  pane.setScrollOffset({0, 0});
  EXPECT_EQ(pane.documentSize().width(), widthOf(150));
  EXPECT_LT(pane.widthBytesScanned(), 1000);
}

// A new font lays a long line out anew but keeps its text and the pieces
// converted of it: converting megabytes again would hold the window up at
// every change of font (and, with word wrap on, the width that comes with
// it).
TEST(DiffPaneDrawing, AFontChangeKeepsALongLinesConvertedText) {
  const std::string longLine(300'000, 'x');
  PanePair p;
  p.open("a\n" + longLine + "\n", "b\n" + longLine + "\n");
  DiffPaneView& pane = p.left();
  const auto before = pane.longText(1);
  ASSERT_EQ(before->size(), 300'000);
  const views::testing::KeptEditorMetrics kept;
  const views::EditorMetrics& old = kept.kept();
  views::EditorMetrics::replaceCurrent(
      views::EditorMetrics::make(std::nullopt, old.font.pixelSize() + 4, old.tabWidth));
  pane.refreshMetrics();
  ASSERT_GT(pane.metrics().lineHeight, old.lineHeight);
  EXPECT_EQ(pane.longText(1), before) << "converted again";
  // Laid out in the new font all the same.
  pane.viewport()->repaint();
  EXPECT_NEAR(pane.plainLine(1)->x(100), 100 * pane.metrics().charWidth, 0.5);
}

// Typing in a short line next to a line of megabytes leaves the long line's
// converted text (and so its layout) as it is: the edit changed no other
// line. Converting it again at every key held each key for the whole line.
TEST(DiffPaneDrawing, TypingNextToALongLineKeepsItsConvertedText) {
  const std::string longLine(300'000, 'x');
  PanePair p;
  p.open("[\n" + longLine + "\n]\n", "(\n" + longLine + "\n)\n");
  p.model->onLinesReplaced = [&p](Side side, std::int64_t start, std::int64_t removed,
                                  std::int64_t inserted) {
    p.panes[api::index(side)]->noteLinesReplaced(start, removed, inserted);
  };
  DiffPaneView& pane = p.left();
  p.focus(pane);
  const auto before = pane.longText(1);
  ASSERT_EQ(before->size(), 300'000);
  for (const std::int64_t line : {2, 0}) {
    pane.setCaret({line, 1}, false);
    QTest::keyClicks(&pane, QStringLiteral("ab"));
    EXPECT_EQ(pane.longText(1), before) << "converted again";
  }
  EXPECT_EQ(pane.lineText(2), QStringLiteral("]ab"));
  // A line break changes the line numbers: the long line is found anew.
  key(pane, Qt::Key_Return);
  EXPECT_EQ(pane.lineText(2), QString::fromStdString(longLine));
}

TEST(DiffPaneDrawing, EditsInAVeryLongLineKeepItsConvertedTextInStepWithTheBuffer) {
  // 200 kB on one line of ASCII, tabs, an emoji (a surrogate pair) and CJK.
  std::string longLine;
  for (int i = 0; longLine.size() < 200'000; ++i) {
    longLine += "word" + std::to_string(i) + (i % 7 == 0 ? "\t\xF0\x9F\x98\x80\xE4\xB8\xAD " : " ");
  }
  PanePair p;
  p.open(longLine + "\nend\n", longLine + "\nend\n");
  // As the window does: the edited side's pane hears of the lines replaced.
  p.model->onLinesReplaced = [&p](Side side, std::int64_t start, std::int64_t removed,
                                  std::int64_t inserted) {
    p.panes[api::index(side)]->noteLinesReplaced(start, removed, inserted);
  };
  DiffPaneView& pane = p.left();
  p.focus(pane);
  const auto buffered = [&] {
    return QString::fromStdString(std::string(p.model->document(Side::left).buffer.line(0)));
  };
  const QString start = pane.lineText(0);
  const std::int64_t emoji = start.indexOf(QString::fromUtf8("\xF0\x9F\x98\x80"));
  ASSERT_GT(emoji, 0);
  // At the start, inside the line, inside the surrogate pair, at the end.
  for (const std::int64_t column : {std::int64_t{0}, std::int64_t{5}, emoji + 1,
                                    std::int64_t{start.size() / 2}, std::int64_t{-1}}) {
    SCOPED_TRACE(column);
    const std::int64_t at = column < 0 ? pane.lineText(0).size() : column;
    pane.setCaret({0, at}, false);
    QTest::keyClicks(&pane, QStringLiteral("xy"));
    EXPECT_EQ(pane.lineText(0), buffered());
    key(pane, Qt::Key_Backspace);
    EXPECT_EQ(pane.lineText(0), buffered());
    // A selection replaced by a key.
    pane.setCaret({0, at + 3}, true);
    QTest::keyClicks(&pane, QStringLiteral("z"));
    EXPECT_EQ(pane.lineText(0), buffered());
  }
  // The caret is drawn where the buffer's text puts it.
  pane.setCaret({0, pane.lineText(0).size()}, false);
  EXPECT_EQ(pane.caret.column, buffered().size());
  EXPECT_EQ(pane.lineText(1), QStringLiteral("end"));
}

// A line of C drawn by windows with about 3,000 highlight runs (the
// highlighter keeps at most 4,000 a line): statement N is
// "int value_number_N = N; ", the first starting at column 0, the second at
// 24.
std::string highlightedLongLine() {
  std::string line;
  for (int i = 0; i < 1500; ++i) {
    line += "int value_number_" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  }
  return line;
}

// Each paint hands the line cache the highlight state's own runs of a line,
// so painting a highlighted long line again reads none of them.
TEST(DiffPaneDrawing, RepaintingAHighlightedLongLineReadsNoneOfItsRuns) {
  PanePair p;
  const std::string line = highlightedLongLine();
  p.open(line + "\nleft\n", line + "\nright\n", {}, QSize(800, 300), "left.c", "right.c");
  ASSERT_TRUE(spinUntil([&] { return p.model->syntaxTokens(Side::left, 0).size() > 2000; }))
      << "no highlighting arrived";
  DiffPaneView& pane = p.left();
  pane.viewport()->repaint();
  const views::LayoutCounters before = pane.lineCacheCounters();
  for (int paint = 0; paint < 3; ++paint) pane.viewport()->repaint();
  EXPECT_EQ(pane.lineCacheCounters().tokensCompared, before.tokensCompared);
  EXPECT_EQ(pane.lineCacheCounters().layoutsBuilt, before.layoutsBuilt);
}

// After an edit of a highlighted long line and new highlighting, the line is
// drawn in the colours of the new runs, wherever the edit was.
TEST(DiffPaneDrawing, AHighlightedLongLineIsDrawnInItsNewestColoursAfterEdits) {
  struct Columns {
    std::int64_t from;
    std::int64_t to;
  };
  struct Case {
    const char* name;
    std::int64_t column;  // where the text is typed
    const char* typed;
    std::vector<Columns> types;  // drawn in the colour of "int"
    Columns plain;               // drawn in neither
  };
  const Case cases[] = {
      {"a statement at the start", 0, "int k = 7; ", {{0, 3}, {11, 14}, {35, 38}}, {15, 29}},
      {"a space at the start", 0, " ", {{1, 4}, {25, 28}}, {5, 19}},
      {"within the first name", 10, "xyz", {{0, 3}, {27, 30}}, {4, 21}},
      {"far right of what is shown", 30'000, "int ", {{0, 3}, {24, 27}}, {4, 18}},
  };
  const std::string line = highlightedLongLine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanePair p;
    p.open(line + "\nleft\n", line + "\nright\n", {}, QSize(800, 300), "left.c", "right.c");
    ASSERT_TRUE(spinUntil([&] { return p.model->syntaxTokens(Side::left, 0).size() > 2000; }))
        << "no highlighting arrived";
    const models::SyntaxToken first = p.model->syntaxTokens(Side::left, 0)[0];
    ASSERT_EQ(first.start, 0);
    ASSERT_EQ(first.length, 3);
    DiffPaneView& pane = p.left();
    p.focus(pane);
    pane.viewport()->repaint();
    pane.setCaret({0, c.column}, false);
    QTest::keyClicks(&pane, QString::fromLatin1(c.typed));
    ASSERT_TRUE(spinUntil([&] { return p.model->syntax(Side::left).isCurrent(); }))
        << "no highlighting of the edited text";
    pane.setCaret({0, 0}, false);
    pane.viewport()->repaint();
    const QImage image = grabViewport(pane);
    const double top = pane.geometry().rowTop(0) - pane.scrollOffset().y();
    const auto box = [&](Columns at) {
      const double left = pointOf(pane, 0, at.from).x();
      return QRectF(left, top, pointOf(pane, 0, at.to).x() - left, pane.metrics().lineHeight);
    };
    const QColor typeColor = views::resolve(*views::syntaxColor(first.kind), pane.palette());
    for (const Columns at : c.types) {
      EXPECT_LT(closestDistance(image, box(at), typeColor), 30) << at.from;
    }
    EXPECT_GT(closestDistance(image, box(c.plain), typeColor), 80);
  }
}

TEST(DiffPaneDrawing, TypingIntoAVeryLongLineLeavesNoOldVersionOfItCached) {
  // 100 kB on one line, differing between the sides so it is drawn styled.
  std::string longLine;
  for (int i = 0; longLine.size() < 100'000; ++i) longLine += "word" + std::to_string(i) + ' ';
  // Whether the pane hears of the edit (its converted text then takes the
  // edit) or finds a new version of the line when it next draws it.
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told);
    PanePair p;
    p.open(longLine + "\nleft\n", "x" + longLine + "\nright\n");
    if (told) {
      p.model->onLinesReplaced = [&p](Side side, std::int64_t start, std::int64_t removed,
                                      std::int64_t inserted) {
        p.panes[api::index(side)]->noteLinesReplaced(start, removed, inserted);
      };
    }
    DiffPaneView& pane = p.left();
    p.focus(pane);
    pane.setCaret({0, 10}, false);
    const auto typeAndPaint = [&] {
      QTest::keyClicks(&pane, QStringLiteral("k"));
      pane.viewport()->repaint();
    };
    typeAndPaint();
    const std::size_t entries = pane.lineCacheSize();
    const std::size_t units = pane.lineCacheUnits();
    ASSERT_GT(units, longLine.size());
    for (int k = 0; k < 20; ++k) typeAndPaint();
    EXPECT_EQ(pane.lineText(0).size(), static_cast<qsizetype>(longLine.size()) + 21);
    EXPECT_EQ(pane.lineCacheSize(), entries);
    EXPECT_LE(pane.lineCacheUnits(), units + 20 * 2);
  }
}

// A sideways scroll moves the text's pixels and draws only the strip it
// uncovers (a view full of long lines scrolled a character at each key drew
// every line again, in both panes); a vertical one draws the whole view.
TEST(DiffPaneDrawing, ASidewaysScrollDrawsOnlyTheStripItUncovers) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::to_string(i) + std::string(600, 'a' + i % 26) + "\n";
  PanePair p;
  p.open(text, text);
  DiffPaneView& pane = p.left();
  pane.setScrollOffset(QPointF(200, 0));
  pane.viewport()->repaint();
  struct PaintRects : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
      return false;
    }
  } painted;
  pane.viewport()->installEventFilter(&painted);
  const QRect view = pane.viewport()->rect();
  const int cw = static_cast<int>(std::ceil(pane.metrics().charWidth));
  for (const int dx : {3 * cw, -2 * cw}) {
    SCOPED_TRACE(dx);
    painted.rects.clear();
    pane.setScrollOffset(pane.scrollOffset() + QPointF(dx, 0));
    QCoreApplication::sendPostedEvents(p.window.get(), QEvent::UpdateRequest);
    ASSERT_EQ(painted.rects.size(), 1u);
    EXPECT_LE(painted.rects.front().width(), std::abs(dx) + 2);
    EXPECT_EQ(painted.rects.front().height(), view.height());
    if (dx > 0) {
      EXPECT_GE(painted.rects.front().left(), view.right() - std::abs(dx) - 2);
    } else {
      EXPECT_LE(painted.rects.front().left(), static_cast<int>(std::ceil(pane.gutterWidth())) + 1);
    }
  }
  painted.rects.clear();
  pane.setScrollOffset(pane.scrollOffset() + QPointF(0, pane.metrics().lineHeight * 2));
  QCoreApplication::sendPostedEvents(p.window.get(), QEvent::UpdateRequest);
  ASSERT_EQ(painted.rects.size(), 1u);
  EXPECT_EQ(painted.rects.front(), view);
  pane.viewport()->removeEventFilter(&painted);
}

// What a sideways scroll leaves on screen equals a full fresh paint, whatever
// moved with the pixels: the backing store's pixels (the screen's grab, not
// QWidget::grab(), which paints everything again) after scrolls by keys and
// by the scroll bar of every size, with the caret, a selection, inline
// differences, gap rows, tabs and CJK around the strip edges, and the
// labels of collapsed runs.
TEST(DiffPaneDrawing, PixelsLeftBySidewaysScrollsEqualAFreshPaint) {
  enum class Step { right, left, end, home, charRight, charLeft, pageRight, pageLeft, barEnd, odd };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const Sequence sequences[] = {
      {"keys by a character",
       {Step::right, Step::right, Step::right, Step::right, Step::left, Step::right, Step::right}},
      {"keys to the end and back", {Step::end, Step::left, Step::home, Step::end, Step::left}},
      {"bar by characters", {Step::charRight, Step::charRight, Step::charLeft, Step::charRight}},
      {"bar by pages", {Step::pageRight, Step::pageRight, Step::pageLeft, Step::charLeft}},
      {"bar to the end and back", {Step::barEnd, Step::charLeft, Step::pageLeft, Step::odd}},
      {"bar by odd pixels", {Step::odd, Step::odd, Step::charRight, Step::odd, Step::charLeft}},
  };
  // Long lines of ASCII, tabs and CJK; one line changed inside (inline
  // differences), lines only on the left (gap rows on the right), and
  // runs of equal lines long enough to collapse.
  std::string common;
  for (int i = 0; i < 160; ++i) {
    common += std::to_string(i % 10) + (i % 3 == 0 ? "\t\xE4\xB8\xAD\xE6\x96\x87 " : " word");
  }
  std::string left;
  std::string right;
  for (int i = 0; i < 30; ++i) {
    const std::string line = std::to_string(i) + "\t" + common + "\n";
    left += line;
    if (i == 12) {
      std::string changed = line;
      changed.replace(40, 6, "XYZ\xE5\xAD\x97");
      changed.replace(150, 3, "\t\t");
      right += changed;
    } else if (i < 14 || i > 16) {
      right += line;
    }
  }
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // a blinking caret would differ between grabs
  for (const models::ViewFilter filter :
       {models::ViewFilter::all, models::ViewFilter::differences}) {
    for (const Sequence& sequence : sequences) {
      for (const Side side : {Side::left, Side::right}) {
        SCOPED_TRACE(::testing::Message() << sequence.name << (side == Side::left ? " left" : " right")
                                        << (filter == models::ViewFilter::all ? "" : " collapsed"));
        PanePair p;
        p.open(left, right, {}, QSize(900, 420));
        p.state->rebuild(p.model->rowMap(), filter);
        p.relayout();
        DiffPaneView& pane = *p.panes[api::index(side)];
        p.focus(pane);
        // A selection up to the changed line (shown in both filters), the
        // caret there as far right as it goes before a key scrolls.
        pane.setScrollOffset(QPointF(0, 0));
        QScrollBar* bar = pane.horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 2 * bar->pageStep());
        const int cw = static_cast<int>(std::ceil(pane.metrics().charWidth));
        std::int64_t edge = 0;
        while (pointOf(pane, 12, edge + 1).x() + 5 * cw < pane.viewport()->width()) ++edge;
        pane.select(pos(11, 20), pos(12, edge));
        QApplication::processEvents();
        ASSERT_EQ(bar->value(), 0);
        QWindow* window = p.window->windowHandle();
        const auto screenPixels = [&] {
          return window->screen()->grabWindow(p.window->winId()).toImage();
        };
        for (const Step step : sequence.steps) {
          switch (step) {
            case Step::right: key(pane, Qt::Key_Right); break;
            case Step::left: key(pane, Qt::Key_Left); break;
            case Step::end: key(pane, Qt::Key_End); break;
            case Step::home: key(pane, Qt::Key_Home); break;
            case Step::charRight: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
            case Step::charLeft: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
            case Step::pageRight: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
            case Step::pageLeft: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
            case Step::barEnd: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
            case Step::odd: bar->setValue(bar->value() + cw * 3 + 5); break;
          }
          QApplication::processEvents();
        }
        ASSERT_GT(bar->value(), 0) << "the sequence scrolled sideways";
        const QImage moved = screenPixels();
        pane.viewport()->repaint();
        const QImage fresh = screenPixels();
        ASSERT_EQ(moved.size(), fresh.size());
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < fresh.height(); ++y) {
          for (int x = 0; x < fresh.width(); ++x) {
            if (moved.pixel(x, y) == fresh.pixel(x, y)) continue;
            if (differing++ == 0) first = QPoint(x, y);
          }
        }
        EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << " (viewport at "
                                << pane.viewport()->mapTo(p.window.get(), QPoint(0, 0)).x()
                                << ", scrolled to " << bar->value() << ")";
      }
    }
  }
  QApplication::setCursorFlashTime(flash);
}

// The end of a line of a megabyte costs no count of its columns from its
// start: the widest-line scan measured the line already, and without tabs
// what lies near its end is measured back from there. With a tab the line
// is counted from its start, as before.
TEST(DiffPaneDrawing, TheEndOfAVeryLongLineIsMeasuredBackFromTheColumnsAlreadyKnown) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab);
    std::string longLine = tab ? "\t" : "";
    for (int i = 0; longLine.size() < 1'000'000; ++i) {
      longLine += "word" + std::to_string(i) + (i % 9 == 0 ? "\xE4\xB8\xAD " : " ");
    }
    PanePair p;
    p.open(longLine + "\nend\n", longLine + "x\nend\n");
    DiffPaneView& pane = p.left();
    p.focus(pane);
    pane.setCaret({0, pane.lineText(0).size()}, false);
    pane.viewport()->repaint();
    const std::int64_t units = pane.plainLine(0)->unitsCounted();
    if (tab) {
      EXPECT_GT(units, pane.lineText(0).size() / 2);
    } else {
      EXPECT_LT(units, 100'000);
    }
    // The caret stands at the line's end, which is the width scrolled over.
    EXPECT_DOUBLE_EQ(pane.caretRect().left(),
                     pane.documentSize().width() - PaneGeometry::rightMargin);
  }
}

// --- Caret, selection and mouse.

TEST(DiffPaneCaret, ClickShiftClickDragAndDoubleClick) {
  PanePair p;
  const std::string text = "x = foo_bar1;\nab\n0123456789abc\n" + numberedLines(50);
  p.open(text, text);
  DiffPaneView& pane = p.left();
  int moves = 0;
  pane.onCaretMoved = [&](DiffPaneView& moved) {
    EXPECT_EQ(&moved, &pane);
    ++moves;
  };

  click(pane, pointOf(pane, 2, 3));
  EXPECT_EQ(pane.caret, pos(2, 3));
  EXPECT_EQ(pane.anchor, pos(2, 3));
  EXPECT_TRUE(pane.hasFocus());
  EXPECT_GE(moves, 1);
  click(pane, pointOf(pane, 0, 2), Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(2, 3));
  EXPECT_EQ(pane.caret, pos(0, 2));

  drag(pane, pointOf(pane, 0, 4), pointOf(pane, 2, 6));
  EXPECT_EQ(pane.anchor, pos(0, 4));
  EXPECT_EQ(pane.caret, pos(2, 6));

  struct Word {
    std::int64_t column;
    std::int64_t start;
    std::int64_t end;
  };
  // An identifier, the run of spaces and "=", the final semicolon.
  const Word words[] = {{6, 4, 12}, {1, 1, 4}, {2, 1, 4}, {12, 12, 13}, {0, 0, 1}};
  for (const Word& w : words) {
    SCOPED_TRACE(w.column);
    doubleClick(pane, pointOf(pane, 0, w.column) + QPointF(1, 0));
    EXPECT_EQ(pane.anchor, pos(0, w.start));
    EXPECT_EQ(pane.caret, pos(0, w.end));
  }

  // Past the end of a line, and left of the text in the gutter.
  click(pane, QPointF(pane.viewport()->width() - 5, rowMiddle(pane, 1)));
  EXPECT_EQ(pane.caret, pos(1, 2));
  click(pane, QPointF(3, rowMiddle(pane, 2)));
  EXPECT_EQ(pane.caret, pos(2, 0));
}

TEST(DiffPaneCaret, TheBlankHalfOfAOneSidedRow) {
  {
    PanePair p;
    p.open("a\nb\nc\n", "a\nc\n");
    ASSERT_EQ(p.model->rowMap().row(1).kind, models::RowKind::leftOnly);
    // The right caret goes to the end of the line above the gap.
    click(p.right(), QPointF(p.right().gutterWidth() + 30, rowMiddle(p.right(), 1)));
    EXPECT_EQ(p.right().caret, pos(0, 1));
  }
  {
    PanePair p;
    p.open("xyz\nabcdef\n", "abcdef\n");
    ASSERT_EQ(p.model->rowMap().row(0).kind, models::RowKind::leftOnly);
    // At the top nothing is above: the first line after the gap, at the x.
    DiffPaneView& r = p.right();
    click(r, QPointF(pointOf(r, 0, 3).x(), rowMiddle(r, 0)));
    EXPECT_EQ(r.caret, pos(0, 3));
  }
}

// The empty place after the last break is no line of the comparison, so no
// row shows it; the caret there still has its place: below the row of the
// side's last line, inside the document, with the line above untouched.
TEST(DiffPaneCaret, ThePlaceAfterTheLastBreakStandsBelowTheLastLine) {
  PanePair p;
  p.open("a\nb", "a\n");
  // The text of the last line deleted: "a" and its break remain.
  p.model->replace({{1, 0}, {1, 1}}, models::TextSlice(), api::Side::left);
  ASSERT_TRUE(spinUntil([&] { return p.model->rowMapIsCurrent(); }));
  p.state->rebuild(p.model->rowMap());
  p.relayout();
  ASSERT_EQ(p.model->rowMap().rowCount(), 1);
  DiffPaneView& left = p.left();
  left.moveCaret({1, 0}, false);
  EXPECT_EQ(left.caret, pos(1, 0));
  EXPECT_TRUE(left.isLineShown(1));
  const QRectF caret = left.caretRect();
  EXPECT_GE(caret.top(), left.geometry().rowTop(1));
  EXPECT_LE(caret.bottom(), left.documentHeight());
  // Up goes back to the line the comparison shows.
  p.focus(left);
  key(left, Qt::Key_Up);
  EXPECT_EQ(left.caret, pos(0, 0));
}

TEST(DiffPaneCaret, ThePlaceAfterTheLastBreakIsReachedWhenOnlyDifferencesShow) {
  struct Case {
    const char* left;
    const char* right;
    TextPosition lastShown;  // the end of the last line the comparison shows
  };
  // The last line's text is deleted, leaving the place after the last break
  // below a shown difference, or below a hidden run of equal lines.
  const Case cases[] = {{"a\nq\nb", "a\nQ\n", pos(1, 1)}, {"q\na\nb", "Q\na\n", pos(0, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    PanePair p;
    p.open(c.left, c.right);
    p.model->replace({{2, 0}, {2, 1}}, models::TextSlice(), api::Side::left);
    ASSERT_TRUE(spinUntil([&] { return p.model->rowMapIsCurrent(); }));
    p.state->rebuild(p.model->rowMap(), models::ViewFilter::differences);
    p.relayout();
    ASSERT_EQ(p.model->rowMap().rowCount(), 2);
    DiffPaneView& left = p.left();
    ASSERT_TRUE(left.isLineShown(c.lastShown.line));
    ASSERT_TRUE(left.isLineShown(2));
    p.focus(left);
    // Every way to the end arrives where the reloaded file's end would be.
    left.moveCaret(c.lastShown, false);
    key(left, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(left.caret, pos(2, 0));
    left.moveCaret(c.lastShown, false);
    key(left, Qt::Key_Down);
    EXPECT_EQ(left.caret, pos(2, 0));
    key(left, Qt::Key_Up);
    EXPECT_EQ(left.caret.line, c.lastShown.line);
    left.moveCaret(c.lastShown, false);
    key(left, Qt::Key_Right);
    EXPECT_EQ(left.caret, pos(2, 0));
    key(left, Qt::Key_Left);
    EXPECT_EQ(left.caret, c.lastShown);
  }
}
TEST(DiffPaneCaret, SelectionsStopAtCollapsedRunsAndBandsRevealOnDoubleClick) {
  std::string left = numberedLines(30);
  std::string right = left;
  right.replace(right.find("line 2\n"), 7, "LINE 2\n");
  right.replace(right.find("line 25\n"), 8, "LINE 25\n");
  PanePair p;
  p.open(left, right);
  p.state->rebuild(p.model->rowMap(), models::ViewFilter::differences);
  p.relayout();
  DiffPaneView& pane = p.left();
  // Display rows: band (0–1), line 2, band (3–24), line 25, band (26–30).
  ASSERT_EQ(p.state->display.count(), 5);
  EXPECT_FALSE(pane.isLineShown(1));
  EXPECT_TRUE(pane.isLineShown(25));
  // The caret left on a hidden line moved to the nearest shown one.
  EXPECT_EQ(pane.caret, pos(2, 0));

  click(pane, pointOf(pane, 2, 3));
  click(pane, pointOf(pane, 25, 2), Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(2, 3));
  EXPECT_EQ(pane.caret, pos(2, 6));  // the end of the anchor's run

  std::optional<models::IndexRange> revealed;
  double bandY = -1;
  pane.onRevealCollapsed = [&](DiffPaneView&, models::IndexRange rows, double y) {
    revealed = rows;
    bandY = y;
  };
  const TextPosition before = pane.caret;
  click(pane, QPointF(200, rowMiddle(pane, 2)));  // a single click does nothing
  EXPECT_FALSE(revealed);
  EXPECT_EQ(pane.caret, before);
  doubleClick(pane, QPointF(200, rowMiddle(pane, 2)));
  ASSERT_TRUE(revealed);
  EXPECT_EQ(*revealed, (models::IndexRange{3, 25}));
  EXPECT_EQ(bandY, pane.geometry().rowTop(2));

  // Moving between shown lines skips the hidden ones.
  pane.moveCaret(pos(2, 1), false);
  p.focus(pane);
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(25, 1));
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(25, 1));  // the last shown line
  key(pane, Qt::Key_Up);
  EXPECT_EQ(pane.caret, pos(2, 1));
  key(pane, Qt::Key_Home);
  key(pane, Qt::Key_Left);
  EXPECT_EQ(pane.caret, pos(2, 0));  // nothing shown before
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });
  key(pane, Qt::Key_A, Qt::ControlModifier);  // select all: the caret's run
  EXPECT_EQ(pane.anchor, pos(2, 0));
  EXPECT_EQ(pane.caret, pos(2, 6));
  EXPECT_EQ(beeps, 0);
  platform::setBeepHook(previous);
}

TEST(DiffPaneCaret, AHiddenCaretMovesToTheNearestShownLineUpOnATie) {
  std::string left = numberedLines(30);
  std::string right = left;
  right.replace(right.find("line 4\n"), 7, "LINE 4\n");
  right.replace(right.find("line 12\n"), 8, "LINE 12\n");
  struct Case {
    std::int64_t from;
    TextPosition to;
  };
  // Lines 4 and 12 stay shown. Every line of the band between them is one
  // display row from both, and the earlier line wins the tie; after the
  // last shown line only the line before is left.
  const Case cases[] = {{8, pos(4, 3)}, {5, pos(4, 3)}, {11, pos(4, 3)}, {20, pos(12, 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    PanePair p;
    p.open(left, right);
    DiffPaneView& pane = p.left();
    pane.moveCaret(pos(c.from, 3), false);
    p.state->rebuild(p.model->rowMap(), models::ViewFilter::differences);
    p.relayout();
    EXPECT_EQ(pane.caret, c.to);
    EXPECT_EQ(pane.anchor, c.to);
  }
}

TEST(DiffPaneCaret, ArrowsHomeEndAndPages) {
  PanePair p;
  const std::string text = "x = foo_bar1;\nab\n0123456789abc\n" + numberedLines(200);
  p.open(text, text);
  DiffPaneView& pane = p.left();
  p.focus(pane);
  pane.moveCaret(pos(0, 0), false);

  key(pane, Qt::Key_Right);
  EXPECT_EQ(pane.caret, pos(0, 1));
  key(pane, Qt::Key_Right, Qt::ShiftModifier);
  key(pane, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(0, 1));
  EXPECT_EQ(pane.caret, pos(0, 3));
  key(pane, Qt::Key_Left);  // collapses at the selection's start
  EXPECT_EQ(pane.caret, pos(0, 1));
  EXPECT_EQ(pane.anchor, pos(0, 1));
  key(pane, Qt::Key_End);
  EXPECT_EQ(pane.caret, pos(0, 13));
  key(pane, Qt::Key_Right);  // on to the next line
  EXPECT_EQ(pane.caret, pos(1, 0));
  key(pane, Qt::Key_Left);
  EXPECT_EQ(pane.caret, pos(0, 13));
  key(pane, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(0, 13));
  EXPECT_EQ(pane.caret, pos(0, 0));
  key(pane, Qt::Key_Right, Qt::ControlModifier);  // word steps
  EXPECT_EQ(pane.caret, pos(0, 1));
  key(pane, Qt::Key_Right, Qt::ControlModifier);  // " = " is one run
  EXPECT_EQ(pane.caret, pos(0, 4));
  key(pane, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(pane.caret, pos(0, 12));
  key(pane, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(pane.caret, pos(0, 4));

  // Up and down across a short line keep the x they started from.
  pane.moveCaret(pos(0, 10), false);
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(1, 2));
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(2, 10));
  key(pane, Qt::Key_Up);
  key(pane, Qt::Key_Up);
  EXPECT_EQ(pane.caret, pos(0, 10));
  key(pane, Qt::Key_Up);  // the first line: nothing changes
  EXPECT_EQ(pane.caret, pos(0, 10));
  key(pane, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(0, 10));
  EXPECT_EQ(pane.caret, pos(1, 2));
  // A character move (here collapsing the selection at its end) forgets
  // the x.
  key(pane, Qt::Key_Right);
  EXPECT_EQ(pane.caret, pos(1, 2));
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(2, 2));

  // Pages move one row less than the viewport shows.
  const std::int64_t pageLines = pane.pageLines();
  EXPECT_EQ(pageLines, static_cast<std::int64_t>(
                           std::floor(pane.viewport()->height() / pane.metrics().lineHeight)) -
                           1);
  pane.moveCaret(pos(0, 0), false);
  key(pane, Qt::Key_PageDown);
  EXPECT_EQ(pane.caret, pos(pageLines, 0));
  // The caret is on screen after the move.
  EXPECT_TRUE(pane.visibleDocumentRect().contains(pane.caretRect().center()));
  key(pane, Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(pane.anchor, pos(pageLines, 0));
  EXPECT_EQ(pane.caret, pos(2 * pageLines, 0));
  key(pane, Qt::Key_PageUp);
  EXPECT_EQ(pane.caret, pos(pageLines, 0));
  for (int i = 0; i < 20; ++i) key(pane, Qt::Key_PageDown);
  EXPECT_EQ(pane.caret.line, 202);  // the last line, "line 199"
  key(pane, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(pane.caret, pos(0, 0));
  key(pane, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(pane.caret, pane.documentEnd());
  key(pane, Qt::Key_Right);  // the end of the last line: nothing changes
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pane.documentEnd());
}

TEST(DiffPaneCaret, SoftWrappedLinesMoveByVisualLines) {
  PanePair p;
  const std::string text = "short\n" + std::string(25, 'a') + "\nend\n";
  p.open(text, text);
  DiffPaneView& pane = p.left();
  p.state->wrapColumns = 10;
  p.state->heights = models::RowHeights(std::map<std::int64_t, std::int64_t>{{1, 2}});
  p.relayout();
  p.focus(pane);
  pane.moveCaret(pos(1, 13), false);
  key(pane, Qt::Key_Up);
  EXPECT_EQ(pane.caret, pos(1, 3));  // the first visual line of the same line
  key(pane, Qt::Key_Up);
  EXPECT_EQ(pane.caret, pos(0, 3));
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(1, 3));
  key(pane, Qt::Key_Down);
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(1, 23));
  key(pane, Qt::Key_Down);
  EXPECT_EQ(pane.caret, pos(2, 3));
  // A click on the third visual line.
  click(pane, pointOf(pane, 1, 21));
  EXPECT_EQ(pane.caret, pos(1, 21));
}

TEST(DiffPaneCaret, TheCaretIsNeverLeftUnderTheGutter) {
  PanePair p;
  const std::string text = std::string(300, 'm') + "\nshort\n";
  p.open(text, text, {}, QSize(600, 300));
  DiffPaneView& pane = p.left();
  p.focus(pane);
  pane.moveCaret(pos(0, 0), false);
  EXPECT_TRUE(pane.caretIndicatorShown());
  // Scrolled sideways under the gutter the caret is hidden; back, shown.
  pane.setScrollOffset({200, 0});
  EXPECT_FALSE(pane.caretIndicatorShown());
  pane.setScrollOffset({0, 0});
  EXPECT_TRUE(pane.caretIndicatorShown());
  EXPECT_NEAR(pane.caretIndicatorGeometry().left(),
              pane.gutterWidth() + DiffPaneView::textInset - 1, 1.0);

  // Moving left from far right: each step keeps the caret visible, right
  // of the gutter.
  pane.moveCaret(pos(0, 200), true);
  ASSERT_GT(pane.scrollOffset().x(), 0);
  for (int i = 0; i < 120; ++i) {
    key(pane, Qt::Key_Left);
    ASSERT_TRUE(pane.caretIndicatorShown()) << "column " << pane.caret.column;
    ASSERT_GE(pane.caretIndicatorGeometry().left() + 1, pane.gutterWidth());
  }
  // An unfocused pane hides its caret.
  p.focus(p.right());
  EXPECT_FALSE(pane.caretIndicatorShown());
}

TEST(DiffPaneCaret, MovingTheCaretOffAPinnedLineClearsThatSidesPin) {
  PanePair p;
  p.open(numberedLines(10), numberedLines(10));
  p.state->editPin = models::ViewState::EditPin{Side::left, 3};
  p.right().moveCaret(pos(5, 0), false);
  EXPECT_TRUE(p.state->editPin);
  p.left().moveCaret(pos(3, 2), false);
  EXPECT_TRUE(p.state->editPin);
  p.left().moveCaret(pos(4, 0), false);
  EXPECT_FALSE(p.state->editPin);
}

// --- Copy.

TEST(DiffPaneCopy, CopyPutsTheSelectionWithItsLineEndingsOnTheClipboard) {
  PanePair p;
  p.open("one\r\ntwo\nthree\r\nfour", "one\ntwo\n");
  DiffPaneView& pane = p.left();
  p.focus(pane);
  QClipboard* clipboard = QApplication::clipboard();
  const shell::Command copy{QStringLiteral("copy")};
  const shell::Command selectAll{QStringLiteral("selectAll")};

  // Nothing selected: copy is disabled and leaves the clipboard alone.
  clipboard->setText(QStringLiteral("before"));
  EXPECT_FALSE(shell::CommandRouter::state(p.window.get(), copy).enabled);
  EXPECT_EQ(shell::CommandRouter::target(p.window.get(), copy), &pane);
  key(pane, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  pane.select(pos(0, 1), pos(2, 2));
  EXPECT_TRUE(shell::CommandRouter::state(p.window.get(), copy).enabled);
  EXPECT_TRUE(shell::CommandRouter::perform(p.window.get(), copy));
  EXPECT_EQ(clipboard->text(), QStringLiteral("ne\r\ntwo\nth"));

  // Ctrl+C and Ctrl+A reach the pane through the router as well.
  ASSERT_TRUE(shell::CommandRouter::perform(p.window.get(), selectAll));
  EXPECT_EQ(pane.anchor, pos(0, 0));
  EXPECT_EQ(pane.caret, pos(3, 4));
  clipboard->setText(QString());
  key(pane, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("one\r\ntwo\nthree\r\nfour"));
}

}  // namespace
}  // namespace tarvel::text
