#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/text/tests/diff_fixture.h"
#include "app/platform/testing/shape_recorder.h"
#include "app/views/overview_ruler_view.h"
#include "app/views/tests/view_fixture.h"
#include "app/views/theme.h"

namespace tarvel::views {
namespace {

using api::BlockKind;
using models::DisplayMap;
using models::IndexRange;
using models::RowMap;
using models::ViewFilter;
using testing::Appearance;
using testing::engineRows;
using testing::kAppearances;
using testing::ScopedAppearance;

std::uint8_t mark(RulerMark m) { return static_cast<std::uint8_t>(m); }

// The marks row by row, as the ruler promises them: each display row's
// marks raised into every pixel row it covers.
std::vector<std::uint8_t> oracle(const RowMap& rows, const DisplayMap& display, std::int64_t p) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(2 * p), 0);
  const std::int64_t n = display.count();
  if (n == 0 || rows.rowCount() == 0) return out;
  for (std::int64_t d = 0; d < n; ++d) {
    std::uint8_t left = mark(RulerMark::collapsed), right = mark(RulerMark::collapsed);
    const std::optional<std::int64_t> row =
        display.isIdentity() ? std::optional(d) : display.rowIndexForDisplay(d);
    if (row) {
      const auto [l, r] =
          rulerBlockMarks(rows.blocks()[static_cast<std::size_t>(rows.row(*row).block)]);
      left = mark(l);
      right = mark(r);
    }
    const IndexRange px = rulerPixelRange(d, d + 1, n, p);
    for (std::int64_t i = px.lower; i < px.upper; ++i) {
      out[static_cast<std::size_t>(2 * i)] = std::max(out[static_cast<std::size_t>(2 * i)], left);
      out[static_cast<std::size_t>(2 * i + 1)] =
          std::max(out[static_cast<std::size_t>(2 * i + 1)], right);
    }
  }
  return out;
}

// A comparison with every kind of block: changed lines, lines only on the
// left, lines only on the right, and (under ignoreCase) an unimportant one.
struct Sample {
  std::vector<std::string> left, right;
};

Sample sample(int size) {
  Sample s;
  for (int i = 0; i < size; ++i) {
    const std::string line = "line " + std::to_string(i);
    if (i % 97 == 10) {
      s.left.push_back(line);  // left only
    } else if (i % 89 == 20) {
      s.left.push_back(line);
      s.right.push_back(line + " changed");
    } else if (i % 83 == 30) {
      s.left.push_back(line + " case");
      s.right.push_back(line + " CASE");
    } else {
      s.left.push_back(line);
      s.right.push_back(line);
    }
    if (i % 71 == 40) s.right.push_back("inserted " + std::to_string(i));
  }
  return s;
}

api::TextRules ignoringCase() {
  api::TextRules rules;
  rules.ignoreCase = true;
  return rules;
}

