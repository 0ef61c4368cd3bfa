// The few Unicode operations the table module needs on cell and header texts.
// Texts are UTF-8; invalid sequences are neither white space nor letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel_core::table::internal {

// `text` without white space (the Unicode White_Space property) at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// The number of Unicode scalar values of `text` (for invalid UTF-8: the bytes
// that are not continuation bytes).
std::size_t char_count(std::string_view text) noexcept;

// `text` trimmed of white space and lowercased with the full Unicode
// lowercase mapping (root locale): the looser of the two names that header
// matching compares.
std::string folded_name(std::string_view text);

}  // namespace tarvel_core::table::internal
