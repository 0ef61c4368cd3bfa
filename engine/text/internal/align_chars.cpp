/*
 * Steps through UTF-8 with the ICU macros and classes characters by ICU's Unicode properties, for
 * the characters that the inline ASCII paths pass on. The stepping functions move the caller's
 * byte offset and turn a failed decode into U+FFFD; the append functions write code points back as
 * UTF-8. Nothing is kept between calls.
 */
#include "engine/text/internal/align_chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tarvel_core::text::chars {

char32_t next_multibyte(std::string_view text, std::size_t& i) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // The macro works on signed 32-bit offsets, so the text must be shorter than 2 GiB.
  U8_NEXT(s, pos, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

char32_t prev_multibyte(std::string_view text, std::size_t& i) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_PREV(s, 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

bool is_space_wide(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alpha_wide(char32_t c) noexcept { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric_wide(char32_t c) noexcept {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lower_wide(char32_t c) noexcept { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

bool is_upper_wide(char32_t c) noexcept { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }

// The ranges leave out CJK punctuation such as U+3002 and the fullwidth Latin letters.
bool is_cjk(char32_t c) noexcept {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3130 && c <= 0x318F) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3FFFF);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t n = 0;
  // The macro checks nothing: `c` must be a code point up to U+10FFFF, which fills the four bytes
  // at most.
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, static_cast<UChar32>(c));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  UChar src[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rule may depend on the process's
  // locale, and a lone character gives the mapping no context.
  const std::int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  // On failure the character is kept unchanged rather than lost.
  if (U_FAILURE(status) || m > 8) {
    append_utf8(out, c);
    return;
  }
  // One character can become several: U+0130 gives "i" and U+0307, so m is 2 and the loop appends
  // twice.
  for (std::int32_t k = 0; k < m;) {
    UChar32 lc = 0;
    U16_NEXT(dst, k, m, lc);
    append_utf8(out, static_cast<char32_t>(lc));
  }
}

}  // namespace tarvel_core::text::chars