TEST(RulerPixels, PixelRangesMeetAndCoverTheStrip) {
  struct Case {
    std::int64_t t, u, n, p;
    IndexRange expected;
  };
  const Case cases[] = {
      // Fewer rows than pixels: neighbours share their border row.
      {0, 1, 3, 10, {0, 4}},
      {1, 2, 3, 10, {3, 7}},
      {2, 3, 3, 10, {6, 10}},
      // More rows than pixels: one row still covers a pixel.
      {500, 501, 100000, 10, {0, 1}},
      {99999, 100000, 100000, 10, {9, 10}},
      {0, 100000, 100000, 10, {0, 10}},
      // Products past 32 bits: 3,999,999 x 2000 and 4,000,000 x 2000.
      {3'999'999, 4'000'000, 4'000'000, 2000, {1999, 2000}},
      {2'000'000, 2'000'001, 4'000'000, 2000, {1000, 1001}},
      {1'999'999, 2'000'000, 4'000'000, 2000, {999, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "[" << c.t << ", " << c.u << ") of " << c.n << " on " << c.p);
    const IndexRange got = rulerPixelRange(c.t, c.u, c.n, c.p);
    EXPECT_EQ(got.lower, c.expected.lower);
    EXPECT_EQ(got.upper, c.expected.upper);
  }
}

TEST(RulerPixels, PixelCountFollowsHeightAndScale) {
  EXPECT_EQ(rulerPixelCount(0.4, 2), 1);
  EXPECT_EQ(rulerPixelCount(0, 1), 1);
  EXPECT_EQ(rulerPixelCount(1, 1), 1);
  EXPECT_EQ(rulerPixelCount(300, 1), 300);
  EXPECT_EQ(rulerPixelCount(300, 2), 600);
  EXPECT_EQ(rulerPixelCount(100.7, 1.5), 151);
  EXPECT_EQ(rulerPixelCount(-5, 2), 1);
}

TEST(RulerPixels, BlockMarks) {
  struct Case {
    BlockKind kind;
    bool important;
    RulerMark left, right;
  };
  const Case cases[] = {
      {BlockKind::same, false, RulerMark::none, RulerMark::none},
      {BlockKind::unimportant, false, RulerMark::unimportant, RulerMark::unimportant},
      {BlockKind::changed, true, RulerMark::changed, RulerMark::changed},
      {BlockKind::changed, false, RulerMark::changed, RulerMark::changed},
      {BlockKind::leftOnly, true, RulerMark::inserted, RulerMark::filler},
      {BlockKind::leftOnly, false, RulerMark::unimportant, RulerMark::filler},
      {BlockKind::rightOnly, true, RulerMark::filler, RulerMark::inserted},
      {BlockKind::rightOnly, false, RulerMark::filler, RulerMark::unimportant},
  };
  for (const Case& c : cases) {
    api::DiffBlock block;
    block.kind = c.kind;
    block.important = c.important;
    const auto [l, r] = rulerBlockMarks(block);
    EXPECT_EQ(l, c.left) << static_cast<int>(c.kind) << " important " << c.important;
    EXPECT_EQ(r, c.right) << static_cast<int>(c.kind) << " important " << c.important;
  }
}

TEST(RulerPixels, HigherMarksWinWhereRowsShareAPixel) {
  // 10 rows: unimportant, changed, then 8 same; on 2 pixel rows the first
  // holds rows 0-4.
  api::DiffResult shared = models::testing::diffOfRuns(
      {{BlockKind::unimportant, 1}, {BlockKind::changed, 1}, {BlockKind::same, 8}});
  const RowMap rows(shared);
  const DisplayMap all(rows, ViewFilter::all);
  EXPECT_EQ(rulerPixels(rows, all, 2), (std::vector<std::uint8_t>{5, 5, 0, 0}));

  // Under the differences filter: collapsed, changed, collapsed; on one
  // pixel row the difference shows, on three each gets its own.
  const RowMap lone(models::testing::diffOfRuns(
      {{BlockKind::same, 5}, {BlockKind::changed, 1}, {BlockKind::same, 4}}));
  const DisplayMap differences(lone, ViewFilter::differences);
  ASSERT_EQ(differences.count(), 3);
  EXPECT_EQ(rulerPixels(lone, differences, 1), (std::vector<std::uint8_t>{5, 5}));
  EXPECT_EQ(rulerPixels(lone, differences, 3), (std::vector<std::uint8_t>{1, 1, 5, 5, 1, 1}));

  // One-sided blocks, important and not.
  api::DiffResult sided = models::testing::diffOfRuns({{BlockKind::leftOnly, 1},
                                                       {BlockKind::leftOnly, 1},
                                                       {BlockKind::rightOnly, 1},
                                                       {BlockKind::rightOnly, 1}});
  sided.blocks[1].important = false;
  sided.blocks[3].important = false;
  const RowMap sidedRows(sided);
  EXPECT_EQ(rulerPixels(sidedRows, DisplayMap(sidedRows, ViewFilter::all), 4),
            (std::vector<std::uint8_t>{4, 2, 3, 2, 2, 4, 2, 3}));
}

TEST(RulerPixels, NoRowsGiveNoMarks) {
  EXPECT_EQ(rulerPixels(RowMap::empty(), DisplayMap(), 5), std::vector<std::uint8_t>(10, 0));
  EXPECT_EQ(rulerPixels(RowMap::empty(), DisplayMap(), 0), std::vector<std::uint8_t>(2, 0));
}

TEST(RulerPixels, LargeDocumentsMapInSixtyFourBits) {
  // 4,000,001 rows with one changed row in the middle: row x pixel count
  // passes 2^32, which wrapped in 32-bit arithmetic.
  const RowMap rows(models::testing::diffOfRuns(
      {{BlockKind::same, 2'000'000}, {BlockKind::changed, 1}, {BlockKind::same, 2'000'000}}));
  const std::vector<std::uint8_t> px = rulerPixels(rows, DisplayMap(rows, ViewFilter::all), 2400);
  std::vector<std::uint8_t> expected(2 * 2400, 0);
  // [2,000,000 x 2400 / 4,000,001, ceil(2,000,001 x 2400 / 4,000,001)) = [1199, 1201)
  for (int p : {1199, 1200}) expected[2 * p] = expected[2 * p + 1] = 5;
  EXPECT_EQ(px, expected);
}

TEST(RulerPixels, AgreeWithRowByRowMarksOfARealComparison) {
  const Sample s = sample(1000);
  for (const api::TextRules& rules : {client::exactTextRules(), ignoringCase()}) {
    const RowMap rows = engineRows(s.left, s.right, rules);
    ASSERT_GT(rows.blocks().size(), 10u);
    for (ViewFilter filter : models::kViewFilters) {
      const DisplayMap display(rows, filter);
      for (std::int64_t p : {std::int64_t{1}, std::int64_t{7}, std::int64_t{150}, display.count(),
                             display.count() * 3 + 1}) {
        SCOPED_TRACE(::testing::Message() << "filter " << static_cast<int>(filter) << ", " << p
                                          << " pixel rows, ignoreCase " << rules.ignoreCase);
        EXPECT_EQ(rulerPixels(rows, display, p), oracle(rows, display, p));
      }
    }
  }
}

// The ruler in a window, at the scale the screen gives (1, or 2 when the
// tests run with QT_SCALE_FACTOR=2).
struct Shown {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  OverviewRulerView* ruler = new OverviewRulerView(window.get());
  explicit Shown(int height = 200) {
    window->resize(40, height + 20);
    ruler->setGeometry(10, 10, 14, height);
    window->show();
  }
};

double expectedScale() {
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  return factor.isEmpty() ? 1.0 : factor.toDouble();
}

ThemeColor colourOf(std::uint8_t value) {
  const ThemeColor colours[] = {ThemeColor::gutterBackground, ThemeColor::rulerMark,
                                ThemeColor::rulerFiller,      ThemeColor::rulerUnimportant,
                                ThemeColor::rulerInserted,    ThemeColor::rulerChanged};
  return colours[value];
}

TEST(OverviewRulerView, PaintsTheMarksOfARealComparisonInDevicePixels) {
  const Sample s = sample(600);
  const RowMap rows = engineRows(s.left, s.right, ignoringCase());
  for (const Appearance& appearance : kAppearances) {
    for (ViewFilter filter : {ViewFilter::all, ViewFilter::differences}) {
      SCOPED_TRACE(::testing::Message()
                   << appearance.name << ", filter " << static_cast<int>(filter));
      ScopedAppearance look(appearance);
      Shown shown;
      OverviewRulerView& ruler = *shown.ruler;
      const double scale = ruler.devicePixelRatioF();
      EXPECT_EQ(scale, expectedScale());
      const DisplayMap display(rows, filter);
      ruler.setMaps(rows, display);
      // The frame sits at the very bottom, out of the way of most rows.
      ruler.setViewport(1.0, 0.0);
      const QImage image = testing::grabImage(&ruler);
      ASSERT_EQ(image.height(), static_cast<int>(200 * scale));

      // Painting built the marks for the device pixel rows.
      ASSERT_EQ(ruler.pixelCount(), static_cast<std::int64_t>(200 * scale));
      EXPECT_EQ(ruler.pixels(), rulerPixels(rows, display, ruler.pixelCount()));
      const auto marked = std::count_if(ruler.pixels().begin(), ruler.pixels().end(),
                                        [](std::uint8_t v) { return v >= 2; });
      EXPECT_GT(marked, 10);
      if (filter != ViewFilter::all) {
        EXPECT_NE(std::find(ruler.pixels().begin(), ruler.pixels().end(), 1), ruler.pixels().end());
      }

      const QRect frame = ruler.viewportFrameGeometry();
      for (api::Side side : {api::Side::left, api::Side::right}) {
        const auto [x, w] = OverviewRulerView::columnOf(side, 14);
        EXPECT_EQ(w, 4);
        const int inside = static_cast<int>((x + w / 2) * scale);
        const int outside =
            static_cast<int>((x + w + 0.5) * scale);  // between or after the columns
        for (int p = 0; p < static_cast<int>(frame.top() * scale); ++p) {
          const std::uint8_t value =
              ruler.pixels()[static_cast<std::size_t>(2 * p) + api::index(side)];
          const QColor want = resolve(colourOf(value), &ruler);
          ASSERT_TRUE(testing::near(image.pixelColor(inside, p), want, 0))
              << "pixel row " << p << " mark " << int(value) << " got "
              << image.pixelColor(inside, p).name().toStdString() << " want "
              << want.name().toStdString();
          ASSERT_TRUE(testing::near(image.pixelColor(outside, p),
                                    resolve(ThemeColor::gutterBackground, &ruler), 0))
              << "pixel row " << p;
        }
      }
      // The separator along the right edge.
      EXPECT_TRUE(testing::near(testing::pixelAt(image, 13.5, 50),
                                resolve(ThemeColor::gutterSeparator, &ruler), 0));
    }
  }
}

TEST(OverviewRulerView, ATallFrameTintsTheMarksInOpaqueColours) {
  // A short comparison: the frame covers half of the strip.
  const Sample s = sample(600);
  const RowMap rows = engineRows(s.left, s.right, ignoringCase());
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    Shown shown;
    OverviewRulerView& ruler = *shown.ruler;
    ruler.setMaps(rows, DisplayMap(rows, ViewFilter::all));
    ruler.setViewport(0.25, 0.5);
    const QRect frame = ruler.viewportFrameGeometry();
    ASSERT_GE(frame.height(), 100);
    // Nothing painted translucent over that many rows, which Qt's painter
    // would hand to its thread pool in pieces on every scroll.
    EXPECT_EQ(platform::testing::shapesForThePool(
                  ruler.size(), [&](QPainter& painter) { ruler.render(&painter); }),
              std::vector<std::string>{});

    // And it looks as a light translucent fill would: every mark and the
    // background under the frame tinted.
    const QImage image = testing::grabImage(&ruler);
    const double scale = ruler.devicePixelRatioF();
    QColor tint = ruler.palette().color(QPalette::WindowText);
    tint.setAlphaF(0.1f);
    const auto [x, w] = OverviewRulerView::columnOf(api::Side::left, 14);
    const int inside = static_cast<int>((x + w / 2) * scale);
    int marksSeen = 0;
    for (int y = frame.top() + 3; y < frame.bottom() - 3; ++y) {
      const int p = static_cast<int>(y * scale);
      const std::uint8_t value = ruler.pixels()[static_cast<std::size_t>(2 * p)];
      if (value >= 2) ++marksSeen;
      const QColor want = testing::blended(tint, resolve(colourOf(value), &ruler));
      ASSERT_TRUE(testing::near(image.pixelColor(inside, p), want))
          << "row " << y << " got " << image.pixelColor(inside, p).name().toStdString() << " want "
          << want.name().toStdString();
    }
    EXPECT_GT(marksSeen, 3);
  }
}

