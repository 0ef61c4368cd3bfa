// One highlighting run: the lines of one text in one language become coloured
// token runs per line and, at the same time, per-line comment masks (the byte
// ranges the ignore-comments rule skips).
//
// Runs may happen on any thread at once. Each thread keeps its own
// highlighter (parser and query cursors); configurations are shared
// read-only. Every run passes one process-wide admission gate that bounds the
// bytes being highlighted at once to MAX_HIGHLIGHT_BYTES.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/syntax/languages.h"
#include "engine/syntax/work_budget.h"
#include "engine/text/masks.h"

namespace tarvel_core::syntax {

// Token kinds as the panes colour them. 0 is plain and never stored.
enum class TokenKind : std::uint8_t {
  Plain = 0,
  Comment = 1,  // the only comment kind: what it encloses is masked
  String = 2,
  Number = 3,
  Keyword = 4,
  Type = 5,
  Function = 6,
  Constant = 7,
  Attribute = 8,
  Tag = 9,
  Preprocessor = 10,
  Property = 11,
  Escape = 12,
  Heading = 13,
  Link = 14,
};

// The token kind of each recognised capture name, by highlight index (the
// position in HIGHLIGHT_NAMES). "embedded" and "punctuation.special" are
// plain so that their regions show plain inside an enclosing coloured one.
inline constexpr std::array<std::uint8_t, 46> CAPTURE_KINDS = {
    1,                     // comment
    2,  2,  2,  2,  2,     // string, string.special, character, text.literal, markup.raw
    12, 12,                // string.escape, escape
    14, 14, 14, 14,        // string.special.url, text.uri, text.reference, markup.link
    3,  3,                 // number, float
    7,  7,  7,             // boolean, constant, constant.builtin
    4,  4,  4,  4,  4, 4,  // keyword, conditional, repeat, exception, storageclass, include
    4,  4,                 // type.qualifier, variable.builtin
    5,  5,  5,  5,  5,     // type, type.builtin, constructor, module, namespace
    6,  6,  6,  6,         // function, function.builtin, function.method, method
    10, 10, 10,            // function.macro, preproc, keyword.directive
    8,  8,                 // attribute, tag.attribute
    9,                     // tag
    11, 11,                // property, field
    13, 13,                // text.title, markup.heading
    0,  0,                 // embedded, punctuation.special
};

// Largest joined source (line bytes plus one line feed per line) that is
// highlighted, and the admission budget of the gate: it bounds both the
// duration of one run and the memory all runs take at once.
inline constexpr std::uint32_t MAX_HIGHLIGHT_BYTES = 8'388'608;
// Most tokens one line keeps; bounds the output for minified or generated
// lines. A line that would have more keeps none.
inline constexpr std::uint32_t MAX_LINE_TOKENS = 4'000;

// One coloured run inside one line. Offsets in UTF-16 code units from the
// start of the line's text.
struct HighlightToken {
  std::uint32_t start = 0;
  std::uint32_t len = 0;  // at least 1
  std::uint8_t kind = 0;  // 1 to 14
  friend bool operator==(const HighlightToken&, const HighlightToken&) = default;
};

// The result of one run.
struct Highlights {
  // line count + 1 entries: entry i is the index in `tokens` of line i's
  // first token; the last is the number of tokens.
  std::vector<std::uint32_t> line_starts;
  // By line, and within a line by start; runs of one line never overlap.
  std::vector<HighlightToken> tokens;
  // Comment byte ranges per line, in bytes of the line's text: only text
  // the language itself reads as a comment (a grammar's comment that begins
  // inside a literal is code; see Highlighter).
  text::LineMasks comments;
  std::uint32_t line_count = 0;

  std::span<const HighlightToken> line_tokens(std::uint32_t line) const {
    if (line + 1 >= line_starts.size()) return {};
    return std::span<const HighlightToken>(tokens).subspan(
        line_starts[line], line_starts[line + 1] - line_starts[line]);
  }
};

// Read access to the caller's lines (line texts without their endings)
// without copying them: any indexable range whose elements convert to
// std::string_view, or point to something that does (shared texts).
class LineList {
 public:
  template <class Range>
    requires(!std::is_same_v<std::remove_cvref_t<Range>, LineList>)
  LineList(const Range& lines)  // NOLINT(google-explicit-constructor): a view
      : data_(&lines), size_(std::size(lines)), at_(&at_impl<Range>) {}

  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t i) const { return at_(data_, i); }

 private:
  template <class Range>
  static std::string_view at_impl(const void* data, std::size_t i) {
    const auto& line = (*static_cast<const Range*>(data))[i];
    if constexpr (std::is_convertible_v<decltype(line), std::string_view>) {
      return std::string_view(line);
    } else {
      return std::string_view(*line);
    }
  }

  const void* data_;
  std::size_t size_;
  std::string_view (*at_)(const void*, std::size_t);
};

// The admission rule: a job waits while other jobs run and the bytes in
// flight plus its own would exceed the budget; with nothing running it is
// always admitted (so a job never waits for itself). One mutex over the
// count, one condition variable; every release wakes all waiters, which
// re-check the rule.
class AdmissionGate {
 public:
  explicit AdmissionGate(std::uint64_t budget = MAX_HIGHLIGHT_BYTES) : budget_(budget) {}
  AdmissionGate(const AdmissionGate&) = delete;
  AdmissionGate& operator=(const AdmissionGate&) = delete;

