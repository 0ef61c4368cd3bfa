/*
 * Keeps the regions of a merged text in step with the text as it is edited, and records how each
 * conflict was resolved. Regions stand in text order with half-open ranges, and the searches
 * depend on that order, so a method that changes one region's length also moves those after it.
 * Edits go through applyEdit, whole-region replacements through replaceRegion, and reconcile
 * refits the ranges when the length has drifted. A patch carries the difference between two states
 * with the same number of regions.
 */
#include "app/models/merge/conflict_tracker.h"

#include <algorithm>
#include <array>

namespace tarvel::models {

namespace {

// Indexed by the enum's numeric value in both directions, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 6> kRawValues{"left",          "right", "leftThenRight",
                                                     "rightThenLeft", "base",  "manual"};

IndexRange shifted(IndexRange range, std::int64_t by) noexcept {
  return {range.lower + by, range.upper + by};
}

}  // namespace

std::string_view rawValue(MergeResolution resolution) noexcept {
  return kRawValues[static_cast<std::size_t>(resolution)];
}

std::optional<MergeResolution> mergeResolutionFromRawValue(std::string_view raw) noexcept {
  for (std::size_t i = 0; i < kRawValues.size(); ++i) {
    if (kRawValues[i] == raw) return static_cast<MergeResolution>(i);
  }
  return std::nullopt;
}

