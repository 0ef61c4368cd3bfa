#include "engine/syntax/highlighter.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>

#include "engine/syntax/internal/lexical.h"
#include "engine/syntax/internal/query.h"
#include "engine/syntax/internal/tree_walk.h"

namespace tarvel_core::syntax {

namespace internal {

namespace {

constexpr std::uint32_t kEndOfText = UINT32_MAX;
// Matches a query cursor keeps in progress at once. Captures come out in
// order, so every finished match waits behind the earliest unfinished one,
// and each step of the cursor looks at all of them: over the error nodes an
// edit leaves in real sources (a line cut in half), an early match that
// cannot finish held back the rest of the file, and the work grew with the
// square of its size. At the limit the earliest unfinished match is given
// up; a comment is matched by its node alone and is never such a match.
constexpr std::uint32_t kMatchLimit = 256;
constexpr TSPoint kEndPoint{UINT32_MAX, UINT32_MAX};

struct Injection {
  std::optional<std::string_view> language;
  std::optional<TSNode> content;
  bool include_children = false;
};

std::string_view node_text(TSNode node, std::string_view source) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end =
      std::min<std::uint32_t>(ts_node_end_byte(node), static_cast<std::uint32_t>(source.size()));
  if (start >= end) return {};
  return source.substr(start, end - start);
}

// What an injection match asks for: the language (from a captured node's
// text, else a #set! injection.language, injection.self or injection.parent)
// and the content node.
Injection injection_for_match(std::string_view config_name,
                              std::optional<std::string_view> parent_name,
                              const CompiledQuery& query, std::uint32_t content_capture,
                              std::uint32_t language_capture, const TSQueryMatch& match,
                              std::string_view source) {
  Injection result;
  for (std::uint16_t i = 0; i < match.capture_count; ++i) {
    const TSQueryCapture& c = match.captures[i];
    if (c.index == language_capture) {
      result.language = node_text(c.node, source);
    } else if (c.index == content_capture) {
      result.content = c.node;
    }
  }
  for (const auto& prop : query.patterns[match.pattern_index].settings) {
    if (prop.key == "injection.language") {
      if (!result.language && prop.value) result.language = *prop.value;
    } else if (prop.key == "injection.self") {
      if (!result.language) result.language = config_name;
    } else if (prop.key == "injection.parent") {
      if (!result.language) result.language = parent_name;
    } else if (prop.key == "injection.include-children") {
      result.include_children = true;
    }
  }
  return result;
}

// The parts of the content nodes that lie inside the parent layer's ranges.
// Without include-children the named children of each node are cut out, so
// an injected layer sees only the node's own text. Anonymous children are
// tokens of that text and stay: the Markdown block grammar, for one, gives
// every punctuation character inside a code block or an inline run its own
// anonymous child, and cutting those out would hide the brackets and quotes
// from the injected language.
std::vector<TSRange> intersect_ranges(std::span<const TSRange> parent_ranges,
                                      std::span<const TSNode> nodes, bool include_children) {
  std::vector<TSRange> result;
  if (parent_ranges.empty() || nodes.empty()) return result;
  std::size_t parent_index = 0;
  TSRange parent = parent_ranges[0];

  for (const TSNode& node : nodes) {
    TSRange preceding{TSPoint{0, 0}, ts_node_start_point(node), 0, ts_node_start_byte(node)};
    const TSRange following{ts_node_end_point(node), kEndPoint, ts_node_end_byte(node), kEndOfText};

    std::vector<TSRange> excluded;
    if (!include_children) {
      TSTreeCursor cursor = ts_tree_cursor_new(node);
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
          const TSNode child = ts_tree_cursor_current_node(&cursor);
          if (!ts_node_is_named(child)) continue;
          excluded.push_back(TSRange{ts_node_start_point(child), ts_node_end_point(child),
                                     ts_node_start_byte(child), ts_node_end_byte(child)});
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
      }
      ts_tree_cursor_delete(&cursor);
    }
    excluded.push_back(following);

    for (const TSRange& excluded_range : excluded) {
      TSRange range{preceding.end_point, excluded_range.start_point, preceding.end_byte,
                    excluded_range.start_byte};
      preceding = excluded_range;

      if (range.end_byte < parent.start_byte) continue;

      while (parent.start_byte <= range.end_byte) {
        if (parent.end_byte > range.start_byte) {
          if (range.start_byte < parent.start_byte) {
            range.start_byte = parent.start_byte;
            range.start_point = parent.start_point;
          }
          if (parent.end_byte < range.end_byte) {
            if (range.start_byte < parent.end_byte) {
              result.push_back(
                  TSRange{range.start_point, parent.end_point, range.start_byte, parent.end_byte});
            }
            range.start_byte = parent.end_byte;
            range.start_point = parent.end_point;
          } else {
            if (range.start_byte < range.end_byte) result.push_back(range);
            break;
          }
        }
        if (++parent_index < parent_ranges.size()) {
          parent = parent_ranges[parent_index];
        } else {
          return result;
        }
      }
    }
  }
  return result;
}

// The runtime's progress reports, passed on to the pass's budget; true stops
// the parse or the query.
bool parse_progress(TSParseState* state) {
  return !static_cast<WorkBudget*>(state->payload)->parse_report();
}
bool query_progress(TSQueryCursorState* state) {
  return !static_cast<WorkBudget*>(state->payload)->query_report();
}

HighlightError error_of(WorkBudget::Stop stop) {
  return stop == WorkBudget::Stop::Cancelled ? HighlightError::Cancelled
                                             : HighlightError::BudgetSpent;
}

// The next capture of a layer, already past its predicates.
struct PeekedCapture {
  TSQueryMatch match;
  std::uint32_t capture_index;  // into match.captures
  const TSQueryCapture& capture() const { return match.captures[capture_index]; }
};

// Position of a layer's next boundary: ends sort before starts at one
// offset, and deeper layers before shallower ones.
struct SortKey {
  std::uint32_t offset;
  bool is_start;
  std::int64_t neg_depth;
  friend bool operator<(const SortKey& a, const SortKey& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.is_start != b.is_start) return !a.is_start;
    return a.neg_depth < b.neg_depth;
  }
  friend bool operator>(const SortKey& a, const SortKey& b) { return b < a; }
};

}  // namespace

