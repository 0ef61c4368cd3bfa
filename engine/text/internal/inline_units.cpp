#include "engine/text/internal/inline_units.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/text/internal/align_chars.h"
#include "engine/text/internal/utf8_avx2.h"

namespace tarvel_core::text::inline_diff {

namespace {

bool continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads the characters starting in [i, to) one sequence at a time and moves
// `i` past the last one. Runs of ASCII go eight bytes at a time, and a
// well-formed sequence is measured where it stands; anything else is read by
// chars::next.
std::size_t units_by_sequence(std::string_view text, std::size_t& i, std::size_t to) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t units = 0;
  while (i < to) {
    if (i + 8 <= to) {
      std::uint64_t word = 0;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        units += 8;
        i += 8;
        continue;
      }
    }
    const unsigned char b = s[i];
    if (b >= 0xE1) {
      // A run of three-byte sequences whose lead allows any continuation
      // (most of CJK) goes without the tests below.
      const std::size_t run = i;
      while (i + 3 <= to) {
        const unsigned char lead = s[i];
        const bool whole = (lead >= 0xE1) & (lead <= 0xEF) & (lead != 0xED) &
                           continuation_byte(s[i + 1]) & continuation_byte(s[i + 2]);
        if (!whole) break;
        ++units;
        i += 3;
      }
      if (i != run) continue;
    }
    if (b < 0x80) {
      ++units;
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && continuation_byte(s[i + 1])) {
      ++units;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && continuation_byte(s[i + 1]) &&
               continuation_byte(s[i + 2]) && (b != 0xE0 || s[i + 1] >= 0xA0) &&
               (b != 0xED || s[i + 1] < 0xA0)) {
      ++units;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && continuation_byte(s[i + 1]) &&
               continuation_byte(s[i + 2]) && continuation_byte(s[i + 3]) &&
               (b != 0xF0 || s[i + 1] >= 0x90) && (b != 0xF4 || s[i + 1] < 0x90)) {
      units += 2;
      i += 4;
    } else {
      units += chars::next(text, i) > 0xFFFF ? 2 : 1;
    }
  }
  return units;
}

#if defined(TARVEL_HAS_AVX2_PATH)

constexpr std::size_t kBlock = 64;

struct Counted {
  std::size_t length = 0;  // 0 when the block was not counted
  std::size_t units = 0;
};

// The top bits of the 64 bytes of `lo` and `hi`.
TARVEL_AVX2 inline std::uint64_t mask(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}

// The 64 bytes at `p` read from a character's start, when every sequence
// among them is well-formed: their units are then the bytes that are not
// continuations and one more for each four-byte lead. A sequence the block's
// end cuts is left out of it (the next block starts with it).
TARVEL_AVX2 Counted plain_block(const unsigned char* p, const avx2::Utf8Tables& tables) {
  const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const std::uint64_t high = mask(in0, in1);
  if (high == 0) return {kBlock, kBlock};  // ASCII
  // The reader starts afresh at `p` whatever stands before it, so the check
  // is told that nothing does.
  const __m256i errors = _mm256_or_si256(avx2::utf8_errors(tables, in0, _mm256_setzero_si256()),
                                         avx2::utf8_errors(tables, in1, in0));
  if (_mm256_testz_si256(errors, errors) == 0) return {};
  // As signed bytes, continuations are below -64 and leads of four bytes
  // (F0 to F4 once checked) are the negative ones above -17.
  const __m256i below = _mm256_set1_epi8(-64);
  const __m256i above = _mm256_set1_epi8(-17);
  const std::uint64_t continuations =
      mask(_mm256_cmpgt_epi8(below, in0), _mm256_cmpgt_epi8(below, in1));
  const std::uint64_t leads4 =
      high & mask(_mm256_cmpgt_epi8(in0, above), _mm256_cmpgt_epi8(in1, above));
  std::size_t units = kBlock - static_cast<std::size_t>(std::popcount(continuations)) +
                      static_cast<std::size_t>(std::popcount(leads4));
  // A lead among the last three bytes whose sequence the block does not hold.
  std::size_t length = kBlock;
  if (p[kBlock - 1] >= 0xC0) {
    length = kBlock - 1;
  } else if (p[kBlock - 2] >= 0xE0) {
    length = kBlock - 2;
  } else if (p[kBlock - 3] >= 0xF0) {
    length = kBlock - 3;
  }
  if (length < kBlock) units -= 1 + (p[length] >= 0xF0 ? 1 : 0);
  return {length, units};
}

// Blocks of well-formed UTF-8 are counted whole; anything else, and the
// bytes before `to` too few for a block, is read one sequence at a time, a
// block's length of it before blocks are tried again.
TARVEL_AVX2 std::size_t units_by_block(std::string_view text, std::size_t from, std::size_t to) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const avx2::Utf8Tables tables = avx2::utf8_tables();
  std::size_t units = 0;
  std::size_t i = from;
  while (i < to) {
    if (to - i >= kBlock) {
      const Counted block = plain_block(s + i, tables);
      if (block.length != 0) {
        units += block.units;
        i += block.length;
        continue;
      }
    }
    units += units_by_sequence(text, i, std::min(to, i + kBlock));
  }
  return units;
}

#endif  // TARVEL_HAS_AVX2_PATH

}  // namespace

std::size_t utf16_units(std::string_view text, std::size_t from, std::size_t to) {
#if defined(TARVEL_HAS_AVX2_PATH)
  static const bool by_block = avx2::machine_runs_avx2();
  if (by_block) return units_by_block(text, from, to);
#endif
  return utf16_units_by_sequence(text, from, to);
}

std::size_t utf16_units_by_sequence(std::string_view text, std::size_t from, std::size_t to) {
  return units_by_sequence(text, from, to);
}

}  // namespace tarvel_core::text::inline_diff
