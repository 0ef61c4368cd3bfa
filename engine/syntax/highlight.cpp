#include "engine/syntax/highlight.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/syntax/internal/builder.h"
#include "engine/syntax/internal/text_util.h"

namespace tarvel_core::syntax {

namespace internal {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

constexpr std::uint8_t kCommentKind = static_cast<std::uint8_t>(TokenKind::Comment);

}  // namespace

Builder::Builder(std::string_view source, std::vector<std::uint32_t> byte_starts)
    : source_(source), byte_starts_(std::move(byte_starts)) {
  if (line_count() > 0) ascii_ = is_ascii(line_text(0));
}

void Builder::highlight_start(std::uint32_t highlight) {
  const std::uint8_t kind = highlight < CAPTURE_KINDS.size() ? CAPTURE_KINDS[highlight] : 0;
  kinds_.push_back(kind);
  if (kind == kCommentKind) ++comment_depth_;
}

void Builder::highlight_end() {
  if (kinds_.empty()) return;
  if (kinds_.back() == kCommentKind) --comment_depth_;
  kinds_.pop_back();
}

void Builder::source(std::uint32_t start, std::uint32_t end) {
  const std::uint8_t top = kinds_.empty() ? 0 : kinds_.back();
  if (start >= end || (top == 0 && comment_depth_ == 0)) return;
  const std::uint32_t last_line = line_count() - 1;  // a non-empty range implies a line

  std::uint32_t pos = start;
  for (;;) {
    std::uint32_t line = line_;
    while (line < last_line && pos >= byte_starts_[line + 1]) ++line;
    if (line != line_) enter_line(line);

    const std::uint32_t line_start = byte_starts_[line];
    const std::uint32_t line_end = byte_starts_[line + 1] - 1;  // the line feed
    const std::uint32_t seg_end = std::min(line_end, end);
    if (pos < seg_end) {
      const std::uint32_t a = pos - line_start;
      const std::uint32_t b = seg_end - line_start;
      if (comment_depth_ > 0) pending_comments_.push_back(text::ByteRange{a, b});
      if (top != 0 && !capped_) add_token(a, b, top);
    }
    // A region that spans lines yields one piece per line; the line feed
    // itself belongs to no token.
    if (line_end >= end || line == last_line) break;
    pos = byte_starts_[line + 1];
  }
}

void Builder::add_token(std::uint32_t a, std::uint32_t b, std::uint8_t kind) {
  const std::uint32_t u = utf16(a);
  const std::uint32_t v = utf16(b);
  const std::size_t line_tokens = tokens_.size() - line_first_token_;
  if (line_tokens > 0) {
    HighlightToken& last = tokens_.back();
    if (last.kind == kind && last.start + last.len == u) {
      last.len = v - last.start;  // adjacent runs of one kind are one token
      return;
    }
  }
  if (line_tokens < MAX_LINE_TOKENS) {
    tokens_.push_back(HighlightToken{u, v - u, kind});
    return;
  }
  // Too many tokens: the line keeps none at all, rather than a misleading
  // prefix, and later ranges of the line add none.
  tokens_.resize(line_first_token_);
  capped_ = true;
}

void Builder::enter_line(std::uint32_t line) {
  flush_comments();
  const auto count = static_cast<std::uint32_t>(tokens_.size());
  while (line_starts_.size() <= line) line_starts_.push_back(count);
  line_ = line;
  line_first_token_ = count;
  capped_ = false;
  cache_byte_ = 0;
  cache_utf16_ = 0;
  ascii_ = is_ascii(line_text(line));
}

std::uint32_t Builder::utf16(std::uint32_t byte) {
  if (ascii_) return byte;
  const std::string_view text = line_text(line_);
  std::uint32_t from = 0;
  std::uint32_t units = 0;
  if (byte >= cache_byte_) {
    from = cache_byte_;
    units = cache_utf16_;
  }
  const auto to = static_cast<std::int32_t>(std::min<std::size_t>(byte, text.size()));
  // One unit per character, two above U+FFFF (a surrogate pair). An
  // ill-formed sequence counts as the one U+FFFD a UTF-16 conversion puts in
  // its place, so offsets never run past the line's converted length.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(from);
  while (i < to) {
    UChar32 c = 0;
    U8_NEXT(s, i, to, c);
    units += c > 0xFFFF ? 2 : 1;
  }
  cache_byte_ = byte;
  cache_utf16_ = units;
  return units;
}

void Builder::flush_comments() {
  if (pending_comments_.empty()) return;
  std::vector<text::ByteRange> merged;
  merged.reserve(pending_comments_.size());
  for (const auto& r : pending_comments_) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }

  // A comment that ends its line takes the white space around it too, so a
  // line differing only in the spacing before a trailing comment compares
  // equal when comments are ignored.
  const std::string_view text = line_text(line_);
  text::ByteRange& last = merged.back();
  if (last.end <= text.size() && internal::is_all_white_space(text.substr(last.end))) {
    last.end = static_cast<std::uint32_t>(text.size());
    last.start = static_cast<std::uint32_t>(
        internal::length_without_trailing_white_space(text.substr(0, last.start)));
    while (merged.size() > 1 && merged[merged.size() - 2].end >= merged.back().start) {
      text::ByteRange tail = merged.back();
      merged.pop_back();
      merged.back().start = std::min(merged.back().start, tail.start);
      merged.back().end = std::max(merged.back().end, tail.end);
    }
  }
  for (const auto& r : merged) {
    if (r.start < r.end) masks_.push(line_, r.start, r.end);
  }
  pending_comments_.clear();
}

Highlights Builder::finish() && {
  flush_comments();
  const auto count = static_cast<std::uint32_t>(tokens_.size());
  while (line_starts_.size() <= line_count()) line_starts_.push_back(count);
  Highlights result;
  result.line_count = line_count();
  result.line_starts = std::move(line_starts_);
  result.tokens = std::move(tokens_);
  result.comments = std::move(masks_).finish(line_count());
  return result;
}

}  // namespace internal

// --- Admission gate ---

bool AdmissionGate::admits(std::uint64_t bytes) const {
  std::lock_guard lock(mutex_);
  return admits_locked(bytes);
}

std::uint64_t AdmissionGate::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t AdmissionGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool AdmissionGate::enter(std::uint64_t bytes, const WorkBudget::CancelToken* cancel) {
  std::unique_lock lock(mutex_);
  if (!admits_locked(bytes)) {
    ++waiting_;
    if (cancel == nullptr) {
      released_.wait(lock, [&] { return admits_locked(bytes); });
    } else {
      // Nothing wakes a waiter when its flag is set: it looks at the flag
      // every few milliseconds, so a cancelled job leaves the queue soon.
      using namespace std::chrono_literals;
      while (!admits_locked(bytes)) {
        if (cancel->is_cancelled()) {
          --waiting_;
          return false;
        }
        released_.wait_for(lock, 10ms);
      }
    }
    --waiting_;
  }
  in_flight_ += bytes;
  return true;
}

void AdmissionGate::leave(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_flight_ -= bytes;
  }
  released_.notify_all();
}

AdmissionGate& admission_gate() {
  static AdmissionGate gate;
  return gate;
}

Permit Permit::acquire(std::uint64_t bytes) { return acquire(admission_gate(), bytes); }

Permit Permit::acquire(AdmissionGate& gate, std::uint64_t bytes) {
  gate.enter(bytes);
  return Permit(&gate, bytes);
}

std::optional<Permit> Permit::acquire(AdmissionGate& gate, std::uint64_t bytes,
                                      const WorkBudget::CancelToken* cancel) {
  if (!gate.enter(bytes, cancel)) return std::nullopt;
  return Permit(&gate, bytes);
}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

void Permit::release() {
  if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave(bytes_);
}

// --- The run ---

namespace {

// One highlighter per thread, created on the thread's first run. The cell
// admits one user at a time; a run never starts another inside itself, but
// should that ever happen the nested run gets a highlighter of its own
// instead of corrupting the borrowed one.
struct HighlighterCell {
  Highlighter highlighter;
  bool in_use = false;
};
thread_local HighlighterCell HIGHLIGHTER;

std::uint64_t joined_size(const LineList& lines) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) total += lines[i].size() + 1;
  return total;
}

NotHighlighted not_highlighted(HighlightError error) {
  switch (error) {
    case HighlightError::Cancelled:
      return NotHighlighted::Cancelled;
    case HighlightError::BudgetSpent:
      return NotHighlighted::BudgetSpent;
    case HighlightError::TooLarge:
      return NotHighlighted::TooLarge;
    case HighlightError::InvalidLanguage:
    case HighlightError::ParseFailed:
      break;
  }
  return NotHighlighted::Failed;
}

