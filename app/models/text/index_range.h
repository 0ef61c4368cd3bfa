// A half-open range of indices [lower, upper): rows, lines, display rows or
// UTF-16 columns, whichever the holder says. Empty when upper <= lower.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarvel::models {

struct IndexRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  constexpr std::int64_t count() const noexcept { return std::max<std::int64_t>(upper - lower, 0); }
  constexpr bool isEmpty() const noexcept { return upper <= lower; }
  constexpr bool contains(std::int64_t i) const noexcept { return lower <= i && i < upper; }

  friend constexpr bool operator==(const IndexRange&, const IndexRange&) = default;
};

}  // namespace tarvel::models
