/*
 * Converts between display rows and visual lines when some rows take more than one line. Only
 * those rows are stored, as ascending row numbers with their extra lines and running sums in
 * `before_`, so lookups are binary searches. The examples below use rows {2, 5} with extras {1,
 * 3}.
 */
#include "app/models/row_heights.h"

#include <algorithm>

namespace tarvel::models {

const RowHeights& RowHeights::uniform() {
  static const RowHeights heights;
  return heights;
}

RowHeights::RowHeights(const std::map<std::int64_t, std::int64_t>& extraLines) {
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> extras;
  for (const auto& [row, extra] : extraLines) {
    if (extra < 1) continue;
    rows.push_back(row);
    extras.push_back(extra);
  }
  *this = fromSortedRows(std::move(rows), std::move(extras));
}

// The rows must be ascending and distinct, with one extra each; nothing here checks it. The
// example gives `before_` = {0, 1, 4}, whose last element is the sum of all extras.
RowHeights RowHeights::fromSortedRows(std::vector<std::int64_t> rows,
                                      std::vector<std::int64_t> extras) {
  RowHeights out;
  out.rows_ = std::move(rows);
  out.extras_ = std::move(extras);
  out.before_.resize(out.extras_.size() + 1);
  for (std::size_t i = 0; i < out.extras_.size(); ++i)
    out.before_[i + 1] = out.before_[i] + out.extras_[i];
  return out;
}

std::int64_t RowHeights::linesOfDisplay(std::int64_t display) const noexcept {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), display);
  if (it == rows_.end() || *it != display) return 1;
  return 1 + extras_[static_cast<std::size_t>(it - rows_.begin())];
}

std::int64_t RowHeights::totalLines(std::int64_t displayCount) const noexcept {
  // Counts the entries below `displayCount`: 5 rows give 5 + 1 = 6 lines, 6 rows give 6 + 4 = 10.
  const auto k = std::lower_bound(rows_.begin(), rows_.end(), displayCount) - rows_.begin();
  return displayCount + before_[static_cast<std::size_t>(k)];
}

std::int64_t RowHeights::displayAtVisualLine(std::int64_t visualLine) const noexcept {
  const std::int64_t v = std::max<std::int64_t>(visualLine, 0);
  if (rows_.empty()) return v;
  // Entry i starts at visual line rows[i] + before[i], which ascends with i.
  std::size_t lo = 0;
  std::size_t hi = rows_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (rows_[mid] + before_[mid] <= v) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return v;
  const std::size_t i = lo - 1;
  if (v < rows_[i] + before_[i] + extras_[i] + 1) return rows_[i];
  return v - before_[i] - extras_[i];
}

}  // namespace tarvel::models