HighlightOutcome highlight_admitted(const HighlightConfiguration& config, const LineList& lines,
                                    std::uint64_t total, WorkBudget& budget) {
  // The source is every line followed by a line feed, joined once with
  // exactly the needed capacity.
  std::string source;
  source.reserve(total);
  std::vector<std::uint32_t> byte_starts;
  byte_starts.reserve(lines.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    byte_starts.push_back(static_cast<std::uint32_t>(source.size()));
    source.append(lines[i]);
    source.push_back('\n');
  }
  byte_starts.push_back(static_cast<std::uint32_t>(source.size()));

  const InjectionCallback injections = [](std::string_view name) -> const HighlightConfiguration* {
    const Language* injected = languages::by_injection(name);
    return injected != nullptr ? injected->config() : nullptr;
  };

  internal::Builder builder(source, std::move(byte_starts));
  std::expected<void, HighlightError> done;
  if (!HIGHLIGHTER.in_use) {
    HIGHLIGHTER.in_use = true;
    struct Return {
      ~Return() { HIGHLIGHTER.in_use = false; }
    } give_back;
    done = HIGHLIGHTER.highlighter.highlight(config, source, injections, builder, budget);
  } else {
    Highlighter own;
    done = own.highlight(config, source, injections, builder, budget);
  }
  if (!done) return std::unexpected(not_highlighted(done.error()));  // no partial results
  return std::make_shared<const Highlights>(std::move(builder).finish());
}

}  // namespace

std::shared_ptr<const Highlights> run_highlight(const Language& language, LineList lines,
                                                const WorkBudget::CancelToken* cancel) {
  WorkBudget budget(cancel);
  return run_highlight(language, lines, budget);
}

std::shared_ptr<const Highlights> run_highlight(const Language& language, LineList lines,
                                                WorkBudget& budget) {
  return highlight_lines(language, lines, budget).value_or(nullptr);
}

HighlightOutcome highlight_lines(const Language& language, LineList lines, WorkBudget& budget) {
  const HighlightConfiguration* config = language.config();
  if (config == nullptr) return std::unexpected(NotHighlighted::NoConfiguration);
  const std::uint64_t total = joined_size(lines);
  if (total > MAX_HIGHLIGHT_BYTES) return std::unexpected(NotHighlighted::TooLarge);
  const std::optional<Permit> permit = Permit::acquire(admission_gate(), total, budget.cancel());
  if (!permit) {
    (void)budget.cancelled();  // tells the caller why
    return std::unexpected(NotHighlighted::Cancelled);
  }
  return highlight_admitted(*config, lines, total, budget);
}

SideComments side_comments(const Language* language, LineList lines, WorkBudget& budget) {
  SideComments side;
  if (language == nullptr) return side;
  auto outcome = highlight_lines(*language, lines, budget);
  if (outcome) {
    side.highlights = std::move(*outcome);
    return side;
  }
  switch (outcome.error()) {
    case NotHighlighted::NoConfiguration:
      break;  // nothing is a comment in it
    case NotHighlighted::TooLarge:
      side.as_text = CommentsAsText::TooLarge;
      break;
    case NotHighlighted::BudgetSpent:
      side.as_text = CommentsAsText::BudgetSpent;
      break;
    case NotHighlighted::Cancelled:
      side.as_text = CommentsAsText::Cancelled;
      break;
    case NotHighlighted::Failed:
      side.as_text = CommentsAsText::Failed;
      break;
  }
  return side;
}

RuleMasks rule_masks(const SideComments& left, const SideComments& right,
                     const text::LineMasks& none) {
  if (left.as_text || right.as_text) return {};
  return RuleMasks{left.masks(none), right.masks(none)};
}

std::shared_ptr<const Highlights> run_highlight_admitted(const Language& language, LineList lines,
                                                         const Permit& held) {
  (void)held;  // proof of admission; the caller keeps it for the whole run
  const HighlightConfiguration* config = language.config();
  if (config == nullptr) return nullptr;
  const std::uint64_t total = joined_size(lines);
  if (total > MAX_HIGHLIGHT_BYTES) return nullptr;
  WorkBudget budget;
  return highlight_admitted(*config, lines, total, budget).value_or(nullptr);
}

}  // namespace tarvel_core::syntax
