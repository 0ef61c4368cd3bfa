// Where things are in a text pane, as plain arithmetic: the document y of a
// display row and the display row at a y, fractional scroll anchors, the
// gutter's width, the visual line (segment) of a column under soft wrap, and
// the display width of a line with its tabs expanded. The pane, its drawing,
// its hit tests and the window's ruler all ask these, so the answers agree.
//
// Document coordinates: y = 0 is the top of display row 0 and grows
// downwards; x = 0 is the pane's left edge when not scrolled, so text starts
// at `textLeft()`. Display row d starts `lineHeight` × visual start of d
// down and is `RowHeights::linesOfDisplay(d)` visual lines high.
//
// A value over a borrowed `RowHeights`, which must outlive it. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace tarvel::models {
class RowHeights;
}

namespace tarvel::text {

// A fractional display row: `anchor` − `displayRow` is how far down the row
// the y lies (0 at its top, below 1 inside it).
struct ScrollAnchor {
  double anchor = 0;
  std::int64_t displayRow = 0;
  friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

class PaneGeometry {
 public:
  // The gap between the gutter and the first column of text.
  static constexpr double textInset = 6;
  // Room kept right of the longest line when the text does not wrap.
  static constexpr double rightMargin = 40;

  // Room for the line count's decimal digits, at least three: 1 to 999
  // lines get the same gutter.
  static double gutterWidth(std::int64_t lineCount, double charWidth) noexcept;

  // The index of the visual line holding `column`: the last break not after
  // it (a column equal to a break belongs to the visual line starting
  // there); 0 for no breaks.
  static std::int64_t segmentIndex(std::int64_t column,
                                   std::span<const std::int64_t> breaks) noexcept;

  // Columns a line of UTF-8 text takes: tabs advance to the next multiple of
  // `tabWidth`, other characters take their cells as drawn
  // (views::codePointCells).
  static std::int64_t displayColumns(std::string_view utf8, int tabWidth) noexcept;

  // `displayCount`: rows of the display map. `lineHeight` must be positive.
  PaneGeometry(double lineHeight, const models::RowHeights& heights,
               std::int64_t displayCount) noexcept;

  double lineHeight() const noexcept { return lineHeight_; }
  std::int64_t displayCount() const noexcept { return displayCount_; }

  // Top of a display row (any index; past the end it goes on one line per
  // row).
  double rowTop(std::int64_t display) const noexcept;
  // Visual lines of a display row.
  std::int64_t rowLines(std::int64_t display) const noexcept;
  // Height of every display row together.
  double contentHeight() const noexcept;

  // The display row at a document y: 0 without rows, a y above the first
  // row gives 0, below the last the last; a y that is not finite reads as 0.
  std::int64_t displayRow(double y) const noexcept;
  // The display rows meeting the band from `top` to `bottom` (first, last);
  // last < first when there are no rows.
  std::pair<std::int64_t, std::int64_t> rowsBetween(double top, double bottom) const noexcept;
  ScrollAnchor scrollAnchor(double y) const noexcept;
  // The inverse of `scrollAnchor` inside the display rows; 0 without rows.
  double y(double anchor) const noexcept;

 private:
  double lineHeight_;
  const models::RowHeights* heights_;
  std::int64_t displayCount_;
};

}  // namespace tarvel::text
