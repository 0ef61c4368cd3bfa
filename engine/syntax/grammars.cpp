/*
 * Expands one grammar list twice, into C declarations and then into a constant table that both
 * lookups read.
 */
#include "engine/syntax/grammars.h"

#include <array>

extern "C" {
#define TARVEL_GRAMMAR(n) const TSLanguage* tree_sitter_##n();
#include "engine/syntax/grammar_list.inc"
#undef TARVEL_GRAMMAR
}

namespace tarvel_core::syntax {

namespace {
// An entry `cpp` becomes the name "cpp" paired with `&tree_sitter_cpp`.
constexpr auto kGrammars = std::to_array<Grammar>({
#define TARVEL_GRAMMAR(n) Grammar{#n, &tree_sitter_##n},
#include "engine/syntax/grammar_list.inc"
#undef TARVEL_GRAMMAR
});
}  // namespace

std::span<const Grammar> grammars() { return kGrammars; }

const TSLanguage* grammar(std::string_view name) {
  for (const auto& g : kGrammars) {
    // Only an exact, case-sensitive match calls the grammar's function.
    if (g.name == name) return g.language();
  }
  return nullptr;
}

}  // namespace tarvel_core::syntax
