// Small UTF-8 helpers shared by language detection and the highlighting run.
// White space is the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel_core::syntax::internal {

// `text` without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// Length of `text` once its trailing white space is removed.
std::size_t length_without_trailing_white_space(std::string_view text);

// Whether `text` is empty or all white space.
bool is_all_white_space(std::string_view text);

// The white-space-separated words of `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

}  // namespace tarvel_core::syntax::internal
