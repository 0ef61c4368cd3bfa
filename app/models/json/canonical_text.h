// Text comparison under Unicode canonical equivalence: a precomposed and a
// decomposed spelling of the same characters are one text. Paths, session
// names and JSON strings and member names compare this way throughout the
// models. Texts are UTF-8; invalid sequences compare by their bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::models {

// The NFC form of `text` (unchanged when it is already NFC, as ASCII is).
std::string canonicalForm(std::string_view text);

// True when the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Equal ignoring letter case, by Unicode full case folding after canonical
// normalisation; nothing is trimmed.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Removes white space and line breaks (Unicode White_Space) at both ends.
std::string_view trimWhiteSpace(std::string_view text);

// Replaces invalid UTF-8 sequences by U+FFFD; JSON can carry nothing else.
std::string validUtf8(std::string_view text);

}  // namespace tarvel::models