// One parsed layer: a language over a set of ranges, with its query running.
struct Layer {
  const HighlightConfiguration* config = nullptr;
  TSTree* tree = nullptr;
  TSQueryCursor* cursor = nullptr;
  std::vector<TSRange> ranges;
  std::uint32_t depth = 0;
  std::vector<std::uint32_t> highlight_end_stack;
  std::optional<PeekedCapture> peeked;
  bool exhausted = false;
  std::string_view source;

  // The layer's text read by its language's lexical rules, made at its
  // first comment: ranges joined (src start, src end, text start) when the
  // layer has several, and the scanner over them.
  bool lexical_made = false;
  std::string joined;
  std::vector<std::array<std::uint32_t, 3>> joined_map;
  std::unique_ptr<LexicalScanner> lexical;
  // Comments by the language's rules inside a grammar comment that is code,
  // still to be emitted as comments, in source offsets.
  std::deque<LexRange> pieces;

  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer() {
    if (cursor != nullptr) ts_query_cursor_delete(cursor);
    if (tree != nullptr) ts_tree_delete(tree);
  }

  // The next capture whose match passes its text predicates; matches that
  // fail are removed so none of their captures come back. A layer whose
  // query the budget stopped has nothing more; the pass then ends with the
  // budget's error.
  const PeekedCapture* peek() {
    if (peeked) return &*peeked;
    if (exhausted) return nullptr;
    TSQueryMatch match;
    std::uint32_t capture_index = 0;
    const CompiledQuery& query = *config->query_;
    while (ts_query_cursor_next_capture(cursor, &match, &capture_index)) {
      if (query.satisfies_text_predicates(match, source)) {
        peeked = PeekedCapture{match, capture_index};
        return &*peeked;
      }
      ts_query_cursor_remove_match(cursor, match.id);
    }
    exhausted = true;
    return nullptr;
  }