TEST(OverviewRulerView, AnEmptyComparisonShowsBackgroundSeparatorAndAFullFrame) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    Shown shown;
    OverviewRulerView& ruler = *shown.ruler;
    EXPECT_EQ(ruler.viewportFrameGeometry(), QRect(1, 0, 11, 200));
    const QImage image = testing::grabImage(&ruler);
    EXPECT_EQ(ruler.pixels(),
              std::vector<std::uint8_t>(static_cast<std::size_t>(2 * ruler.pixelCount()), 0));
    const QColor background = resolve(ThemeColor::gutterBackground, &ruler);
    QColor frameColour = ruler.palette().color(QPalette::WindowText);
    frameColour.setAlphaF(0.1f);
    const QColor frameFill = testing::blended(frameColour, background);
    // Inside the frame: the background under the frame's light fill.
    EXPECT_TRUE(testing::near(testing::pixelAt(image, 4, 100), frameFill))
        << testing::pixelAt(image, 4, 100).name().toStdString();
    EXPECT_TRUE(testing::near(testing::pixelAt(image, 13.5, 100),
                              resolve(ThemeColor::gutterSeparator, &ruler), 0));
  }
}

TEST(OverviewRulerView, ViewportFrameGeometry) {
  struct Case {
    double top, height;
    QRect frame;
  };
  const Case cases[] = {
      {0, 1, QRect(1, 0, 11, 300)},
      {0.001, 0.001, QRect(1, 0, 11, 6)},  // at least 6 high
      {0.99, 0.001, QRect(1, 294, 11, 6)},
      {0.25, 0.5, QRect(1, 75, 11, 150)},
      {-0.5, 0.2, QRect(1, 0, 11, 60)},
      {0.9, 0.2, QRect(1, 240, 11, 60)},
      {0.5, 1.5, QRect(1, 0, 11, 300)},
      {0.1005, 0.1005, QRect(1, 30, 11, 30)},  // 30.15 rounds to 30
      {0.1, 0.005, QRect(1, 30, 11, 6)},
  };
  Shown shown(300);
  for (const Case& c : cases) {
    shown.ruler->setViewport(c.top, c.height);
    EXPECT_EQ(shown.ruler->viewportFrameGeometry(), c.frame) << c.top << ", " << c.height;
  }
  // A new height places the frame again.
  shown.ruler->setViewport(0.5, 0.5);
  shown.ruler->resize(14, 100);
  EXPECT_EQ(shown.ruler->viewportFrameGeometry(), QRect(1, 50, 11, 50));
}