std::vector<std::int64_t> ConflictTracker::conflictIndices() const {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    if (regions_[i].isConflict()) out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

std::int64_t ConflictTracker::conflictCount() const noexcept {
  return count(api::RegionKind::conflict);
}

std::int64_t ConflictTracker::unresolvedCount() const noexcept {
  return std::count_if(regions_.begin(), regions_.end(),
                       [](const Region& r) { return r.isUnresolved(); });
}

std::int64_t ConflictTracker::count(api::RegionKind kind) const noexcept {
  return std::count_if(regions_.begin(), regions_.end(),
                       [kind](const Region& r) { return r.kind == kind; });
}

// A region that ends exactly at the offset counts as touching. The binary search needs the upper
// bounds in ascending order.
std::size_t ConflictTracker::firstTouching(std::int64_t offset) const noexcept {
  const auto it = std::partition_point(regions_.begin(), regions_.end(), [offset](const Region& r) {
    return r.range.upper < offset;
  });
  return static_cast<std::size_t>(it - regions_.begin());
}

std::optional<std::int64_t> ConflictTracker::regionIndex(std::int64_t containing) const noexcept {
  // The last region starting at or before the offset; an empty region or a
  // gap there means no region holds it.
  const auto it =
      std::partition_point(regions_.begin(), regions_.end(),
                           [containing](const Region& r) { return r.range.lower <= containing; });
  if (it == regions_.begin()) return std::nullopt;
  const auto index = (it - regions_.begin()) - 1;
  if (!regions_[static_cast<std::size_t>(index)].range.contains(containing)) return std::nullopt;
  return index;
}

std::optional<std::int64_t> ConflictTracker::conflict(
    std::int64_t at, std::optional<std::int64_t> preferring) const {
  const std::int64_t end = length();
  std::optional<std::int64_t> first;
  for (std::size_t i = firstTouching(at); i < regions_.size() && regions_[i].range.lower <= at;
       ++i) {
    const Region& r = regions_[i];
    if (!r.isConflict()) continue;
    // Half-open ranges leave two positions that contains misses: an empty conflict, which has only
    // its position, and the end of the text, which belongs to the conflict ending there.
    const bool qualifies = r.range.contains(at) || (r.range.isEmpty() && r.range.lower == at) ||
                           (at == end && r.range.upper == at);
    if (!qualifies) continue;
    const auto index = static_cast<std::int64_t>(i);
    // Several conflicts can share a position. With an empty one at 10 and another at 10 to 15,
    // offset 10 gives the first unless the second is preferred.
    if (preferring && *preferring == index) return index;
    if (!first) first = index;
  }
  return first;
}

std::optional<ConflictTracker::Found> ConflictTracker::nextConflict(
    std::int64_t after, std::optional<std::int64_t> current) const {
  const auto conflicts = conflictIndices();
  if (conflicts.empty()) return std::nullopt;
  for (const std::int64_t i : conflicts) {
    // With a current conflict the order of indices decides, not the offsets, so stepping gets past
    // empty conflicts that share one position.
    const bool beyond =
        current ? i > *current : regions_[static_cast<std::size_t>(i)].range.lower >= after;
    if (beyond) return Found{i, false};
  }
  // Nothing further on, so the search wraps round to the first conflict, and the flag says so.
  // This may be the current one again.
  return Found{conflicts.front(), true};
}

std::optional<ConflictTracker::Found> ConflictTracker::previousConflict(
    std::int64_t before, std::optional<std::int64_t> current) const {
  const auto conflicts = conflictIndices();
  if (conflicts.empty()) return std::nullopt;
  for (auto it = conflicts.rbegin(); it != conflicts.rend(); ++it) {
    const std::int64_t i = *it;
    // Without a current conflict, one counts as previous only when it ends at or before the
    // offset.
    const bool beyond =
        current ? i < *current : regions_[static_cast<std::size_t>(i)].range.upper <= before;
    if (beyond) return Found{i, false};
  }
  return Found{conflicts.back(), true};
}

ConflictTracker::EditResult ConflictTracker::applyEdit(IndexRange replaced,
                                                       std::int64_t replacementLength,
                                                       bool atLineStart,
                                                       std::optional<std::int64_t> continuing) {
  const std::int64_t a = replaced.lower;
  const std::int64_t b = std::max(replaced.upper, a);
  const std::int64_t c = std::max<std::int64_t>(replacementLength, 0);
  // f is where the new text ends and d how far the text behind it moves. Replacing 4 to 7 with 5
  // characters gives f = 9 and d = 2.
  const std::int64_t f = a + c;
  const std::int64_t d = c - (b - a);
  EditResult result;
  if (regions_.empty() || (a == b && c == 0)) return result;

  std::vector<std::size_t> touched;
  if (a == b) {
    // Pure insertion: choose the one region that receives the new text.
    const std::size_t n = regions_.size();
    std::optional<std::size_t> target;
    // A region named by the caller takes precedence over the rules below, but only while it still
    // ends where the text goes in.
    if (continuing && *continuing >= 0 && static_cast<std::size_t>(*continuing) < n &&
        regions_[static_cast<std::size_t>(*continuing)].range.upper == a) {
      target = static_cast<std::size_t>(*continuing);
    }
    const std::size_t first = firstTouching(a);
    // Text typed where an unresolved conflict has no lines fills it.
    for (std::size_t i = first; !target && i < n && regions_[i].range.lower <= a; ++i) {
      if (regions_[i].range.isEmpty() && regions_[i].isUnresolved()) target = i;
    }
    // Text typed at the end of a line extends the region that holds the
    // line's beginning.
    for (std::size_t i = first; !target && !atLineStart && i < n && regions_[i].range.lower <= a;
         ++i) {
      if (!regions_[i].range.isEmpty() && regions_[i].range.upper == a) target = i;
    }
    if (!target) {
      if (const auto holder = regionIndex(a)) target = static_cast<std::size_t>(*holder);
    }
    // No region holds the position, as at the very end of the text, so the last one takes the
    // insertion.
    if (!target) target = n - 1;
    regions_[*target].range.upper += c;
    // Moved by index rather than by offset, since regions after the target may start at the
    // insertion point itself.
    for (std::size_t i = *target + 1; i < n; ++i) regions_[i].range = shifted(regions_[i].range, c);
    touched.push_back(*target);
  } else {
    for (std::size_t i = 0; i < regions_.size(); ++i) {
      IndexRange& r = regions_[i].range;
      if (r.isEmpty()) {
        const std::int64_t p = r.lower;
        // An empty region inside the replaced text goes to the end of the new text. With 4 to 7
        // replaced by 5 characters, one at 5 moves to 9, one at 8 to 10, and one at 4 stays.
        const std::int64_t moved = p <= a ? p : p < b ? f : p + d;
        r = {moved, moved};
      } else if (r.upper <= a) {
        // Before the edit: stays.
      } else if (r.lower >= b) {
        r = shifted(r, d);
      } else {
        // Overlaps the replaced text. The first such region receives the
        // whole new text; later ones keep only their part after it.
        const std::int64_t upper = r.upper > b ? r.upper + d : f;
        // For regions 0 to 5 and 5 to 10 and the same edit, the first becomes 0 to 9 and the
        // second 9 to 12, so they still meet without overlapping.
        r = {touched.empty() ? std::min(r.lower, a) : f, upper};
        touched.push_back(i);
      }
    }
    // The ranges have been moved by now, but no region took the text, so no target is reported.
    if (touched.empty()) return result;
  }

  result.target = static_cast<std::int64_t>(touched.front());
  for (const std::size_t i : touched) {
    Region& r = regions_[i];
    if (!r.isConflict()) continue;
    // Reports only conflicts that this edit resolves; one that already had a resolution turns
    // manual without being listed.
    if (!r.resolution) result.resolved.push_back(static_cast<std::int64_t>(i));
    r.resolution = MergeResolution::manual;
  }
  return result;
}

void ConflictTracker::replaceRegion(std::int64_t index, std::int64_t length,
                                    std::optional<MergeResolution> resolution) {
  Region& region = regions_[static_cast<std::size_t>(index)];
  const std::int64_t oldUpper = region.range.upper;
  region.range.upper = region.range.lower + std::max<std::int64_t>(length, 0);
  // The resolution is taken as given, so an absent one reopens the conflict. The index must be
  // valid, as it is not checked.
  if (region.isConflict()) region.resolution = resolution;
  const std::int64_t by = region.range.upper - oldUpper;
  for (std::size_t i = static_cast<std::size_t>(index) + 1; i < regions_.size(); ++i) {
    regions_[i].range = shifted(regions_[i].range, by);
  }
}

bool ConflictTracker::reconcile(std::int64_t length) {
  length = std::max<std::int64_t>(length, 0);
  if (regions_.empty() || length == this->length()) return false;
  std::int64_t floor = 0;
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    IndexRange& r = regions_[i].range;
    // The floor is the end of the region before, which keeps the ranges in order and apart while
    // they are cut to the length. The last region takes up the difference: 0 to 5 and 5 to 8
    // become 0 to 5 and 5 to 10 for length 10, or 5 to 6 for length 6.
    const std::int64_t lower = std::min(std::max(r.lower, floor), length);
    const std::int64_t upper =
        i + 1 == regions_.size() ? length : std::min(std::max(r.upper, lower), length);
    r = {lower, upper};
    floor = upper;
  }
  return true;
}

