// The highlight and injection query texts compiled into the engine. The
// definitions are generated at build time from the query files (see
// EmbedQueries.cmake); keys are "<grammar>/<file stem>", e.g.
// "cpp/highlights" or "markdown_inline/injections".
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tarvel_core::syntax::internal {

struct QueryText {
  std::string_view key;
  std::string_view text;
};

std::span<const QueryText> query_texts();

// The text under that key; nothing when no file was embedded under it.
inline std::optional<std::string_view> query_text(std::string_view key) {
  for (const auto& q : query_texts()) {
    if (q.key == key) return q.text;
  }
  return std::nullopt;
}

}  // namespace tarvel_core::syntax::internal
