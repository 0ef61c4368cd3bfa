#include "engine/text/lines.h"

#include <algorithm>
#include <bit>

#include "engine/pages.h"
#include "engine/text/internal/lines_scan.h"
#include "engine/text/internal/utf8_avx2.h"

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

#if defined(TARVEL_HAS_AVX2_PATH)
  static std::optional<SplitText> run_avx2(std::string& text);
#endif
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

SplitText split_lines(std::string text) {
  // Decoded text is well-formed UTF-8, which the block scan splits fastest;
  // any other text takes the plain walk, with the same lines either way.
  if (auto split = split_utf8(text)) return std::move(*split);
  return Splitter::run(std::move(text));
}

namespace internal {

bool valid_utf8_scalar(const unsigned char* p, std::size_t n) {
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Bounds of the second byte exclude overlong forms, surrogates and code
    // points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t len;
    if (b < 0xC2) {
      return false;
    } else if (b < 0xE0) {
      len = 2;
    } else if (b < 0xF0) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b < 0xF5) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!cont(p[i + k])) return false;
    }
    i += len;
  }
  return true;
}

bool can_run(ScanPath path) {
  switch (path) {
    case ScanPath::Scalar: return true;
    case ScanPath::Avx2:
#if defined(TARVEL_HAS_AVX2_PATH)
      return avx2::machine_runs_avx2();
#else
      return false;
#endif
  }
  return false;
}

std::optional<SplitText> split_utf8_with(std::string& text, ScanPath path) {
#if defined(TARVEL_HAS_AVX2_PATH)
  if (path == ScanPath::Avx2) return Splitter::run_avx2(text);
#endif
  (void)path;
  if (!valid_utf8_scalar(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
    return std::nullopt;
  }
  return Splitter::run(std::move(text));
}

}  // namespace internal

std::optional<SplitText> split_utf8(std::string& text) {
  static const internal::ScanPath path = internal::can_run(internal::ScanPath::Avx2)
                                             ? internal::ScanPath::Avx2
                                             : internal::ScanPath::Scalar;
  return internal::split_utf8_with(text, path);
}

#if defined(TARVEL_HAS_AVX2_PATH)

namespace {

using avx2::utf8_errors;

TARVEL_AVX2 inline std::uint64_t byte_mask(__m256i a, __m256i b, char c) {
  const __m256i v = _mm256_set1_epi8(c);
  const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, v)));
  const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, v)));
  return lo | (std::uint64_t{hi} << 32);
}

// The bytes of the 64-byte block at `i` of `data` (`n` bytes) that end a
// line, given its LF and CR masks: every LF, and a CR unless an LF follows
// it (a CR of a CR LF ends nothing).
TARVEL_AVX2 inline std::uint64_t line_ends(std::uint64_t lf, std::uint64_t cr, const char* data,
                                           std::size_t i, std::size_t n) {
  const std::uint64_t lf_next =
      (lf >> 1) | (std::uint64_t{i + 64 < n && data[i + 64] == '\n'} << 63);
  return lf | (cr & ~lf_next);
}

// The line breaks of `data` from `from` to `n`: each LF, CR LF and lone CR
// once (a CR LF whose CR lies before `from` counts its LF).
TARVEL_AVX2 std::size_t count_breaks(const char* data, std::size_t from, std::size_t n) {
  constexpr std::size_t kBlock = 64;
  std::size_t count = 0;
  std::size_t i = from;
  for (; i + kBlock <= n; i += kBlock) {
    const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const std::uint64_t ends =
        line_ends(byte_mask(in0, in1, '\n'), byte_mask(in0, in1, '\r'), data, i, n);
    count += static_cast<std::size_t>(std::popcount(ends));
  }
  for (; i < n; ++i) {
    if (data[i] == '\n' || (data[i] == '\r' && !(i + 1 < n && data[i + 1] == '\n'))) ++count;
  }
  return count;
}

}  // namespace

