#include "app/table/table_grid_state.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarvel::table {

void TableGridState::setWidths(std::vector<double> widths) {
  widths_ = std::move(widths);
  rebuildOffsets();
}

void TableGridState::setWidth(std::size_t column, double width) {
  if (column >= widths_.size()) return;
  widths_[column] = width;
  rebuildOffsets();
}

void TableGridState::rebuildOffsets() {
  offsets_.assign(1, 0.0);
  offsets_.reserve(widths_.size() + 1);
  for (double w : widths_) offsets_.push_back(offsets_.back() + w);
}

std::optional<std::int64_t> TableGridState::columnAtX(double x) const {
  if (x < 0 || widths_.empty() || x >= totalWidth()) return std::nullopt;
  // The last offset not above x.
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), x);
  return static_cast<std::int64_t>(it - offsets_.begin()) - 1;
}

TableGridState::ColumnSpan TableGridState::visibleColumns(double from, double to) const {
  if (widths_.empty() || to <= 0 || from >= totalWidth()) return {};
  const std::int64_t first = columnAtX(std::max(from, 0.0)).value_or(0);
  const std::int64_t last = columnAtX(std::min(to, totalWidth() - 0.5))
                                .value_or(static_cast<std::int64_t>(widths_.size()) - 1);
  return {first, std::max(first, last)};
}

GridMeasures GridMeasures::of(double lineHeight) {
  const double row = std::ceil(lineHeight) + 4;
  return {row, row + 2};
}

double gutterWidthFor(std::uint64_t rows, double charWidth) {
  const double digits = static_cast<double>(std::to_string(rows + 1).size());
  return std::ceil(charWidth * std::max(3.0, digits) + 14);
}

}  // namespace tarvel::table
