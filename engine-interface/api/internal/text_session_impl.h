// The state behind a TextSession, shared by the files that implement it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/line_store.h"
#include "engine-interface/api/text_session.h"
#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"
#include "engine/text/lines.h"
#include "engine/text/lossy.h"

namespace tarvel::api {

namespace internal {

namespace syntax = tarvel_core::syntax;
using tarvel_core::text::Eol;
using tarvel_core::text::LossyLines;

// Process-wide source of load ids: a side gets a new one when it is created
// and whenever a file is loaded into it, so a highlight computed for an
// earlier text is never taken for the current one.
std::uint64_t next_load_id();

struct SideState {
  std::shared_ptr<const LineStore> lines = LineStore::single_empty_line();
  std::vector<Eol> eols = std::vector<Eol>(1, Eol::None);  // as many as lines
  // The lines a lossy decoding of the loaded file gave replacement
  // characters that no edit has replaced since; null when none.
  std::shared_ptr<const LossyLines> lossy;
  // The encoding the side was read in and whether it had a byte-order
  // mark; none for a side no file was loaded into.
  std::string encoding;
  bool has_bom = false;
  std::uint64_t load_id = next_load_id();
  std::uint64_t version = 0;  // raised by every edit, 0 after a load
  const syntax::Language* language = nullptr;
  // The answer of highlighting for cache_version when `cached`: the
  // highlights, or none when the text cannot be highlighted (over the size
  // limit, or its highlighting spent its budget), so that the diff and the
  // highlight job do not both pay for finding that out.
  bool cached = false;
  std::shared_ptr<const syntax::Highlights> cache;
  // Why there are none, when the language highlights.
  std::optional<syntax::CommentsAsText> cache_as_text;
  std::uint64_t cache_version = 0;
};

// What long work of the session runs on: taken under the side lock, it
// shares the line texts.
struct SideCopy {
  std::shared_ptr<const LineStore> lines;
  std::vector<Eol> eols;  // filled only when asked for
  std::shared_ptr<const LossyLines> lossy;
  std::string encoding;
  bool has_bom = false;
  std::uint64_t load_id = 0;
  std::uint64_t version = 0;
  const syntax::Language* language = nullptr;
};

}  // namespace internal

struct TextSession::Impl {
  using SideState = internal::SideState;
  using SideCopy = internal::SideCopy;
  using Highlights = tarvel_core::syntax::Highlights;
  struct SideSlot {
    std::mutex gate;  // held for one whole highlight request of this slot
    std::mutex lock;  // guards `state`
    SideState state;
  };
  std::array<SideSlot, 2> sides;
  // The work each highlighting run may do (tests set tighter ones before the
  // first call).
  tarvel_core::syntax::WorkBudget::Limits highlight_limits =
      tarvel_core::syntax::WorkBudget::kDefaultLimits;

  SideCopy copy_side(std::size_t side, bool with_eols) {
    SideSlot& slot = sides[side];
    std::lock_guard lock(slot.lock);
    SideCopy copy;
    copy.lines = slot.state.lines;
    if (with_eols) copy.eols = slot.state.eols;
    copy.lossy = slot.state.lossy;
    copy.encoding = slot.state.encoding;
    copy.has_bom = slot.state.has_bom;
    copy.load_id = slot.state.load_id;
    copy.version = slot.state.version;
    copy.language = slot.state.language;
    return copy;
  }

  static bool still_as_copied(const SideState& state, const SideCopy& copy) {
    return state.load_id == copy.load_id && state.version == copy.version &&
           state.language == copy.language;
  }

  // The highlights of `copy`, with why there are none: the side's cache
  // when it was computed for the copied text, otherwise a fresh run, cached
  // only when the side has not changed meanwhile. The gate keeps two
  // requests for one side from highlighting the same text twice; no side
  // lock is held while the highlighter runs, so edits go on. A run stopped
  // by `cancel` gives none and is not cached: the text may be asked for
  // again.
  tarvel_core::syntax::SideComments cached_highlight(
      std::size_t side, const SideCopy& copy,
      const tarvel_core::syntax::WorkBudget::CancelToken* cancel) {
    tarvel_core::syntax::SideComments result;
    if (copy.language == nullptr) return result;
    SideSlot& slot = sides[side];
    std::lock_guard gate(slot.gate);
    {
      std::lock_guard lock(slot.lock);
      const SideState& state = slot.state;
      if (still_as_copied(state, copy) && state.cached && state.cache_version == copy.version) {
        result.highlights = state.cache;
        result.as_text = state.cache_as_text;
        return result;
      }
    }
    if (cancel != nullptr && cancel->is_cancelled()) {
      result.as_text = tarvel_core::syntax::CommentsAsText::Cancelled;
      return result;
    }
    tarvel_core::syntax::WorkBudget budget(cancel, highlight_limits);
    result = tarvel_core::syntax::side_comments(copy.language, copy.lines->lines(), budget);
    if (result.as_text == tarvel_core::syntax::CommentsAsText::Cancelled) return result;
    {
      std::lock_guard lock(slot.lock);
      SideState& state = slot.state;
      if (still_as_copied(state, copy)) {
        state.cached = true;
        state.cache = result.highlights;
        state.cache_as_text = result.as_text;
        state.cache_version = copy.version;
      }
    }
    return result;
  }
};

namespace internal {

// Every call holds the session for its whole duration and runs in the frame
// that turns a fault into InternalFailure.
template <class F>
decltype(auto) session_call(TextSession& session, const char* operation, F&& body) {
  const std::shared_ptr<TextSession> hold = session.shared_from_this();
  return guarded(operation, std::forward<F>(body));
}

// Read access to a session's state for tests.
struct TextSessionProbe {
  static TextSession::Impl& impl(TextSession& session) { return *session.impl_; }
  // The version the side's cached highlights were computed for, if any.
  static std::optional<std::uint64_t> cached_version(TextSession& session, std::size_t side) {
    auto& slot = session.impl_->sides[side];
    std::lock_guard lock(slot.lock);
    if (!slot.state.cache) return std::nullopt;
    return slot.state.cache_version;
  }
  static void set_highlight_limits(TextSession& session,
                                   tarvel_core::syntax::WorkBudget::Limits limits) {
    session.impl_->highlight_limits = limits;
  }
  // Whether the side holds an answer for its current text and language,
  // highlights or none.
  static bool has_answer(TextSession& session, std::size_t side) {
    auto& slot = session.impl_->sides[side];
    std::lock_guard lock(slot.lock);
    return slot.state.cached && slot.state.cache_version == slot.state.version;
  }
  static std::uint64_t load_id(TextSession& session, std::size_t side) {
    auto& slot = session.impl_->sides[side];
    std::lock_guard lock(slot.lock);
    return slot.state.load_id;
  }
  // Lines and endings of a side, checked to agree in number.
  static std::pair<std::size_t, std::size_t> counts(TextSession& session, std::size_t side) {
    auto& slot = session.impl_->sides[side];
    std::lock_guard lock(slot.lock);
    return {slot.state.lines->size(), slot.state.eols.size()};
  }
  static std::vector<std::string> lines(TextSession& session, std::size_t side) {
    auto& slot = session.impl_->sides[side];
    std::lock_guard lock(slot.lock);
    std::vector<std::string> out;
    for (const auto line : slot.state.lines->lines()) out.emplace_back(line);
    return out;
  }
};

inline std::size_t side_index(const char* operation, Side side) {
  require_case(operation, "side", "Side", side);
  return index(side);
}

}  // namespace internal
}  // namespace tarvel::api
