/*
 * Turns tree-sitter query text into a query with parsed predicate data, then judges matches
 * against that data. compile() fills `patterns` by pattern index, and has_setting() and
 * satisfies_text_predicates() index it without a bounds check, so a pattern number must come from
 * the same query. Predicate strings are copied out at compile time, while node texts are cut at
 * match time from the source the tree was parsed from. Errors come back as text in std::expected,
 * and a regex that does not compile costs its own pattern alone.
 */
#include "engine/syntax/internal/query.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <span>

namespace tarvel_core::syntax::internal {

namespace {

std::string_view query_error_name(TSQueryError e) {
  switch (e) {
    case TSQueryErrorSyntax:
      return "syntax error";
    case TSQueryErrorNodeType:
      return "invalid node type";
    case TSQueryErrorField:
      return "invalid field";
    case TSQueryErrorCapture:
      return "invalid capture";
    case TSQueryErrorStructure:
      return "impossible pattern";
    case TSQueryErrorLanguage:
      return "incompatible language";
    case TSQueryErrorNone:
      break;
  }
  return "error";
}

// The view points into memory the query owns, so whatever must outlive the query is copied into a
// std::string by the callers.
std::string_view string_value(const TSQuery* q, std::uint32_t id) {
  std::uint32_t len = 0;
  const char* s = ts_query_string_value_for_id(q, id, &len);
  return {s, len};
}

std::string_view capture_name(const TSQuery* q, std::uint32_t id) {
  std::uint32_t len = 0;
  const char* s = ts_query_capture_name_for_id(q, id, &len);
  return {s, len};
}

// Node offsets are bytes. The end is clamped to the source: a node over [3, 10) in an 8-byte
// source yields bytes 3 to 7, and one starting at or past the end yields an empty text.
std::string_view node_text(TSNode node, std::string_view source) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  if (start >= source.size() || end <= start) return {};
  return source.substr(start, std::min<std::size_t>(end, source.size()) - start);
}

// #set! key [value] or #set! @capture key [value] (also #is? / #is-not?).
std::expected<QueryProperty, std::string> parse_property(const TSQuery* q, std::string_view op,
                                                         const TSQueryPredicateStep* args,
                                                         std::size_t n) {
  // Here `n` leaves out the operator itself. Checking it first also makes the read of args[0]
  // below valid.
  if (n < 1 || n > 3) {
    return std::unexpected(fmt::format("#{} takes 1 to 3 arguments, got {}", op, n));
  }
  QueryProperty p;
  std::size_t i = 0;
  if (args[0].type == TSQueryPredicateStepTypeCapture) {
    p.capture = args[0].value_id;
    ++i;
  }
  // A lone capture ends here: with `#set! @a`, n is 1 and i is already 1, so no key is left.
  if (i >= n || args[i].type != TSQueryPredicateStepTypeString) {
    return std::unexpected(fmt::format("#{} needs a key", op));
  }
  p.key = std::string(string_value(q, args[i].value_id));
  ++i;
  // Without a third part `value` stays nullopt, which keeps "no value" distinct from an empty one.
  if (i < n) {
    if (args[i].type != TSQueryPredicateStepTypeString) {
      return std::unexpected(fmt::format("#{} value must be a string", op));
    }
    p.value = std::string(string_value(q, args[i].value_id));
    ++i;
  }
  // Catches three strings with no capture: for `#set! a b c` the key and value bring i to 2 while
  // n is 3. With `#set! @a k v` i reaches 3 and passes.
  if (i != n) return std::unexpected(fmt::format("#{} has too many arguments", op));
  return p;
}

}  // namespace

CompiledQuery::~CompiledQuery() {
  if (query != nullptr) ts_query_delete(query);
}

