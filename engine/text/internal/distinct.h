// How many distinct keys a list seems to hold, for sizing the tables that
// intern them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <xxhash.h>

namespace tarvel_core::text::internal {

// The share of distinct keys in an even sample of `keys` (any list read by
// index as views), times their count; every key when the sample holds no
// repeat. Sized for every key instead, a text of a few lines repeated
// millions of times (a file of line breaks) took tens of bytes a line for a
// table it never used; a table that turns out too small grows.
template <class Keys>
std::size_t expected_distinct(const Keys& keys) {
  constexpr std::size_t kSample = 4096;
  const std::size_t n = keys.size();
  if (n <= kSample) return n;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(kSample);
  for (std::size_t k = 0; k < kSample; ++k) {
    const std::string_view key = keys[k * n / kSample];
    hashes.push_back(XXH3_64bits(key.data(), key.size()));
  }
  std::ranges::sort(hashes);
  const auto distinct =
      static_cast<std::size_t>(std::ranges::unique(hashes).begin() - hashes.begin());
  return distinct == kSample ? n : distinct * (n / kSample);
}

}  // namespace tarvel_core::text::internal