  // The scanner of the layer's text, made on first use; nothing for a
  // language whose literals need no check.
  LexicalScanner* lexical_scanner() {
    if (!lexical_made) {
      lexical_made = true;
      std::string_view text = source;
      const auto size = static_cast<std::uint32_t>(source.size());
      const bool whole =
          ranges.size() == 1 && ranges[0].start_byte == 0 && ranges[0].end_byte >= size;
      if (!whole) {
        for (const TSRange& r : ranges) {
          const std::uint32_t a = std::min(r.start_byte, size);
          const std::uint32_t b = std::min(r.end_byte, size);
          if (a >= b) continue;
          joined_map.push_back({a, b, static_cast<std::uint32_t>(joined.size())});
          joined.append(source.substr(a, b - a));
        }
        text = joined;
      }
      lexical = LexicalScanner::make(config->language_name(), text);
    }
    return lexical.get();
  }

  // Whether the grammar's comment over [start, end) begins inside a literal
  // by the language's lexical rules, and so is code; the comments inside it
  // then wait in `pieces`.
  bool comment_is_code(std::uint32_t start, std::uint32_t end) {
    LexicalScanner* scanner = lexical_scanner();
    if (scanner == nullptr) return false;
    const CommentVerdict verdict = scanner->judge(to_text(start), to_text(end));
    if (!verdict.code) return false;
    for (const LexRange& r : verdict.comments) {
      const std::uint32_t a = std::max(start, to_source(r.start));
      const std::uint32_t b = std::min(end, to_source(r.end));
      if (a < b) pieces.push_back(LexRange{a, b});
    }
    return true;
  }
  // Offsets between the source and the joined text; the map is ordered in
  // both (a layer's ranges never overlap), so each is found by halving.
  std::uint32_t to_text(std::uint32_t offset) const {
    if (joined_map.empty()) return offset;
    const auto it = std::lower_bound(joined_map.begin(), joined_map.end(), offset,
                                     [](const auto& m, std::uint32_t o) { return m[1] < o; });
    if (it == joined_map.end()) return static_cast<std::uint32_t>(joined.size());
    const auto& [a, b, t] = *it;
    return t + (offset > a ? offset - a : 0);
  }
  std::uint32_t to_source(std::uint32_t offset) const {
    if (joined_map.empty()) return offset;
    const auto it =
        std::lower_bound(joined_map.begin(), joined_map.end(), offset,
                         [](const auto& m, std::uint32_t o) { return m[2] + (m[1] - m[0]) < o; });
    if (it == joined_map.end()) return joined_map.back()[1];
    const auto& [a, b, t] = *it;
    return a + (offset - std::min(offset, t));
  }

  std::optional<PeekedCapture> next() {
    if (!peek()) return std::nullopt;
    std::optional<PeekedCapture> result = peeked;
    peeked.reset();
    return result;
  }

  std::optional<SortKey> sort_key() {
    const std::int64_t neg_depth = -static_cast<std::int64_t>(depth);
    const PeekedCapture* p = peek();
    std::optional<std::uint32_t> next_start;
    if (p != nullptr) next_start = ts_node_start_byte(p->capture().node);
    if (!pieces.empty())
      next_start = std::min(next_start.value_or(UINT32_MAX), pieces.front().start);
    std::optional<std::uint32_t> next_end;
    if (!highlight_end_stack.empty()) next_end = highlight_end_stack.back();
    if (next_start && next_end) {
      if (*next_start < *next_end) return SortKey{*next_start, true, neg_depth};
      return SortKey{*next_end, false, neg_depth};
    }
    if (next_start) return SortKey{*next_start, true, neg_depth};
    if (next_end) return SortKey{*next_end, false, neg_depth};
    return std::nullopt;
  }
};

enum class EventType : std::uint8_t { Source, Start, End };

struct Event {
  EventType type;
  std::uint32_t a = 0;  // Source: start; Start: highlight index
  std::uint32_t b = 0;  // Source: end
};

// Merges the capture streams of all layers into one event stream.
class HighlightIter {
 public:
  HighlightIter(Highlighter& highlighter, const HighlightConfiguration& config,
                std::string_view source, const InjectionCallback& injections, WorkBudget& budget)
      : highlighter_(highlighter),
        source_(source),
        language_name_(config.language_name()),
        injections_(injections),
        budget_(budget),
        query_options_{&budget, &query_progress} {}

