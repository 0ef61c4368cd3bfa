// The narrow strip beside the two side views of the text, table and hex
// windows that shows the whole comparison at once: a column of marks for
// each side, coloured by the kind of difference, and a frame that tints the
// part the panes show. A click or a drag asks the window to scroll
// there.
//
// Display rows (a collapsed run counts as one) are spread evenly over the
// strip's device pixel rows, not over its logical pixels, and every
// non-empty range of rows covers at least one device pixel row, so one
// changed row among hundreds of thousands still shows. The windows give the
// strip a width of 14 while it is shown, which makes each column 4 wide.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"

class QPainter;

namespace tarvel::views {

// One side's mark in one pixel row; a higher value wins over a lower one.
enum class RulerMark : std::uint8_t {
  none = 0,         // the background shows
  collapsed = 1,    // a collapsed run of hidden rows
  filler = 2,       // this side has no lines here (the other side's one-sided block)
  unimportant = 3,  // an unimportant difference, or an unimportant one-sided block
  inserted = 4,     // an important one-sided block, on the side that has the lines
  changed = 5,      // a changed block
};

// The left and right marks of a diff block.
std::pair<RulerMark, RulerMark> rulerBlockMarks(const api::DiffBlock& block) noexcept;

// Device pixel rows of a strip `height` logical pixels tall at `scale`
// device pixels per logical pixel: truncated, and at least 1.
std::int64_t rulerPixelCount(double height, double scale) noexcept;

// The pixel rows [p0, p1) of the display rows [t, u) when `displayRows`
// rows are spread over `pixelRows` rows (both above 0): never empty for a
// non-empty range, never past the end.
models::IndexRange rulerPixelRange(std::int64_t t, std::int64_t u, std::int64_t displayRows,
                                   std::int64_t pixelRows) noexcept;

// The marks of every pixel row: two bytes per row (left at 2p, right at
// 2p + 1), each the highest mark of the rows that fall into it. Walks the
// display segments and diff blocks, never single rows. All zero when there
// are no rows.
std::vector<std::uint8_t> rulerPixels(const models::RowMap& rowMap,
                                      const models::DisplayMap& display, std::int64_t pixelRows);

class OverviewRulerView final : public QWidget {
 public:
  explicit OverviewRulerView(QWidget* parent = nullptr);

  // Called on a press and on every drag with the mouse's place as a
  // fraction of the strip's height, in [0, 1].
  std::function<void(double fraction)> onJump;

  // The window's current rows, after every rebuild of its view state. The
  // marks are built again at the next paint.
  void setMaps(models::RowMap rowMap, models::DisplayMap display);
  const models::RowMap& rowMap() const noexcept { return rowMap_; }
  const models::DisplayMap& display() const noexcept { return display_; }

  // The part the panes show, as fractions of the display row count (the
  // text window: first visible fractional row ÷ count, visible rows ÷
  // count; (0, 1) when there are no rows). Places the frame at once.
  void setViewport(double top, double height);
  std::pair<double, double> viewport() const noexcept { return viewport_; }
  // Places the frame over the viewport.
  void layoutViewportFrame();
  // The frame's place (at least 6 high).
  QRect viewportFrameGeometry() const;

  // Builds the marks for the current height at `scale` (done by painting
  // when the maps, the height or the scale changed).
  void rebuildPixels(double scale);
  const std::vector<std::uint8_t>& pixels() const noexcept { return pixels_; }
  std::int64_t pixelCount() const noexcept { return pixelCount_; }

  // Each column's x and width in logical pixels (left, then right).
  static std::pair<double, double> columnOf(api::Side side, double rulerWidth) noexcept;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct BuiltFor {
    double height = 0;
    double scale = 0;
  };

  void jump(double y);
  // Paints the strip's background, separator and marks within `dirty`, each
  // colour seen through `tint` when one is given (the frame's fill).
  void paintStrip(QPainter& painter, const QRect& dirty, std::optional<QColor> tint);

  models::RowMap rowMap_;
  models::DisplayMap display_;
  std::vector<std::uint8_t> pixels_;
  std::int64_t pixelCount_ = 0;
  std::optional<BuiltFor> builtFor_;
  std::pair<double, double> viewport_{0.0, 1.0};
  // The frame over the viewport, painted by the ruler itself: a child
  // widget would be moved by copying its old pixels, showing the marks of
  // its earlier place.
  QRect frame_;
};

}  // namespace tarvel::views