// What the window's backing store holds for the ruler, as the screen
// shows it, once every pending paint is done; none when the screen cannot
// give it in device pixels (the offscreen screen grabs only a corner of a
// window scaled by QT_SCALE_FACTOR).
std::optional<QImage> onScreen(const Shown& shown) {
  QApplication::processEvents();
  QWindow* window = shown.window->windowHandle();
  const QImage whole = window->screen()->grabWindow(shown.window->winId()).toImage();
  const double scale = shown.ruler->devicePixelRatioF();
  if (whole.size() != (QSizeF(shown.window->size()) * scale).toSize()) return std::nullopt;
  const QRect r = shown.ruler->geometry();
  return whole.copy(QRectF(QPointF(r.topLeft()) * scale, QSizeF(r.size()) * scale).toRect())
      .convertToFormat(QImage::Format_ARGB32);
}

TEST(OverviewRulerView, TheFrameShowsTheMarksUnderItsNewPlaceAfterItMoves) {
  // 61 rows with differences at rows 3, 5, 10, 31 and 51, the frame a third
  // of the strip: moved to the middle and to the end, the strip inside it
  // must show the marks of those places, not those it covered before.
  std::vector<std::string> left, right;
  for (int i = 0; i < 61; ++i) {
    left.push_back("row " + std::to_string(i));
    const bool changed = i == 3 || i == 5 || i == 10 || i == 31 || i == 51;
    right.push_back(changed ? "changed " + std::to_string(i) : left.back());
  }
  const RowMap rows = engineRows(left, right);
  Shown shown(200);
  OverviewRulerView& ruler = *shown.ruler;
  ruler.setMaps(rows, DisplayMap(rows, ViewFilter::all));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.window.get()));
  const double scale = ruler.devicePixelRatioF();
  QColor tint = ruler.palette().color(QPalette::WindowText);
  tint.setAlphaF(0.1f);
  const auto [x, w] = OverviewRulerView::columnOf(api::Side::right, 14);
  const int inside = static_cast<int>((x + w / 2) * scale);

  ruler.setViewport(0, 20.0 / 61);
  if (!onScreen(shown)) GTEST_SKIP() << "the screen gives no device pixels of the window";
  for (double top : {20.0 / 61, 41.0 / 61, 10.0 / 61}) {
    SCOPED_TRACE(::testing::Message() << "frame at " << top * 61);
    ruler.setViewport(top, 20.0 / 61);
    const std::optional<QImage> shownImage = onScreen(shown);
    ASSERT_TRUE(shownImage);
    const QImage& image = *shownImage;
    const QRect frame = ruler.viewportFrameGeometry();
    int marksSeen = 0;
    for (int p = static_cast<int>((frame.top() + 3) * scale);
         p < static_cast<int>((frame.bottom() - 3) * scale); ++p) {
      const std::uint8_t value = ruler.pixels()[static_cast<std::size_t>(2 * p + 1)];
      if (value != 0) ++marksSeen;
      const QColor want = testing::blended(tint, resolve(colourOf(value), &ruler));
      ASSERT_TRUE(testing::near(image.pixelColor(inside, p), want))
          << "pixel row " << p << " mark " << int(value) << " got "
          << image.pixelColor(inside, p).name().toStdString() << " want "
          << want.name().toStdString();
    }
    EXPECT_GT(marksSeen, 0);
    // Outside the frame, where it was before too, the marks show untinted.
    for (int p = 0; p < image.height(); ++p) {
      if (p >= (frame.top() - 1) * scale && p < (frame.bottom() + 2) * scale) continue;
      const std::uint8_t value = ruler.pixels()[static_cast<std::size_t>(2 * p + 1)];
      ASSERT_TRUE(testing::near(image.pixelColor(inside, p), resolve(colourOf(value), &ruler), 0))
          << "pixel row " << p << " outside the frame";
    }
  }
}

