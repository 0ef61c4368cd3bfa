// What the two grids of a table window share: the window's view state (its
// filter and display map), the column widths and their running offsets, the
// selected cell and the side that last had focus. Plain values, no widgets.
#pragma once

#include <cstdint>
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

  const std::vector<double>& widths() const noexcept { return widths_; }
  // A 0, then the running sums of the widths: one entry more than widths.
  const std::vector<double>& offsets() const noexcept { return offsets_; }
  void setWidths(std::vector<double> widths);
  void setWidth(std::size_t column, double width);
  double totalWidth() const noexcept { return offsets_.back(); }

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

  std::optional<std::int64_t> selectedRow;  // an aligned row
  std::int64_t selectedColumn = 0;
  api::Side focusedSide = api::Side::left;

 private:
  void rebuildOffsets();
  std::vector<double> widths_;
  std::vector<double> offsets_{0.0};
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
