// Literal text search over the lines of a document, for the find bar (find
// next and previous with wrap-around, count of all matches) and for the find
// highlight the panes draw on every visible line. Lines are searched as
// their UTF-8 bytes; positions come back as lines and UTF-16 columns.
//
// A query is prepared once into a `Needle` in one of three modes:
// - exact: case-sensitive; a plain byte substring search.
// - asciiFold: case-insensitive where only ASCII letters need folding; scans
//   for the query's rarest byte and checks candidates byte by byte.
// - unicode: case-insensitive with cased non-ASCII characters; both sides are
//   compared under full case folding of their canonical decompositions
//   ("straße" finds "STRASSE", a precomposed "é" finds a decomposed one), and
//   matches are mapped back to the line's own UTF-16 columns.
// Matches never span a line break and never overlap.
//
// A search or a count runs in steps: each looks for match starts in at most
// a given number of bytes (of one line or of several), and the caller's stop
// predicate is asked between steps, so a line of megabytes no longer holds
// the caller until its end. A stopped `Search` or `Count` goes on from where
// it stopped when run again, with the same result as a run never stopped.
//
// Everything here is a pure function of its arguments and may run on any
// thread; a Needle is immutable and may be shared between threads. A Search
// or a Count is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/text_lines.h"
#include "app/models/text/utf16.h"  // utf16Count, which search columns are counted with

namespace tarvel::models {

namespace internal {
class LineScan;
}

struct SearchQuery {
  std::string text;  // UTF-8, as typed
  bool caseSensitive = false;

  bool isEmpty() const noexcept { return text.empty(); }
  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

namespace TextSearch {

class Needle {
 public:
  enum class Mode : std::uint8_t { exact, asciiFold, unicode };

  // None for an empty query.
  static std::shared_ptr<const Needle> make(const SearchQuery& query);

  Mode mode() const noexcept { return mode_; }
  const SearchQuery& query() const noexcept { return query_; }
  // The query's UTF-8 bytes (ASCII capitals made small in asciiFold mode).
  std::string_view bytes() const noexcept { return bytes_; }
  std::int64_t count() const noexcept { return static_cast<std::int64_t>(bytes_.size()); }
  // UTF-16 length of the query: the length of every byte-mode match.
  std::int64_t matchUTF16() const noexcept { return matchUTF16_; }
  // Index in bytes() of the rarest byte, which the byte scan looks for.
  std::int64_t anchor() const noexcept { return anchor_; }
  std::int32_t anchorLower() const noexcept { return anchorLower_; }
  // The capital form of a small-letter anchor in asciiFold mode, else equal
  // to anchorLower.
  std::int32_t anchorUpper() const noexcept { return anchorUpper_; }
  // Unicode mode only: the folded query holds a non-ASCII character, so a
  // line of ASCII characters only cannot hold a match and is skipped.
  bool requiresNonASCII() const noexcept { return requiresNonASCII_; }

  Needle(const Needle&) = delete;
  Needle& operator=(const Needle&) = delete;

 private:
  Needle() = default;
  friend class internal::LineScan;

  Mode mode_ = Mode::exact;
  SearchQuery query_;
  std::string bytes_;
  std::int64_t matchUTF16_ = 0;
  std::int64_t anchor_ = 0;
  std::int32_t anchorLower_ = 0;
  std::int32_t anchorUpper_ = 0;
  bool requiresNonASCII_ = false;
  // Unicode mode: the folded query, and (when it is all ASCII) its bytes, with
  // which ASCII lines are searched byte-wise.
  std::u32string folded_;
  std::shared_ptr<const Needle> asciiLines_;
};

struct Match {
  TextRange range;  // on one line
  // Reached only after running past the document's end (forward) or start
  // (backward), including a match on the start line beyond the start column.
  bool wrapped = false;
  friend bool operator==(const Match&, const Match&) = default;
};

struct Outcome {
  enum class Kind : std::uint8_t { found, notFound, stopped };
  Kind kind = Kind::notFound;
  std::optional<Match> match;  // present exactly when found

