// Three-way merge of line lists.
//
// The base is divided into regions: unchanged, changed by the left side only,
// by the right side only, changed identically on both sides, or in conflict.
// Each side is diffed against the base (histogram diff, no slider heuristic)
// and the two change lists are walked together in base order. Lines are
// equal when their keys are equal byte for byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/lines.h"
#include "engine/text/lossy.h"

namespace tarvel_core::text::merge {

// The line keys of one input, immutable once built. A line's key is its
// text without the line ending; a last line without a line ending has the key
// of `unterminated_line_key`; a line that decoding gave replacement
// characters has CR and the digest of its bytes after that, so it equals
// only a line from the same bytes (no line text holds CR or LF). The keys
// sit back to back in one buffer, so a list costs two allocations however
// many lines it has; callers share a list through
// `std::shared_ptr<const KeyList>`, so a snapshot copies one reference,
// never the texts. Copyable and movable; safe to read from any number of
// threads at once.
class KeyList {
 public:
  // No lines at all (not even an empty one).
  KeyList() = default;

  // The keys of an input given its lines (texts without endings) and whether
  // its last line has a line ending. An input always has at least one line:
  // no lines at all give the single key of one empty unterminated line, "\n".
  // `lossy`: the input's lines decoded with replacements, or none.
  static KeyList from_lines(lines::LineSeq lines, bool last_line_terminated,
                            const LossyLines* lossy = nullptr);

  // Keys taken as they are, one per element (for callers that built them).
  static KeyList from_keys(lines::LineSeq keys);
  static KeyList from_keys(std::initializer_list<std::string_view> keys) {
    return from_keys(std::span<const std::string_view>(keys.begin(), keys.size()));
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  void push(std::string_view key);
  // Appends CR and `digest` to the last key.
  void append_digest(const LossyLines::Digest& digest);
  std::string text_;                  // every key, back to back
  std::vector<std::uint64_t> ends_;   // end of each key in text_
};

// The key of a last line without a line ending: the text followed by "\n".
// No line text holds a line feed, so such a line never equals a terminated
// one, yet equals another unterminated last line with the same text.
std::string unterminated_line_key(std::string_view text);

enum class RegionKind : std::uint8_t {
  unchanged,
  leftChange,
  rightChange,
  bothSame,
  conflict,
};

// One region in start-and-length form. Every base line belongs to exactly
// one region, and the regions cover the three inputs in order without gaps.
// Regions split off a conflict (the lines both sides share at its start and
// end) are `bothSame` with an empty base span.
struct MergeRegion {
  RegionKind kind = RegionKind::unchanged;
  std::uint32_t baseStart = 0;
  std::uint32_t baseLen = 0;
  std::uint32_t leftStart = 0;
  std::uint32_t leftLen = 0;
  std::uint32_t rightStart = 0;
  std::uint32_t rightLen = 0;

  friend bool operator==(const MergeRegion&, const MergeRegion&) = default;
};

// The counters count change chunks (groups of overlapping or touching side
// changes), not regions: a conflicting chunk counts once in `conflicts`, and
// the `bothSame` regions split off it are not counted.
struct MergeResult {
  std::vector<MergeRegion> regions;
  std::uint32_t conflicts = 0;
  std::uint32_t leftChanges = 0;
  std::uint32_t rightChanges = 0;
  std::uint32_t bothSame = 0;
  std::uint64_t mergeMicros = 0;
};

// One change of a side against the base: base [base_start, base_end)
// replaced by side [side_start, side_end). A change list is in ascending base
// order, non-overlapping, and no change starts or ends with a line equal on
// both sides.
struct SideChange {
  std::uint32_t base_start = 0;
  std::uint32_t base_end = 0;
  std::uint32_t side_start = 0;
  std::uint32_t side_end = 0;

  friend bool operator==(const SideChange&, const SideChange&) = default;
};

// The memory a merge of loaded inputs takes at least for one input of
// `lines` lines held in `text_bytes` bytes: the text twice (loaded and as
// keys), and for each line its place and ending in the loaded list (9
// bytes), its key's end (8) and its token and change flag (5).
inline constexpr std::uint64_t kInputLineMemory = 22;
inline constexpr std::uint64_t input_memory(std::uint64_t lines, std::uint64_t text_bytes) {
  return 2 * text_bytes + lines * kInputLineMemory;
}

// The changes that turn `base` into `side`.
std::vector<SideChange> changes(const KeyList& base, const KeyList& side);

// Merges three key lists. The two side diffs run in parallel on the
// process-wide work-stealing pool; the rest runs on the calling thread.
// `mergeMicros` is the time this call took. Safe to call from any thread.
// Each list holds fewer than 2^31 - 1 lines.
MergeResult merge(const KeyList& left, const KeyList& base, const KeyList& right);

}  // namespace tarvel_core::text::merge
