// Per-line byte ranges that comparisons must not look at (the comment ranges
// found by syntax highlighting), stored as two flat arrays per text so that a
// lookup is two reads and a slice, with no allocation.
//
// Units: every offset is a byte offset into the line's UTF-8 text, measured
// from the line's first byte; the line ending is not part of the text. Line
// indexes are 0-based.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvel_core::text {

// A half-open byte range [start, end) within one line.
struct ByteRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The finished, read-only store. Either both arrays are empty (the text has
// no masked range), or `starts` holds line count + 1 entries, the last one
// equal to the number of ranges. Within a line the ranges are non-empty,
// ordered by start and separated by gaps (touching ranges are stored as one).
// Immutable once built: any number of threads may read it at once.
class LineMasks {
 public:
  LineMasks() = default;

  // True when the text has no masked range at all.
  bool empty() const noexcept { return ranges_.empty(); }
  // Entry i is the index in `ranges()` of line i's first range.
  std::span<const std::uint32_t> starts() const noexcept { return starts_; }
  std::span<const ByteRange> ranges() const noexcept { return ranges_; }
  // The ranges of `line`; empty for lines the store does not cover.
  std::span<const ByteRange> line(std::uint64_t line) const noexcept;

  friend bool operator==(const LineMasks&, const LineMasks&) = default;

 private:
  friend class LineMasksBuilder;
  std::vector<std::uint32_t> starts_;
  std::vector<ByteRange> ranges_;
};

// Collects ranges line by line in text order, for one highlighting run. Used
// by one thread.
class LineMasksBuilder {
 public:
  // Adds [start, end) to `line`; an empty range is ignored. Lines must arrive
  // in ascending order and, within a line, ranges in ascending order of start:
  // only the last stored range is ever merged with, so a range that overlaps
  // or touches it extends it.
  void push(std::uint32_t line, std::uint32_t start, std::uint32_t end);

  // The store for a text of `line_count` lines. Ranges pushed to lines at or
  // past `line_count` are dropped, so the store's shape always matches the
  // text it describes.
  LineMasks finish(std::uint32_t line_count) &&;

 private:
  std::vector<std::uint32_t> starts_;  // grows lazily, up to the last line pushed
  std::vector<ByteRange> ranges_;
};

// A cheap, copyable handle reading one line's ranges, optionally of a stretch
// of the text (a hunk) whose first line is line `offset` of the whole text.
// It never owns the store: the store must outlive every view of it.
struct MaskView {
  // Absent when there are no masks or the store holds no range, so callers
  // can take their unmasked fast path.
  const LineMasks* masks = nullptr;
  // Added to every index asked of the view.
  std::uint32_t offset = 0;

  // A view without masks.
  MaskView() = default;
  // A view of the whole text (offset 0); without masks when `store` is null
  // or empty.
  explicit MaskView(const LineMasks* store) noexcept
      : masks(store != nullptr && !store->empty() ? store : nullptr) {}

  bool has_masks() const noexcept { return masks != nullptr; }

  // The same store seen from `first_line` of the whole text.
  MaskView from_line(std::uint32_t first_line) const noexcept {
    MaskView view = *this;
    view.offset = first_line;
    return view;
  }

  // The ordered ranges of line offset + index; empty when the view has no
  // masks or the line is past the store's end. Never allocates.
  std::span<const ByteRange> at(std::uint32_t index) const noexcept {
    if (masks == nullptr) return {};
    return masks->line(std::uint64_t{offset} + index);
  }
};

}  // namespace tarvel_core::text
