// The chunk walk of the three-way merge: two side change lists in, regions
// and chunk counters out.
#pragma once

#include <cstdint>
#include <span>

#include "engine/text/merge.h"
#include "linediff/diff.h"

namespace tarvel_core::text::merge::internal {

// Walks the left and right change lists (each against the same base of
// `base_count` lines) together in base order and fills `result`'s regions
// and counters; `mergeMicros` is left alone. The sides' tokens (from one
// token space, so equal lines have equal tokens) are read only to tell
// identical changes from conflicts and to split a conflict's common start
// and end off it.
void walk_chunks(std::span<const SideChange> left, std::span<const SideChange> right,
                 std::uint32_t base_count, std::span<const linediff::Token> left_tokens,
                 std::span<const linediff::Token> right_tokens, MergeResult& result);

}  // namespace tarvel_core::text::merge::internal
