// The chunk walk of the three-way merge: two side change lists in, regions
// and chunk counters out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/text/merge.h"

namespace tarvel_core::text::merge::internal {

// The text a key stands for; a missing key reads as an empty text.
inline std::string_view key_text(const LineKey& key) {
  return key ? std::string_view(*key) : std::string_view();
}

inline bool same_key(const LineKey& a, const LineKey& b) {
  return a == b || key_text(a) == key_text(b);
}

// Walks the left and right change lists (each against the same base of
// `base_count` lines) together in base order and fills `result`'s regions
// and counters; `mergeMicros` is left alone. The key lists are read only to
// tell identical changes from conflicts and to split a conflict's common
// start and end off it.
void walk_chunks(std::span<const SideChange> left, std::span<const SideChange> right,
                 std::uint32_t base_count, std::span<const LineKey> left_keys,
                 std::span<const LineKey> right_keys, MergeResult& result);

}  // namespace tarvel_core::text::merge::internal
