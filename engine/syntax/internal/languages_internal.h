// How each row of the language table builds its configuration; exposed for
// the tests, which report a row's query compile error by name.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/syntax/highlighter.h"

namespace tarvel_core::syntax::internal {

struct RowQueries {
  std::string_view id;
  std::string_view grammar;
  // Embedded query keys (internal/query_texts.h), joined in order with one
  // line feed between them; unused slots are empty.
  std::array<std::string_view, 3> highlights;
  std::array<std::string_view, 1> injections;
};

std::span<const RowQueries> row_queries();

// The query texts under `keys` joined with "\n"; an error names a key that
// was not embedded.
std::expected<std::string, std::string> joined_queries(std::span<const std::string_view> keys);

// Builds and configures with the recognised names, keeping the error text.
std::expected<std::unique_ptr<HighlightConfiguration>, std::string> configure(
    const TSLanguage* grammar, std::string_view id, std::string_view highlight_query,
    std::string_view injection_query);

// The configuration of the row with that id, or why it could not be built.
std::expected<std::unique_ptr<HighlightConfiguration>, std::string> build_row_configuration(
    std::string_view id);

}  // namespace tarvel_core::syntax::internal
