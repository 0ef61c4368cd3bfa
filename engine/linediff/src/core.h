// Internal form shared by every stage: the two (trimmed) token sequences and
// their change flags. Positions are indices into these arrays.
#pragma once

#include <algorithm>
#include <cstdint>

#include "linediff/diff.h"

namespace linediff::detail {

inline constexpr std::uint32_t kNone = ~std::uint32_t{0};

// A common run: before[before_start, +len) equals after[after_start, +len).
struct Lcs {
  std::uint32_t before_start = 0;
  std::uint32_t after_start = 0;
  std::uint32_t len = 0;
};

// One side pair plus flags. Does not own anything.
struct Sides {
  const Token* before = nullptr;
  const Token* after = nullptr;
  std::uint8_t* removed = nullptr;
  std::uint8_t* added = nullptr;
  std::uint32_t before_len = 0;
  std::uint32_t after_len = 0;

  void mark_removed(std::uint32_t start, std::uint32_t end) const {
    std::fill(removed + start, removed + end, std::uint8_t{1});
  }
  void mark_added(std::uint32_t start, std::uint32_t end) const {
    std::fill(added + start, added + end, std::uint8_t{1});
  }
};

}  // namespace linediff::detail
