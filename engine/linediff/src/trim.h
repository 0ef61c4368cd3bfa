// Common prefix and suffix: removed before any table is built, since most
// real comparisons differ only in a small middle part.
#pragma once

#include <cstdint>
#include <span>

#include "linediff/diff.h"

namespace linediff::detail {

struct Trim {
  std::uint32_t prefix = 0;
  std::uint32_t suffix = 0;  // counted on what the prefix leaves; never overlaps it
};

Trim common_prefix_suffix(std::span<const Token> before, std::span<const Token> after);

}  // namespace linediff::detail
