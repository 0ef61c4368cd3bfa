// Column widths of grapheme clusters for soft wrap.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvel_core::text::wrap::internal {

// The display width of one extended grapheme cluster given in UTF-16, as a
// terminal would draw it on its own: wide and fullwidth characters 2,
// ambiguous-width characters 1, combining and other zero-width characters 0.
// Emoji presentation (by default or forced by U+FE0F) and regional-indicator
// pairs count 2; U+FE0E forces text presentation (1). Joiner sequences count
// as their widest member, so a whole emoji sequence is 2. May return 0; the
// caller decides what a zero-width cluster occupies.
std::uint32_t cluster_width(std::u16string_view cluster);

// Unicode White_Space.
bool is_white_space(char32_t c);

// The closing punctuation that must not begin a visual row:
// "，。、；：！？）」』】》〉〕｝’”…—～·".
bool is_no_start(char32_t c);

}  // namespace tarvel_core::text::wrap::internal
