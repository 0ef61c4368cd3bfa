/*
 * Keeps the column widths and running offsets of a table grid so that a position can be turned
 * into a column and back without walking the whole table. Setting the widths stores the measured
 * ones, then lays out each block's offset and the total. A later measurement or drag stores one
 * width and shifts the blocks after it by the difference, so offsets, total and widths stay in
 * step. Lookups start from a block's offset and add widths inside it. Row height and gutter width
 * are computed at the end.
 */
#include "app/table/table_grid_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarvel::table {

namespace {

// Tested with std::isnan, since NaN compares unequal even to itself; a measured width of 0 stays
// distinct from an estimate.
constexpr double kEstimated = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void TableGridState::setWidths(const std::vector<double>& widths) {
  setWidths(static_cast<std::int64_t>(widths.size()), widths, {});
}

void TableGridState::setWidths(std::int64_t count, const std::vector<double>& measured,
                               Estimate estimate) {
  count_ = std::max<std::int64_t>(count, 0);
  estimate_ = std::move(estimate);
  // Cleared first because resize alone would keep the old blocks and their measured widths. The
  // count rounds up: 257 columns give (257 + 255) / 256 = 2 blocks.
  blocks_.clear();
  blocks_.resize(static_cast<std::size_t>((count_ + kBlock - 1) / kBlock));
  measuredCount_ = 0;
  const std::int64_t given = std::min(static_cast<std::int64_t>(measured.size()), count_);
  for (std::int64_t c = 0; c < given; ++c) store(c, measured[static_cast<std::size_t>(c)]);
  layOut();
}

void TableGridState::layOut() {
  double x = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    blocks_[b].offset = x;
    const auto first = static_cast<std::int64_t>(b) * kBlock;
    const std::int64_t end = std::min(first + kBlock, count_);
    // A block with any measured width is added up column by column, because the estimate's total
    // knows nothing of measured widths.
    if (!blocks_[b].known && estimate_.total) {
      x += estimate_.total(first, end);
      continue;
    }
    for (std::int64_t c = first; c < end; ++c) x += width(c);
  }
  total_ = x;
}

// Does no range check, so callers check the column first. The returned old width is what the
// offsets still contain, which makes new minus old the right shift.
double TableGridState::store(std::int64_t column, double width) {
  Block& block = blocks_[static_cast<std::size_t>(column / kBlock)];
  if (!block.known) {
    block.known = std::make_unique<std::array<double, kBlock>>();
    block.known->fill(kEstimated);
  }
  double& slot = (*block.known)[static_cast<std::size_t>(column % kBlock)];
  const double old = std::isnan(slot) ? (estimate_.width ? estimate_.width(column) : 0.0) : slot;
  if (std::isnan(slot)) ++measuredCount_;
  slot = width;
  return old;
}

void TableGridState::shiftAfter(std::int64_t column, double delta) {
  if (delta == 0) return;
  // The column's own block keeps its offset, since its first column does not move: a change to
  // column 300, in block 1, moves blocks 2 and up.
  for (auto b = static_cast<std::size_t>(column / kBlock) + 1; b < blocks_.size(); ++b) {
    blocks_[b].offset += delta;
  }
  total_ += delta;
}

void TableGridState::setWidth(std::int64_t column, double width) {
  if (column < 0 || column >= count_) return;
  const double old = store(column, width);
  shiftAfter(column, width - old);
}

double TableGridState::width(std::int64_t column) const {
  if (column < 0 || column >= count_) return 0;
  const Block& block = blocks_[static_cast<std::size_t>(column / kBlock)];
  if (block.known) {
    const double known = (*block.known)[static_cast<std::size_t>(column % kBlock)];
    if (!std::isnan(known)) return known;
  }
  return estimate_.width ? estimate_.width(column) : 0.0;
}

double TableGridState::offset(std::int64_t column) const {
  if (column <= 0) return 0;
  // Also keeps a column equal to the count from indexing past the last block when the count is a
  // multiple of kBlock.
  if (column >= count_) return total_;
  const std::int64_t b = column / kBlock;
  double x = blocks_[static_cast<std::size_t>(b)].offset;
  for (std::int64_t c = b * kBlock; c < column; ++c) x += width(c);
  return x;
}

bool TableGridState::isMeasured(std::int64_t column) const {
  if (column < 0 || column >= count_) return false;
  const Block& block = blocks_[static_cast<std::size_t>(column / kBlock)];
  return block.known && !std::isnan((*block.known)[static_cast<std::size_t>(column % kBlock)]);
}

bool TableGridState::measure(std::int64_t column) {
  if (column < 0 || column >= count_ || isMeasured(column) || !measureColumn) return false;
  const double width = measureColumn(column);
  const double old = store(column, width);
  shiftAfter(column, width - old);
  // False also when the measured width equals the estimate: the column now counts as measured, but
  // nothing moved.
  return width != old;
}

std::optional<std::int64_t> TableGridState::columnAtX(double x) const {
  if (x < 0 || count_ == 0 || x >= total_) return std::nullopt;
  // The last block that starts at or before x, then its columns (and the
  // next blocks', past columns of no width) until one ends after x.
  auto block = std::upper_bound(blocks_.begin(), blocks_.end(), x,
                                [](double at, const Block& b) { return at < b.offset; });
  // Block 0 starts at 0 and x is not negative, so upper_bound never returns the first block and
  // the index stays at least 0.
  const auto b = static_cast<std::int64_t>(block - blocks_.begin()) - 1;
  double left = blocks_[static_cast<std::size_t>(b)].offset;
  for (std::int64_t c = b * kBlock; c < count_; ++c) {
    const double w = width(c);
    if (x < left + w) return c;
    left += w;
  }
  // Reached when rounding leaves the widths added here just short of the total.
  return count_ - 1;
}

TableGridState::ColumnSpan TableGridState::visibleColumns(double from, double to) const {
  if (count_ == 0 || to <= 0 || from >= totalWidth()) return {};
  const std::int64_t first = columnAtX(std::max(from, 0.0)).value_or(0);
  const std::int64_t last = columnAtX(std::min(to, totalWidth() - 0.5)).value_or(count_ - 1);
  // With a total of 100 and from at 99.8, last is looked up at 99.5 and may fall before first; the
  // maximum keeps the span from being empty.
  return {first, std::max(first, last)};
}

TableGridState::ColumnSpan TableGridState::showColumns(double from, double to, bool* changed) {
  bool any = false;
  for (;;) {
    const ColumnSpan span = visibleColumns(from, to);
    bool moved = false;
    // measure(c) stands first so that short-circuiting cannot skip the remaining columns once one
    // has moved.
    for (std::int64_t c = span.first; c <= span.last; ++c) moved = measure(c) || moved;
    any = any || moved;
    // Every turn but the last measures more columns, only ever those in
    // view.
    if (!moved) {
      if (changed) *changed = any;
      return span;
    }
  }
}

GridMeasures GridMeasures::of(double lineHeight) {
  // A line height of 16.2 gives rows of 17 + 4 = 21 and a header of 23.
  const double row = std::ceil(lineHeight) + 4;
  return {row, row + 2};
}

double gutterWidthFor(std::uint64_t rows, double charWidth) {
  // 999 rows count as 1000, so 4 digits; at a character width of 7.5 the gutter is 30 + 14 = 44.
  const double digits = static_cast<double>(std::to_string(rows + 1).size());
  return std::ceil(charWidth * std::max(3.0, digits) + 14);
}

}  // namespace tarvel::table