  ~HighlightIter() {
    for (auto& layer : layers_) release(std::move(layer));
  }

  std::expected<void, HighlightError> start(const HighlightConfiguration& config) {
    auto layers =
        make_layers(std::nullopt, config, 0, {TSRange{TSPoint{0, 0}, kEndPoint, 0, kEndOfText}});
    if (!layers) return std::unexpected(layers.error());
    layers_ = std::move(*layers);
    sort_layers();
    return {};
  }

  // The next event, nothing at the end, or an error.
  std::expected<std::optional<Event>, HighlightError> next() {
    for (;;) {
      // A stopped query looks exhausted; what follows it would be wrong.
      // The caller's flag is read at every event too, so that a pass stops
      // at once between the runtime's reports.
      if (budget_.cancelled()) {
        return std::unexpected(error_of(budget_.stop()));
      }
      if (next_event_) {
        const Event e = *next_event_;
        next_event_.reset();
        return e;
      }

      if (layers_.empty()) {
        if (byte_offset_ < source_size()) {
          const Event e{EventType::Source, byte_offset_, source_size()};
          byte_offset_ = source_size();
          return e;
        }
        return std::nullopt;
      }

      Layer* layer = layers_.front().get();
      const PeekedCapture* peeked = layer->peek();
      if (budget_.stop() != WorkBudget::Stop::None) {
        return std::unexpected(error_of(budget_.stop()));
      }
      std::uint32_t range_start = 0;
      if (peeked != nullptr || !layer->pieces.empty()) {
        range_start = peeked != nullptr ? ts_node_start_byte(peeked->capture().node) : UINT32_MAX;
        if (!layer->pieces.empty())
          range_start = std::min(range_start, layer->pieces.front().start);
        // A highlight that ends before this capture starts is closed first.
        if (!layer->highlight_end_stack.empty() &&
            layer->highlight_end_stack.back() <= range_start) {
          const std::uint32_t end_byte = layer->highlight_end_stack.back();
          layer->highlight_end_stack.pop_back();
          return emit_event(end_byte, Event{EventType::End});
        }
        // A comment found inside a grammar's comment that is code.
        if (!layer->pieces.empty() && layer->pieces.front().start == range_start) {
          const LexRange piece = layer->pieces.front();
          layer->pieces.pop_front();
          layer->highlight_end_stack.push_back(piece.end);
          return emit_event(piece.start,
                            Event{EventType::Start,
                                  static_cast<std::uint32_t>(layer->config->comment_highlight_)});
        }
      } else {
        // No more captures: close what is open, else run to the end.
        if (!layer->highlight_end_stack.empty()) {
          const std::uint32_t end_byte = layer->highlight_end_stack.back();
          layer->highlight_end_stack.pop_back();
          return emit_event(end_byte, Event{EventType::End});
        }
        return emit_event(source_size(), std::nullopt);
      }

      PeekedCapture current = *layer->next();
      const HighlightConfiguration& config = *layer->config;

      if (current.match.pattern_index < config.highlights_pattern_index_) {
        // An injection pattern: its match opens a new layer and colours
        // nothing itself.
        const Injection injection =
            injection_for_match(config.language_name(), language_name_, *config.query_,
                                config.injection_content_capture_,
                                config.injection_language_capture_, current.match, source_);
        ts_query_cursor_remove_match(layer->cursor, current.match.id);
        // Text the layer reads as its own refuses the block it seems to hold.
        LexicalScanner* scanner = injection.content ? layer->lexical_scanner() : nullptr;
        const bool refused =
            scanner != nullptr &&
            scanner->refuses_injection(layer->to_text(ts_node_start_byte(*injection.content)));
        if (injection.language && injection.content && !refused) {
          if (const HighlightConfiguration* injected = injected_config(*injection.language)) {
            const TSNode content = *injection.content;
            std::vector<TSRange> ranges = intersect_ranges(
                layer->ranges, std::span<const TSNode>(&content, 1), injection.include_children);
            if (!ranges.empty()) {
              auto new_layers =
                  make_layers(language_name_, *injected, layer->depth + 1, std::move(ranges));
              if (!new_layers) return std::unexpected(new_layers.error());
              for (auto& l : *new_layers) insert_layer(std::move(l));
            }
          }
        }
        sort_layers();
        continue;
      }

      // Copied now: the match's capture list belongs to the cursor and may
      // move on its next call.
      const TSNode node = current.capture().node;
      const std::uint32_t capture_id = current.capture().index;
      const std::uint32_t range_end = ts_node_end_byte(node);

      // The same range already coloured by a deeper layer keeps that colour.
      if (last_highlight_ && last_highlight_->start == range_start &&
          last_highlight_->end == range_end && layer->depth < last_highlight_->depth) {
        sort_layers();
        continue;
      }

      // The earliest pattern that captured this node wins: later captures of
      // the same node come next in the stream (captures of one node are
      // ordered by pattern) and are dropped.
      while (const PeekedCapture* following = layer->peek()) {
        if (!ts_node_eq(following->capture().node, node)) break;
        layer->next();
      }

      int highlight = config.highlight_indices_[capture_id];
      // A comment of the grammar that begins inside a literal is code: the
      // grammar ended a token at a comment marker the language does not
      // see there.
      if (highlight >= 0 && highlight == config.comment_highlight_ &&
          layer->comment_is_code(range_start, range_end)) {
        highlight = -1;
      }
      if (highlight >= 0) {
        last_highlight_ = LastHighlight{range_start, range_end, layer->depth};
        layer->highlight_end_stack.push_back(range_end);
        return emit_event(range_start,
                          Event{EventType::Start, static_cast<std::uint32_t>(highlight)});
      }
      sort_layers();
    }
  }

