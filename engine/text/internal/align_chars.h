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

// The character at byte `i` (which must be below text.size()); advances `i`
// past it.
char32_t next(std::string_view text, std::size_t& i) noexcept;
// The character ending at byte `i` (above 0); moves `i` to its first byte.
char32_t prev(std::string_view text, std::size_t& i) noexcept;

// Unicode White_Space.
bool is_space(char32_t c) noexcept;
// Unicode Alphabetic.
bool is_alpha(char32_t c) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t c) noexcept;
bool is_alnum(char32_t c) noexcept;
bool is_lower(char32_t c) noexcept;  // Unicode Lowercase
bool is_upper(char32_t c) noexcept;  // Unicode Uppercase
// Alphabetic, numeric or "_".
bool is_word(char32_t c) noexcept;
// Hangul, kana, CJK ideographs and the supplementary ideographic planes:
// characters that each count as a word of their own.
bool is_cjk(char32_t c) noexcept;

// Appends the full lowercase mapping of `c` alone (no context) as UTF-8.
void append_lower(std::string& out, char32_t c);
void append_utf8(std::string& out, char32_t c);

}  // namespace tarvel_core::text::chars
