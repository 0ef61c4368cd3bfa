#include "engine/text/internal/align_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvel_core::text::align::scan {

namespace {

bool is_space_byte(std::uint32_t c) { return c == 0x20 || c - 0x09 <= 0x04; }

// Where the key's bytes lie: [first, last] holds every byte other than
// white space. Nothing when the key is empty or one character (the caller's
// walk takes those), or when the text is not of the ASCII kind.
struct Extent {
  std::size_t first = 0;
  std::size_t last = 0;
};
std::optional<Extent> extent_of(const unsigned char* bytes, std::size_t size, std::size_t max_chars,
                                bool& empty) {
  empty = false;
  if (size > max_chars) return std::nullopt;
  std::size_t first = 0;
  while (first < size && is_space_byte(bytes[first])) ++first;
  if (first == size) {
    empty = true;
    return std::nullopt;
  }
  std::size_t last = size - 1;
  while (is_space_byte(bytes[last])) --last;
  if (first == last || bytes[first] >= 0x80) return std::nullopt;
  return Extent{first, last};
}

// Bigrams at key positions [from, to]: the pair (previous byte, this byte)
// with white space read as a space, none where both are white space.
std::optional<std::uint32_t> tail(const unsigned char* bytes, std::size_t from, std::size_t to,
                                  std::uint32_t* out, std::uint32_t taken) {
  for (std::size_t i = from; i <= to; ++i) {
    const std::uint32_t c = bytes[i];
    if (c >= 0x80) return std::nullopt;
    const std::uint32_t p = bytes[i - 1];
    const bool cs = is_space_byte(c);
    const bool ps = is_space_byte(p);
    if (cs && ps) continue;
    out[taken++] = ((ps ? 0x20 : p) << 7) | (cs ? 0x20 : c);
  }
  return taken;
}

}  // namespace

std::optional<std::uint32_t> ascii_key_plain(std::string_view text, std::size_t max_chars,
                                             std::uint32_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  bool empty = false;
  const std::optional<Extent> at = extent_of(bytes, text.size(), max_chars, empty);
  if (!at) return empty ? std::optional<std::uint32_t>(0) : std::nullopt;
  return tail(bytes, at->first + 1, at->last, out, 0);
}

bool fill_buckets(const std::uint32_t* ids, std::uint32_t n, std::uint8_t* out) {
  // Most keys are short: no bucket of fewer than 256 ids can pass 255.
  if (n < 256) {
    std::fill(out, out + kBuckets, std::uint8_t{0});
    for (std::uint32_t k = 0; k < n; ++k) ++out[bucket_of(ids[k])];
    return false;
  }
  std::array<std::uint16_t, kBuckets> wide{};
  for (std::uint32_t k = 0; k < n; ++k) ++wide[bucket_of(ids[k])];
  bool capped = false;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    capped |= wide[b] > 255;
    out[b] = static_cast<std::uint8_t>(wide[b] > 255 ? 255 : wide[b]);
  }
  return capped;
}

std::uint32_t bound_plain(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < kBuckets; ++k) sum += a[k] < b[k] ? a[k] : b[k];
  return sum;
}

#if defined(__x86_64__)
namespace {

// For each 8-bit mask, the lanes it selects moved to the front, in order.
constexpr std::array<std::array<std::uint32_t, 8>, 256> kCompact = [] {
  std::array<std::array<std::uint32_t, 8>, 256> table{};
  for (std::uint32_t mask = 0; mask < 256; ++mask) {
    std::uint32_t k = 0;
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1) table[mask][k++] = lane;
    }
  }
  return table;
}();

// Bytes 0x09..0x0D and 0x20 as 0xFF, the others as 0: (b - 9) <= 4
// unsigned, as min(b - 9, 4) == b - 9.
__attribute__((target("avx2"))) inline __m128i white_bytes(__m128i v) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(0x04)), shifted),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)));
}

// Stores the lanes of `ids` that `mask` selects at out + taken, in order
// (all eight lanes are written); returns the new count.
__attribute__((target("avx2"))) inline std::uint32_t put_lanes(std::uint32_t* out, __m256i ids,
                                                               std::uint32_t mask,
                                                               std::uint32_t taken) {
  const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCompact[mask].data()));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + taken),
                      _mm256_permutevar8x32_epi32(ids, order));
  return taken + static_cast<std::uint32_t>(std::popcount(mask));
}

