// The compiled tree-sitter grammars, looked up by grammar name.
#pragma once

#include <span>
#include <string_view>

struct TSLanguage;

namespace tarvel_core::syntax {

struct Grammar {
  std::string_view name;  // e.g. "cpp", "markdown_inline", "tsx"
  const TSLanguage* (*language)();
};

// Every grammar built into the engine, in a fixed order.
std::span<const Grammar> grammars();

// The grammar of that name, or nullptr.
const TSLanguage* grammar(std::string_view name);

}  // namespace tarvel_core::syntax
