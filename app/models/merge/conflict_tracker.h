// Which stretch of the editable merge output belongs to which merge region,
// and how each conflict was resolved. The output text lives in the editing
// view; the tracker holds only offset ranges (UTF-16 code units) and follows
// every edit of the text: ranges move and resize, and a conflict whose text
// the user edits by hand becomes `manual`. It also finds the conflict at the
// caret, the next and previous conflict, and describes the difference between
// two of its states compactly (`Patch`) for the undo history.
//
// Invariants kept by every operation: one region per merge region, in the
// same order, and the count never changes after construction; ranges are
// ordered and do not overlap (after the output builder made them they tile
// the text from 0 to its length); only conflicts carry a resolution.
//
// Copy: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/text/index_range.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// How the user resolved a conflict. The first five are set by resolution
// commands, which rewrite the region from the inputs; `manual` by editing
// the conflict's text by hand.
enum class MergeResolution : std::uint8_t {
  left,
  right,
  leftThenRight,
  rightThenLeft,
  base,
  manual
};

// "left", "right", "leftThenRight", "rightThenLeft", "base", "manual".
std::string_view rawValue(MergeResolution resolution) noexcept;
// None for any other string.
std::optional<MergeResolution> mergeResolutionFromRawValue(std::string_view raw) noexcept;

class ConflictTracker {
 public:
  struct Region {
    api::RegionKind kind = api::RegionKind::unchanged;
    IndexRange range;  // UTF-16 offsets into the output, lower <= upper
    std::optional<MergeResolution> resolution;

    bool isConflict() const noexcept { return kind == api::RegionKind::conflict; }
    bool isUnresolved() const noexcept { return isConflict() && !resolution; }
    friend bool operator==(const Region&, const Region&) = default;
  };

  struct EditResult {
    // Conflicts that had no resolution and were resolved by the edit,
    // ascending.
    std::vector<std::int64_t> resolved;
    // The region that received the edit's new text.
    std::optional<std::int64_t> target;
    friend bool operator==(const EditResult&, const EditResult&) = default;
  };

  // Turns one state into another with the same number of regions: the
  // `slice.size()` regions from `start` are replaced by `slice`, and every
  // region after them moves by `tailShift`. Only the stretch that differs is
  // kept, so undo history does not hold a full copy per step.
  struct Patch {
    std::int64_t start = 0;
    std::vector<Region> slice;
    std::int64_t tailShift = 0;
    friend bool operator==(const Patch&, const Patch&) = default;
  };

  // Where to go next: the conflict's region index, and whether the search
  // went round the end (or the start).
  struct Found {
    std::int64_t index = 0;
    bool wrapped = false;
    friend bool operator==(const Found&, const Found&) = default;
  };

  ConflictTracker() = default;
  explicit ConflictTracker(std::vector<Region> regions) : regions_(std::move(regions)) {}

  const std::vector<Region>& regions() const noexcept { return regions_; }

  // The upper bound of the last range; 0 without regions.
  std::int64_t length() const noexcept {
    return regions_.empty() ? 0 : regions_.back().range.upper;
  }
  std::vector<std::int64_t> conflictIndices() const;
  std::int64_t conflictCount() const noexcept;
  std::int64_t unresolvedCount() const noexcept;
  std::int64_t count(api::RegionKind kind) const noexcept;

  // The region with lower <= offset < upper, or none.
  std::optional<std::int64_t> regionIndex(std::int64_t containing) const noexcept;
  // The conflict at a caret: one that contains the offset, is empty at it,
  // or ends there when the offset is the end of the text. `preferring` wins
  // among several when it qualifies; otherwise the first.
  std::optional<std::int64_t> conflict(std::int64_t at,
                                       std::optional<std::int64_t> preferring = std::nullopt) const;
  // With `current`, the first conflict after (last before) it; without, the
  // first conflict starting at or after (last ending at or before) the
  // offset. Past the end it wraps to the first (last) conflict. None when
  // there is no conflict.
  std::optional<Found> nextConflict(std::int64_t after,
                                    std::optional<std::int64_t> current = std::nullopt) const;
  std::optional<Found> previousConflict(std::int64_t before,
                                        std::optional<std::int64_t> current = std::nullopt) const;

  // After the text in `replaced` (old offsets) was replaced by
  // `replacementLength` units. `atLineStart`: the edit location starts a
  // line. `continuing`: the region that received the previous insertion,
  // when this edit continues typing at that insertion's end.
  EditResult applyEdit(IndexRange replaced, std::int64_t replacementLength, bool atLineStart,
                       std::optional<std::int64_t> continuing);

  // After a command rewrote the whole text of a valid region `index` to
  // `length` units; a conflict takes `resolution` (none included).
  void replaceRegion(std::int64_t index, std::int64_t length,
                     std::optional<MergeResolution> resolution);

  // Forces the ranges into a text of `length` units (ordered, inside
  // 0 ... length, the last ending at `length`; gaps are kept). False when
  // nothing had to change.
  bool reconcile(std::int64_t length);

  // The patch that turns this tracker into `other` (same region count).
  Patch patch(const ConflictTracker& other) const;
  void apply(const Patch& patch);

  friend bool operator==(const ConflictTracker&, const ConflictTracker&) = default;

 private:
  // The first region whose upper bound is at least `offset`; the touching
  // regions of the offset run from there while lower <= offset.
  std::size_t firstTouching(std::int64_t offset) const noexcept;

  std::vector<Region> regions_;
};

}  // namespace tarvel::models