 private:
  struct LastHighlight {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t depth;
  };

  std::uint32_t source_size() const { return static_cast<std::uint32_t>(source_.size()); }

  std::optional<Event> emit_event(std::uint32_t offset, std::optional<Event> event) {
    std::optional<Event> result;
    if (byte_offset_ < offset) {
      result = Event{EventType::Source, byte_offset_, offset};
      byte_offset_ = offset;
      next_event_ = event;
    } else {
      result = event;
    }
    sort_layers();
    return result;
  }

  // Keeps the layer with the earliest boundary in front; layers that have
  // nothing left are dropped. Only the front layer's boundary moves between
  // calls, the others stay in order behind it, so the front goes before the
  // first of them whose key is not smaller. That place is found by halving:
  // nested injections (macros inside macros) keep many layers open at once.
  void sort_layers() {
    while (!layers_.empty()) {
      if (const auto key = layers_.front()->sort_key()) {
        const auto place = std::partition_point(
            layers_.begin() + 1, layers_.end(),
            [&](const std::unique_ptr<Layer>& l) { return ends_before(*l, *key); });
        std::rotate(layers_.begin(), layers_.begin() + 1, place);
        return;
      }
      release(std::move(layers_.front()));
      layers_.erase(layers_.begin());
    }
  }

  // A new layer goes behind the front (which is being worked on) and behind
  // every layer whose key is not greater.
  void insert_layer(std::unique_ptr<Layer> layer) {
    const auto key = layer->sort_key();
    if (!key) {
      release(std::move(layer));
      return;
    }
    const auto from = layers_.empty() ? layers_.end() : layers_.begin() + 1;
    const auto place = std::partition_point(
        from, layers_.end(),
        [&](const std::unique_ptr<Layer>& l) { return !ends_after(*l, *key); });
    layers_.insert(place, std::move(layer));
  }

  // Whether a layer behind the front has its next boundary before `key`, or
  // after it. A layer with nothing left sorts last.
  static bool ends_before(Layer& layer, const SortKey& key) {
    const auto k = layer.sort_key();
    return k && *k < key;
  }
  static bool ends_after(Layer& layer, const SortKey& key) {
    const auto k = layer.sort_key();
    return !k || *k > key;
  }

  // The configuration of an injected language (built once per process,
  // outside every parse, so not counted as the pass's work).
  const HighlightConfiguration* injected_config(std::string_view name) {
    return injections_(name);
  }

