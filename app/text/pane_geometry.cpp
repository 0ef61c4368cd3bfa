#include "app/text/pane_geometry.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>

#include "app/models/text/row_heights.h"
#include "app/views/line_layout.h"

namespace tarvel::text {
namespace {

// Visual lines as a 64-bit index: a y far outside any document (or a
// display count that would overflow a double's exact range) is clamped
// before the conversion, which would otherwise be undefined.
std::int64_t visualLineAt(double y, double lineHeight) noexcept {
  if (!std::isfinite(y)) return 0;
  const double v = std::floor(y / lineHeight);
  constexpr double kLimit = 9.0e15;  // below 2^53: every integer exact
  return static_cast<std::int64_t>(std::clamp(v, -1.0, kLimit));
}

}  // namespace

double PaneGeometry::gutterWidth(std::int64_t lineCount, double charWidth) noexcept {
  // The merge window's columns number their lines the same way.
  return views::gutterWidth(lineCount, charWidth);
}

std::int64_t PaneGeometry::segmentIndex(std::int64_t column,
                                        std::span<const std::int64_t> breaks) noexcept {
  // A wrapped line of megabytes has hundreds of thousands of breaks.
  const auto after = std::upper_bound(breaks.begin(), breaks.end(), column);
  return after == breaks.begin() ? 0 : static_cast<std::int64_t>(after - breaks.begin()) - 1;
}

std::int64_t PaneGeometry::displayColumns(std::string_view utf8, int tabWidth) noexcept {
  return views::utf8Cells(utf8, tabWidth);
}

PaneGeometry::PaneGeometry(double lineHeight, const models::RowHeights& heights,
                           std::int64_t displayCount) noexcept
    : lineHeight_(lineHeight > 0 ? lineHeight : 1),
      heights_(&heights),
      displayCount_(std::max<std::int64_t>(displayCount, 0)) {}

double PaneGeometry::rowTop(std::int64_t display) const noexcept {
  return lineHeight_ * static_cast<double>(heights_->visualStart(display));
}

std::int64_t PaneGeometry::rowLines(std::int64_t display) const noexcept {
  return heights_->linesOfDisplay(display);
}

double PaneGeometry::contentHeight() const noexcept {
  return lineHeight_ * static_cast<double>(heights_->totalLines(displayCount_));
}

std::int64_t PaneGeometry::displayRow(double y) const noexcept {
  if (displayCount_ == 0) return 0;
  const std::int64_t d = heights_->displayAtVisualLine(visualLineAt(y, lineHeight_));
  return std::clamp<std::int64_t>(d, 0, displayCount_ - 1);
}

std::pair<std::int64_t, std::int64_t> PaneGeometry::rowsBetween(double top,
                                                                double bottom) const noexcept {
  if (displayCount_ == 0) return {0, -1};
  const std::int64_t first = displayRow(top);
  // The bottom edge itself belongs to the next row; a band ending exactly
  // at a row's top does not meet that row.
  const std::int64_t last = bottom > top ? displayRow(std::nextafter(bottom, top)) : first;
  return {first, last};
}

ScrollAnchor PaneGeometry::scrollAnchor(double y) const noexcept {
  const std::int64_t d = displayRow(y);
  const double top = rowTop(d);
  const double height = lineHeight_ * static_cast<double>(rowLines(d));
  double f = (y - top) / height;
  if (!(f >= 0)) f = 0;  // negative or not a number
  if (f > 1) f = 1;
  return {static_cast<double>(d) + f, d};
}

double PaneGeometry::y(double anchor) const noexcept {
  if (displayCount_ == 0) return 0;
  if (!std::isfinite(anchor)) return 0;
  const double whole = std::clamp(std::floor(anchor), 0.0, static_cast<double>(displayCount_ - 1));
  const auto d = static_cast<std::int64_t>(whole);
  // Outside the rows the distance goes on at the first or last row's height.
  return rowTop(d) + (anchor - whole) * lineHeight_ * static_cast<double>(rowLines(d));
}

}  // namespace tarvel::text
