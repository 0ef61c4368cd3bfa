#include "app/models/text/utf16.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace tarvel::models {

namespace {

// Length of the leading run of ASCII bytes, read eight at a time: most lines
// of most files are ASCII, and for them every check below is this one scan.
std::size_t asciiPrefix(const char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

bool isContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

UTF8Place skipTowards(std::string_view text, UTF8Place from, std::int64_t column) noexcept {
  // Blocks end on character starts, so each counts exactly the characters
  // in it.
  constexpr std::size_t kBlock = 4096;
  const std::size_t n = text.size();
  while (from.column < column && n - from.offset > kBlock) {
    std::size_t end = from.offset + kBlock;
    while (end < n && isContinuation(text[end])) ++end;
    const std::int64_t units = utf16Count(text.data() + from.offset,
                                          static_cast<std::int64_t>(end - from.offset));
    if (from.column + units > column) break;
    from = {end, from.column + units};
  }
  while (from.column > column && from.offset > kBlock) {
    std::size_t start = from.offset - kBlock;
    while (start < from.offset && isContinuation(text[start])) ++start;
    const std::int64_t units =
        utf16Count(text.data() + start, static_cast<std::int64_t>(from.offset - start));
    if (from.column - units < column) break;
    from = {start, from.column - units};
  }
  return from;
}

// Counts every byte, without a branch, in blocks whose sums fit 32 bits: the
// compiler turns the loop into vector code, built once more for AVX2 and
// chosen when the machine has it (a line of 50 MB of Chinese: about 9 ms,
// against 45 a byte at a time).
__attribute__((target_clones("avx2", "default"))) std::int64_t utf16Count(
    const char* utf8, std::int64_t count) noexcept {
  if (utf8 == nullptr || count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  const auto* s = reinterpret_cast<const signed char*>(utf8);
  std::int64_t units = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t end = std::min(n, i + 4096);
    std::uint32_t block = 0;
    // As signed bytes, continuations (0x80 to 0xBF) are below -64 and leads
    // of four bytes (0xF0 and above) negative above -17.
    for (; i < end; ++i) block += (s[i] > -65) + (s[i] > -17 && s[i] < 0);
    units += block;
  }
  return units;
}

bool isValidUTF8(std::string_view bytes) noexcept {
  const char* s = bytes.data();
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    // ICU's macros index with 32-bit offsets; check huge inputs in pieces cut
    // at character starts.
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = std::min(bytes.size(), at + (std::size_t{1} << 30));
      while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
      if (end == at) return false;
      if (!isValidUTF8(bytes.substr(at, end - at))) return false;
      at = end;
    }
    return true;
  }
  std::int32_t i = static_cast<std::int32_t>(asciiPrefix(s, static_cast<std::size_t>(n)));
  while (i < n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::int64_t> validUTF16Length(std::string_view bytes) noexcept {
  const std::size_t n = bytes.size();
  const std::size_t ascii = asciiPrefix(bytes.data(), n);
  if (ascii == n) return static_cast<std::int64_t>(n);
  if (n > static_cast<std::size_t>(INT32_MAX)) {
    if (!isValidUTF8(bytes)) return std::nullopt;
    return utf16Count(bytes);
  }
  const char* s = bytes.data();
  const auto end = static_cast<std::int32_t>(n);
  auto i = static_cast<std::int32_t>(ascii);
  std::int64_t units = static_cast<std::int64_t>(ascii);
  while (i < end) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (c < 0) return std::nullopt;
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::string repairedUTF8(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  // Cut into pieces ICU's 32-bit offsets can index, at character starts.
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = std::min(bytes.size(), at + (std::size_t{1} << 30));
    while (end < bytes.size() && end > at + 4 &&
           (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
      --end;
    const char* s = bytes.data() + at;
    const auto n = static_cast<std::int32_t>(end - at);
    std::int32_t i = 0;
    while (i < n) {
      const std::int32_t begin = i;
      UChar32 c;
      U8_NEXT(s, i, n, c);
      if (c < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s + begin, static_cast<std::size_t>(i - begin));
      }
    }
    at = end;
  }
  return out;
}

std::size_t utf8Offset(std::string_view line, std::int64_t column) noexcept {
  if (column <= 0) return 0;
  const std::size_t n = line.size();
  const auto want = static_cast<std::uint64_t>(column);
  // Only the bytes before the column are read: a caret near the start of a
  // long line costs nothing for the rest of it.
  const std::size_t ascii =
      asciiPrefix(line.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, want)));
  if (want <= ascii) return static_cast<std::size_t>(want);
  const UTF8Place near = skipTowards(line, {ascii, static_cast<std::int64_t>(ascii)}, column);
  auto units = static_cast<std::uint64_t>(near.column);
  std::size_t i = near.offset;
  while (i < n) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::uint64_t width = b >= 0xF0 ? 2 : 1;
    if (units + width > want) return i;  // the column is inside this character
    units += width;
    i = std::min(n, i + len);
    if (units == want) return i;
  }
  return n;
}

}  // namespace tarvel::models
