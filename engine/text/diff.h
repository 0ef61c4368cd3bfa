// Two-way line comparison: the records a comparison hands back and the one
// routine that computes them.
//
// A result is an ordered list of blocks covering both sides from their first
// to their last line, the displayed rows of each changed block with the
// changed spans inside their lines, and a set of counters.
//
// Units: line numbers, lengths and counts are unsigned 32-bit and 0-based;
// span positions are UTF-16 code units from the start of the line (the unit
// of text positions in the application).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/error.h"
#include "engine/pages.h"
#include "engine/text/lines.h"
#include "engine/text/lossy.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::diff {

// The kind of a block; the numbering is the one that crosses the interface.
enum class BlockKind : std::uint8_t {
  same = 0,         // byte-identical lines (same endings when endings count)
  unimportant = 1,  // lines paired one to one, equal only under the rules
  changed = 2,      // lines that differ under the rules; carries rows
  leftOnly = 3,     // lines present only on the left
  rightOnly = 4,    // lines present only on the right
};

// One changed stretch inside a line, in UTF-16 code units.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  // False when only the comparison rules make the stretch differ.
  bool important = true;

  friend bool operator==(const Span&, const Span&) = default;
};

// One displayed row of a changed block: a left line, a right line or both.
// Only rows holding both lines carry spans, and only when spans were asked.
struct RowPair {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;
  std::vector<Span> leftSpans;
  std::vector<Span> rightSpans;

  friend bool operator==(const RowPair&, const RowPair&) = default;
};

// One block. Blocks tile both sides in order: each starts on both sides
// where the previous one ended, and none is empty.
//
// - same, unimportant: leftLen == rightLen, no rows, important false.
// - leftOnly (rightOnly likewise): rightLen == 0 and rightStart is the right
//   line the left lines stand before; no rows; important is false exactly
//   when every line is ignorable under the rules (never mixed in a block).
// - changed: important true, both lengths > 0, one row per displayed row
//   naming every line of the block once, increasing on each side.
// Neighbouring blocks of one kind and one `important` are always one block,
// except changed blocks, which are never merged.
struct DiffBlock {
  BlockKind kind = BlockKind::same;
  std::uint32_t leftStart = 0;
  std::uint32_t leftLen = 0;
  std::uint32_t rightStart = 0;
  std::uint32_t rightLen = 0;
  bool important = false;
  std::vector<RowPair> rows;  // empty unless kind is changed

  friend bool operator==(const DiffBlock&, const DiffBlock&) = default;
};

// Counters of a block list. A section is a maximal run of blocks that are
// not `same`; rows count the displayed rows by what they hold.
struct DiffStats {
  std::uint32_t sections = 0;
  std::uint32_t importantSections = 0;  // sections with an important block
  std::uint32_t changedRows = 0;        // rows of changed blocks with both lines
  std::uint32_t leftOnlyRows = 0;
  std::uint32_t rightOnlyRows = 0;
  std::uint32_t unimportantRows = 0;
  std::uint32_t totalRows = 0;

  friend bool operator==(const DiffStats&, const DiffStats&) = default;
};

// What a successful comparison returns. It carries no timing: callers
// measure the elapsed time themselves.
struct DiffOutput {
  std::vector<DiffBlock> blocks;
  DiffStats stats;
};

// The memory a two-way comparison takes at least for one side of `lines`
// lines held in `text_bytes` bytes: the text, and for each line its place
// and ending in the loaded list (9 bytes) and its token and change flag in
// the line diff (5). Sides of many distinct or changed lines take more, up
// to about ten times as much a line.
inline constexpr std::uint64_t kLineMemory = 14;
// What each row of a changed block takes besides: its aligned row and its
// row in the result.
inline constexpr std::uint64_t kRowMemory = 80;
inline constexpr std::uint64_t side_memory(std::uint64_t lines, std::uint64_t text_bytes) {
  return text_bytes + lines * kLineMemory;
}

// Counts a block list; an empty list gives seven zeros.
DiffStats stats_of(std::span<const DiffBlock> blocks);

// The line endings of both sides, one code per line of that side.
struct EolArrays {
  std::span<const Eol> left;
  std::span<const Eol> right;
};

