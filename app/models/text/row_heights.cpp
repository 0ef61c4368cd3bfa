/*
 * Maps between display rows and visual lines when some rows are taller than one line. Only the
 * taller rows are stored, each with its extra lines and a running sum of the extras before it, so
 * lookups are binary searches and all other rows count as one line. The heights are computed from
 * both sides' wrap counts, placed on display rows and merged so that each row is as tall as its
 * taller side.
 */
#include "app/models/text/row_heights.h"

#include <algorithm>
#include <span>

#include "app/models/text/display_map.h"
#include "app/models/text/row_map.h"

namespace tarvel::models {

const RowHeights& RowHeights::uniform() {
  static const RowHeights heights;
  return heights;
}

// The map iterates by ascending key, which gives the order that fromSortedRows needs.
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

// Rows must be strictly ascending and extras must match them in length; neither is checked. Extras
// 2 and 1 give running sums 0, 2, 3, where the last is the total.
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

// Only rows below displayCount add extras: with rows 3 and 7 having extras 2 and 1, five display
// rows take 5 + 2 = 7 lines.
std::int64_t RowHeights::totalLines(std::int64_t displayCount) const noexcept {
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
  // Before the first taller row, visual lines and display rows have the same numbers.
  if (lo == 0) return v;
  const std::size_t i = lo - 1;
  if (v < rows_[i] + before_[i] + extras_[i] + 1) return rows_[i];
  return v - before_[i] - extras_[i];
}

RowHeights computeRowHeights(const RowMap& rowMap, const DisplayMap& display,
                             const std::array<WrapCounts, 2>& wrapCounts,
                             std::array<std::int64_t, 2> lineCounts) {
  // Per side: (display row, extra lines), ascending by display row.
  std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, 2> pairs;
  const bool identity = display.isIdentity();
  const std::int64_t shown = display.count();
  for (std::size_t i = 0; i < 2; ++i) {
    const auto side = i == 0 ? api::Side::left : api::Side::right;
    const std::vector<std::int64_t>& lines = wrapCounts[i].lines();
    const std::vector<std::int64_t>& counts = wrapCounts[i].counts();
    // Sorted by line: the entries inside the text are a prefix.
    const auto keep = static_cast<std::size_t>(
        std::lower_bound(lines.begin(), lines.end(), lineCounts[i]) - lines.begin());
    if (keep == 0 || rowMap.rowCount() == 0) continue;
    const std::vector<std::int64_t> rows =
        rowMap.rowsForSortedLines(std::span(lines.data(), keep), side);
    pairs[i].reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
      const std::int64_t row = rows[k];
      const std::int64_t d = identity ? row : display.displayIndexForRow(row);
      if (d < 0 || d >= shown) continue;
      // The display index must map back to the same row; otherwise that display entry stands for a
      // different row and must not take this one's height.
      if (!identity && display.rowIndexForDisplay(d) != row) continue;
      if (!pairs[i].empty() && pairs[i].back().first == d) {
        // Two lines of one side on one row cannot happen; keep the taller.
        pairs[i].back().second = std::max(pairs[i].back().second, counts[k] - 1);
        continue;
      }
      // A count includes the line's first visual line, so only the remainder is extra.
      pairs[i].emplace_back(d, counts[k] - 1);
    }
  }
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> extras;
  rows.reserve(pairs[0].size() + pairs[1].size());
  extras.reserve(rows.capacity());
  std::size_t a = 0;
  std::size_t b = 0;
  const auto& left = pairs[0];
  const auto& right = pairs[1];
  // Merges the two ascending lists into one without duplicate rows. The exhausted-side tests come
  // first, so neither list is read past its end. Where both sides wrap on one row, the larger
  // extra wins: extras 2 and 1 make the row three lines tall, not four.
  while (a < left.size() || b < right.size()) {
    std::pair<std::int64_t, std::int64_t> next;
    if (b == right.size() || (a < left.size() && left[a].first < right[b].first)) {
      next = left[a++];
    } else if (a == left.size() || right[b].first < left[a].first) {
      next = right[b++];
    } else {
      next = {left[a].first, std::max(left[a].second, right[b].second)};
      ++a;
      ++b;
    }
    // A line that fits on one visual line has no extra, and only taller rows are stored.
    if (next.second < 1) continue;
    rows.push_back(next.first);
    extras.push_back(next.second);
  }
  return RowHeights::fromSortedRows(std::move(rows), std::move(extras));
}

}  // namespace tarvel::models