  // Parses the source over the ranges already set, within the budget, and
  // counts the walk its queries will take over the tree. A stopped parse is
  // reset, so the parser's next parse starts afresh instead of resuming
  // this one.
  std::expected<TSTree*, HighlightError> parse(TSParser* parser) {
    TSInput input{};
    input.payload = &source_;
    input.read = [](void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
      const std::string_view text = *static_cast<const std::string_view*>(payload);
      if (byte >= text.size()) {
        *bytes_read = 0;
        return "";
      }
      *bytes_read = static_cast<std::uint32_t>(text.size() - byte);
      return text.data() + byte;
    };
    input.encoding = TSInputEncodingUTF8;
    budget_.parse_started();
    TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input,
                                                TSParseOptions{&budget_, &parse_progress});
    budget_.parse_ended();
    if (budget_.stop() != WorkBudget::Stop::None) {
      if (tree != nullptr) ts_tree_delete(tree);
      ts_parser_reset(parser);
      return std::unexpected(error_of(budget_.stop()));
    }
    if (tree == nullptr) return std::unexpected(HighlightError::ParseFailed);
    const auto stop = [](void* budget) { return static_cast<WorkBudget*>(budget)->cancelled(); };
    if (!budget_.walk(tarvel_tree_walk_steps(tree, budget_.walk_left(), stop, &budget_))) {
      ts_tree_delete(tree);
      return std::unexpected(error_of(budget_.stop()));
    }
    return tree;
  }

  // Returns the layer's query cursor to the highlighter for reuse.
  void release(std::unique_ptr<Layer> layer) {
    if (!layer) return;
    if (layer->cursor != nullptr) {
      highlighter_.cursors_.push_back(layer->cursor);
      layer->cursor = nullptr;
    }
  }

  TSQueryCursor* take_cursor() {
    if (highlighter_.cursors_.empty()) {
      TSQueryCursor* cursor = ts_query_cursor_new();
      ts_query_cursor_set_match_limit(cursor, kMatchLimit);
      return cursor;
    }
    TSQueryCursor* c = highlighter_.cursors_.back();
    highlighter_.cursors_.pop_back();
    return c;
  }

  // Parses `config` over `ranges` and, for its combined injections, the
  // layers those open (breadth first, as they are found).
  std::expected<std::vector<std::unique_ptr<Layer>>, HighlightError> make_layers(
      std::optional<std::string_view> parent_name, const HighlightConfiguration& first_config,
      std::uint32_t first_depth, std::vector<TSRange> first_ranges) {
    struct Pending {
      const HighlightConfiguration* config;
      std::uint32_t depth;
      std::vector<TSRange> ranges;
    };
    std::vector<std::unique_ptr<Layer>> result;
    std::deque<Pending> queue;
    queue.push_back(Pending{&first_config, first_depth, std::move(first_ranges)});
    TSParser* parser = highlighter_.parser_;

    while (!queue.empty()) {
      Pending item = std::move(queue.front());
      queue.pop_front();
      const HighlightConfiguration& config = *item.config;
      // Ranges the parser refuses (overlapping or out of order) leave the
      // region to the enclosing layer.
      if (!ts_parser_set_included_ranges(parser, item.ranges.data(),
                                         static_cast<std::uint32_t>(item.ranges.size()))) {
        continue;
      }
      if (!ts_parser_set_language(parser, config.language_)) {
        return std::unexpected(HighlightError::InvalidLanguage);
      }
      auto tree = parse(parser);
      if (!tree) return std::unexpected(tree.error());

      auto layer = std::make_unique<Layer>();
      layer->tree = *tree;
      layer->cursor = take_cursor();
      layer->config = &config;
      layer->depth = item.depth;
      layer->source = source_;
      const TSNode root = ts_tree_root_node(*tree);

      if (const CompiledQuery* combined = config.combined_injections_query_.get()) {
        struct Gathered {
          std::optional<std::string_view> language;
          std::vector<TSNode> nodes;
          bool include_children = false;
        };
        std::vector<Gathered> by_pattern(combined->pattern_count());
        ts_query_cursor_exec_with_options(layer->cursor, combined->query, root, &query_options_);
        TSQueryMatch match;
        while (ts_query_cursor_next_match(layer->cursor, &match)) {
          if (!combined->satisfies_text_predicates(match, source_)) continue;
          const Injection injection = injection_for_match(
              config.language_name(), parent_name, *combined, config.injection_content_capture_,
              config.injection_language_capture_, match, source_);
          Gathered& entry = by_pattern[match.pattern_index];
          if (injection.language) entry.language = injection.language;
          if (injection.content) entry.nodes.push_back(*injection.content);
          entry.include_children = injection.include_children;
        }
        if (budget_.stop() != WorkBudget::Stop::None) {
          return std::unexpected(error_of(budget_.stop()));
        }
        for (const Gathered& entry : by_pattern) {
          if (!entry.language || entry.nodes.empty()) continue;
          const HighlightConfiguration* injected = injected_config(*entry.language);
          if (injected == nullptr) continue;
          std::vector<TSRange> ranges =
              intersect_ranges(item.ranges, entry.nodes, entry.include_children);
          if (!ranges.empty()) {
            queue.push_back(Pending{injected, item.depth + 1, std::move(ranges)});
          }
        }
      }

      ts_query_cursor_exec_with_options(layer->cursor, config.query_->query, root, &query_options_);
      layer->ranges = std::move(item.ranges);
      result.push_back(std::move(layer));
    }
    return result;
  }

  Highlighter& highlighter_;
  std::string_view source_;
  std::string_view language_name_;
  const InjectionCallback& injections_;
  WorkBudget& budget_;
  // Shared by the query cursors of all layers, which keep a pointer to it.
  const TSQueryCursorOptions query_options_;
  std::vector<std::unique_ptr<Layer>> layers_;
  std::uint32_t byte_offset_ = 0;
  std::optional<Event> next_event_;
  std::optional<LastHighlight> last_highlight_;
};

}  // namespace internal

