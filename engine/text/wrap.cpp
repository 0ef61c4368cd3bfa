#include "engine/text/wrap.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "engine/text/internal/wrap_width.h"

namespace tarvel_core::text::wrap {
namespace {

using internal::cluster_width;
using internal::is_no_start;
using internal::is_white_space;

// The per-call state of the row-breaking walk. Columns are 64-bit because a
// large tab width could otherwise overflow the running column.
class RowBreaker {
 public:
  RowBreaker(std::uint32_t columns, std::uint32_t tab_width)
      : columns_(columns == 0 ? 1 : columns), tab_width_(tab_width == 0 ? 1 : tab_width) {}

  // One cluster: UTF-16 start and end, first character, and its own display
  // width (ignored for a tab, whose width depends on the column).
  void add(std::uint32_t s, std::uint32_t e, char32_t c, std::uint32_t own_width) {
    std::uint64_t w = 0;
    if (c == U'\t') {
      w = tab_width_ - column_ % tab_width_;
    } else {
      w = own_width < 1 ? 1 : own_width;
    }

    if (is_white_space(c)) {
      // Whitespace never breaks, so it may hang past the edge, and a row can
      // end right after it.
      hold(e, column_ + w);
    } else {
      const bool no_start = is_no_start(c);
      if (w == 2 && !no_start && s > last_break_) hold(s, column_);
      if (!no_start && column_ + w - row_start_ > columns_ && s > last_break_) {
        if (has_candidate_ && candidate_offset_ > last_break_) {
          last_break_ = candidate_offset_;
          row_start_ = candidate_column_;
        } else {
          last_break_ = s;
          row_start_ = column_;
        }
        breaks_.push_back(last_break_);
        has_candidate_ = false;
        // The run from the candidate to here is wider than a row: cut the
        // word right before this cluster as well.
        if (column_ + w - row_start_ > columns_ && s > last_break_) {
          breaks_.push_back(s);
          last_break_ = s;
          row_start_ = column_;
        }
      }
      if (w == 2) hold(e, column_ + w);
    }
    column_ += w;
  }

  std::vector<std::uint32_t> take() { return std::move(breaks_); }

 private:
  void hold(std::uint32_t offset, std::uint64_t column) {
    has_candidate_ = true;
    candidate_offset_ = offset;
    candidate_column_ = column;
  }

  const std::uint64_t columns_;
  const std::uint64_t tab_width_;
  std::uint64_t column_ = 0;
  std::uint64_t row_start_ = 0;
  std::uint32_t last_break_ = 0;
  bool has_candidate_ = false;
  std::uint32_t candidate_offset_ = 0;
  std::uint64_t candidate_column_ = 0;
  std::vector<std::uint32_t> breaks_;
};

bool is_ascii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// In ASCII every character is a cluster of its own except CR LF, every
// character is one UTF-16 unit, and every printable one is one column wide
// (controls have no width and so count 1 as well).
void walk_ascii(std::string_view text, RowBreaker& breaker) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (std::uint32_t i = 0; i < n;) {
    const std::uint32_t len = (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    breaker.add(i, i + len, static_cast<char32_t>(text[i]), 1);
    i += len;
  }
}

// Creating a break iterator loads rules and costs far more than wrapping a
// typical line, and wrap counts are asked for whole files line by line, so
// each thread keeps one. Null when ICU cannot provide it.
icu::BreakIterator* cluster_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

void walk_unicode(std::string_view text, RowBreaker& breaker) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const char16_t* units = u.getBuffer();
  const auto n = static_cast<std::uint32_t>(u.length());
  auto add = [&](std::uint32_t s, std::uint32_t e) {
    UChar32 c = 0;
    std::uint32_t i = s;
    U16_NEXT(units, i, e, c);
    breaker.add(s, e, static_cast<char32_t>(c), cluster_width(std::u16string_view(units + s, e - s)));
  };

  icu::BreakIterator* it = cluster_iterator();
  if (it == nullptr) {
    // Without segmentation data, fall back to one cluster per code point.
    for (std::uint32_t s = 0; s < n;) {
      std::uint32_t e = s;
      U16_FWD_1(units, e, n);
      add(s, e);
      s = e;
    }
    return;
  }
  it->setText(u);
  std::int32_t s = it->first();
  for (std::int32_t e = it->next(); e != icu::BreakIterator::DONE; e = it->next()) {
    add(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e));
    s = e;
  }
  // The iterator keeps a reference to its text; point it at something that
  // outlives this call.
  static const icu::UnicodeString kNoText;
  it->setText(kNoText);
}

}  // namespace

std::vector<std::uint32_t> breaks(std::string_view text, std::uint32_t columns,
                                  std::uint32_t tab_width) {
  RowBreaker breaker(columns, tab_width);
  if (is_ascii(text)) {
    walk_ascii(text, breaker);
  } else {
    walk_unicode(text, breaker);
  }
  return breaker.take();
}

std::uint32_t count(std::string_view text, std::uint32_t columns, std::uint32_t tab_width) {
  return static_cast<std::uint32_t>(breaks(text, columns, tab_width).size()) + 1;
}

}  // namespace tarvel_core::text::wrap
