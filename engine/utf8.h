// Small UTF-8 primitives shared by the engine's decoders and messages.
#pragma once

#include <cstddef>

namespace tarvel_core::utf8 {

// Length of the well-formed UTF-8 sequence at p, or 0 when it is ill formed;
// `consumed` receives the length of the maximal ill-formed subpart, which is
// what one U+FFFD replaces.
inline std::size_t sequence(const unsigned char* p, const unsigned char* end,
                            std::size_t& consumed) {
  const unsigned char c = p[0];
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (p + k >= end) return 0;
    const unsigned char t = p[k];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    consumed = k + 1;
  }
  return need;
}

// Whether the bytes from p to end are well-formed UTF-8 throughout.
inline bool valid(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = sequence(p, end, consumed);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// The code point of a well-formed sequence of `len` bytes at p.
inline char32_t code_point(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
  }
}

}  // namespace tarvel_core::utf8
