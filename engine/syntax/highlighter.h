// A syntax highlighter over tree-sitter highlight and injection queries.
//
// The C runtime of tree-sitter parses and runs queries but has no highlighter,
// so this module provides one. A `HighlightConfiguration` is one grammar with
// its injection and highlight queries compiled as one combined query
// (injection patterns first). A `Highlighter` turns a source text into a
// stream of events in document order:
//
//   start(h)            a highlight with recognised-name index h begins
//   source(start, end)  a run of source bytes [start, end)
//   end()               the innermost open highlight ends
//
// Starts and ends are properly nested, and the source events cover the text
// exactly once, in order. Injected languages are parsed as layers of their
// own over the ranges the injection queries give, and their events are merged
// into the stream, deeper layers first at equal positions.
//
// Semantics relied on by callers:
// - When several patterns capture the same node, the earliest pattern wins
//   (which is why queries joined as "c, then objc" differ from "objc, then c").
// - The text predicates #eq?, #match?, #any-of? and their not- and any- forms
//   are evaluated here; #match? uses RE2. Any other predicate (#has-ancestor?,
//   #is-not? local, #offset!, ...) counts as satisfied.
// - A capture name is attributed to the recognised name all of whose
//   dot-separated parts occur among its parts and which has the most parts;
//   the earlier recognised name wins a tie. Unattributed captures colour
//   nothing (but still win their node).
// - Injections: `injection.content` with `injection.language` (a capture's
//   text or a #set! value), `injection.self`, `injection.parent`,
//   `injection.include-children` and `injection.combined`.
// - A capture attributed to "comment" whose node begins inside a literal by
//   the language's lexical rules (internal/lexical.h) colours nothing; the
//   comments by those rules inside its range take its place.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/work_budget.h"

struct TSLanguage;
struct TSParser;
struct TSQueryCursor;

namespace tarvel_core::syntax {

namespace internal {
struct CompiledQuery;
struct Layer;
class HighlightIter;
}  // namespace internal

// One grammar with its compiled queries. Immutable once configured, so one
// configuration may serve any number of highlighters on any threads at once.
class HighlightConfiguration {
 public:
  // Compiles the injection query followed by the highlight query into one
  // query (and, when some injection pattern is combined, a second query for
  // those). The error is the query compiler's words with the offset.
  static std::expected<std::unique_ptr<HighlightConfiguration>, std::string> build(
      const TSLanguage* language, std::string language_name, std::string_view highlights_query,
      std::string_view injection_query);

  ~HighlightConfiguration();
  HighlightConfiguration(const HighlightConfiguration&) = delete;
  HighlightConfiguration& operator=(const HighlightConfiguration&) = delete;

  // Attributes every capture name to one of `recognized_names` (rule above).
  // Must be called before the configuration is shared between threads.
  void configure(std::span<const std::string_view> recognized_names);

  const std::string& language_name() const { return language_name_; }
  const TSLanguage* language() const { return language_; }

  // Regular expressions of #match? predicates that RE2 could not compile. The
  // patterns holding them are disabled rather than failing the whole
  // configuration, so the rest of the language still highlights.
  const std::vector<std::string>& unsupported_regexes() const { return unsupported_regexes_; }

  // The recognised-name index a capture name was attributed to, or -1.
  int highlight_index_for_capture(std::string_view capture_name) const;

 private:
  HighlightConfiguration() = default;
  friend class internal::HighlightIter;
  friend struct internal::Layer;

  const TSLanguage* language_ = nullptr;
  std::string language_name_;
  std::unique_ptr<internal::CompiledQuery> query_;
  std::unique_ptr<internal::CompiledQuery> combined_injections_query_;  // null when none
  std::uint32_t highlights_pattern_index_ = 0;  // patterns below it are injections
  std::vector<int> highlight_indices_;          // per capture id, -1 when unattributed
  int comment_highlight_ = -1;                  // the recognised name "comment", if any
  std::uint32_t injection_content_capture_ = UINT32_MAX;
  std::uint32_t injection_language_capture_ = UINT32_MAX;
  std::vector<std::string> unsupported_regexes_;
};

// Receives the events of one highlighting pass.
class HighlightSink {
 public:
  virtual ~HighlightSink() = default;
  virtual void highlight_start(std::uint32_t highlight) = 0;
  virtual void source(std::uint32_t start, std::uint32_t end) = 0;
  virtual void highlight_end() = 0;
};

// Maps the name an injection gives to a configuration, or nullptr when that
// language is not available (the region then stays with the enclosing one).
using InjectionCallback = std::function<const HighlightConfiguration*(std::string_view name)>;

enum class HighlightError : std::uint8_t {
  InvalidLanguage,  // the runtime refused a grammar (ABI mismatch)
  ParseFailed,      // the parser produced no tree
  TooLarge,         // the source does not fit in 32-bit offsets
  Cancelled,        // the budget's cancellation flag was set
  BudgetSpent,      // the work grew out of proportion to the source
};

// Parser and query cursors, reused between passes. Not thread-safe: one pass
// at a time; give each thread its own.
class Highlighter {
 public:
  Highlighter();
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // Streams the events of `source` to `sink`, within `budget` (which the
  // pass begins). On an error the events already delivered are a prefix of
  // the stream; callers discard them.
  std::expected<void, HighlightError> highlight(const HighlightConfiguration& config,
                                                std::string_view source,
                                                const InjectionCallback& injections,
                                                HighlightSink& sink, WorkBudget& budget);
  // The same without limits.
  std::expected<void, HighlightError> highlight(const HighlightConfiguration& config,
                                                std::string_view source,
                                                const InjectionCallback& injections,
                                                HighlightSink& sink);

 private:
  friend class internal::HighlightIter;
  TSParser* parser_ = nullptr;
  std::vector<TSQueryCursor*> cursors_;  // idle cursors, handed to layers
};

}  // namespace tarvel_core::syntax
