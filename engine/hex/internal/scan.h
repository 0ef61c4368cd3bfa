// Word-at-a-time scans over two byte arrays. Pairing by offset and the
// common prefix and suffix touch every byte of both files, so they look at
// eight bytes per step; these loops set the speed of a comparison of large,
// mostly equal files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarvel_core::hex::scan {

// Eight bytes with the first byte in memory as the least significant, so
// that "first byte" is the lowest byte whatever the machine's order.
inline std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// Index in memory order of the first non-zero byte of a non-zero word.
inline std::uint64_t first_nonzero_byte(std::uint64_t w) {
  return static_cast<std::uint64_t>(std::countr_zero(w)) / 8;
}

// Index in memory order of the last non-zero byte of a non-zero word.
inline std::uint64_t last_nonzero_byte(std::uint64_t w) {
  return 7 - static_cast<std::uint64_t>(std::countl_zero(w)) / 8;
}

// Number of leading positions i < n with l[i] == r[i].
inline std::uint64_t equal_prefix(const std::uint8_t* l, const std::uint8_t* r, std::uint64_t n) {
  std::uint64_t i = 0;
  // Long equal stretches are the common case: test 32 bytes per step.
  while (n - i >= 32) {
    const std::uint64_t x0 = load_word(l + i) ^ load_word(r + i);
    const std::uint64_t x1 = load_word(l + i + 8) ^ load_word(r + i + 8);
    const std::uint64_t x2 = load_word(l + i + 16) ^ load_word(r + i + 16);
    const std::uint64_t x3 = load_word(l + i + 24) ^ load_word(r + i + 24);
    if ((x0 | x1 | x2 | x3) != 0) break;
    i += 32;
  }
  while (n - i >= 8) {
    const std::uint64_t x = load_word(l + i) ^ load_word(r + i);
    if (x != 0) return i + first_nonzero_byte(x);
    i += 8;
  }
  while (i < n && l[i] == r[i]) ++i;
  return i;
}

// Number of leading positions i < n with l[i] != r[i].
inline std::uint64_t unequal_prefix(const std::uint8_t* l, const std::uint8_t* r,
                                    std::uint64_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::uint64_t i = 0;
  while (n - i >= 8) {
    // A zero byte of x is an equal pair. The classic test below may also flag
    // a byte more significant than a zero byte (through the borrow), never a
    // less significant one, so its lowest flagged byte is exactly the first
    // zero byte.
    const std::uint64_t x = load_word(l + i) ^ load_word(r + i);
    const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0) return i + first_nonzero_byte(zero);
    i += 8;
  }
  while (i < n && l[i] != r[i]) ++i;
  return i;
}

// Number of trailing positions with equal bytes in l[0, n) and r[0, n),
// counted from the ends.
inline std::uint64_t equal_suffix(const std::uint8_t* l, const std::uint8_t* r, std::uint64_t n) {
  std::uint64_t i = 0;  // bytes matched from the end
  while (n - i >= 8) {
    const std::uint64_t x = load_word(l + n - i - 8) ^ load_word(r + n - i - 8);
    if (x != 0) {
      // The last differing byte in memory order ends the suffix.
      return i + (7 - last_nonzero_byte(x));
    }
    i += 8;
  }
  while (i < n && l[n - i - 1] == r[n - i - 1]) ++i;
  return i;
}

}  // namespace tarvel_core::hex::scan
