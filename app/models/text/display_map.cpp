/*
 * Turns the difference sections of a row map into the display rows left by a filter, and converts
 * between the two numberings. The constructor first collects the visible ranges, then adds the row
 * that must stay visible, fills the gaps with hidden segments and finally numbers the display
 * rows. The queries find a segment by binary search and work from its offset, and they test for
 * the identity first because it has no segments to index. They rely on the segments being
 * ascending, non-empty and without gaps.
 */
#include "app/models/text/display_map.h"

#include <algorithm>

namespace tarvel::models {

std::optional<ViewFilter> viewFilterFromInt(std::int64_t value) noexcept {
  // Checked before the cast, which would narrow to eight bits and turn 256 into a valid 0.
  if (value < 0 || value > 3) return std::nullopt;
  return static_cast<ViewFilter>(value);
}

DisplayMap::DisplayMap(const RowMap& rowMap, ViewFilter filter, std::int64_t context,
                       std::optional<std::int64_t> keepVisible)
    : filter_(filter), rowCount_(rowMap.rowCount()) {
  const std::int64_t total = rowCount_;
  // Set before the early return, so the identity has its two entries and count() can read the last
  // one.
  displayStarts_ = {0, total};
  if (filter == ViewFilter::all || total == 0) return;

  const std::vector<IndexRange>& sections = rowMap.sections();
  std::vector<IndexRange> visible;
  switch (filter) {
    case ViewFilter::all:
      break;
    case ViewFilter::differences:
      visible = sections;
      break;
    case ViewFilter::context: {
      const std::int64_t around = std::max<std::int64_t>(context, 0);
      for (const IndexRange& s : sections) {
        const IndexRange wide{std::max<std::int64_t>(s.lower - around, 0),
                              std::min(s.upper + around, total)};
        // Widened ranges that overlap or touch become one. With context 3, sections 10-12 and
        // 17-19 (upper end excluded) widen to 7-15 and 14-22 and merge into 7-22.
        if (!visible.empty() && wide.lower <= visible.back().upper) {
          visible.back().upper = std::max(visible.back().upper, wide.upper);
        } else {
          visible.push_back(wide);
        }
      }
      break;
    }
    case ViewFilter::same: {
      // Walks the gaps between sections, with the end of the last one as the start of the next
      // gap; this needs the sections in ascending order.
      std::int64_t at = 0;
      for (const IndexRange& s : sections) {
        if (at < s.lower) visible.push_back({at, s.lower});
        at = s.upper;
      }
      if (at < total) visible.push_back({at, total});
      break;
    }
  }

  if (keepVisible && *keepVisible >= 0 && *keepVisible < total) {
    const std::int64_t row = *keepVisible;
    // The first range ending after the row either holds it or lies wholly behind it, so inserting
    // in front of that range keeps the order.
    const auto it = std::find_if(visible.begin(), visible.end(),
                                 [row](const IndexRange& r) { return r.upper > row; });
    if (it == visible.end() || !it->contains(row)) visible.insert(it, {row, row + 1});
  }

  // The first row not yet covered by a segment. With 10 rows and 3-5 visible, the segments are 0-3
  // hidden, 3-5 shown and 5-10 hidden, and the display starts become 0, 1, 3, 4.
  std::int64_t g = 0;
  for (const IndexRange& r : visible) {
    if (r.isEmpty()) continue;
    if (g < r.lower) segments_.push_back({{g, r.lower}, true});
    segments_.push_back({r, false});
    g = r.upper;
  }
  if (g < total) segments_.push_back({{g, total}, true});

  displayStarts_.clear();
  displayStarts_.reserve(segments_.size() + 1);
  std::int64_t display = 0;
  for (const Segment& s : segments_) {
    displayStarts_.push_back(display);
    display += s.hidden ? 1 : s.rows.count();
  }
  displayStarts_.push_back(display);
}

// Finds the last segment starting at or before the row, by stepping back one from the first that
// starts after it.
std::size_t DisplayMap::segmentOfRow(std::int64_t row) const noexcept {
  if (segments_.size() < 2) return 0;
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), row,
                                   [](std::int64_t r, const Segment& s) { return r < s.rows.lower; });
  return it == segments_.begin() ? 0 : static_cast<std::size_t>(it - segments_.begin() - 1);
}

std::size_t DisplayMap::segmentOfDisplay(std::int64_t display) const noexcept {
  if (segments_.size() < 2) return 0;
  // Leaves the final entry, the total, out of the search, so an index past the end still gives the
  // last segment and not one beyond it.
  const auto last = displayStarts_.begin() + static_cast<std::ptrdiff_t>(segments_.size());
  const auto it = std::upper_bound(displayStarts_.begin(), last, display);
  return it == displayStarts_.begin() ? 0 : static_cast<std::size_t>(it - displayStarts_.begin() - 1);
}

DisplayRow DisplayMap::operator[](std::int64_t display) const noexcept {
  if (isIdentity()) return DisplayRow::ofRow(display);
  const std::size_t s = segmentOfDisplay(display);
  const Segment& segment = segments_[s];
  if (segment.hidden) return DisplayRow::ofCollapsed(segment.rows);
  // In the 10-row example display row 2 lies in the segment starting at display 1 and row 3, so it
  // shows row 3 + (2 - 1) = 4.
  return DisplayRow::ofRow(segment.rows.lower + (display - displayStarts_[s]));
}

