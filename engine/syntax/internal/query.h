// A compiled tree-sitter query with its predicates parsed: the text
// predicates the highlighter evaluates itself and the #set! properties the
// injections read.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarvel_core::syntax::internal {

struct TextPredicate {
  enum class Op : std::uint8_t {
    EqString,   // #eq? @a "text"
    EqCapture,  // #eq? @a @b
    Match,      // #match? @a "regex"
    AnyOf,      // #any-of? @a "x" "y" ...
  };
  Op op = Op::EqString;
  std::uint32_t capture = 0;
  std::uint32_t other_capture = 0;        // EqCapture
  bool positive = true;                   // false for the not- forms
  bool match_all = true;                  // false for the any- forms of #eq? and #match?
  std::string text;                       // EqString
  std::vector<std::string> values;        // AnyOf
  std::shared_ptr<const re2::RE2> regex;  // Match
};

// A #set! (or #is?/#is-not?) property: key, optional value, optional capture.
struct QueryProperty {
  std::string key;
  std::optional<std::string> value;
  std::optional<std::uint32_t> capture;
};

struct PatternInfo {
  std::vector<TextPredicate> text_predicates;
  std::vector<QueryProperty> settings;  // #set!
};

// Owns the TSQuery. Immutable after compile() apart from disable_pattern(),
// which is used only while a configuration is being built.
struct CompiledQuery {
  TSQuery* query = nullptr;
  std::vector<PatternInfo> patterns;  // one per pattern index

  // Compiles `source` against `language`. Patterns with a #match? regex that
  // RE2 rejects are disabled and the regex is appended to `unsupported`;
  // malformed predicates fail the whole query, as a query syntax error does.
  static std::expected<std::unique_ptr<CompiledQuery>, std::string> compile(
      const TSLanguage* language, std::string_view source, std::vector<std::string>& unsupported);

  CompiledQuery() = default;
  ~CompiledQuery();
  CompiledQuery(const CompiledQuery&) = delete;
  CompiledQuery& operator=(const CompiledQuery&) = delete;

  std::uint32_t pattern_count() const;
  void disable_pattern(std::uint32_t pattern);
  bool has_setting(std::uint32_t pattern, std::string_view key) const;
  // Capture id of that name, or UINT32_MAX.
  std::uint32_t capture_id(std::string_view name) const;

  // Whether the match passes the text predicates of its pattern; node texts
  // are read from `source`.
  bool satisfies_text_predicates(const TSQueryMatch& match, std::string_view source) const;
};

}  // namespace tarvel_core::syntax::internal
