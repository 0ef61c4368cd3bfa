/*
 * Trims, measures and lowercases UTF-8 text, testing ASCII bytes directly and leaving the rest to
 * ICU where character properties matter. Trimming returns a view into the caller's bytes, so they
 * must outlive it; name folding trims first and then builds a new string.
 */
#include "engine/table/internal/unicode.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tarvel_core::table::internal {

namespace {

bool ascii_space(unsigned char b) noexcept { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto begin = std::int32_t{0};
  auto end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    if (s[begin] < 0x80) {
      if (!ascii_space(s[begin])) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, end, c);
    // ICU gives a negative code point for an ill-formed sequence, which therefore ends the trim
    // and stays in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    if (s[end - 1] < 0x80) {
      if (!ascii_space(s[end - 1])) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char ch : text) {
    // Continuation bytes have the form 10xxxxxx: of the two bytes C3 A9 only C3 counts, giving 1.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string folded_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  bool ascii = true;
  for (const char ch : trimmed) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string out;
  if (ascii) {
    out.assign(trimmed);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace tarvel_core::table::internal
