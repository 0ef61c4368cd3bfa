// The aligned rows of a three-column merge view (left, base, right side by
// side), built from the engine's merge regions. A region takes as many rows
// as its longest column; each column's lines fill the region's first rows in
// order and the column shows nothing in the rest (empty rows sit at the
// region's end, never in between). A region empty in all three columns takes
// no row. The layout holds only line numbers, no text.
//
// Regions must fit the inputs: callers check a merge result with `isValid`
// against the line counts of the three loaded inputs and fall back to
// `wholeFileConflict` when it does not fit.
//
// Rows and lines are signed 64-bit; only the engine record is 32-bit.
// Copy: a plain, immutable value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/models/text/index_range.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

enum class MergeColumn : std::uint8_t { left = 0, base = 1, right = 2 };

inline constexpr std::array<MergeColumn, 3> kMergeColumns{MergeColumn::left, MergeColumn::base,
                                                          MergeColumn::right};
// None outside 0 to 2.
std::optional<MergeColumn> mergeColumnFromRawValue(std::int64_t raw) noexcept;

// A region's half-open line range in one column.
IndexRange linesOf(const api::MergeRegion& region, MergeColumn column) noexcept;
// The largest of the region's three lengths.
std::int64_t rowCountOf(const api::MergeRegion& region) noexcept;

class MergeLayout {
 public:
  struct Row {
    std::int64_t region = 0;
    api::RegionKind kind = api::RegionKind::unchanged;
    std::optional<std::int64_t> left;
    std::optional<std::int64_t> base;
    std::optional<std::int64_t> right;

    const std::optional<std::int64_t>& line(MergeColumn column) const noexcept {
      return column == MergeColumn::left ? left : column == MergeColumn::base ? base : right;
    }
    friend bool operator==(const Row&, const Row&) = default;
  };

  // No regions, no rows.
  MergeLayout() = default;
  explicit MergeLayout(std::vector<api::MergeRegion> regions);

  const std::vector<api::MergeRegion>& regions() const noexcept { return regions_; }
  // Entry i is region i's first row; the last entry is the row count.
  const std::vector<std::int64_t>& starts() const noexcept { return starts_; }
  std::int64_t rowCount() const noexcept { return starts_.back(); }

  // A valid region's rows.
  IndexRange rowsOfRegion(std::int64_t region) const noexcept;
  // The region that shows a row: a region without rows never shows the row
  // it starts at, and rows at or past the end belong to the last region. 0
  // without regions.
  std::int64_t regionAtRow(std::int64_t row) const noexcept;
  // What a row shows. Rows at or past the end show the last region with no
  // line in any column; an empty layout answers an empty row of region 0.
  Row row(std::int64_t row) const noexcept;
  // The row that shows a line of a column, or none when no region holds it.
  std::optional<std::int64_t> rowForLine(std::int64_t line, MergeColumn column) const noexcept;
  // The regions of a kind, except that a `bothSame` region with no base
  // lines next to a conflict is part of that conflict (the lines both sides
  // share at its edges) and is not counted.
  std::int64_t changeCount(api::RegionKind kind) const noexcept;

  // Whether regions fit inputs of these line counts: none empty, contiguous
  // in every column from 0, `unchanged` regions equally long in all three
  // columns, and ending at the counts.
  static bool isValid(const std::vector<api::MergeRegion>& regions, std::int64_t left,
                      std::int64_t base, std::int64_t right) noexcept;
  // One conflict over the three whole inputs.
  static std::vector<api::MergeRegion> wholeFileConflict(std::int64_t left, std::int64_t base,
                                                         std::int64_t right);

  friend bool operator==(const MergeLayout&, const MergeLayout&) = default;

 private:
  std::vector<api::MergeRegion> regions_;
  std::vector<std::int64_t> starts_{0};
};

}  // namespace tarvel::models
