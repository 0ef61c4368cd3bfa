// The column-width estimate of the table summary.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvel::api::internal {

// Whether a code point takes two character cells: the Hangul Jamo, CJK,
// Hangul syllable, compatibility, fullwidth-form and emoji blocks.
bool is_wide(char32_t c) noexcept;

// The width of a UTF-8 text in character cells, 2 for a wide character and 1
// for any other (a byte that starts no valid sequence counts as one), counted
// no further than `cap`.
std::uint32_t display_width(std::string_view text, std::uint32_t cap) noexcept;

}  // namespace tarvel::api::internal