// A press, a drag and a release sent to the window, so that Qt finds the
// widget under the mouse as it would for a real one.
void sendToWindow(QWindow* window, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, at, window->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(window, &event);
}

TEST(OverviewRulerView, ClicksAndDragsJumpThroughTheFrame) {
  Shown shown(200);
  OverviewRulerView& ruler = *shown.ruler;
  std::vector<double> jumps;
  ruler.onJump = [&](double f) { jumps.push_back(f); };
  ruler.setViewport(0.25, 0.5);  // the frame covers y 50 to 150
  QWindow* window = shown.window->windowHandle();
  ASSERT_NE(window, nullptr);
  // On the frame (ruler y 100 = window y 110): the ruler gets it.
  sendToWindow(window, QEvent::MouseButtonPress, {15, 110}, Qt::LeftButton);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_DOUBLE_EQ(jumps[0], 0.5);
  // Dragging past the edges clamps.
  sendToWindow(window, QEvent::MouseMove, {15, 60}, Qt::LeftButton);
  sendToWindow(window, QEvent::MouseMove, {15, -40}, Qt::LeftButton);
  sendToWindow(window, QEvent::MouseMove, {15, 400}, Qt::LeftButton);
  sendToWindow(window, QEvent::MouseButtonRelease, {15, 400}, Qt::NoButton);
  ASSERT_EQ(jumps.size(), 4u);
  EXPECT_DOUBLE_EQ(jumps[1], 0.25);
  EXPECT_DOUBLE_EQ(jumps[2], 0.0);
  EXPECT_DOUBLE_EQ(jumps[3], 1.0);
  // Moving without a button does nothing.
  sendToWindow(window, QEvent::MouseMove, {15, 60}, Qt::NoButton);
  EXPECT_EQ(jumps.size(), 4u);

  // Without a callback, or with no height, nothing happens.
  ruler.onJump = nullptr;
  sendToWindow(window, QEvent::MouseButtonPress, {15, 110}, Qt::LeftButton);
  sendToWindow(window, QEvent::MouseButtonRelease, {15, 110}, Qt::NoButton);
  ruler.onJump = [&](double f) { jumps.push_back(f); };
  ruler.resize(14, 0);
  QTest::mouseClick(&ruler, Qt::LeftButton, {}, QPoint(5, 0));
  EXPECT_EQ(jumps.size(), 4u);
}

}  // namespace
}  // namespace tarvel::views
