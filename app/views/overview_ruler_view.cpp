/*
 * Turns the comparison's blocks and display segments into a buffer of mark ranks, two bytes per
 * device pixel row, and paints that buffer as coloured runs under a viewport frame. New maps only
 * mark the buffer stale; painting rebuilds it when the maps, the height or the scale no longer
 * match what it was built for. The frame is worked out separately from the viewport fractions and
 * the widget's size, so scrolling repaints without rebuilding marks. Mouse input leaves through
 * `onJump` alone: the frame moves once the owner answers with `setViewport`.
 */
#include "app/views/overview_ruler_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/platform/appearance.h"
#include "app/views/internal/look.h"
#include "app/views/theme.h"

namespace tarvel::views {

using models::IndexRange;

namespace {

std::uint8_t byte(RulerMark mark) { return static_cast<std::uint8_t>(mark); }

// The case numbers are the values of `RulerMark`, and `changed` (5) takes the default. So would 0,
// which means no mark: the caller has to leave it out before asking for a colour.
ThemeColor markColor(std::uint8_t mark) {
  switch (mark) {
    case 1:
      return ThemeColor::rulerMark;
    case 2:
      return ThemeColor::rulerFiller;
    case 3:
      return ThemeColor::rulerUnimportant;
    case 4:
      return ThemeColor::rulerInserted;
    default:
      return ThemeColor::rulerChanged;
  }
}

}  // namespace

// `important` is consulted for one-sided blocks only; the other kinds carry their answer in the
// kind itself.
std::pair<RulerMark, RulerMark> rulerBlockMarks(const api::DiffBlock& block) noexcept {
  const RulerMark oneSided = block.important ? RulerMark::inserted : RulerMark::unimportant;
  switch (block.kind) {
    case api::BlockKind::same:
      return {RulerMark::none, RulerMark::none};
    case api::BlockKind::unimportant:
      return {RulerMark::unimportant, RulerMark::unimportant};
    case api::BlockKind::changed:
      return {RulerMark::changed, RulerMark::changed};
    case api::BlockKind::leftOnly:
      return {oneSided, RulerMark::filler};
    case api::BlockKind::rightOnly:
      return {RulerMark::filler, oneSided};
  }
  return {RulerMark::none, RulerMark::none};
}

std::int64_t rulerPixelCount(double height, double scale) noexcept {
  const double pixels = std::trunc(height * scale);
  // Also guards NaN and absurd heights.
  if (!(pixels > 1)) return 1;
  // The cap stays below 2^30, the bound `rulerPixelRange` relies on for its 64-bit products.
  return pixels < 1e9 ? static_cast<std::int64_t>(pixels) : std::int64_t{1'000'000'000};
}

IndexRange rulerPixelRange(std::int64_t t, std::int64_t u, std::int64_t displayRows,
                           std::int64_t pixelRows) noexcept {
  // In 64 bits: a display row index times the pixel count passes 2^31 on
  // large documents (a million rows on a 3000-pixel strip). Rows are below
  // 2^33 and strips below 2^30 pixels, so the products fit.
  const std::int64_t n = displayRows;
  const std::int64_t p = pixelRows;
  // The start rounds down and the end rounds up, so neighbouring rows may share a pixel row. With
  // 4 rows on 10 pixels, row 0 gets [0, 3) and row 1 gets [2, 5): pixel 2 belongs to both, and the
  // higher mark wins there.
  const std::int64_t p0 = std::min(t * p / n, p - 1);
  const std::int64_t ceiling = (u * p + n - 1) / n;
  const std::int64_t p1 = std::min(std::max(p0 + 1, ceiling), p);
  return {p0, p1};
}

std::vector<std::uint8_t> rulerPixels(const models::RowMap& rowMap,
                                      const models::DisplayMap& display, std::int64_t pixelRows) {
  const std::int64_t pixelCount = std::max<std::int64_t>(pixelRows, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(2 * pixelCount), 0);
  const std::int64_t n = display.count();
  // Returning here also keeps a zero row count from becoming the divisor in `rulerPixelRange`.
  if (n == 0 || rowMap.rowCount() == 0) return out;

  // Taking the maximum makes the result independent of the order in which segments and blocks are
  // visited.
  auto raise = [&](IndexRange displayRange, std::uint8_t left, std::uint8_t right) {
    const IndexRange px = rulerPixelRange(displayRange.lower, displayRange.upper, n, pixelCount);
    for (std::int64_t i = px.lower; i < px.upper; ++i) {
      std::uint8_t& l = out[static_cast<std::size_t>(2 * i)];
      std::uint8_t& r = out[static_cast<std::size_t>(2 * i + 1)];
      l = std::max(l, left);
      r = std::max(r, right);
    }
  };

  const auto& blocks = rowMap.blocks();
  display.forEachSegment([&](std::int64_t d, IndexRange rows, bool hidden) {
    if (hidden) {
      // max() with 1 only lifts bytes that are still 0.
      raise({d, d + 1}, byte(RulerMark::collapsed), byte(RulerMark::collapsed));
      return;
    }
    // Starts at the block holding the segment's first row and stops at the first block past its
    // end, which relies on blocks being in row order.
    for (auto b = static_cast<std::size_t>(rowMap.blockIndexContainingRow(rows.lower));
         b < blocks.size(); ++b) {
      const IndexRange blockRows = rowMap.rowsOfBlock(static_cast<std::int64_t>(b));
      if (blockRows.lower >= rows.upper) break;
      const auto [left, right] = rulerBlockMarks(blocks[b]);
      if (left == RulerMark::none && right == RulerMark::none) continue;
      const std::int64_t a = std::max(blockRows.lower, rows.lower);
      const std::int64_t e = std::min(blockRows.upper, rows.upper);
      // An empty overlap must not reach `raise`: `rulerPixelRange` gives back at least one pixel
      // row even for an empty range, so a mark would appear for no row.
      if (a >= e) continue;
      // Shifts file rows to display rows. For a segment shown from display row 10 with rows [100,
      // 150), a block [90, 120) is cut to [100, 120) and marks display rows [10, 30).
      raise({d + a - rows.lower, d + e - rows.lower}, byte(left), byte(right));
    }
  });
  return out;
}

OverviewRulerView::OverviewRulerView(QWidget* parent)
    : QWidget(parent),
      rowMap_(models::RowMap::empty()),
      display_(models::RowMap::empty(), models::ViewFilter::all) {
  // Qt then doesn't erase the background first, so each paint has to cover the whole dirty area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  layoutViewportFrame();
}

void OverviewRulerView::setMaps(models::RowMap rowMap, models::DisplayMap display) {
  rowMap_ = std::move(rowMap);
  display_ = std::move(display);
  // Until the next paint, `pixels()` still returns the marks of the earlier maps.
  builtFor_.reset();
  update();
}

void OverviewRulerView::setViewport(double top, double height) {
  viewport_ = {top, height};
  layoutViewportFrame();
}

void OverviewRulerView::layoutViewportFrame() {
  const double h = height();
  const auto [top, share] = viewport_;
  double frameHeight = share < 1 ? share * h : h;
  frameHeight = std::max(frameHeight, 6.0);
  double y = top * h;
  // Keeps the frame inside the strip: at height 400, a viewport of (0.9, 0.25) makes a frame 100
  // high, whose top moves from 360 up to 300. The outer `max` matters for a strip shorter than the
  // frame's minimum, where the limit turns negative.
  y = y < 0 ? 0.0 : std::max(0.0, std::min(y, h - frameHeight));
  const QRect frame(1, static_cast<int>(std::lround(y)), std::max(width() - 3, 0),
                    static_cast<int>(std::lround(frameHeight)));
  if (frame == frame_) return;
  // Both places are painted again: the strip shows untinted where the frame
  // was and tinted where it is.
  update(frame_.adjusted(-1, -1, 1, 1));
  update(frame.adjusted(-1, -1, 1, 1));
  frame_ = frame;
}

QRect OverviewRulerView::viewportFrameGeometry() const { return frame_; }

void OverviewRulerView::rebuildPixels(double scale) {
  pixelCount_ = rulerPixelCount(height(), scale);
  builtFor_ = BuiltFor{static_cast<double>(height()), scale};
  pixels_ = rulerPixels(rowMap_, display_, pixelCount_);
}

// The 6 pixels taken off are 2 left of the columns, 1 between them and 3 on the right, where the
// separator is drawn. A width of 14 gives columns at 2 and 7, each 4 wide.
std::pair<double, double> OverviewRulerView::columnOf(api::Side side, double rulerWidth) noexcept {
  const double w = (rulerWidth - 6) * 0.5;
  return {side == api::Side::left ? 2.0 : w + 3, w};
}

void OverviewRulerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  paintStrip(painter, dirty, std::nullopt);
  if (frame_.isEmpty() || !dirty.intersects(frame_.adjusted(-1, -1, 1, 1))) return;
  // The frame tints the strip under it with opaque colours rather than a
  // translucent fill over it: on a short comparison the frame is tall, and
  // the painter would cut such a fill into pieces for its thread pool on
  // every scroll (see app/platform/app_style.h).
  const QColor label = internal::labelColor(palette());
  QPainterPath path;
  path.addRoundedRect(QRectF(frame_).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  painter.setClipPath(path);
  paintStrip(painter, dirty & frame_, internal::withAlpha(label, 0.1));
  // The outline is drawn unclipped, since the clip follows the same path and would cut away the
  // outer half of the pen.
  painter.setClipping(false);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(platform::blended(internal::withAlpha(label, 0.45),
                                        resolve(ThemeColor::gutterBackground, this)),
                      1));
  painter.drawPath(path);
}

void OverviewRulerView::paintStrip(QPainter& painter, const QRect& dirty,
                                   std::optional<QColor> tint) {
  const auto seen = [&](const QColor& colour) {
    return tint ? platform::blended(*tint, colour) : colour;
  };
  painter.fillRect(dirty, seen(resolve(ThemeColor::gutterBackground, this)));
  painter.fillRect(QRectF(width() - 1, dirty.top(), 1, dirty.height()),
                   seen(resolve(ThemeColor::gutterSeparator, this)));

  // The marks are laid out in the device pixels painted into.
  const double scale = devicePixelRatioF();
  if (!builtFor_ || builtFor_->height != height() || builtFor_->scale != scale) {
    rebuildPixels(scale);
  }
  // Only the pixel rows that meet the dirty band.
  const auto firstRow = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor(dirty.top() * scale)), 0, pixelCount_);
  // `QRect::bottom()` is the last row inside, hence the + 1. Rounding outwards takes in partly
  // covered pixel rows: logical rows 10 to 14 at scale 1.5 give device rows [15, 23).
  const auto endRow = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil((dirty.bottom() + 1) * scale)), firstRow, pixelCount_);
  for (api::Side side : {api::Side::left, api::Side::right}) {
    const auto [x, w] = columnOf(side, width());
    const std::size_t offset = side == api::Side::left ? 0 : 1;
    std::int64_t p = firstRow;
    // Equal neighbours are merged into one rectangle, so the number of fills follows the changes
    // of mark, not the pixel rows.
    while (p < endRow) {
      const std::uint8_t value = pixels_[static_cast<std::size_t>(2 * p) + offset];
      std::int64_t q = p + 1;
      while (q < endRow && pixels_[static_cast<std::size_t>(2 * q) + offset] == value) ++q;
      if (value >= 1 && value <= 5) {
        painter.fillRect(
            QRectF(x, static_cast<double>(p) / scale, w, static_cast<double>(q - p) / scale),
            seen(resolve(markColor(value), this)));
      }
      p = q;
    }
  }
}

void OverviewRulerView::resizeEvent(QResizeEvent* event) {
  if (event->size().height() != event->oldSize().height()) update();
  // Needed for a change of width too, as the frame's width comes from the widget's.
  layoutViewportFrame();
}

void OverviewRulerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) jump(event->position().y());
}

void OverviewRulerView::mouseMoveEvent(QMouseEvent* event) {
  // A move event reports no single `button()`, so the held ones are tested.
  if (event->buttons() & Qt::LeftButton) jump(event->position().y());
}

void OverviewRulerView::changeEvent(QEvent* event) {
  // The buffer holds ranks, not colours, so a repaint is enough.
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

void OverviewRulerView::jump(double y) {
  const double h = height();
  if (!(h > 0) || !onJump) return;
  // A drag can go on past the strip's ends, so the fraction is clamped: at height 400, y = 300
  // gives 0.75 and y = -20 gives 0.
  onJump(std::clamp(y / h, 0.0, 1.0));
}

}  // namespace tarvel::views
