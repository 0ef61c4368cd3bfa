// What the two grids of a table window share: the window's view state (its
// filter and display map), the column widths and their running offsets, the
// selected cell and the side that last had focus. Plain values, no widgets.
//
// A width is either measured or, for a column not shown yet, an estimate:
// `showColumns` measures the columns a grid is about to show with
// `measureColumn`, so a table of millions of columns measures what is
// shown, not every column. Nothing is kept per column but the widths
// measured or set by hand, in blocks of kBlock columns made as the first of
// their columns is measured, and each block's offset: a column's offset is
// its block's plus the widths before it in the block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/text/view_state.h"
#include "engine-interface/api/records.h"

namespace tarvel::table {

class TableGridState {
 public:
  TableGridState() = default;
  TableGridState(const TableGridState&) = delete;
  TableGridState& operator=(const TableGridState&) = delete;

  models::ViewState view;

  // The width of a column not measured yet, and the widths of a stretch of
  // them added up in column order (a table of millions of columns adds up
  // every one of them once, in a tight loop); when `total` is empty the
  // widths are added one by one.
  struct Estimate {
    std::function<double(std::int64_t column)> width;
    std::function<double(std::int64_t first, std::int64_t end)> total;
  };

  // Every width given (measured).
  void setWidths(const std::vector<double>& widths);
  // `count` columns: the first `measured.size()` measured, the others
  // `estimate`d until they are measured.
  void setWidths(std::int64_t count, const std::vector<double>& measured, Estimate estimate);
  // A width set by hand (dragged): measured.
  void setWidth(std::int64_t column, double width);

  std::int64_t columnCount() const noexcept { return count_; }
  // The width of a column (0 outside the columns).
  double width(std::int64_t column) const;
  // The content x of a column's left edge; the total width for
  // columnCount().
  double offset(std::int64_t column) const;
  double totalWidth() const noexcept { return total_; }

  // Gives a column's measured width; the owner sets it.
  std::function<double(std::int64_t column)> measureColumn;
  bool isMeasured(std::int64_t column) const;
  // The columns measured so far (given measured, by `measureColumn` or by
  // hand).
  std::int64_t measuredCount() const noexcept { return measuredCount_; }
  // Measures the column if it holds an estimate; whether its width changed.
  bool measure(std::int64_t column);

  // The column under a content x; none left of 0, past the last column or
  // without columns.
  std::optional<std::int64_t> columnAtX(double x) const;
  // The columns that meet the content interval [from, to), as a first and
  // last index; none when no column does.
  struct ColumnSpan {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool empty() const noexcept { return last < first; }
  };
  ColumnSpan visibleColumns(double from, double to) const;
  // The visible columns of [from, to) once every one of them is measured
  // (measuring moves the columns after it, so this repeats until the
  // columns in view hold still); `changed` tells whether any width did.
  ColumnSpan showColumns(double from, double to, bool* changed = nullptr);

  std::optional<std::int64_t> selectedRow;  // an aligned row
  std::int64_t selectedColumn = 0;
  api::Side focusedSide = api::Side::left;

  static constexpr std::int64_t kBlock = 256;

 private:
  struct Block {
    double offset = 0;  // of its first column
    // Widths measured or set by hand; NaN where a column holds an
    // estimate. None while every column of the block does.
    std::unique_ptr<std::array<double, kBlock>> known;
  };
  // Stores a measured width (offsets after it left as they were); the
  // width it replaces.
  double store(std::int64_t column, double width);
  // Moves the offsets of the blocks after `column`'s by `delta`.
  void shiftAfter(std::int64_t column, double delta);
  void layOut();

  std::int64_t count_ = 0;
  Estimate estimate_;
  std::vector<Block> blocks_;
  double total_ = 0;
  std::int64_t measuredCount_ = 0;
};

// Measures of the grid from the editor font's line height.
struct GridMeasures {
  double rowHeight = 0;
  double headerHeight = 0;
  static GridMeasures of(double lineHeight);
};

// The gutter width for the larger side's data-row count: room for
// max(3, digits of rows + 1) characters and a margin.
double gutterWidthFor(std::uint64_t rows, double charWidth);

}  // namespace tarvel::table
