#include "engine/text/lines.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvel_core::text::lines {

// One scan over the text: breaks are found sixteen bytes at a time and each
// line is recorded as a range of the text, which becomes the list's buffer.
struct Splitter {
  static SplitText run(std::string text) {
    SplitText out;
    const std::size_t n = text.size();
    out.lines.starts_.reserve(n / 40 + 1);
    out.eols.reserve(n / 40 + 1);
    const char* data = text.data();
    std::size_t line_start = 0;
    // A break at `pos`; the LF of a CRLF is skipped when its own bit comes up,
    // as it then lies before the next line's start.
    const auto at_break = [&](std::size_t pos) {
      if (pos < line_start) return;
      Eol eol = Eol::Lf;
      std::size_t next = pos + 1;
      if (data[pos] == '\r') {
        if (next < n && data[next] == '\n') {
          eol = Eol::CrLf;
          ++next;
        } else {
          eol = Eol::Cr;
        }
      }
      out.lines.starts_.push_back(line_start | (std::uint64_t{next - pos} << LineList::kBreakShift));
      out.eols.push_back(eol);
      line_start = next;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
      while (mask != 0) {
        at_break(i + static_cast<std::size_t>(__builtin_ctz(mask)));
        mask &= mask - 1;
      }
    }
#endif
    for (; i < n; ++i) {
      if (data[i] == '\n' || data[i] == '\r') at_break(i);
    }
    if (line_start < n) {
      out.lines.starts_.push_back(line_start);
      out.eols.push_back(Eol::None);
    }
    out.lines.bytes_ = std::move(text);
    return out;
  }
};

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) push_back(line);
}

LineList::LineList(std::span<const std::string> lines) {
  starts_.reserve(lines.size());
  for (const std::string& line : lines) push_back(line);
}

void LineList::push_back(std::string_view line) {
  starts_.push_back(bytes_.size());
  bytes_.append(line);
}

void LineList::reserve(std::size_t lines, std::size_t bytes) {
  starts_.reserve(lines);
  bytes_.reserve(bytes);
}

void LineList::clear() {
  bytes_.clear();
  starts_.clear();
}

std::vector<std::string> LineList::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view line : *this) out.emplace_back(line);
  return out;
}

bool operator==(const LineList& a, const LineList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

SplitText split_lines(std::string text) { return Splitter::run(std::move(text)); }

}  // namespace tarvel_core::text::lines