std::int64_t DisplayMap::displayIndexForRow(std::int64_t row) const noexcept {
  // The inner maximum keeps the upper bound from falling to -1 on an empty map, as std::clamp
  // needs ordered bounds.
  row = std::clamp<std::int64_t>(row, 0, std::max<std::int64_t>(rowCount_ - 1, 0));
  if (isIdentity()) return row;
  const std::size_t s = segmentOfRow(row);
  if (segments_[s].hidden) return displayStarts_[s];
  return displayStarts_[s] + (row - segments_[s].rows.lower);
}

std::optional<std::int64_t> DisplayMap::rowIndexForDisplay(std::int64_t display) const noexcept {
  if (isIdentity()) return display;
  if (display < 0 || display >= count()) return std::nullopt;
  const DisplayRow shown = (*this)[display];
  if (shown.isCollapsed()) return std::nullopt;
  return shown.row();
}

bool DisplayMap::isVisible(std::int64_t row) const noexcept {
  if (row < 0 || row >= rowCount_) return false;
  // A hidden row leads to its collapsed display row, which gives no row back, so the comparison
  // fails.
  return rowIndexForDisplay(displayIndexForRow(row)) == row;
}

std::optional<std::int64_t> DisplayMap::nextVisibleRow(std::int64_t atOrAfter) const noexcept {
  const std::int64_t row = std::max<std::int64_t>(atOrAfter, 0);
  if (row >= rowCount_) return std::nullopt;
  if (isIdentity()) return row;
  for (std::size_t s = segmentOfRow(row); s < segments_.size(); ++s) {
    if (segments_[s].hidden) continue;
    // The row itself when its own segment is visible, otherwise the first row of the next visible
    // one.
    return std::max(row, segments_[s].rows.lower);
  }
  return std::nullopt;
}

std::optional<std::int64_t> DisplayMap::previousVisibleRow(std::int64_t atOrBefore) const noexcept {
  const std::int64_t row = std::min(atOrBefore, rowCount_ - 1);
  if (row < 0) return std::nullopt;
  if (isIdentity()) return row;
  // Tests before decrementing, so the unsigned index reaches segment 0 and then stops.
  for (std::size_t s = segmentOfRow(row) + 1; s-- > 0;) {
    if (segments_[s].hidden) continue;
    return std::min(row, segments_[s].rows.upper - 1);
  }
  return std::nullopt;
}

bool DisplayMap::hasVisibleRows() const noexcept {
  if (rowCount_ == 0) return false;
  if (isIdentity()) return true;
  return std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) { return !s.hidden; });
}

std::vector<IndexRange> DisplayMap::hiddenSegments(IndexRange intersecting) const {
  const std::int64_t lower = std::clamp<std::int64_t>(intersecting.lower, 0, rowCount_);
  const std::int64_t upper = std::clamp<std::int64_t>(intersecting.upper, 0, rowCount_);
  std::vector<IndexRange> out;
  if (lower >= upper || isIdentity()) return out;
  for (std::size_t s = segmentOfRow(lower); s < segments_.size() && segments_[s].rows.lower < upper; ++s) {
    if (!segments_[s].hidden) continue;
    // Cuts the segment to the range asked for: rows 1-8 of the 10-row example give 1-3 and 5-8.
    const IndexRange part{std::max(lower, segments_[s].rows.lower), std::min(upper, segments_[s].rows.upper)};
    if (!part.isEmpty()) out.push_back(part);
  }
  return out;
}

bool DisplayMap::hidesLines(api::Side side, std::int64_t from, std::int64_t through,
                            const RowMap& rowMap) const {
  if (isIdentity() || rowMap.rowCount() == 0) return false;
  const std::int64_t a = rowMap.rowForLine(std::min(from, through), side);
  const std::int64_t b = rowMap.rowForLine(std::max(from, through), side);
  // The two lines may come in either order, and the + 1 takes in the row of the later one.
  for (const IndexRange& part : hiddenSegments({std::min(a, b), std::max(a, b) + 1})) {
    // Equal results at both ends mean the hidden part holds no line of this side, only rows where
    // it has none.
    if (rowMap.lineAtOrAfterRow(part.lower, side) < rowMap.lineAtOrAfterRow(part.upper, side))
      return true;
  }
  return false;
}

std::optional<IndexRange> DisplayMap::visibleRun(std::int64_t containingRow) const noexcept {
  if (containingRow < 0 || containingRow >= rowCount_) return std::nullopt;
  if (isIdentity()) return IndexRange{0, rowCount_};
  const std::size_t s = segmentOfRow(containingRow);
  if (segments_[s].hidden) return std::nullopt;
  // Visible segments can be neighbours, because a row kept visible gets a segment of its own even
  // beside a shown section; both directions are joined here.
  std::size_t lo = s;
  std::size_t hi = s;
  while (lo > 0 && !segments_[lo - 1].hidden) --lo;
  while (hi + 1 < segments_.size() && !segments_[hi + 1].hidden) ++hi;
  return IndexRange{segments_[lo].rows.lower, segments_[hi].rows.upper};
}

}  // namespace tarvel::models