// One block: the bigrams at the sixteen positions of `cur`, whose bytes
// before them are `before`, those of `positions` (a bit per position) kept.
__attribute__((target("avx2"))) inline std::uint32_t block(__m128i before, __m128i cur,
                                                           std::uint32_t positions,
                                                           std::uint32_t* out,
                                                           std::uint32_t taken) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i cur_white = white_bytes(cur);
  const __m128i before_white = white_bytes(before);
  const __m128i c = _mm_blendv_epi8(cur, space, cur_white);
  const __m128i p = _mm_blendv_epi8(before, space, before_white);
  const std::uint32_t keep =
      ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(cur_white, before_white))) &
      positions;
  const __m256i low =
      _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu8_epi32(p), 7), _mm256_cvtepu8_epi32(c));
  const __m256i high =
      _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(p, 8)), 7),
                      _mm256_cvtepu8_epi32(_mm_srli_si128(c, 8)));
  taken = put_lanes(out, low, keep & 0xFF, taken);
  return put_lanes(out, high, (keep >> 8) & 0xFF, taken);
}

// Sixteen key positions at a time. Source lines break their runs of
// identifier characters with a space every few bytes, so a walk that stops
// at each space spends most of its time stopping.
__attribute__((target("avx2"))) std::optional<std::uint32_t> ascii_key_avx2(std::string_view text,
                                                                            std::size_t max_chars,
                                                                            std::uint32_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size > max_chars) return std::nullopt;
  // Indentation, sixteen bytes at a time.
  std::size_t lead = 0;
  while (lead + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + lead));
    const auto other = ~static_cast<std::uint32_t>(_mm_movemask_epi8(white_bytes(v))) & 0xFFFF;
    if (other != 0) {
      lead += static_cast<std::size_t>(std::countr_zero(other));
      break;
    }
    lead += 16;
  }
  bool empty = false;
  const std::optional<Extent> at = extent_of(bytes + lead, size - lead, max_chars, empty);
  if (!at) return empty ? std::optional<std::uint32_t>(0) : std::nullopt;
  const std::size_t last = lead + at->last;
  std::uint32_t taken = 0;
  std::size_t i = lead + at->first + 1;
  // Loads stay within [i - 1, i + 16), all at or before `last`.
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(cur) != 0) return std::nullopt;
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
    taken = block(before, cur, 0xFFFF, out, taken);
  }
  if (i <= last) {
    // The last positions from a copy, so nothing past the text is read.
    alignas(16) unsigned char rest[32] = {};
    const std::size_t count = last + 1 - i;
    std::memcpy(rest, bytes + i - 1, count + 1);
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest + 1));
    if (_mm_movemask_epi8(cur) != 0) return std::nullopt;
    const __m128i before = _mm_load_si128(reinterpret_cast<const __m128i*>(rest));
    taken = block(before, cur, (1u << count) - 1, out, taken);
  }
  return taken;
}

__attribute__((target("avx2"))) std::uint32_t bound_avx2(const std::uint8_t* a,
                                                         const std::uint8_t* b) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  for (std::size_t k = 0; k < kBuckets; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_min_epu8(x, y), zero));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}

__attribute__((target("avx512bw"))) std::uint32_t bound_avx512(const std::uint8_t* a,
                                                               const std::uint8_t* b) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i sum = zero;
  for (std::size_t k = 0; k < kBuckets; k += 64) {
    const __m512i x = _mm512_loadu_si512(a + k);
    const __m512i y = _mm512_loadu_si512(b + k);
    sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_min_epu8(x, y), zero));
  }
  // Through memory: this compiler's lane extraction trips its own
  // uninitialised-value warning.
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sum);
  std::uint64_t total = 0;
  for (const std::uint64_t lane : lanes) total += lane;
  return static_cast<std::uint32_t>(total);
}

}  // namespace
#endif

AsciiKeyFn ascii_key_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ascii_key_avx2;
#endif
  return ascii_key_plain;
}

BoundFn bound_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512bw")) return bound_avx512;
  if (__builtin_cpu_supports("avx2")) return bound_avx2;
#endif
  return nullptr;
}

}  // namespace tarvel_core::text::align::scan