std::expected<std::unique_ptr<CompiledQuery>, std::string> CompiledQuery::compile(
    const TSLanguage* language, std::string_view source, std::vector<std::string>& unsupported) {
  std::uint32_t error_offset = 0;
  TSQueryError error_type = TSQueryErrorNone;
  TSQuery* q = ts_query_new(language, source.data(), static_cast<std::uint32_t>(source.size()),
                            &error_offset, &error_type);
  if (q == nullptr) {
    // Show the line around the offset: query texts are long.
    const std::size_t line_start = source.rfind('\n', error_offset == 0 ? 0 : error_offset - 1);
    // The search for the line start begins one byte before the offset, so an error on a line feed
    // reports the line it ends. In "(a)\n(b c" with offset 7, the line feed at 3 gives from = 4
    // and the text "(b c".
    const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
    // On the last line this is npos; the length computed from it is then larger than the rest of
    // the text, and substr cuts it to what remains.
    const std::size_t to = source.find('\n', error_offset);
    return std::unexpected(fmt::format("{} at offset {}: {}", query_error_name(error_type),
                                       error_offset, source.substr(from, to - from)));
  }
  auto result = std::make_unique<CompiledQuery>();
  // Ownership passes to `result` before any predicate is parsed, so the error returns below free
  // the query through the destructor.
  result->query = q;
  const std::uint32_t count = ts_query_pattern_count(q);
  result->patterns.resize(count);

  for (std::uint32_t pattern = 0; pattern < count; ++pattern) {
    std::uint32_t step_count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, pattern, &step_count);
    PatternInfo& info = result->patterns[pattern];
    bool disable = false;
    std::size_t i = 0;
    while (i < step_count) {
      // The steps of all predicates lie in one flat array, each predicate closed by a Done step.
      // `(#eq? @a "x")` gives name, capture, string, Done: end is 3, n is 3, and the next
      // predicate starts at 4.
      std::size_t end = i;
      while (end < step_count && steps[end].type != TSQueryPredicateStepTypeDone) ++end;
      const TSQueryPredicateStep* p = steps + i;
      const std::size_t n = end - i;  // operator plus arguments
      i = end + 1;
      if (n == 0) continue;
      if (p[0].type != TSQueryPredicateStepTypeString) {
        return std::unexpected("predicate does not start with a name");
      }
      // The name arrives without its leading '#', which is why the comparisons omit it and the
      // messages put it back.
      const std::string_view op = string_value(q, p[0].value_id);

      if (op == "eq?" || op == "not-eq?" || op == "any-eq?" || op == "any-not-eq?") {
        if (n != 3 || p[1].type != TSQueryPredicateStepTypeCapture) {
          return std::unexpected(fmt::format("#{} needs a capture and one argument", op));
        }
        TextPredicate t;
        t.capture = p[1].value_id;
        t.positive = op == "eq?" || op == "any-eq?";
        t.match_all = op == "eq?" || op == "not-eq?";
        if (p[2].type == TSQueryPredicateStepTypeCapture) {
          t.op = TextPredicate::Op::EqCapture;
          t.other_capture = p[2].value_id;
        } else {
          t.op = TextPredicate::Op::EqString;
          t.text = std::string(string_value(q, p[2].value_id));
        }
        info.text_predicates.push_back(std::move(t));
      } else if (op == "match?" || op == "not-match?" || op == "any-match?" ||
                 op == "any-not-match?") {
        if (n != 3 || p[1].type != TSQueryPredicateStepTypeCapture ||
            p[2].type != TSQueryPredicateStepTypeString) {
          return std::unexpected(fmt::format("#{} needs a capture and a regex", op));
        }
        const std::string_view pattern_text = string_value(q, p[2].value_id);
        RE2::Options options;
        // RE2 would otherwise log the failure itself; here it is reported through `unsupported`.
        options.set_log_errors(false);
        auto regex = std::make_shared<const RE2>(pattern_text, options);
        if (!regex->ok()) {
          unsupported.emplace_back(pattern_text);
          // Parsing goes on after a bad regex, so further bad ones in this pattern are also
          // collected and a malformed predicate later in it still fails the compile.
          disable = true;
          continue;
        }
        TextPredicate t;
        t.op = TextPredicate::Op::Match;
        t.capture = p[1].value_id;
        t.positive = op == "match?" || op == "any-match?";
        t.match_all = op == "match?" || op == "not-match?";
        t.regex = std::move(regex);
        info.text_predicates.push_back(std::move(t));
      } else if (op == "any-of?" || op == "not-any-of?") {
        if (n < 2 || p[1].type != TSQueryPredicateStepTypeCapture) {
          return std::unexpected(fmt::format("#{} needs a capture", op));
        }
        TextPredicate t;
        t.op = TextPredicate::Op::AnyOf;
        t.capture = p[1].value_id;
        t.positive = op == "any-of?";
        // An empty list is accepted: any-of? then rejects a match whose capture has a node, and
        // not-any-of? lets it pass.
        for (std::size_t a = 2; a < n; ++a) {
          if (p[a].type != TSQueryPredicateStepTypeString) {
            return std::unexpected(fmt::format("#{} takes only strings after the capture", op));
          }
          t.values.emplace_back(string_value(q, p[a].value_id));
        }
        info.text_predicates.push_back(std::move(t));
      } else if (op == "set!") {
        auto prop = parse_property(q, op, p + 1, n - 1);
        if (!prop) return std::unexpected(prop.error());
        info.settings.push_back(std::move(*prop));
      } else if (op == "is?" || op == "is-not?") {
        // Property predicates concern local-variable tracking, which this
        // highlighter does not do: they never filter a match.
        auto prop = parse_property(q, op, p + 1, n - 1);
        // The property is parsed for its form alone: a malformed one fails the compile, a
        // well-formed one is dropped.
        if (!prop) return std::unexpected(prop.error());
      }
      // Any other predicate is not ours to judge and counts as satisfied.
    }
    // Disabling leaves the numbering of the other patterns as it is, so `patterns` stays aligned
    // with the query.
    if (disable) ts_query_disable_pattern(q, pattern);
  }
  return result;
}

