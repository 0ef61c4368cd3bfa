/*
 * Lays the regions of a three-way merge out as aligned rows, each region as tall as its longest
 * column. The constructor turns region heights into running start rows, and lookups by row or by
 * line binary-search the starts or the regions and then work with an offset inside the region
 * found. The line lookup relies on regions that follow each other without gaps in each column,
 * which is what `isValid` checks; the constructor does not check it.
 */
#include "app/models/merge/merge_layout.h"

#include <algorithm>
#include <limits>

namespace tarvel::models {

namespace {

std::int64_t startIn(const api::MergeRegion& r, MergeColumn column) noexcept {
  switch (column) {
    case MergeColumn::left: return r.leftStart;
    case MergeColumn::base: return r.baseStart;
    case MergeColumn::right: return r.rightStart;
  }
  return 0;
}

std::int64_t lengthIn(const api::MergeRegion& r, MergeColumn column) noexcept {
  switch (column) {
    case MergeColumn::left: return r.leftLen;
    case MergeColumn::base: return r.baseLen;
    case MergeColumn::right: return r.rightLen;
  }
  return 0;
}

}  // namespace

// The range check comes before the cast because `static_cast` would also accept numbers that match
// no column, and `startIn` and `lengthIn` would then quietly answer 0.
std::optional<MergeColumn> mergeColumnFromRawValue(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<MergeColumn>(raw);
}

IndexRange linesOf(const api::MergeRegion& region, MergeColumn column) noexcept {
  const std::int64_t start = startIn(region, column);
  return {start, start + lengthIn(region, column)};
}

// The tallest column decides: lengths 1, 0 and 3 give 3 rows, and the shorter columns have no line
// in the rest.
std::int64_t rowCountOf(const api::MergeRegion& region) noexcept {
  return std::max(
      {std::int64_t{region.leftLen}, std::int64_t{region.baseLen}, std::int64_t{region.rightLen}});
}

MergeLayout::MergeLayout(std::vector<api::MergeRegion> regions) : regions_(std::move(regions)) {
  starts_.reserve(regions_.size() + 1);
  // `back()` is read before the first push, so `starts_` must already hold an entry here. Each
  // push adds the row just past a region, which leaves one entry more than there are regions.
  for (const auto& region : regions_) starts_.push_back(starts_.back() + rowCountOf(region));
}

// No bounds check: `region` must be a valid index. The extra last entry of `starts_` makes `i + 1`
// valid for the last region too.
IndexRange MergeLayout::rowsOfRegion(std::int64_t region) const noexcept {
  const auto i = static_cast<std::size_t>(region);
  return {starts_[i], starts_[i + 1]};
}

std::int64_t MergeLayout::regionAtRow(std::int64_t row) const noexcept {
  const auto n = static_cast<std::int64_t>(regions_.size());
  if (n == 0) return 0;
  // Entries among the first n starts that are at or before the row; the
  // last of them is the region, so an empty region yields to its successor.
  const auto first = starts_.begin();
  const auto u = std::upper_bound(first, first + n, row) - first;
  // With heights 2, 0 and 3 the starts are 0, 2, 2, 5: row 2 finds three entries at or before it
  // and gives region 2, not the empty region 1. The clamp sends rows before the start to the first
  // region and rows past the end to the last.
  return std::clamp<std::int64_t>(u - 1, 0, n - 1);
}

MergeLayout::Row MergeLayout::row(std::int64_t row) const noexcept {
  if (regions_.empty()) return {};  // nothing to show; callers pass rows of a non-empty layout
  const std::int64_t i = regionAtRow(row);
  const api::MergeRegion& r = regions_[static_cast<std::size_t>(i)];
  const std::int64_t d = row - starts_[static_cast<std::size_t>(i)];
  const auto lineIn = [&](MergeColumn column) -> std::optional<std::int64_t> {
    // `d` can fall outside the region when the row was clamped into it, hence the check on both
    // sides.
    if (d >= 0 && d < lengthIn(r, column)) return startIn(r, column) + d;
    return std::nullopt;
  };
  return {i, r.kind, lineIn(MergeColumn::left), lineIn(MergeColumn::base),
          lineIn(MergeColumn::right)};
}

std::optional<std::int64_t> MergeLayout::rowForLine(std::int64_t line,
                                                    MergeColumn column) const noexcept {
  const auto it =
      std::partition_point(regions_.begin(), regions_.end(),
                           [&](const api::MergeRegion& r) { return startIn(r, column) <= line; });
  // Among regions that start at the same line the last one is taken, so those without lines in
  // this column are passed over when a later one holds the line.
  if (it == regions_.begin()) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - regions_.begin()) - 1;
  const std::int64_t start = startIn(regions_[i], column);
  if (line < start || line >= start + lengthIn(regions_[i], column)) return std::nullopt;
  return starts_[i] + (line - start);
}

std::int64_t MergeLayout::changeCount(api::RegionKind kind) const noexcept {
  std::int64_t count = 0;
  const std::size_t n = regions_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = regions_[i];
    if (r.kind != kind) continue;
    // Identical insertions on both sides that touch a conflict are not counted as changes of their
    // own.
    if (kind == api::RegionKind::bothSame && r.baseLen == 0) {
      const bool conflictBefore = i > 0 && regions_[i - 1].kind == api::RegionKind::conflict;
      const bool conflictAfter = i + 1 < n && regions_[i + 1].kind == api::RegionKind::conflict;
      if (conflictBefore || conflictAfter) continue;
    }
    ++count;
  }
  return count;
}

bool MergeLayout::isValid(const std::vector<api::MergeRegion>& regions, std::int64_t left,
                          std::int64_t base, std::int64_t right) noexcept {
  if (regions.empty()) return false;
  // 64-bit running positions: a start plus a length of the 32-bit record
  // may not fit 32 bits.
  std::int64_t l = 0;
  std::int64_t b = 0;
  std::int64_t r = 0;
  for (const auto& region : regions) {
    if (region.leftStart != l || region.baseStart != b || region.rightStart != r) return false;
    if (region.kind == api::RegionKind::unchanged &&
        (region.leftLen != region.baseLen || region.baseLen != region.rightLen)) {
      return false;
    }
    l += region.leftLen;
    b += region.baseLen;
    r += region.rightLen;
  }
  // Contiguous regions may still stop short of the inputs or run past them, so the totals must
  // match as well.
  return l == left && b == base && r == right;
}

std::vector<api::MergeRegion> MergeLayout::wholeFileConflict(std::int64_t left, std::int64_t base,
                                                             std::int64_t right) {
  // Inputs are read whole and at most 512 MiB, so their line counts fit the
  // record; clamping only guards against a caller's mistake.
  const auto fit = [](std::int64_t n) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
  };
  api::MergeRegion region;
  region.kind = api::RegionKind::conflict;
  region.leftLen = fit(left);
  region.baseLen = fit(base);
  region.rightLen = fit(right);
  return {region};
}

}  // namespace tarvel::models
