/*
 * Counts equal tokens from the front, then from the back within what the prefix left.
 */
#include "engine/linediff/src/trim.h"

#include <algorithm>

namespace linediff::detail {

Trim common_prefix_suffix(std::span<const Token> before, std::span<const Token> after) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  // For aaa and aa the prefix is 2, room is 0 and the suffix stays 0.
  const std::size_t room = shorter - prefix;
  while (suffix < room && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return {static_cast<std::uint32_t>(prefix), static_cast<std::uint32_t>(suffix)};
}

}  // namespace linediff::detail
