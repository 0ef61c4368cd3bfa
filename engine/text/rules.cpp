#include "engine/text/rules.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>

namespace tarvel_core::text {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool ascii_space(unsigned char b) noexcept { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

// Decodes the character at `i` (not reading at or past `end`) and advances
// `i` past it. An invalid sequence yields a negative code point and is
// stepped over as ICU delimits it.
UChar32 next_char(std::string_view text, std::size_t& i, std::size_t end) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, static_cast<std::int32_t>(end), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// Whether [from, to) of `text` holds only white space.
bool blank_between(std::string_view text, std::size_t from, std::size_t to) noexcept {
  std::size_t i = from;
  while (i < to) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!ascii_space(b)) return false;
      ++i;
      continue;
    }
    const UChar32 c = next_char(text, i, to);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Index of the first character of [from, to) that is not white space (`to`
// when there is none).
std::size_t skip_space_forward(std::string_view text, std::size_t from, std::size_t to) noexcept {
  std::size_t i = from;
  while (i < to) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!ascii_space(b)) return i;
      ++i;
      continue;
    }
    std::size_t next = i;
    const UChar32 c = next_char(text, next, to);
    if (c < 0 || !u_isUWhiteSpace(c)) return i;
    i = next;
  }
  return to;
}

// End of [from, to) once trailing white space is cut off.
std::size_t skip_space_backward(std::string_view text, std::size_t from, std::size_t to) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t e = to;
  while (e > from) {
    const auto b = static_cast<unsigned char>(text[e - 1]);
    if (b < 0x80) {
      if (!ascii_space(b)) return e;
      --e;
      continue;
    }
    auto pos = static_cast<std::int32_t>(e);
    UChar32 c = 0;
    U8_PREV(s, static_cast<std::int32_t>(from), pos, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return e;
    e = static_cast<std::size_t>(pos);
  }
  return from;
}

// The full lowercase mapping of `c` alone, as UTF-8, into `out`; returns its
// length, or 0 when ICU cannot map it (the character is then kept). A lone
// character gives the mapping no context, which is what keys need: the same
// character always lower-cases the same way, wherever it stands.
std::size_t full_lower_utf8(UChar32 c, char (&out)[32]) noexcept {
  UChar src[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, c);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rule (Turkish dotted i and the
  // like) may depend on the process's locale.
  const std::int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) || m > 8) return 0;
  std::int32_t written = 0;
  for (std::int32_t k = 0; k < m;) {
    UChar32 lc = 0;
    U16_NEXT(dst, k, m, lc);
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(out), written, lc);
  }
  return static_cast<std::size_t>(written);
}

// Calls `visit(s, e)` for every non-empty match of `re` over `line`, leftmost
// first and non-overlapping, until `visit` returns false.
template <class Visit>
void for_each_match(const re2::RE2& re, std::string_view line, Visit&& visit) {
  const re2::StringPiece text(line.data(), line.size());
  std::size_t pos = 0;
  // A match starting at the end of the line can only be empty.
  while (pos < line.size()) {
    re2::StringPiece m;
    if (!re.Match(text, pos, line.size(), re2::RE2::UNANCHORED, &m, 1)) return;
    const auto s = static_cast<std::size_t>(m.data() - text.data());
    const std::size_t e = s + m.size();
    if (e > s) {
      if (!visit(s, e)) return;
      pos = e;
    } else {
      // An empty match: try again one character further on.
      pos = s;
      next_char(line, pos, line.size());
    }
  }
}

// Calls `gap(from, to)` for each stretch between sorted `ranges` (clamped to
// the line, overlapping ones merged), until `gap` returns false. Returns
// whether any range was non-empty after clamping.
template <class Gap>
bool walk_gaps(std::span<const ByteRange> ranges, std::size_t len, Gap&& gap) {
  std::size_t cursor = 0;
  bool any = false;
  for (const ByteRange& r : ranges) {
    const std::size_t s = r.start;
    const std::size_t e = std::min<std::size_t>(r.end, len);
    if (s >= e) continue;
    any = true;
    if (s > cursor && !gap(cursor, s)) return any;
    cursor = std::max(cursor, e);
  }
  if (cursor < len) gap(cursor, len);
  return any;
}