  static Outcome found(Match m) { return {Kind::found, m}; }
  static Outcome notFound() { return {Kind::notFound, std::nullopt}; }
  static Outcome stopped() { return {Kind::stopped, std::nullopt}; }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct Collected {
  std::vector<TextPosition> starts;  // the first `limit` matches, in order
  std::int64_t total = 0;            // every match
  friend bool operator==(const Collected&, const Collected&) = default;
};

using StopPredicate = std::function<bool()>;

// The bytes whose match starts one step looks at, by default: a few
// hundred microseconds of the slowest (unicode) matching, so a deadline or a
// cancellation is noticed that soon even inside a line of megabytes.
inline constexpr std::int64_t kStepBytes = 16 * 1024;

// A search from a position to the next (forward) or previous match,
// wrapping around the document, as `search` below describes it, that can
// stop between steps and go on later. Holds a snapshot of the lines.
//
// Move only; one thread at a time (it may move to another thread between
// runs).
class Search {
 public:
  // `stepBytes` (4 or more) bounds the bytes whose match starts one step
  // looks at.
  Search(const SearchQuery& query, TextLines lines, TextPosition from, bool forward,
         std::int64_t stepBytes = kStepBytes);
  ~Search();
  Search(Search&&) noexcept;
  Search& operator=(Search&&) noexcept;

  // Found or not found; or stopped, when `shouldStop` answered true: it is
  // asked after every `stepBytes` bytes looked at and before every 1024th
  // line scanned after the start line, never before the first step. Once
  // stopped, the next run goes on where this one stopped. After found or
  // not found, every run answers the same again.
  Outcome run(const StopPredicate& shouldStop);
  // Bytes whose match starts were looked at so far.
  std::int64_t looked() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A count of every match of a document that can stop between steps and go
// on later, as `collect` below describes it. Holds a snapshot of the lines.
// Move only; one thread at a time.
class Count {
 public:
  Count(const SearchQuery& query, TextLines lines, std::int64_t limit,
        std::int64_t stepBytes = kStepBytes);
  ~Count();
  Count(Count&&) noexcept;
  Count& operator=(Count&&) noexcept;

  // The count; or none when `shouldStop` answered true: it is asked after
  // every `stepBytes` bytes looked at and before lines 0, 1024, 2048, ...
  // Once stopped, the next run goes on where this one stopped. Run no more
  // once it has given the count.
  std::optional<Collected> run(const StopPredicate& shouldStop);
  std::int64_t looked() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// All matches in one line, left to right, as UTF-16 column ranges.
std::vector<IndexRange> matches(std::string_view line, const Needle& needle);
// Prepares a needle first; empty for an empty query.
std::vector<IndexRange> matches(std::string_view line, const SearchQuery& query);

// The next (forward) or previous match from a position, wrapping around the
// document. The start line is clamped into the document; the column is not.
// Forward: the first match of the start line starting at or after the
// column, then the first of the later lines, then (wrapped) of the earlier
// lines, then the start line's first match before the column. Backward is
// the mirror image, from the start line's last match before the column.
// `shouldStop` is asked as `Search::run` says, and true ends the search
// with `stopped`.
Outcome search(const SearchQuery& query, const TextLines& lines, TextPosition from, bool forward,
               const StopPredicate& shouldStop);
// The same without a way to stop; none when nothing is found.
std::optional<Match> find(const SearchQuery& query, const TextLines& lines, TextPosition from,
                          bool forward);
// Counts every match and keeps the starts of the first `limit` (none for a
// limit of 0 or less). `shouldStop` is asked as `Count::run` says; true
// gives none.
std::optional<Collected> collect(const SearchQuery& query, const TextLines& lines,
                                 std::int64_t limit, const StopPredicate& shouldStop);

}  // namespace TextSearch

// The regular expressions of a multi-line pattern field: its lines (split at
// LF, VT, FF, CR, CR LF, NEL, U+2028 and U+2029) that are not empty or all
// white space, untrimmed and not compiled.
std::vector<std::string> regexLines(std::string_view text);

}  // namespace tarvel::models
