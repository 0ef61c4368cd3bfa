/*
 * Keeps the ascending UTF-16 offsets at which lines start, built by one pass over the text and
 * then patched as ranges are replaced. Lookups are binary searches over that vector. Entry 0
 * stands for the text's beginning and has no break before it, so even an empty text has one line.
 */
#include "app/models/text/line_index.h"

#include <algorithm>

#include "app/models/text/utf16.h"

namespace tarvel::models {

namespace {

bool isBreak(char16_t unit) noexcept { return unit == u'\n' || unit == 0x2028 || unit == 0x2029; }

}  // namespace

LineIndex::LineIndex(std::string_view utf8) {
  // Only offsets are kept, so the repaired string may be a temporary. The repair must yield valid
  // UTF-8, or this would recurse again.
  if (!isValidUTF8(utf8)) {
    *this = LineIndex(std::string_view(repairedUTF8(utf8)));
    return;
  }
  std::int64_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x80 && b <= 0xBF) continue;  // inside a character
    // A four-byte character takes a surrogate pair. The count is raised before the break test, so
    // a start lands just after its break: "a\nb" gives 0 and 2.
    units += b >= 0xF0 ? 2 : 1;
    // LF, and U+2028 / U+2029 (E2 80 A8 / E2 80 A9).
    if (b == '\n' || (b == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                      (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                       static_cast<unsigned char>(utf8[i + 2]) == 0xA9)))
      starts_.push_back(units);
  }
}

LineIndex::LineIndex(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i)
    if (isBreak(utf16[i])) starts_.push_back(static_cast<std::int64_t>(i) + 1);
}

std::int64_t LineIndex::startOfLine(std::int64_t line) const noexcept {
  return starts_[static_cast<std::size_t>(std::clamp<std::int64_t>(line, 0, lineCount() - 1))];
}

std::int64_t LineIndex::lineContaining(std::int64_t offset) const noexcept {
  const auto n = std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin();
  return n <= 1 ? 0 : n - 1;
}

void LineIndex::replace(IndexRange range, std::u16string_view units) {
  const std::int64_t a = range.lower;
  const std::int64_t b = std::max(range.upper, a);
  // Starts in (a, b] came from breaks inside the old range.
  const auto i = std::upper_bound(starts_.begin(), starts_.end(), a) - starts_.begin();
  const auto j = std::upper_bound(starts_.begin(), starts_.end(), b) - starts_.begin();
  std::vector<std::int64_t> fresh;
  for (std::size_t k = 0; k < units.size(); ++k)
    if (isBreak(units[k])) fresh.push_back(a + static_cast<std::int64_t>(k) + 1);
  // Deleting the first LF of "a\nb\nc" (range 1 to 2) drops start 2 and moves start 4 to 3. A
  // start equal to the range's lower end stays, as its break lies before the range.
  starts_.erase(starts_.begin() + i, starts_.begin() + j);
  starts_.insert(starts_.begin() + i, fresh.begin(), fresh.end());
  const std::int64_t shift = static_cast<std::int64_t>(units.size()) - (b - a);
  if (shift != 0) {
    for (auto it = starts_.begin() + i + static_cast<std::ptrdiff_t>(fresh.size()); it != starts_.end(); ++it)
      *it += shift;
  }
}

}  // namespace tarvel::models
