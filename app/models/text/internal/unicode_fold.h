// The form in which the unicode search mode compares text: each character's
// canonical decomposition, fully case-folded, decomposed again. Applied to
// the query and to every line character by character, so that every folded
// unit can be traced to the line character it came from.
#pragma once

#include <string>

namespace tarvel::models::internal {

// Appends the folded form of one code point (not a surrogate) to `out`.
// Thread-safe; the forms of the Basic Multilingual Plane are computed once
// per block of 256 code points and kept.
void appendFolded(char32_t c, std::u32string& out);

}  // namespace tarvel::models::internal