// One pass of 64-byte blocks: the UTF-8 check and the break masks of a block
// come from the same two loads, and each break becomes a line entry without a
// branch per line (four entries are written whatever the count and the unused
// ones overwritten later, so the arrays keep 64 entries of slack).
TARVEL_AVX2 std::optional<SplitText> Splitter::run_avx2(std::string& text) {
  const std::size_t n = text.size();
  const char* data = text.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  constexpr std::size_t kBlock = 64;

  decltype(LineList::starts_) entries;
  std::vector<Eol> eols;
  // Lines of source text average 30 to 60 bytes; growing is rare.
  std::size_t capacity = n / 32 + kBlock;
  entries.resize(capacity);
  eols.reserve(capacity);
  // The entries of the lines to be expected are faulted in with one call
  // each rather than a fault per page; the rest of the room stays untouched
  // until a text of shorter lines reaches it.
  const std::size_t expected = std::min(capacity, n / 40 + kBlock);
  prepare_pages(entries.data(), expected * sizeof(std::uint64_t));
  prepare_pages(eols.data(), expected * sizeof(Eol));
  eols.resize(capacity);
  std::size_t count = 0;
  // Past the guess (a text of short lines), room for exactly the breaks the
  // rest of the text holds, counted in a second pass over it: doubling held
  // up to twice the room a text of line breaks needs, 9 bytes a line, and
  // copied the entries at every step.
  const auto grow = [&](std::size_t from) __attribute__((noinline, cold)) {
    capacity = std::max(capacity, count + count_breaks(data, from, n) + kBlock);
    entries.resize(capacity);
    eols.resize(capacity);
  };

  const avx2::Utf8Tables tables = avx2::utf8_tables();
  __m256i errors = _mm256_setzero_si256();
  __m256i before = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256();
  std::uint64_t cr_carry = 0;   // the last byte of the previous block was CR
  std::uint64_t line_start = 0;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(in0, in1)) == 0) {
      // All ASCII: only a sequence left open by the previous block can fail.
      errors = _mm256_or_si256(errors, incomplete);
      incomplete = _mm256_setzero_si256();
    } else {
      errors = _mm256_or_si256(errors, utf8_errors(tables, in0, before));
      errors = _mm256_or_si256(errors, utf8_errors(tables, in1, in0));
      incomplete = _mm256_subs_epu8(in1, tables.incomplete_max);
      // Checked per block so a text in another encoding is given up early.
      if (!_mm256_testz_si256(errors, errors)) return std::nullopt;
    }
    before = in1;

    const std::uint64_t lf = byte_mask(in0, in1, '\n');
    const std::uint64_t cr = byte_mask(in0, in1, '\r');
    const std::uint64_t ends = line_ends(lf, cr, data, i, n);
    const std::uint64_t crlf = lf & ((cr << 1) | cr_carry);
    cr_carry = cr >> 63;

    // No branch on whether the block has breaks: blocks of ordinary text
    // have none or one or two, which a branch would keep guessing wrong.
    if (count + kBlock > capacity) [[unlikely]] grow(i);
    std::uint64_t* out = entries.data() + count;
    Eol* out_eol = eols.data() + count;
    const int found = std::popcount(ends);
    std::uint64_t start = line_start;
    std::uint64_t rest = ends;
    const auto emit = [&](int j) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(rest)) & 63;
      const std::uint64_t two = (crlf >> bit) & 1;
      const std::uint64_t is_lf = (lf >> bit) & 1;
      out[j] = start | ((1 + two) << LineList::kBreakShift);
      out_eol[j] = static_cast<Eol>(3 - 2 * is_lf + two);
      start = i + bit + 1;
      rest &= rest - 1;
    };
    emit(0);
    emit(1);
    emit(2);
    emit(3);
    for (int j = 4; j < found; ++j) emit(j);
    count += static_cast<std::size_t>(found);
    if (ends != 0) line_start = i + kBlock - static_cast<std::size_t>(std::countl_zero(ends));
  }
  // A sequence the last block left open is the tail's to check.
  if (!_mm256_testz_si256(errors, errors)) return std::nullopt;

  // The tail, checked from the start of the sequence the blocks left open.
  std::size_t check_from = i;
  if (i > 0) {
    while (check_from + 4 > i && (bytes[check_from - 1] & 0xC0) == 0x80) --check_from;
    if (bytes[check_from - 1] >= 0xC0) --check_from;
  }
  if (!internal::valid_utf8_scalar(bytes + check_from, n - check_from)) return std::nullopt;
  if (count + kBlock > capacity) grow(i);
  for (; i < n; ++i) {
    Eol eol;
    if (data[i] == '\n') {
      eol = i > 0 && data[i - 1] == '\r' ? Eol::CrLf : Eol::Lf;
    } else if (data[i] == '\r') {
      if (i + 1 < n && data[i + 1] == '\n') continue;
      eol = Eol::Cr;
    } else {
      continue;
    }
    entries[count] = line_start | (std::uint64_t{eol == Eol::CrLf ? 2u : 1u} << LineList::kBreakShift);
    eols[count] = eol;
    ++count;
    line_start = i + 1;
  }
  if (line_start < n) {
    entries[count] = line_start;
    eols[count] = Eol::None;
    ++count;
  }

  entries.resize(count);
  eols.resize(count);
  // A text of much longer lines than guessed gives the spare room back.
  if (entries.capacity() > 2 * count + kBlock) {
    entries.shrink_to_fit();
    eols.shrink_to_fit();
  }
  SplitText out;
  out.lines.starts_ = std::move(entries);
  out.eols = std::move(eols);
  out.lines.bytes_ = std::move(text);
  return out;
}

#endif  // TARVEL_HAS_AVX2_PATH

}  // namespace tarvel_core::text::lines
