// The visual lines of each display row under soft wrap: a display row is as
// tall as the taller of its two sides. Sparse: only rows taller than one
// visual line are listed, with running sums of their extra lines, so that a
// view converts between display rows and visual lines by binary search, and
// the uniform value (no soft wrap) answers every query without allocating.
//
// Copy: a plain value; rebuilt when the display map or the wrap counts
// change.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "app/models/text/wrap_counts.h"

namespace tarvel::models {

class DisplayMap;
class RowMap;

class RowHeights {
 public:
  // Every display row one visual line.
  RowHeights() = default;
  // The shared uniform value.
  static const RowHeights& uniform();
  // From display row -> extra visual lines; extras below 1 are dropped.
  explicit RowHeights(const std::map<std::int64_t, std::int64_t>& extraLines);
  // Rows ascending and unique with one extra (1 or more) each, as given.
  static RowHeights fromSortedRows(std::vector<std::int64_t> rows,
                                   std::vector<std::int64_t> extras);

  bool isUniform() const noexcept { return rows_.empty(); }
  // 1 + the row's extra lines.
  std::int64_t linesOfDisplay(std::int64_t display) const noexcept;
  // The visual lines of display rows 0 to displayCount - 1.
  std::int64_t totalLines(std::int64_t displayCount) const noexcept;
  // The first visual line of a display row.
  std::int64_t visualStart(std::int64_t display) const noexcept { return totalLines(display); }
  // The display row covering a visual line (a negative line reads as 0).
  // Past the last row the same arithmetic goes on; callers clamp.
  std::int64_t displayAtVisualLine(std::int64_t visualLine) const noexcept;

  const std::vector<std::int64_t>& rows() const noexcept { return rows_; }
  const std::vector<std::int64_t>& extras() const noexcept { return extras_; }
  // One more entry than rows: entry i is the sum of the extras before i.
  const std::vector<std::int64_t>& before() const noexcept { return before_; }

  friend bool operator==(const RowHeights&, const RowHeights&) = default;

 private:
  std::vector<std::int64_t> rows_;
  std::vector<std::int64_t> extras_;
  std::vector<std::int64_t> before_{0};
};

// The heights of the display rows of `display` (over `rowMap`) when the lines
// of each side (index = side) take the visual lines of `wrapCounts`: a row is
// as tall as the taller of its two lines. Entries for lines at or past a
// side's `lineCounts` (left over after lines were removed) are ignored, and
// a line whose row is folded into a collapsed run adds nothing. A pure
// function; safe on any thread with copies of its arguments.
RowHeights computeRowHeights(const RowMap& rowMap, const DisplayMap& display,
                             const std::array<WrapCounts, 2>& wrapCounts,
                             std::array<std::int64_t, 2> lineCounts);

}  // namespace tarvel::models
