#include "engine/text/lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvel_core::text::lines {

namespace {

// Index of the first CR or LF in [p, end), or end - p when there is none.
std::size_t find_break(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) return static_cast<std::size_t>(p - start) + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

// Splits in place: line contents are moved down over the breaks before them,
// so the buffer ends up holding exactly the lines' bytes.
struct Splitter {
  static SplitText run(std::string text) {
    SplitText out;
    const std::size_t n = text.size();
    out.lines.offsets_.reserve(n / 40 + 2);
    out.eols.reserve(n / 40 + 1);
    char* data = text.data();
    std::size_t read = 0, write = 0;
    while (read < n) {
      const std::size_t len = find_break(data + read, data + n);
      if (write != read && len > 0) std::memmove(data + write, data + read, len);
      read += len;
      write += len;
      out.lines.offsets_.push_back(write);
      if (read == n) {
        out.eols.push_back(Eol::None);
        break;
      }
      if (data[read] == '\n') {
        out.eols.push_back(Eol::Lf);
        read += 1;
      } else if (read + 1 < n && data[read + 1] == '\n') {
        out.eols.push_back(Eol::CrLf);
        read += 2;
      } else {
        out.eols.push_back(Eol::Cr);
        read += 1;
      }
    }
    text.resize(write);
    out.lines.bytes_ = std::move(text);
    return out;
  }
};

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) push_back(line);
}

LineList::LineList(std::span<const std::string> lines) {
  offsets_.reserve(lines.size() + 1);
  for (const std::string& line : lines) push_back(line);
}

void LineList::push_back(std::string_view line) {
  bytes_.append(line);
  offsets_.push_back(bytes_.size());
}

void LineList::reserve(std::size_t lines, std::size_t bytes) {
  offsets_.reserve(lines + 1);
  bytes_.reserve(bytes);
}

void LineList::clear() {
  bytes_.clear();
  offsets_.assign(1, 0);
}

std::vector<std::string> LineList::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view line : *this) out.emplace_back(line);
  return out;
}

SplitText split_lines(std::string text) { return Splitter::run(std::move(text)); }

}  // namespace tarvel_core::text::lines