std::uint32_t CompiledQuery::pattern_count() const { return ts_query_pattern_count(query); }

void CompiledQuery::disable_pattern(std::uint32_t pattern) {
  ts_query_disable_pattern(query, pattern);
}

// Presence alone counts; the value and any capture of the setting are ignored, so `#set! k` and
// `#set! k "false"` both answer true.
bool CompiledQuery::has_setting(std::uint32_t pattern, std::string_view key) const {
  for (const auto& s : patterns[pattern].settings) {
    if (s.key == key) return true;
  }
  return false;
}

// Capture ids are positions in the query's own capture table, so an id from one query means
// nothing in another.
std::uint32_t CompiledQuery::capture_id(std::string_view name) const {
  const std::uint32_t count = ts_query_capture_count(query);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (capture_name(query, i) == name) return i;
  }
  return UINT32_MAX;
}

// The predicates of a pattern are joined by "and": the first that fails rejects the match.
bool CompiledQuery::satisfies_text_predicates(const TSQueryMatch& match,
                                              std::string_view source) const {
  const auto& predicates = patterns[match.pattern_index].text_predicates;
  if (predicates.empty()) return true;
  const std::span<const TSQueryCapture> captures(match.captures, match.capture_count);

  // Each form mirrors the usual query semantics: the plain forms must hold
  // for every node of a (quantified) capture, the any- forms for one; a
  // capture without nodes satisfies the plain forms.
  auto check = [&](const TextPredicate& p, auto&& holds) {
    for (const auto& c : captures) {
      if (c.index != p.capture) continue;
      const bool is_match = holds(node_text(c.node, source));
      // For a plain form one contrary node settles it. `#eq? @a "x"` over nodes x, y fails at y,
      // and `#not-eq? @a "x"` over y, x fails at x.
      if (is_match != p.positive && p.match_all) return false;
      if (is_match == p.positive && !p.match_all) return true;
    }
    return true;
  };

  for (const auto& p : predicates) {
    bool ok = true;
    switch (p.op) {
      case TextPredicate::Op::EqString:
        ok = check(p, [&](std::string_view t) { return t == p.text; });
        break;
      case TextPredicate::Op::Match:
        // A partial match may lie anywhere in the node text: "b" accepts "abc", so a query that
        // means the whole text has to anchor its regex with ^ and $.
        ok = check(p, [&](std::string_view t) { return RE2::PartialMatch(t, *p.regex); });
        break;
      case TextPredicate::Op::AnyOf:
        // This form ignores match_all: each node of the capture has to agree. With values "x" and
        // "y", nodes x and z fail any-of? at z.
        for (const auto& c : captures) {
          if (c.index != p.capture) continue;
          const std::string_view t = node_text(c.node, source);
          bool any = false;
          for (const auto& v : p.values) {
            if (t == v) {
              any = true;
              break;
            }
          }
          if (any != p.positive) {
            ok = false;
            break;
          }
        }
        break;
      case TextPredicate::Op::EqCapture: {
        // Nodes of the two captures are compared pairwise in order.
        std::size_t a = 0;
        std::size_t b = 0;
        // Moves k to the next node of capture `id`, staying put if it is already on one. Repeating
        // the call is therefore harmless, but the caller must step past a node once it is used.
        auto next = [&](std::size_t& k, std::uint32_t id) {
          while (k < captures.size() && captures[k].index != id) ++k;
          return k < captures.size();
        };
        bool decided = false;
        while (next(a, p.capture) && next(b, p.other_capture)) {
          const bool is_match =
              node_text(captures[a].node, source) == node_text(captures[b].node, source);
          ++a;
          ++b;
          if (is_match != p.positive && p.match_all) {
            ok = false;
            decided = true;
            break;
          }
          if (is_match == p.positive && !p.match_all) {
            decided = true;
            break;
          }
        }
        // With no verdict from the pairs, both captures must be used up. Two nodes of @a against
        // one of @b fail #eq? even if the first pair is equal, because a node of @a is left over.
        if (!decided) ok = !next(a, p.capture) && !next(b, p.other_capture);
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace tarvel_core::syntax::internal
