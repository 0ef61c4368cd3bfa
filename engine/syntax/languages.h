// The language table: which languages the engine highlights, how a file's
// language is detected, and each language's highlight configuration, built
// once on first use.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "engine/syntax/highlighter.h"

namespace tarvel_core::syntax {

// One row of the language table. Immutable, static lifetime; a language is
// identified by its row (compare addresses).
struct Language {
  // Stable identifier: what saved comparisons store, what the engine
  // interface passes, and the configuration's language name.
  std::string_view id;
  std::string_view name;                              // display name
  std::span<const std::string_view> extensions;       // lower case, without the dot
  std::span<const std::string_view> file_names;       // lower-case whole names
  std::span<const std::string_view> interpreters;     // names after "#!"
  std::span<const std::string_view> injection_names;  // extra lower-case injection names
  std::unique_ptr<HighlightConfiguration> (*build_config)();
  // Only markdown_inline: serves Markdown injections, never listed or
  // matched by file name.
  bool hidden = false;

  // The language's configuration, built on the first call (concurrent first
  // callers wait for the one building it); nullptr when its queries do not
  // compile, for the rest of the process.
  const HighlightConfiguration* config() const;
};

// The capture names every configuration recognises; the position is the
// highlight index that the highlighting run maps to a token kind.
inline constexpr std::array<std::string_view, 46> HIGHLIGHT_NAMES = {
    "comment",
    "string",
    "string.special",
    "character",
    "text.literal",
    "markup.raw",
    "string.escape",
    "escape",
    "string.special.url",
    "text.uri",
    "text.reference",
    "markup.link",
    "number",
    "float",
    "boolean",
    "constant",
    "constant.builtin",
    "keyword",
    "conditional",
    "repeat",
    "exception",
    "storageclass",
    "include",
    "type.qualifier",
    "variable.builtin",
    "type",
    "type.builtin",
    "constructor",
    "module",
    "namespace",
    "function",
    "function.builtin",
    "function.method",
    "method",
    "function.macro",
    "preproc",
    "keyword.directive",
    "attribute",
    "tag.attribute",
    "tag",
    "property",
    "field",
    "text.title",
    "markup.heading",
    "embedded",
    "punctuation.special",
};

namespace languages {

// The 27 rows in lookup order: every lookup scans from the top and the first
// match wins.
extern const std::array<Language, 27> LANGUAGES;

// The row with exactly this id (case-sensitive), hidden row included.
const Language* by_id(std::string_view id);
// Lookup by an already lower-cased file name; `head` (the start of the text)
// decides only for ".h" files between C, Objective-C and C++.
const Language* by_name(std::string_view name, std::string_view head);
// The language an injected block names (trimmed, ASCII case-folded): an id,
// an injection name, or an extension of a row that is not hidden.
const Language* by_injection(std::string_view name);
// The language of a file from its name (last path component) and the start
// of its text: whole name, extension, backup suffixes, then an interpreter
// line ("#!").
const Language* detect(std::string_view file_name, std::string_view head);

// The shared builder of every row's configuration: compiles the queries
// against the grammar and configures the recognised names; nullptr when they
// do not compile.
std::unique_ptr<HighlightConfiguration> cfg(const TSLanguage* grammar, std::string_view id,
                                            std::string_view highlight_query,
                                            std::string_view injection_query);

// The configuration function of each row.
std::unique_ptr<HighlightConfiguration> swift();
std::unique_ptr<HighlightConfiguration> objc();
std::unique_ptr<HighlightConfiguration> c();
std::unique_ptr<HighlightConfiguration> cpp();
std::unique_ptr<HighlightConfiguration> rust();
std::unique_ptr<HighlightConfiguration> go();
std::unique_ptr<HighlightConfiguration> python();
std::unique_ptr<HighlightConfiguration> javascript();
std::unique_ptr<HighlightConfiguration> typescript();
std::unique_ptr<HighlightConfiguration> tsx();
std::unique_ptr<HighlightConfiguration> java();
std::unique_ptr<HighlightConfiguration> kotlin();
std::unique_ptr<HighlightConfiguration> csharp();
std::unique_ptr<HighlightConfiguration> php();
std::unique_ptr<HighlightConfiguration> ruby();
std::unique_ptr<HighlightConfiguration> bash();
std::unique_ptr<HighlightConfiguration> lua();
std::unique_ptr<HighlightConfiguration> sql();
std::unique_ptr<HighlightConfiguration> html();
std::unique_ptr<HighlightConfiguration> css();
std::unique_ptr<HighlightConfiguration> xml();
std::unique_ptr<HighlightConfiguration> json();
std::unique_ptr<HighlightConfiguration> yaml();
std::unique_ptr<HighlightConfiguration> toml();
std::unique_ptr<HighlightConfiguration> markdown();
std::unique_ptr<HighlightConfiguration> make();
std::unique_ptr<HighlightConfiguration> markdown_inline();

}  // namespace languages

}  // namespace tarvel_core::syntax
