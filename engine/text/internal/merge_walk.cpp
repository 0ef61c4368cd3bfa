/*
 * Turns two lists of side changes over one base into an ordered run of regions that covers the
 * base without gaps. Hunks that overlap or touch are gathered into one chunk, the stretch before
 * it is emitted as unchanged, and the chunk is classed by which sides took part and whether their
 * tokens agree. A running offset per side maps base positions to side positions, so both lists
 * must be sorted by base position.
 */
#include "engine/text/internal/merge_walk.h"

#include <algorithm>
#include <limits>

namespace tarvel_core::text::merge::internal {
namespace {

// A region as the walk builds it, with half-open ranges on all three inputs.
struct Spans {
  std::uint32_t base_start, base_end;
  std::uint32_t left_start, left_end;
  std::uint32_t right_start, right_end;
};

class RegionSink {
 public:
  explicit RegionSink(std::vector<MergeRegion>& regions) : regions_(regions) {}

  void emit(RegionKind kind, const Spans& s) {
    regions_.push_back(MergeRegion{
        .kind = kind,
        .baseStart = s.base_start,
        .baseLen = s.base_end - s.base_start,
        .leftStart = s.left_start,
        .leftLen = s.left_end - s.left_start,
        .rightStart = s.right_start,
        .rightLen = s.right_end - s.right_start,
    });
  }

  // An unchanged stretch joins an unchanged region right before it.
  void emit_unchanged(const Spans& s) {
    if (s.base_end == s.base_start) return;
    if (!regions_.empty() && regions_.back().kind == RegionKind::unchanged) {
      MergeRegion& last = regions_.back();
      last.baseLen += s.base_end - s.base_start;
      last.leftLen += s.left_end - s.left_start;
      last.rightLen += s.right_end - s.right_start;
      return;
    }
    emit(RegionKind::unchanged, s);
  }

 private:
  std::vector<MergeRegion>& regions_;
};

// Side position of a base position under a delta (side − base). The walk
// only forms positions that lie inside the side, so the result fits.
std::uint32_t shift(std::uint32_t base_pos, std::int64_t delta) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(base_pos) + delta);
}

}  // namespace

void walk_chunks(std::span<const SideChange> left, std::span<const SideChange> right,
                 std::uint32_t base_count, std::span<const linediff::Token> left_tokens,
                 std::span<const linediff::Token> right_tokens, MergeResult& result) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  RegionSink sink(result.regions);
  // Regions are complete up to base line c; dl and dr are the side-minus-base offsets that hold
  // there, negative once a side has lost more lines than it gained.
  std::uint32_t c = 0;
  std::int64_t dl = 0;
  std::int64_t dr = 0;
  std::size_t li = 0;
  std::size_t ri = 0;

  while (li < left.size() || ri < right.size()) {
    const std::uint32_t lo = std::min(li < left.size() ? left[li].base_start : kNone,
                                      ri < right.size() ? right[ri].base_start : kNone);
    // Grow the chunk over every hunk that overlaps or touches it, on either
    // side, until neither side offers one.
    std::uint32_t hi = lo;
    const SideChange* last_left = nullptr;
    const SideChange* last_right = nullptr;
    // A hunk from one side can raise hi far enough to reach another on the other side, so both are
    // tried again. Left [1,4), right [3,6) and left [6,7) end as one chunk [1,7).
    for (bool grew = true; grew;) {
      grew = false;
      while (li < left.size() && left[li].base_start <= hi) {
        last_left = &left[li++];
        hi = std::max(hi, last_left->base_end);
        grew = true;
      }
      while (ri < right.size() && right[ri].base_start <= hi) {
        last_right = &right[ri++];
        hi = std::max(hi, last_right->base_end);
        grew = true;
      }
    }

    sink.emit_unchanged({c, lo, shift(c, dl), shift(lo, dl), shift(c, dr), shift(lo, dr)});

    // The last hunk's ends are absolute positions, so they alone give the new offset; a side
    // without a hunk here keeps its old one.
    const std::int64_t new_dl =
        last_left ? static_cast<std::int64_t>(last_left->side_end) - last_left->base_end : dl;
    const std::int64_t new_dr =
        last_right ? static_cast<std::int64_t>(last_right->side_end) - last_right->base_end : dr;
    const Spans chunk{lo, hi, shift(lo, dl), shift(hi, new_dl), shift(lo, dr), shift(hi, new_dr)};
    dl = new_dl;
    dr = new_dr;

    if (last_right == nullptr) {
      sink.emit(RegionKind::leftChange, chunk);
      ++result.leftChanges;
    } else if (last_left == nullptr) {
      sink.emit(RegionKind::rightChange, chunk);
      ++result.rightChanges;
    } else {
      const std::uint32_t left_len = chunk.left_end - chunk.left_start;
      const std::uint32_t right_len = chunk.right_end - chunk.right_start;
      const std::uint32_t shorter = std::min(left_len, right_len);
      auto same = [&](std::uint32_t left_pos, std::uint32_t right_pos) {
        return left_tokens[left_pos] == right_tokens[right_pos];
      };
      std::uint32_t p = 0;
      while (p < shorter && same(chunk.left_start + p, chunk.right_start + p)) ++p;
      // Two pure deletions have length 0 on both sides and land here as well.
      if (left_len == right_len && p == left_len) {
        sink.emit(RegionKind::bothSame, chunk);
        ++result.bothSame;
      } else {
        // Bounded by shorter - p so that no line is counted in both the common start and the
        // common end: left "a" against right "a a" gives p 1 and s 0.
        std::uint32_t s = 0;
        while (s < shorter - p && same(chunk.left_end - 1 - s, chunk.right_end - 1 - s)) ++s;
        // Counted once per chunk, though up to three regions may follow; the bothSame edges do not
        // add to result.bothSame.
        ++result.conflicts;
        if (p > 0) {
          // The common edges get empty base ranges at lo and hi, which leaves the chunk's base
          // lines to the middle, so none is covered twice.
          sink.emit(RegionKind::bothSame, {lo, lo, chunk.left_start, chunk.left_start + p,
                                           chunk.right_start, chunk.right_start + p});
        }
        const Spans middle{lo, hi, chunk.left_start + p, chunk.left_end - s,
                           chunk.right_start + p, chunk.right_end - s};
        if (middle.base_end > middle.base_start || middle.left_end > middle.left_start ||
            middle.right_end > middle.right_start) {
          sink.emit(RegionKind::conflict, middle);
        }
        if (s > 0) {
          sink.emit(RegionKind::bothSame, {hi, hi, chunk.left_end - s, chunk.left_end,
                                           chunk.right_end - s, chunk.right_end});
        }
      }
    }
    c = hi;
  }
  // With no hunks at all, this one region covers the whole base.
  sink.emit_unchanged(
      {c, base_count, shift(c, dl), shift(base_count, dl), shift(c, dr), shift(base_count, dr)});
}

}  // namespace tarvel_core::text::merge::internal
