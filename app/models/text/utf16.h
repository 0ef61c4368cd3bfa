// UTF-8 text measured in UTF-16 code units. The models keep text as UTF-8
// and count columns in UTF-16 units, the unit of the panes' text layout; these
// helpers convert between the two without building UTF-16 copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::models {

// The number of UTF-16 code units that `count` bytes of UTF-8 encode: every
// byte that is not a continuation byte (0x80 to 0xBF) counts 1, and a lead
// byte of 0xF0 or above 1 more. 0 for a null address or a count of 0 or less.
std::int64_t utf16Count(const char* utf8, std::int64_t count) noexcept;
inline std::int64_t utf16Count(std::string_view utf8) noexcept {
  return utf16Count(utf8.data(), static_cast<std::int64_t>(utf8.size()));
}

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUTF8(std::string_view bytes) noexcept;

// The UTF-16 length of well-formed UTF-8 in the same pass that checks it;
// none for ill-formed bytes.
std::optional<std::int64_t> validUTF16Length(std::string_view bytes) noexcept;

// The bytes with every ill-formed sequence replaced by U+FFFD, one per
// maximal ill-formed subpart; well-formed input comes back unchanged.
std::string repairedUTF8(std::string_view bytes);

// A place in well-formed UTF-8: a character start and the UTF-16 units
// before it.
struct UTF8Place {
  std::size_t offset = 0;
  std::int64_t column = 0;
};

// From `from`, moved by whole blocks of characters towards `column` without
// passing it (forwards when `column` lies after `from`, backwards when
// before): a caret far into a line of megabytes is found at the speed of
// counting lead bytes, and the last few characters are left to the caller,
// who reads them one at a time as it must (to stop inside a pair).
UTF8Place skipTowards(std::string_view text, UTF8Place from, std::int64_t column) noexcept;

// The byte offset in a well-formed UTF-8 line of UTF-16 column `column`:
// columns below 0 give 0, columns past the end the line's size, and a column
// inside a surrogate pair the start of that character, so a cut never splits
// a character.
std::size_t utf8Offset(std::string_view line, std::int64_t column) noexcept;

}  // namespace tarvel::models