ConflictTracker::Patch ConflictTracker::patch(const ConflictTracker& other) const {
  const std::size_t n = std::min(regions_.size(), other.regions_.size());
  Patch out;
  out.tailShift = other.length() - length();
  std::size_t start = 0;
  while (start < n && regions_[start] == other.regions_[start]) ++start;
  std::size_t end = n;
  // Strips the common tail, comparing after the shift. From 0-3, 3-5, 5-9 to 0-3, 3-6, 6-10 the
  // shift is 1, the first and last regions match if their other fields do, and the slice holds
  // only 3-6. Stopping at start keeps head and tail from overlapping.
  while (end > start) {
    const Region& mine = regions_[end - 1];
    Region moved = mine;
    moved.range = shifted(mine.range, out.tailShift);
    if (!(other.regions_[end - 1] == moved)) break;
    --end;
  }
  out.start = static_cast<std::int64_t>(start);
  out.slice.assign(other.regions_.begin() + static_cast<std::ptrdiff_t>(start),
                   other.regions_.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

// Meant for the state the patch was made from: regions before the slice are left alone because
// they were equal, and those behind it only move. The number of regions does not change.
void ConflictTracker::apply(const Patch& patch) {
  const auto start = static_cast<std::size_t>(patch.start);
  for (std::size_t k = 0; k < patch.slice.size() && start + k < regions_.size(); ++k) {
    regions_[start + k] = patch.slice[k];
  }
  for (std::size_t i = start + patch.slice.size(); i < regions_.size(); ++i) {
    regions_[i].range = shifted(regions_[i].range, patch.tailShift);
  }
}

}  // namespace tarvel::models