bool sorted_by_start(std::span<const ByteRange> ranges) noexcept {
  return std::is_sorted(ranges.begin(), ranges.end(),
                        [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
}

// Builds a key from pieces of the line and new text, keeping it a view of the
// line for as long as the pieces are the line's own consecutive bytes, and
// copying into `buffer` only once they are not. Consecutive pieces of the
// line are gathered into one run and copied at once. The buffer's size is
// used as capacity: the key is its first `len_` bytes.
class KeyWriter {
 public:
  KeyWriter(std::string_view line, std::string& buffer) : line_(line), buffer_(buffer) {}

  std::size_t size() const noexcept { return len_ + (run_to_ - run_from_); }

  // Appends line[i, i + n).
  void keep(std::size_t i, std::size_t n) {
    if (i != run_to_ && run_to_ != run_from_) flush();
    if (run_to_ == run_from_) run_from_ = i;
    run_to_ = i + n;
  }

  // Appends text that is not (necessarily) the line's own.
  void emit(std::string_view text) {
    if (!owned_ && line_.substr(run_to_).starts_with(text)) {
      run_to_ += text.size();
      return;
    }
    flush();
    put(text.data(), text.size());
  }

  void emit_space() {
    if (!owned_ && run_to_ < line_.size() && line_[run_to_] == ' ') {
      ++run_to_;
      return;
    }
    flush();
    put(" ", 1);
  }

  void truncate(std::size_t n) {
    if (n >= len_) {
      run_to_ = run_from_ + (n - len_);
    } else {
      len_ = n;
      run_from_ = run_to_;
    }
  }

  std::string_view result() {
    if (!owned_) return line_.substr(run_from_, run_to_ - run_from_);
    flush();
    return std::string_view(buffer_.data(), len_);
  }

 private:
  // Moves the pending run into the buffer; the first time, the key stops
  // being a view of the line.
  void flush() {
    owned_ = true;
    put(line_.data() + run_from_, run_to_ - run_from_);
    run_from_ = run_to_;
  }

  void put(const char* p, std::size_t n) {
    if (len_ + n > buffer_.size())
      buffer_.resize(std::max(2 * buffer_.size(), len_ + n + line_.size()));
    std::copy_n(p, n, buffer_.data() + len_);
    len_ += n;
  }

  std::string_view line_;
  std::string& buffer_;
  // The key is buffer_[0, len_) (only once owned_) followed by
  // line_[run_from_, run_to_).
  bool owned_ = false;
  std::size_t len_ = 0;
  std::size_t run_from_ = 0;
  std::size_t run_to_ = 0;
};

// Applies the white-space and case steps to the kept stretches of a line, fed
// in order, in one pass. The two steps commute (lower-casing neither makes
// nor removes white space), so doing them together gives the key of the
// concatenated stretches.
class KeyBuilder {
 public:
  KeyBuilder(std::string_view line, std::string& buffer, Whitespace mode, bool lower)
      : line_(line), out_(line, buffer), mode_(mode), lower_(lower) {}

  void feed(std::size_t from, std::size_t to) {
    if (!lower_ && mode_ != Whitespace::ignoreAll && mode_ != Whitespace::ignoreAmount) {
      feed_trimming(from, to);
      return;
    }
    std::size_t i = from;
    while (i < to) {
      const std::size_t at = i;
      const auto b = static_cast<unsigned char>(line_[i]);
      if (b < 0x80) {
        // ASCII comes in runs of one class; each run is handled at once.
        ++i;
        if (ascii_space(b)) {
          while (i < to && ascii_space(static_cast<unsigned char>(line_[i]))) ++i;
          space(at, i - at);
        } else if (lower_ && b >= 'A' && b <= 'Z') {
          const char lc = static_cast<char>(b + ('a' - 'A'));
          text_new(std::string_view(&lc, 1));
        } else {
          while (i < to && plain_ascii(static_cast<unsigned char>(line_[i]))) ++i;
          text_own(at, i - at);
        }
        continue;
      }
      const UChar32 c = next_char(line_, i, to);
      const std::size_t n = i - at;
      if (c < 0) {
        text_own(at, n);
      } else if (u_isUWhiteSpace(c)) {
        space(at, n);
      } else if (lower_ && u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
        char mapped[32];
        const std::size_t m = full_lower_utf8(c, mapped);
        if (m == 0) {
          text_own(at, n);
        } else {
          text_new(std::string_view(mapped, m));
        }
      } else {
        text_own(at, n);
      }
    }
  }

  // The modes that only ever cut white space off the ends, without lowering:
  // a stretch is looked at only where its own white space ends, and is
  // otherwise taken whole.
  void feed_trimming(std::size_t from, std::size_t to) {
    if (mode_ == Whitespace::exact) {
      out_.keep(from, to - from);
      return;
    }
    std::size_t b = from;
    if (!seen_text_ && mode_ != Whitespace::ignoreTrailing) {
      b = skip_space_forward(line_, from, to);
      if (b == to) return;
      seen_text_ = true;
    }
    if (mode_ == Whitespace::ignoreLeading) {
      out_.keep(b, to - b);
      return;
    }
    const std::size_t e = skip_space_backward(line_, b, to);
    if (e > b) {
      seen_text_ = true;
      out_.keep(b, to - b);
      trail_from_ = out_.size() - (to - e);
    } else {
      if (trail_from_ == kNone) trail_from_ = out_.size();
      out_.keep(b, to - b);
    }
  }

  // An ASCII byte taken as it is: neither white space nor, when lowering,
  // a capital letter.
  bool plain_ascii(unsigned char b) const noexcept {
    return b < 0x80 && !ascii_space(b) && !(lower_ && b >= 'A' && b <= 'Z');
  }

  std::string_view finish() {
    if (trail_from_ != kNone) out_.truncate(trail_from_);
    return out_.result();
  }

 private:
  void space(std::size_t at, std::size_t n) {
    switch (mode_) {
      case Whitespace::exact:
        out_.keep(at, n);
        return;
      case Whitespace::ignoreLeading:
        if (seen_text_) out_.keep(at, n);
        return;
      case Whitespace::ignoreTrailing:
        if (trail_from_ == kNone) trail_from_ = out_.size();
        out_.keep(at, n);
        return;
      case Whitespace::ignoreLeadingTrailing:
        if (!seen_text_) return;
        if (trail_from_ == kNone) trail_from_ = out_.size();
        out_.keep(at, n);
        return;
      case Whitespace::ignoreAll:
        return;
      case Whitespace::ignoreAmount:
        pending_space_ = true;
        return;
    }
  }

  void before_text() {
    if (pending_space_ && seen_text_) out_.emit_space();
    pending_space_ = false;
    trail_from_ = kNone;
    seen_text_ = true;
  }

  void text_own(std::size_t at, std::size_t n) {
    before_text();
    out_.keep(at, n);
  }

  void text_new(std::string_view text) {
    before_text();
    out_.emit(text);
  }

  std::string_view line_;
  KeyWriter out_;
  Whitespace mode_;
  bool lower_;
  bool seen_text_ = false;      // a character other than white space was taken
  bool pending_space_ = false;  // ignoreAmount: white space since the last text
  // Trailing modes: the key's size where its current final run of white
  // space begins; kNone when the key does not end in white space.
  std::size_t trail_from_ = kNone;
};

}  // namespace

std::optional<Whitespace> whitespace_from_index(std::uint32_t index) noexcept {
  if (index >= static_cast<std::uint32_t>(kWhitespaceCount)) return std::nullopt;
  return static_cast<Whitespace>(index);
}

bool is_blank(std::string_view line) noexcept { return blank_between(line, 0, line.size()); }

Result<Normalizer> Normalizer::create(const TextRules& rules) {
  Normalizer n;
  n.ignore_case_ = rules.ignoreCase;
  n.ignore_blank_lines_ = rules.ignoreBlankLines;
  n.whitespace_ = rules.whitespace;
  re2::RE2::Options options;      // defaults: UTF-8, case-sensitive
  options.set_log_errors(false);  // the error goes back to the caller instead
  for (const std::string& pattern : rules.unimportantRegexes) {
    if (pattern.empty()) continue;
    auto re = std::make_shared<re2::RE2>(re2::StringPiece(pattern), options);
    if (!re->ok()) return std::unexpected(EngineError::invalid_regex(pattern, re->error()));
    n.patterns_.push_back(std::move(re));
  }
  return n;
}

void Normalizer::unimportant_ranges_masked(std::string_view line, std::span<const ByteRange> masks,
                                           std::vector<ByteRange>& out) const {
  out.clear();
  for (const auto& re : patterns_) {
    for_each_match(*re, line, [&](std::size_t s, std::size_t e) {
      out.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)});
      return true;
    });
  }
  const auto len = static_cast<std::uint32_t>(line.size());
  for (const ByteRange& m : masks) {
    const std::uint32_t end = std::min(m.end, len);
    if (m.start < end) out.push_back({m.start, end});
  }
  if (!sorted_by_start(out)) {
    std::stable_sort(out.begin(), out.end(),
                     [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  }
  std::size_t merged = 0;
  for (const ByteRange& r : out) {
    if (merged > 0 && r.start <= out[merged - 1].end) {
      out[merged - 1].end = std::max(out[merged - 1].end, r.end);
    } else {
      out[merged++] = r;
    }
  }
  out.resize(merged);
}

std::vector<ByteRange> Normalizer::unimportant_ranges_masked(
    std::string_view line, std::span<const ByteRange> masks) const {
  std::vector<ByteRange> out;
  unimportant_ranges_masked(line, masks, out);
  return out;
}

namespace {

// Calls `gap(from, to)` for each stretch of the line outside its unimportant
// ranges, in order, until `gap` returns false; returns whether there was any
// unimportant range. Streams the matches or masks when they already arrive
// in order, and gathers and sorts them in `scratch` only when they do not.
template <class Gap>
bool for_each_kept(const Normalizer& normalizer,
                   const std::vector<std::shared_ptr<const re2::RE2>>& patterns,
                   std::string_view line, std::span<const ByteRange> masks,
                   std::vector<ByteRange>& scratch, Gap&& gap) {
  if (patterns.empty() && sorted_by_start(masks)) return walk_gaps(masks, line.size(), gap);
  if (patterns.size() == 1 && masks.empty()) {
    std::size_t cursor = 0;
    bool any = false;
    bool go_on = true;
    for_each_match(*patterns.front(), line, [&](std::size_t s, std::size_t e) {
      any = true;
      if (s > cursor) go_on = gap(cursor, s);
      cursor = e;
      return go_on;
    });
    if (go_on && cursor < line.size()) gap(cursor, line.size());
    return any;
  }
  normalizer.unimportant_ranges_masked(line, masks, scratch);
  return walk_gaps(scratch, line.size(), gap);
}

}  // namespace

std::string_view Normalizer::normalize_masked(std::string_view line,
                                              std::span<const ByteRange> masks,
                                              KeyBuffer& buffer) const {
  const bool removal = !patterns_.empty() || !masks.empty();
  if (!removal && !ignore_case_) {
    // Only trimming: the key is a part of the line.
    std::size_t b = 0;
    std::size_t e = line.size();
    switch (whitespace_) {
      case Whitespace::exact:
        return line;
      case Whitespace::ignoreLeading:
        b = skip_space_forward(line, 0, e);
        return line.substr(b);
      case Whitespace::ignoreTrailing:
        return line.substr(0, skip_space_backward(line, 0, e));
      case Whitespace::ignoreLeadingTrailing:
        b = skip_space_forward(line, 0, e);
        e = skip_space_backward(line, b, e);
        return line.substr(b, e - b);
      case Whitespace::ignoreAll:
      case Whitespace::ignoreAmount:
        break;
    }
  }
  KeyBuilder key(line, buffer.key_, whitespace_, ignore_case_);
  const auto feed = [&](std::size_t from, std::size_t to) {
    key.feed(from, to);
    return true;
  };
  if (removal) {
    for_each_kept(*this, patterns_, line, masks, buffer.ranges_, feed);
  } else {
    key.feed(0, line.size());
  }
  return key.finish();
}

std::string Normalizer::key_masked(std::string_view line, std::span<const ByteRange> masks) const {
  KeyBuffer buffer;
  return std::string(normalize_masked(line, masks, buffer));
}

bool Normalizer::ignorable(std::string_view line, std::span<const ByteRange> masks,
                           KeyBuffer& buffer) const {
  if (ignore_blank_lines_ && is_blank(line)) return true;
  if (patterns_.empty() && masks.empty()) return false;
  bool all_blank = true;
  const auto check = [&](std::size_t from, std::size_t to) {
    all_blank = blank_between(line, from, to);
    return all_blank;
  };
  const bool any = for_each_kept(*this, patterns_, line, masks, buffer.ranges_, check);
  return any && all_blank;
}

bool Normalizer::ignorable(std::string_view line, std::span<const ByteRange> masks) const {
  KeyBuffer buffer;
  return ignorable(line, masks, buffer);
}

}  // namespace tarvel_core::text
