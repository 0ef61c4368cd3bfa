// Character classes and UTF-8 stepping shared by alignment and inline spans.
// Lines are UTF-8; an invalid sequence reads as one U+FFFD character covering
// the bytes ICU delimits, so every walk makes progress on damaged text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel_core::text::chars {

inline constexpr char32_t kReplacement = 0xFFFD;

// The out-of-line halves of the functions below, for characters beyond
// ASCII; the ASCII cases are inline because every walk over a line calls them
// once per character.
char32_t next_multibyte(std::string_view text, std::size_t& i) noexcept;
char32_t prev_multibyte(std::string_view text, std::size_t& i) noexcept;
bool is_space_wide(char32_t c) noexcept;
bool is_alpha_wide(char32_t c) noexcept;
bool is_numeric_wide(char32_t c) noexcept;
bool is_lower_wide(char32_t c) noexcept;
bool is_upper_wide(char32_t c) noexcept;

// The character at byte `i` (which must be below text.size()); advances `i`
// past it.
inline char32_t next(std::string_view text, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return next_multibyte(text, i);
}
// The character ending at byte `i` (above 0); moves `i` to its first byte.
inline char32_t prev(std::string_view text, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(text[i - 1]);
  if (b < 0x80) {
    --i;
    return b;
  }
  return prev_multibyte(text, i);
}

// Unicode White_Space.
inline bool is_space(char32_t c) noexcept {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_space_wide(c);
}
// Unicode Alphabetic.
inline bool is_alpha(char32_t c) noexcept {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return is_alpha_wide(c);
}
// General category Nd, Nl or No.
inline bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_numeric_wide(c);
}
inline bool is_alnum(char32_t c) noexcept { return is_alpha(c) || is_numeric(c); }
// Unicode Lowercase.
inline bool is_lower(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return is_lower_wide(c);
}
// Unicode Uppercase.
inline bool is_upper(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return is_upper_wide(c);
}
// Alphabetic, numeric or "_".
inline bool is_word(char32_t c) noexcept { return c == U'_' || is_alnum(c); }
// Hangul, kana, CJK ideographs and the supplementary ideographic planes:
// characters that each count as a word of their own.
bool is_cjk(char32_t c) noexcept;

// Appends the full lowercase mapping of `c` alone (no context) as UTF-8.
void append_lower(std::string& out, char32_t c);
void append_utf8(std::string& out, char32_t c);

}  // namespace tarvel_core::text::chars
