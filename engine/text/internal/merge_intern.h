// Interning of the three inputs of a merge into one token space.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/text/merge.h"
#include "linediff/diff.h"

namespace tarvel_core::text::merge::internal {

// Gives every key of every list a token: equal keys get equal tokens across
// all lists, and tokens are dense (0 .. count - 1) in order of first
// appearance, list by list. `out` has one entry per list. Returns the token
// count.
//
// One token space for all three inputs means the base is interned once, not
// once per side diff, and the walk can compare left and right lines by
// token. A diff depends only on which tokens are equal, so its flags are
// those it would have with a separate interning per side.
std::uint32_t intern_lists(std::span<const KeyList* const> lists,
                           std::span<std::vector<linediff::Token>> out);

}  // namespace tarvel_core::text::merge::internal
