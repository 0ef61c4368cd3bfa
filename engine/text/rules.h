// The comparison rules, and the `Normalizer` that applies the rules about a
// line's own text: its comparison key, its unimportant byte ranges, and
// whether the whole line may be disregarded.
//
// Units: offsets are bytes of the line's UTF-8 text (the line ending is not
// part of it). White space is the Unicode White_Space property everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/text/masks.h"

namespace re2 {
class RE2;
}

namespace tarvel_core::text {

// How white space counts. The numbering (0 to 5) is the one every converter
// and the command line's option index use.
enum class Whitespace : std::uint8_t {
  exact,                  // every white-space character counts
  ignoreLeading,          // white space at the start of a line is dropped
  ignoreTrailing,         // white space at the end of a line is dropped
  ignoreLeadingTrailing,  // both
  ignoreAll,              // every white-space character is dropped
  ignoreAmount,           // runs collapse to one space; ends are dropped
};

inline constexpr int kWhitespaceCount = 6;

// The mode numbered `index`, or nothing when the number is not a mode.
std::optional<Whitespace> whitespace_from_index(std::uint32_t index) noexcept;

// Which differences between two lines do not count. The default value is the
// exact rule set: every flag false, `exact` white space, no patterns.
struct TextRules {
  bool ignoreCase = false;  // keys are lower-cased (full Unicode mapping)
  Whitespace whitespace = Whitespace::exact;
  // Regular expressions whose matches do not count; empty entries are
  // skipped. Order matters only for which invalid pattern is reported.
  std::vector<std::string> unimportantRegexes;
  bool ignoreBlankLines = false;  // lines of only white space may be disregarded
  // Line endings take part in the comparison; applied by the diff driver,
  // which appends each line's ending to its key.
  bool compareEol = false;
  // Comments do not count; applied by the diff driver, which passes each
  // line's comment ranges to the operations below as mask ranges.
  bool ignoreComments = false;

  // Pattern lists are equal entry by entry, byte for byte.
  friend bool operator==(const TextRules&, const TextRules&) = default;
};

// True when every character of `line` is white space; the empty line is blank.
bool is_blank(std::string_view line) noexcept;

// Reusable working storage for the normaliser's hot paths, so that a loop
// over many lines allocates only while the storage grows. Keep one per thread;
// a key returned through it stays valid until the storage is used again, so
// a key held in a buffer must not be passed back as the line with that same
// buffer.
class KeyBuffer {
 public:
  KeyBuffer() = default;

 private:
  friend class Normalizer;
  std::string key_;
  std::vector<ByteRange> ranges_;
};

// The compiled form of the rules that concern one line's text (unimportant
// patterns, letter case, white space, blank lines). Immutable after creation;
// one instance may be used from several threads at once. Copying is cheap:
// copies share the compiled expressions.
//
// Mask ranges (`masks`) are a line's ranges from a `MaskView` (comments, when
// comments are ignored): they count as unimportant text. Ranges reaching past
// the end of the line are cut at its end; ranges empty after that are ignored.
class Normalizer {
 public:
  // The exact rules: every key is its line.
  Normalizer() = default;

  // Compiles the rules. Each non-empty pattern is compiled with the regular-
  // expression engine's default settings (UTF-8, case-sensitive; `ignoreCase`
  // does not apply to patterns). The first pattern that does not compile
  // ends the call with InvalidRegex(pattern, the engine's description).
  static Result<Normalizer> create(const TextRules& rules);

  // The unimportant byte ranges of the line: every non-empty match of every
  // pattern (non-overlapping, leftmost first) and every mask range, merged
  // (overlapping or touching ranges become one), ascending and disjoint.
  std::vector<ByteRange> unimportant_ranges_masked(std::string_view line,
                                                   std::span<const ByteRange> masks = {}) const;
  // The same, written into `out` (cleared first) to reuse its storage.
  void unimportant_ranges_masked(std::string_view line, std::span<const ByteRange> masks,
                                 std::vector<ByteRange>& out) const;

  // The comparison key of the line: unimportant text removed, then white
  // space handled by mode, then (with `ignoreCase`) every character replaced
  // by its full lowercase mapping, one character at a time. The result views
  // `line` itself (or a part of it) when no step changes the text, and
  // otherwise `buffer`; it stays valid while both live and `buffer` is not
  // used again.
  std::string_view normalize_masked(std::string_view line, std::span<const ByteRange> masks,
                                    KeyBuffer& buffer) const;
  std::string_view normalize(std::string_view line, KeyBuffer& buffer) const {
    return normalize_masked(line, {}, buffer);
  }
  // The key as an owned string (copies; for callers off the hot path).
  std::string key_masked(std::string_view line, std::span<const ByteRange> masks = {}) const;

  // Whether the whole line may be disregarded: it is blank and blank lines are
  // ignored, or it has unimportant ranges and everything outside them is
  // blank (so a line of only comments and white space qualifies even when
  // blank lines count).
  bool ignorable(std::string_view line, std::span<const ByteRange> masks, KeyBuffer& buffer) const;
  bool ignorable(std::string_view line, std::span<const ByteRange> masks = {}) const;

  // True when every key is its line unchanged, whatever the line, as long as
  // no mask ranges are passed: callers may then use raw lines as keys.
  bool is_exact() const noexcept {
    return patterns_.empty() && !ignore_case_ && whitespace_ == Whitespace::exact;
  }
  bool has_patterns() const noexcept { return !patterns_.empty(); }
  bool ignore_case() const noexcept { return ignore_case_; }
  bool ignore_blank_lines() const noexcept { return ignore_blank_lines_; }
  Whitespace whitespace() const noexcept { return whitespace_; }

 private:
  // Compiled patterns in the order of the rules, empty ones left out.
  std::vector<std::shared_ptr<const re2::RE2>> patterns_;
  bool ignore_case_ = false;
  bool ignore_blank_lines_ = false;
  Whitespace whitespace_ = Whitespace::exact;
};

}  // namespace tarvel_core::text