  // Whether a job of `bytes` would be admitted right now.
  bool admits(std::uint64_t bytes) const;
  std::uint64_t in_flight() const;
  // Jobs currently waiting for admission.
  std::size_t waiting() const;

 private:
  friend class Permit;
  bool admits_locked(std::uint64_t bytes) const {
    return in_flight_ == 0 || in_flight_ + bytes <= budget_;
  }
  // False when `cancel` was set before the job was admitted.
  bool enter(std::uint64_t bytes, const WorkBudget::CancelToken* cancel = nullptr);
  void leave(std::uint64_t bytes);

  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t in_flight_ = 0;
  std::size_t waiting_ = 0;
};

// The process-wide gate of all highlighting runs (and the folder comparison
// by rules).
AdmissionGate& admission_gate();

// Admission of one job: its bytes count as in flight from acquire() until the
// permit ends, on every path. Move-only.
class Permit {
 public:
  // Waits at the process-wide gate.
  static Permit acquire(std::uint64_t bytes);
  // Waits at `gate` (tests use a gate of their own).
  static Permit acquire(AdmissionGate& gate, std::uint64_t bytes);
  // Waits at `gate` until admitted, or gives nothing once `cancel` is set.
  static std::optional<Permit> acquire(AdmissionGate& gate, std::uint64_t bytes,
                                       const WorkBudget::CancelToken* cancel);

  Permit(Permit&& other) noexcept
      : gate_(std::exchange(other.gate_, nullptr)), bytes_(other.bytes_) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  Permit(AdmissionGate* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {}
  void release();
  AdmissionGate* gate_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Highlights `lines` in `language`. Nothing when the language has no
// configuration, when the joined text (bytes plus one per line) exceeds
// MAX_HIGHLIGHT_BYTES, when the highlighter fails, or when the run spends its
// work budget (in proportion to the text; see WorkBudget): the caller then
// works without tokens and comment masks, as for a text over the limit.
// Nothing, too, once `cancel` is set; a run checks it about every hundred
// parse or query steps. Waits at the process-wide gate.
std::shared_ptr<const Highlights> run_highlight(const Language& language, LineList lines,
                                                const WorkBudget::CancelToken* cancel = nullptr);
// The same within the caller's budget, which tells afterwards why a run gave
// nothing (tests set its limits and its clock).
std::shared_ptr<const Highlights> run_highlight(const Language& language, LineList lines,
                                                WorkBudget& budget);

// Why a run gave no highlights.
enum class NotHighlighted : std::uint8_t {
  NoConfiguration,  // the language has no highlighting
  TooLarge,         // the joined text exceeds MAX_HIGHLIGHT_BYTES
  BudgetSpent,      // the work grew out of proportion to the text
  Cancelled,        // the caller's flag was set
  Failed,           // the runtime refused the grammar or gave no tree
};
using HighlightOutcome = std::expected<std::shared_ptr<const Highlights>, NotHighlighted>;

// run_highlight within the caller's budget, telling why it gave nothing.
HighlightOutcome highlight_lines(const Language& language, LineList lines, WorkBudget& budget);

// Why the ignore-comments rule could not be applied to a text whose language
// has highlighting: its comments then compare as text, so every comment
// difference counts.
enum class CommentsAsText : std::uint8_t {
  TooLarge,     // over the highlighting limit of MAX_HIGHLIGHT_BYTES
  BudgetSpent,  // its highlighting ran over the work budget
  Cancelled,    // its highlighting was stopped by the caller
  Failed,       // the highlighter failed on it
};

// The comment masks of one side under the ignore-comments rule, kept alive
// with the highlights they belong to.
struct SideComments {
  std::shared_ptr<const Highlights> highlights;  // none when not applied
  // Set when the side has a language that highlights but no highlights; a
  // side without a language has no comments to tell apart and no reason.
  std::optional<CommentsAsText> as_text;

  // The side's masks, or `none` (an empty store) when it has no highlights.
  const text::LineMasks* masks(const text::LineMasks& none) const {
    return highlights ? &highlights->comments : &none;
  }
};

// The masks the two-way diff gets under the ignore-comments rule. When
// either side could not use the rule (for any reason), neither does: both
// sides compare their comments as text, so the result is the comparison
// without the rule. Masking one side only would turn lines that are equal in
// both files into differences (a comment masked away on one side and kept
// on the other). A side without a language keeps the rule (nothing in it is
// a comment) and its empty masks.
struct RuleMasks {
  const text::LineMasks* left = nullptr;
  const text::LineMasks* right = nullptr;
};
RuleMasks rule_masks(const SideComments& left, const SideComments& right,
                     const text::LineMasks& none);

// Highlights `lines` for their comment masks when `language` is given,
// within `budget` (which tells the caller a cancellation).
SideComments side_comments(const Language* language, LineList lines, WorkBudget& budget);

// The same run for a caller that already holds a permit (the folder
// comparison by rules admits a file pair once and then highlights both
// files): taking a second permit there could wait forever on the caller's
// own bytes.
std::shared_ptr<const Highlights> run_highlight_admitted(const Language& language, LineList lines,
                                                         const Permit& held);

}  // namespace tarvel_core::syntax