// --- HighlightConfiguration ---

HighlightConfiguration::~HighlightConfiguration() = default;

std::expected<std::unique_ptr<HighlightConfiguration>, std::string> HighlightConfiguration::build(
    const TSLanguage* language, std::string language_name, std::string_view highlights_query,
    std::string_view injection_query) {
  if (language == nullptr) return std::unexpected("no grammar");
  // One combined query, injection patterns first; a line feed between the two
  // keeps a comment on the last line of one from swallowing the other.
  std::string source;
  source.reserve(injection_query.size() + 1 + highlights_query.size());
  source.append(injection_query);
  source.push_back('\n');
  const std::size_t highlights_offset = source.size();
  source.append(highlights_query);

  std::unique_ptr<HighlightConfiguration> config(new HighlightConfiguration());
  config->language_ = language;
  config->language_name_ = std::move(language_name);

  auto query = internal::CompiledQuery::compile(language, source, config->unsupported_regexes_);
  if (!query) return std::unexpected(query.error());
  config->query_ = std::move(*query);

  const std::uint32_t pattern_count = config->query_->pattern_count();
  std::uint32_t injection_patterns = 0;
  for (std::uint32_t i = 0; i < pattern_count; ++i) {
    if (ts_query_start_byte_for_pattern(config->query_->query, i) < highlights_offset) {
      ++injection_patterns;
    }
  }
  config->highlights_pattern_index_ = injection_patterns;

  // Combined injections gather all their matches into one layer per pattern,
  // so they run as a separate query before the layer's own.
  bool has_combined = false;
  for (std::uint32_t i = 0; i < injection_patterns; ++i) {
    if (config->query_->has_setting(i, "injection.combined")) has_combined = true;
  }
  if (has_combined) {
    std::vector<std::string> ignored;  // already reported by the main query
    auto combined = internal::CompiledQuery::compile(language, injection_query, ignored);
    if (!combined) return std::unexpected(combined.error());
    for (std::uint32_t i = 0; i < injection_patterns; ++i) {
      if (config->query_->has_setting(i, "injection.combined")) {
        config->query_->disable_pattern(i);
      } else {
        (*combined)->disable_pattern(i);
      }
    }
    config->combined_injections_query_ = std::move(*combined);
  }

  config->injection_content_capture_ = config->query_->capture_id("injection.content");
  config->injection_language_capture_ = config->query_->capture_id("injection.language");
  config->highlight_indices_.assign(ts_query_capture_count(config->query_->query), -1);
  return config;
}

