// Inline difference spans: the changed stretches inside the two lines of one
// changed row pair.
//
// The lines are diffed as tokens (words, white-space runs, single punctuation
// and CJK characters); changed token runs whose rule keys differ are refined
// character by character. Lines too long or too different fall back to one
// span per side covering everything between the common prefix and suffix.
//
// Units: every position inside this module is a UTF-8 byte offset into the
// line; only the returned `Span` values are UTF-16 code units.
//
// (The namespace is `inline_diff` because `inline` is a C++ keyword.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/diff.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::inline_diff {

using diff::Span;

// Limits that bound the work of one row pair, so no time limit is needed.
// Lines above kMaxBytes are refused unmeasured; lines above kMeasureBytes are
// measured in UTF-16 units against kMaxUnits.
inline constexpr std::size_t kMaxBytes = 30'000;
inline constexpr std::size_t kMeasureBytes = 10'000;
inline constexpr std::size_t kMaxUnits = 10'000;
inline constexpr std::size_t kMaxTokens = 1'000;
inline constexpr std::size_t kMaxSpans = 100;
// Regions longer than this (in characters) are marked whole: it keeps the
// character diff and the quadratic slide step small.
inline constexpr std::size_t kMaxRefineChars = 64;
// The word back-off of the whole-middle fallback stops after this many
// characters on each end.
inline constexpr int kMaxBackOff = 32;

// A byte range [start, end) of a line. The tokens of a line tile it.
struct Token {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of a line: runs of word characters (not CJK), runs of white
// space, and every other character alone. None when the line exceeds the
// length limits or has more than kMaxTokens tokens.
std::optional<std::vector<Token>> tokens(std::string_view line);

// The number of characters of `text` that are not white space.
std::uint32_t non_space(std::string_view text);

// What the span search needs of one side.
struct Line {
  std::string_view text;
  // Per byte offset 0 ..= size: the UTF-16 units before the character that
  // starts there (continuation bytes hold the value of their character).
  std::vector<std::uint32_t> utf16;
  // Per byte: the comparison rules ignore it (unimportant text, masked
  // ranges, and white space by the white-space mode).
  std::vector<std::uint8_t> ignorable;
  std::vector<ByteRange> unimportant;

  static Line make(std::string_view text, std::span<const ByteRange> masks,
                   const Normalizer& normalizer);
  // The rule key of [start, end): ignorable characters skipped, white-space
  // runs as one space under ignoreAmount, lower-cased with `ignore_case`.
  std::string key(std::uint32_t start, std::uint32_t end, bool ignore_case,
                  Whitespace whitespace) const;
};

// A span in bytes while one row pair is processed.
struct RawSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool important = true;
  friend bool operator==(const RawSpan&, const RawSpan&) = default;
};

// The raw spans of both sides of one row pair, in the order found.
struct Spans {
  std::vector<RawSpan> left;
  std::vector<RawSpan> right;

  // One changed region pair: leading and trailing white space are judged
  // apart from the content between; equal rule keys give spans that are not
  // important, differing keys go to `refine`.
  void region(const Line& l, const Line& r, ByteRange left_range, ByteRange right_range,
              bool ignore_case, Whitespace whitespace);
  // Marks the characters that differ between two regions whose keys differ;
  // every span appended is important. Regions that are empty, longer than
  // kMaxRefineChars characters, only white space, or less than half in
  // common are marked whole.
  void refine(std::string_view left_text, std::string_view right_text, ByteRange left_range,
              ByteRange right_range);
};

// Kind of a segment of a character diff.
enum class SegKind : std::uint8_t { equal, del, insert };

// A run of `len` characters of one kind.
struct Segment {
  std::uint32_t len = 0;
  SegKind kind = SegKind::equal;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// Drops empty segments, turns each run of changes between equal segments
// into at most one delete then one insert, and merges adjacent equals.
std::vector<Segment> normalize_segs(std::span<const Segment> segs);

// The score (0 to 6) of the position before character i: 6 at an end, 3 next
// to white space, 2 next to a character that is not alphanumeric, 1 at a
// lower-to-upper case change or a letter/digit change, 0 inside a word.
int boundary_score(std::span<const char32_t> chars, std::size_t i);

// Snaps each span to extended grapheme cluster boundaries, sorts and merges
// them, and converts them to UTF-16 units.
std::vector<Span> finish_side(std::vector<RawSpan> raw, const Line& line);

// The byte lengths of the common prefix and suffix kept by the fallback:
// compared character by character, each backed off to the start of a word
// it would cut (at most kMaxBackOff characters), the suffix never reaching
// into the prefix.
std::pair<std::uint32_t, std::uint32_t> trim_common(std::string_view left,
                                                    std::string_view right);

struct SpanLists {
  std::vector<Span> left;
  std::vector<Span> right;
  friend bool operator==(const SpanLists&, const SpanLists&) = default;
};

// One important span per side over what lies between the kept common prefix
// and suffix (none for a side with nothing there).
SpanLists whole_middle(std::string_view left, std::string_view right);

// The changed spans of a row pair. Each list is sorted, its spans disjoint,
// and it holds at most kMaxSpans spans. Pure; never fails.
SpanLists inline_spans(std::string_view left, std::string_view right,
                       std::span<const ByteRange> left_masks,
                       std::span<const ByteRange> right_masks, const Normalizer& normalizer);

// For a changed pair told apart by the bytes behind its replacement
// characters (U+FFFD) as well as by its text: when `spans` show no important
// difference, every run of replacement characters of either line becomes an
// important span, joined with the spans there; a side that would hold more
// than kMaxSpans gets one span from its first to its last.
void mark_replacements(std::string_view left, std::string_view right, SpanLists& spans);

}  // namespace tarvel_core::text::inline_diff
