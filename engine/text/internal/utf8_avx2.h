// UTF-8 checking of 32 bytes at a time with AVX2, shared by the line splitter
// and the UTF-16 counting of the inline comparison. x86-64 only; a caller
// runs it only where machine_runs_avx2() says so.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

// Set where the functions below exist; TARVEL_AVX2 marks a function that
// uses them.
#define TARVEL_HAS_AVX2_PATH 1
#define TARVEL_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace tarvel_core::text::avx2 {

// Whether this machine runs the functions marked TARVEL_AVX2.
inline bool machine_runs_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}

// UTF-8 checking after Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte": each byte is classified by the high nibble of the
// byte before it, that byte's low nibble and its own high nibble; the three
// table lookups share a bit exactly for the malformed two-byte patterns. A
// third or fourth byte must be a continuation, which the bit 0x80 checks.
inline constexpr std::uint8_t kTooShort = 1 << 0;    // lead then a non-continuation
inline constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII then a continuation
inline constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0 80..9F
inline constexpr std::uint8_t kTooLarge = 1 << 3;    // past U+10FFFF
inline constexpr std::uint8_t kSurrogate = 1 << 4;   // ED A0..BF
inline constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0, C1
inline constexpr std::uint8_t kTooLarge1000 = 1 << 6;
inline constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0 80..8F
inline constexpr std::uint8_t kTwoConts = 1 << 7;    // a continuation after a continuation
inline constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

alignas(16) inline constexpr std::uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
alignas(16) inline constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
alignas(16) inline constexpr std::uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};
// Past these a last byte starts a sequence that the block does not finish.
alignas(32) inline constexpr std::uint8_t kIncompleteMax[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};

TARVEL_AVX2 inline __m256i table16(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

TARVEL_AVX2 inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The 32 bytes ending N bytes before the end of `input`.
template <int N>
TARVEL_AVX2 inline __m256i shifted_in(__m256i input, __m256i before) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - N);
}

struct Utf8Tables {
  __m256i byte1_high, byte1_low, byte2_high, incomplete_max;
};

// Non-zero where a byte of `input` (with the 32 bytes `before` it) breaks a
// rule; an incomplete sequence at the end of `input` is left to the next block.
TARVEL_AVX2 inline __m256i utf8_errors(const Utf8Tables& t, __m256i input, __m256i before) {
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = shifted_in<1>(input, before);
  const __m256i special =
      _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(t.byte1_high, high_nibbles(prev1)),
                                        _mm256_shuffle_epi8(t.byte1_low, _mm256_and_si256(prev1, low_nibble))),
                       _mm256_shuffle_epi8(t.byte2_high, high_nibbles(input)));
  const __m256i prev2 = shifted_in<2>(input, before);
  const __m256i prev3 = shifted_in<3>(input, before);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

TARVEL_AVX2 inline Utf8Tables utf8_tables() {
  return {table16(kByte1High), table16(kByte1Low), table16(kByte2High),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(kIncompleteMax))};
}

}  // namespace tarvel_core::text::avx2

#endif  // __x86_64__