// The lines of each side that a lossy decoding gave replacement characters;
// null for a side with none.
struct LossyPair {
  const LossyLines* left = nullptr;
  const LossyLines* right = nullptr;
};

// The engine's one two-way line comparison.
//
// `left`, `right`: the lines of each side, UTF-8 without their endings: an
// array of views, or a loaded line list read where it lies (no array of
// views is made beside it).
// `eols`: the endings of both sides; they count only with `rules.compareEol`.
// `left_masks`, `right_masks`: each side's comment ranges; used only with
// `rules.ignoreComments`, and only when `left_masks` is given (a side given
// no store then has no masks). `with_inline`: compute the inline spans of
// changed rows. `lossy`: a line decoded with replacements is equal only to a
// line of equal text decoded from equal bytes, unless the rules take its
// replacement characters out of its key; when the bytes alone set two lines
// apart, the replacement characters are their changed spans.
//
// Fails with InvalidRegex when an unimportant pattern does not compile (for
// any input, identical or not), and with Mismatch when compared endings are
// not one per line. Fails with OutOfMemory when, once its hunks are known,
// the comparison would take more than `memory_limit` bytes (0: what a
// comparison may take now, memory::comparison_limit) for its lines and the
// rows of its changed blocks (kLineMemory a line, kRowMemory a row).
// Blocking: runs on the caller's thread and on the shared work-stealing
// pool; keeps no state and may run on several threads at once. The result
// does not depend on the number of pool threads.
Result<DiffOutput> diff_impl(lines::LineSeq left, lines::LineSeq right,
                             std::optional<EolArrays> eols, const LineMasks* left_masks,
                             const LineMasks* right_masks, const TextRules& rules,
                             bool with_inline, LossyPair lossy = {},
                             std::uint64_t memory_limit = 0);

// Appends to `out` the text that a line given by identity stands for.
using LineText = std::function<void(std::string_view line, std::string& out)>;

// The exact comparison of lines given by identity, for callers whose texts
// are too large to keep (a digest per line, say). Two lines are equal when
// their identities are equal byte for byte; whatever else the comparison
// reads of a line (whether it is blank, its indentation, which place sliders
// and one-sided runs, and the similarity that pairs the lines of a changed
// hunk) it reads of `text_of` for that line, and only for the lines those
// steps reach. The blocks are thus those of `diff_impl` over the texts with
// exact rules, as long as equal identities stand for equal texts (different
// identities may stand for equal texts: those lines then differ). `line` is
// one of the given views, its data pointer included, so a caller may tell
// the line by its address. `text_of` is called from several threads at once.
// No inline spans. OutOfMemory as diff_impl.
Result<DiffOutput> diff_identities(std::span<const std::string_view> left,
                                   std::span<const std::string_view> right,
                                   const LineText& text_of, std::uint64_t memory_limit = 0);

namespace detail {

template <class T>
std::string_view line_view(const T& line) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(line);
  } else {
    return std::string_view(*line);  // shared or owning pointers to a string
  }
}

}  // namespace detail

// The same comparison over any other list of lines: strings, views,
// pointers to shared strings. The lines are seen through views (16 bytes per
// line); nothing is copied.
template <class Lines>
  requires(!std::convertible_to<const Lines&, lines::LineSeq>)
Result<DiffOutput> diff_impl(const Lines& left, const Lines& right,
                             std::optional<EolArrays> eols, const LineMasks* left_masks,
                             const LineMasks* right_masks, const TextRules& rules,
                             bool with_inline, LossyPair lossy = {},
                             std::uint64_t memory_limit = 0) {
  std::vector<std::string_view> lv;
  std::vector<std::string_view> rv;
  lv.reserve(std::size(left));
  rv.reserve(std::size(right));
  prepare_pages(lv.data(), lv.capacity() * sizeof(std::string_view));
  prepare_pages(rv.data(), rv.capacity() * sizeof(std::string_view));
  for (const auto& line : left) lv.push_back(detail::line_view(line));
  for (const auto& line : right) rv.push_back(detail::line_view(line));
  return diff_impl(lines::LineSeq(lv), lines::LineSeq(rv), eols, left_masks, right_masks, rules,
                   with_inline, lossy, memory_limit);
}

}  // namespace tarvel_core::text::diff