namespace {

std::string_view capture_name_of(const TSQuery* q, std::uint32_t id) {
  std::uint32_t len = 0;
  const char* s = ts_query_capture_name_for_id(q, id, &len);
  return {s, len};
}

// The recognised name for a capture name: all of its parts among the
// capture's parts, the most parts winning, the earlier name on ties.
int attribute_capture(std::string_view capture_name,
                      std::span<const std::string_view> recognized_names) {
  std::vector<std::string_view> parts;
  for (std::size_t pos = 0;;) {
    const std::size_t dot = capture_name.find('.', pos);
    parts.push_back(capture_name.substr(pos, dot - pos));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  int best = -1;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < recognized_names.size(); ++i) {
    const std::string_view name = recognized_names[i];
    std::size_t len = 0;
    bool matches = true;
    for (std::size_t pos = 0;;) {
      const std::size_t dot = name.find('.', pos);
      const std::string_view part = name.substr(pos, dot - pos);
      ++len;
      if (std::find(parts.begin(), parts.end(), part) == parts.end()) {
        matches = false;
        break;
      }
      if (dot == std::string_view::npos) break;
      pos = dot + 1;
    }
    if (matches && len > best_len) {
      best = static_cast<int>(i);
      best_len = len;
    }
  }
  return best;
}

}  // namespace

void HighlightConfiguration::configure(std::span<const std::string_view> recognized_names) {
  const std::uint32_t count = ts_query_capture_count(query_->query);
  highlight_indices_.assign(count, -1);
  for (std::uint32_t id = 0; id < count; ++id) {
    highlight_indices_[id] =
        attribute_capture(capture_name_of(query_->query, id), recognized_names);
  }
  const auto comment = std::find(recognized_names.begin(), recognized_names.end(), "comment");
  comment_highlight_ =
      comment == recognized_names.end() ? -1 : static_cast<int>(comment - recognized_names.begin());
}

int HighlightConfiguration::highlight_index_for_capture(std::string_view capture_name) const {
  const std::uint32_t id = query_->capture_id(capture_name);
  if (id == UINT32_MAX) return -1;
  return highlight_indices_[id];
}

// --- Highlighter ---

Highlighter::Highlighter() : parser_(ts_parser_new()) {}

Highlighter::~Highlighter() {
  for (TSQueryCursor* c : cursors_) ts_query_cursor_delete(c);
  ts_parser_delete(parser_);
}

std::expected<void, HighlightError> Highlighter::highlight(const HighlightConfiguration& config,
                                                           std::string_view source,
                                                           const InjectionCallback& injections,
                                                           HighlightSink& sink) {
  WorkBudget unlimited(nullptr, WorkBudget::kNoLimits);
  return highlight(config, source, injections, sink, unlimited);
}

std::expected<void, HighlightError> Highlighter::highlight(const HighlightConfiguration& config,
                                                           std::string_view source,
                                                           const InjectionCallback& injections,
                                                           HighlightSink& sink,
                                                           WorkBudget& budget) {
  // Offsets are 32-bit throughout, and the end of text is the largest one.
  if (source.size() >= UINT32_MAX) return std::unexpected(HighlightError::TooLarge);
  budget.begin(source.size());
  internal::HighlightIter iter(*this, config, source, injections, budget);
  if (auto started = iter.start(config); !started) return started;
  for (;;) {
    auto event = iter.next();
    if (!event) return std::unexpected(event.error());
    if (!*event) return {};
    const internal::Event& e = **event;
    switch (e.type) {
      case internal::EventType::Source:
        sink.source(e.a, e.b);
        break;
      case internal::EventType::Start:
        sink.highlight_start(e.a);
        break;
      case internal::EventType::End:
        sink.highlight_end();
        break;
    }
  }
}

}  // namespace tarvel_core::syntax
