// Which aligned rows of a `RowMap` a comparison window shows under its row
// filter. Every run of rows that is not shown folds into one collapsed
// display row. Panes, gutters, the overview ruler and line copying convert
// between display rows and aligned rows through this map.
//
// The map is a list of segments (visible runs and hidden runs) covering all
// rows, plus each segment's first display row; every query is a binary
// search over one of the two lists. Under the filter that shows everything
// the map is the identity and holds no segments at all.
//
// Copy: a plain value. Immutable; rebuilt by its owner when the row map, the
// filter, the context or the row that must stay visible changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"

namespace tarvel::models {

enum class ViewFilter : std::uint8_t {
  all = 0,          // every row
  differences = 1,  // only difference sections
  context = 2,      // difference sections with a few rows around them
  same = 3,         // only the rows between difference sections
};

inline constexpr std::array<ViewFilter, 4> kViewFilters{ViewFilter::all, ViewFilter::differences,
                                                        ViewFilter::context, ViewFilter::same};
// None outside 0 to 3.
std::optional<ViewFilter> viewFilterFromInt(std::int64_t value) noexcept;

// What one display row shows: one aligned row, or a run of hidden rows
// folded into one.
struct DisplayRow {
  enum class Kind : std::uint8_t { row, collapsed };

  static DisplayRow ofRow(std::int64_t row) noexcept { return {Kind::row, {row, row + 1}}; }
  static DisplayRow ofCollapsed(IndexRange rows) noexcept { return {Kind::collapsed, rows}; }

  bool isCollapsed() const noexcept { return kind == Kind::collapsed; }
  // The aligned row of a `row` display row.
  std::int64_t row() const noexcept { return rows.lower; }

  Kind kind = Kind::row;
  IndexRange rows;  // the row itself, or the hidden run

  friend constexpr bool operator==(const DisplayRow&, const DisplayRow&) = default;
};

class DisplayMap {
 public:
  // A run of aligned rows that is shown (one display row per row) or hidden
  // (one collapsed display row).
  struct Segment {
    IndexRange rows;
    bool hidden = false;
    friend constexpr bool operator==(const Segment&, const Segment&) = default;
  };

  // The context rows the windows pass for the `context` filter.
  static constexpr std::int64_t defaultContext = 3;

  // The identity map of no rows.
  DisplayMap() = default;
  // `keepVisible`, when it is a row, is never hidden (a one-row visible run
  // is added for it when the filter would hide it).
  DisplayMap(const RowMap& rowMap, ViewFilter filter, std::int64_t context = defaultContext,
             std::optional<std::int64_t> keepVisible = std::nullopt);

  ViewFilter filter() const noexcept { return filter_; }
  std::int64_t rowCount() const noexcept { return rowCount_; }
  // Ascending, covering 0 to rowCount without gaps; empty for the identity.
  const std::vector<Segment>& segments() const noexcept { return segments_; }
  // Entry i is segment i's first display row; the last entry the number of
  // display rows. 0 and rowCount for the identity.
  const std::vector<std::int64_t>& displayStarts() const noexcept { return displayStarts_; }

  bool isIdentity() const noexcept { return segments_.empty(); }
  // The number of display rows.
  std::int64_t count() const noexcept { return displayStarts_.back(); }
  // The display row at an index (valid, outside the identity).
  DisplayRow operator[](std::int64_t display) const noexcept;

  // The display row that shows a row (clamped into the rows): the collapsed
  // row for a hidden one.
  std::int64_t displayIndexForRow(std::int64_t row) const noexcept;
  // The aligned row at a display index; none for a collapsed row.
  std::optional<std::int64_t> rowIndexForDisplay(std::int64_t display) const noexcept;
  // Shown as a row of its own: false for hidden rows and rows outside the map.
  bool isVisible(std::int64_t row) const noexcept;
  std::optional<std::int64_t> nextVisibleRow(std::int64_t atOrAfter) const noexcept;
  std::optional<std::int64_t> previousVisibleRow(std::int64_t atOrBefore) const noexcept;
  bool hasVisibleRows() const noexcept;

  // The parts of hidden segments inside a row range (clamped), ascending.
  std::vector<IndexRange> hiddenSegments(IndexRange intersecting) const;
  bool hidesRows(IndexRange range) const { return !hiddenSegments(range).empty(); }
  // Whether a hidden run between the rows of two lines of a side holds at
  // least one line of that side.
  bool hidesLines(api::Side side, std::int64_t from, std::int64_t through,
                  const RowMap& rowMap) const;
  // The run of adjacent visible segments holding a row; none for a hidden
  // row or a row outside the map.
  std::optional<IndexRange> visibleRun(std::int64_t containingRow) const noexcept;

  // Calls f(displayStart, rows, hidden) per segment in order; the identity
  // gives one call covering every row (none when there are no rows).
  template <class F>
  void forEachSegment(F&& f) const {
    if (isIdentity()) {
      if (rowCount_ > 0) f(std::int64_t{0}, IndexRange{0, rowCount_}, false);
      return;
    }
    for (std::size_t s = 0; s < segments_.size(); ++s)
      f(displayStarts_[s], segments_[s].rows, segments_[s].hidden);
  }

  friend bool operator==(const DisplayMap&, const DisplayMap&) = default;

 private:
  std::size_t segmentOfRow(std::int64_t row) const noexcept;
  std::size_t segmentOfDisplay(std::int64_t display) const noexcept;

  ViewFilter filter_ = ViewFilter::all;
  std::int64_t rowCount_ = 0;
  std::vector<Segment> segments_;
  std::vector<std::int64_t> displayStarts_{0, 0};
};

}  // namespace tarvel::models
