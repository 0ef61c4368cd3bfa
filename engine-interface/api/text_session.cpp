/*
 * Implements the editing, highlighting and soft-wrap calls of a two-sided text session. Each call
 * that names a side turns it into a slot index, then either changes that slot's state under its
 * lock or takes a copy of the side and works on the copy. A text edit goes through replaceLines in
 * one call, or through prepareLines, which builds the new line store aside, followed by
 * commitLines, which swaps it in if the side still holds the store it was built from. Both ways
 * update the line store, the endings and the list of lossy lines together under one lock and then
 * raise the version.
 */
#include "engine-interface/api/text_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/internal/load.h"
#include "engine/syntax/highlight.h"
#include "engine/syntax/interface.h"
#include "engine/syntax/languages.h"
#include "engine/text/wrap.h"

namespace tarvel::api {

namespace internal {

// Process-wide source of load ids: a side gets a new one when it is created
// and whenever a file is loaded into it, so a highlight computed for an
// earlier text is never taken for the current one.
namespace {
std::atomic<std::uint64_t> NEXT_LOAD_ID{0};
}  // namespace

// Relaxed order is enough: fetch_add alone makes the ids distinct across threads, and no other
// data is published through the counter.
std::uint64_t next_load_id() { return NEXT_LOAD_ID.fetch_add(1, std::memory_order_relaxed); }

}  // namespace internal

namespace {

// Codes 0 to 3 are accepted. Check against this before casting to CoreEol, since the cast itself
// checks nothing.
constexpr std::uint8_t kMaxEolCode = 3;
constexpr const char* kBadEol = "bad line-ending byte";

// Lines [start, start + remove) of a side of `count` lines, or why not.
Result<void> lines_in_bounds(std::uint32_t start, std::uint32_t remove, std::size_t count) {
  // Added in 64 bits so the sum cannot wrap: start 4294967295 with remove 2 gives 4294967297,
  // which is refused, where 32 bits would give 1.
  const std::uint64_t end = std::uint64_t{start} + remove;
  // An empty range at the very end passes, which is how lines are appended: with 5 lines, start 5
  // and remove 0 give end 5.
  if (end <= count) return {};
  return fail(EngineError::InvalidArgument{
      fmt::format("replace_lines {}..{} out of bounds ({} lines)", start, end, count)});
}

// What keeps the bytes of lines shared with the caller.
std::vector<internal::LineStore::Owner> owners_of(
    std::span<const TextSession::SharedBytes> shared) {
  std::vector<internal::LineStore::Owner> owners;
  owners.reserve(shared.size());
  for (const TextSession::SharedBytes& bytes : shared) {
    // Pairs the handle with the address range it keeps alive, so a line can be matched to its
    // buffer by where its bytes lie.
    owners.push_back(
        internal::LineStore::Owner{bytes.keep, bytes.bytes.data(), bytes.bytes.size()});
  }
  return owners;
}

// What is left of a side's lossy lines after lines [start, start + remove)
// became `insert` new ones: those lines owe nothing to the decoding.
std::shared_ptr<const internal::LossyLines> lossy_after(
    const std::shared_ptr<const internal::LossyLines>& lossy, std::uint32_t start,
    std::uint32_t remove, std::size_t insert) {
  if (lossy == nullptr) return nullptr;
  // An edit that neither replaces a lossy line nor moves one keeps the list.
  const auto entries = lossy->entries();
  // The binary search relies on entries being sorted by line. Entries before `start` are never
  // affected, so only the first one at or after it matters.
  const auto first =
      std::ranges::lower_bound(entries, start, {}, &internal::LossyLines::Entry::line);
  const bool moves = first != entries.end() && (insert != remove || first->line < start + remove);
  if (!moves) return lossy;
  // The list is const and shared, so the change is made on a copy and other holders keep the
  // entries they had.
  internal::LossyLines left = *lossy;
  left.replace(start, remove, static_cast<std::uint32_t>(insert));
  // Null stands for "no lossy lines", so an emptied list is not kept as an object.
  if (left.empty()) return nullptr;
  return std::make_shared<const internal::LossyLines>(std::move(left));
}

}  // namespace

namespace syntax = tarvel_core::syntax;
using internal::LineStore;
using internal::SideCopy;
using internal::SideState;
using CoreEol = tarvel_core::text::Eol;
using internal::session_call;
using internal::side_index;

TextSession::TextSession() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TextSession::~TextSession() = default;

std::shared_ptr<TextSession> TextSession::create() {
  // Uses plain new because std::make_shared cannot reach the private constructor.
  return internal::guarded("TextSession.init",
                           [] { return std::shared_ptr<TextSession>(new TextSession()); });
}

Result<LoadedText> TextSession::load(Side side, const std::string& path,
                                     const std::optional<std::string>& forcedEncoding) {
  constexpr const char* op = "TextSession.load";
  return session_call(*this, op, [&]() -> Result<LoadedText> {
    const std::size_t s = side_index(op, side);
    // Reading and decoding happen before the lock is taken, and a failure returns before the slot
    // is touched.
    auto file = internal::load_for_session(path, forcedEncoding);
    if (!file) return std::unexpected(std::move(file.error()));
    // Starts from a default state; the language and highlights are cleared simply by not being set
    // below.
    SideState fresh;
    fresh.lines = LineStore::over(std::move(file->lines),
                                  LineStore::Owner{file->loaded.text.owner(),
                                                   file->loaded.text.view().data(),
                                                   file->loaded.text.size()});
    fresh.eols = std::move(file->eols);
    fresh.lossy = std::move(file->lossy);
    fresh.encoding = file->loaded.encoding;
    fresh.has_bom = file->loaded.hasBom;
    Impl::SideSlot& slot = impl_->sides[s];
    {
      std::lock_guard lock(slot.lock);
      // The whole state is replaced in one step under the lock, so no other call sees new lines
      // beside old endings.
      slot.state = std::move(fresh);
    }
    // Moved out last, because the owner, the encoding and the BOM flag are read from it above.
    return std::move(file->loaded);
  });
}

Result<void> TextSession::replaceLines(Side side, std::uint32_t start, std::uint32_t remove,
                                       std::span<const std::string> lines,
                                       std::span<const std::uint8_t> eols) {
  // The views point into the caller's strings, which outlive the nested call. With no shared
  // buffers passed on, the lines get copied.
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  return replaceLines(side, start, remove, views, eols, {});
}

Result<void> TextSession::replaceLines(Side side, std::uint32_t start, std::uint32_t remove,
                                       std::span<const std::string_view> lines,
                                       std::span<const std::uint8_t> eols,
                                       std::span<const SharedBytes> shared) {
  constexpr const char* op = "TextSession.replaceLines";
  return session_call(*this, op, [&]() -> Result<void> {
    const std::size_t s = side_index(op, side);
    if (lines.size() != eols.size()) {
      return fail(EngineError::Mismatch{lines.size(), eols.size()});
    }
    // Endings are checked and converted before the lock is taken, so a bad byte anywhere in the
    // list leaves the side untouched.
    std::vector<CoreEol> inserted(eols.size());
    for (std::size_t i = 0; i < eols.size(); ++i) {
      if (eols[i] > kMaxEolCode) return fail(EngineError::InvalidArgument{kBadEol});
      inserted[i] = static_cast<CoreEol>(eols[i]);
    }

    Impl::SideSlot& slot = impl_->sides[s];
    // Held from the bounds check to the version change, so `count` stays true for the whole edit.
    std::lock_guard lock(slot.lock);
    SideState& state = slot.state;
    const std::size_t count = state.lines->size();
    if (auto bounds = lines_in_bounds(start, remove, count); !bounds) return bounds;
    // Everything that may fail happens before the first change: the new line
    // store is built aside and the endings get their room first, so the side
    // keeps as many endings as lines whatever happens.
    auto store = state.lines->replaced(start, remove, lines, owners_of(shared));
    auto lossy = lossy_after(state.lossy, start, remove, lines.size());
    // The bounds check keeps the subtraction from going below zero. With 10 lines, 3 removed and 5
    // inserted, this makes room for 12.
    state.eols.reserve(count - remove + inserted.size());
    // Taken only after the reserve, which may move the vector and invalidate iterators. The erase
    // below returns the position where the new endings go.
    const auto at = state.eols.begin() + static_cast<std::ptrdiff_t>(start);
    state.eols.insert(state.eols.erase(at, at + static_cast<std::ptrdiff_t>(remove)),
                      inserted.begin(), inserted.end());
    state.lines = std::move(store);
    state.lossy = std::move(lossy);
    ++state.version;
    return {};
  });
}

TextSession::PreparedLines::PreparedLines() = default;
TextSession::PreparedLines::~PreparedLines() = default;
TextSession::PreparedLines::PreparedLines(PreparedLines&&) noexcept = default;
TextSession::PreparedLines& TextSession::PreparedLines::operator=(PreparedLines&&) noexcept =
    default;

Result<TextSession::PreparedLines> TextSession::prepareLines(
    Side side, std::uint32_t start, std::uint32_t remove, std::span<const std::string_view> lines,
    std::span<const std::uint8_t> eols, std::span<const SharedBytes> shared) {
  constexpr const char* op = "TextSession.prepareLines";
  return session_call(*this, op, [&]() -> Result<PreparedLines> {
    PreparedLines prepared;
    prepared.side_ = side_index(op, side);
    if (lines.size() != eols.size()) {
      return fail(EngineError::Mismatch{lines.size(), eols.size()});
    }
    // The codes are stored as raw bytes, and commitLines casts them without another check, so they
    // must be validated here.
    for (const std::uint8_t eol : eols) {
      if (eol > kMaxEolCode) return fail(EngineError::InvalidArgument{kBadEol});
    }
    // This one store serves the bounds check, the build and the later comparison in commitLines.
    prepared.base_ = impl_->copy_side(prepared.side_, false).lines;
    if (auto bounds = lines_in_bounds(start, remove, prepared.base_->size()); !bounds) {
      return std::unexpected(std::move(bounds.error()));
    }
    // Built with no lock held: the base never changes.
    prepared.lines_ = prepared.base_->replaced(start, remove, lines, owners_of(shared));
    prepared.eols_.assign(eols.begin(), eols.end());
    prepared.start_ = start;
    prepared.remove_ = remove;
    return prepared;
  });
}

// Whether the side changed is decided by comparing store pointers, not versions, because load and
// swapSides put another state with its own version into the slot. `base_` keeps the old store
// alive, so a new store cannot reuse its address and pass for it.
Result<bool> TextSession::commitLines(PreparedLines prepared) {
  constexpr const char* op = "TextSession.commitLines";
  return session_call(*this, op, [&]() -> Result<bool> {
    // A default-constructed or moved-from PreparedLines has no lines and commits nothing.
    if (prepared.lines_ == nullptr) return false;
    Impl::SideSlot& slot = impl_->sides[prepared.side_];
    std::lock_guard lock(slot.lock);
    SideState& state = slot.state;
    // The old lines stay held by `prepared` until the call ends, so they are
    // let go after the lock.
    if (state.lines != prepared.base_) return false;
    // Worked out now rather than in prepareLines, because textWritten may have cleared the list
    // since without changing the lines.
    auto lossy = lossy_after(state.lossy, prepared.start_, prepared.remove_, prepared.eols_.size());
    // Room first, so the side keeps as many endings as lines whatever
    // happens.
    state.eols.reserve(state.eols.size() - prepared.remove_ + prepared.eols_.size());
    // The range was checked against the base store. The side still holds that store and has one
    // ending per line, so the range fits here too.
    const auto at = state.eols.begin() + static_cast<std::ptrdiff_t>(prepared.start_);
    const auto erased = state.eols.erase(at, at + static_cast<std::ptrdiff_t>(prepared.remove_));
    // Opens the gap with placeholder endings, which the transform then overwrites with the
    // converted codes.
    state.eols.insert(erased, prepared.eols_.size(), CoreEol{});
    std::transform(prepared.eols_.begin(), prepared.eols_.end(),
                   state.eols.begin() + static_cast<std::ptrdiff_t>(prepared.start_),
                   [](std::uint8_t eol) { return static_cast<CoreEol>(eol); });
    state.lines = std::move(prepared.lines_);
    state.lossy = std::move(lossy);
    ++state.version;
    return true;
  });
}

// Changes the ending in place and leaves the line store alone, so an edit prepared earlier can
// still be committed.
Result<void> TextSession::setEol(Side side, std::uint32_t line, std::uint8_t eol) {
  constexpr const char* op = "TextSession.setEol";
  return session_call(*this, op, [&]() -> Result<void> {
    const std::size_t s = side_index(op, side);
    if (eol > kMaxEolCode) return fail(EngineError::InvalidArgument{kBadEol});
    Impl::SideSlot& slot = impl_->sides[s];
    std::lock_guard lock(slot.lock);
    std::vector<CoreEol>& eols = slot.state.eols;
    if (line >= eols.size()) {
      return fail(EngineError::InvalidArgument{
          fmt::format("set_eol line {} out of bounds ({} lines)", line, eols.size())});
    }
    eols[line] = static_cast<CoreEol>(eol);
    return {};
  });
}

void TextSession::setSyntax(Side side, const std::optional<std::string>& language) {
  constexpr const char* op = "TextSession.setSyntax";
  session_call(*this, op, [&] {
    const std::size_t s = side_index(op, side);
    const syntax::Language* found =
        language ? syntax::languages::by_id(*language) : nullptr;
    Impl::SideSlot& slot = impl_->sides[s];
    std::lock_guard lock(slot.lock);
    // Setting the language the side already has keeps its cached highlights.
    if (slot.state.language != found) {
      slot.state.language = found;
      // The flag is separate from the cache because "no highlights" is also an answer worth
      // caching; an empty cache alone would not tell that from "not computed yet".
      slot.state.cached = false;
      slot.state.cache.reset();
      slot.state.cache_as_text.reset();
    }
  });
}

std::optional<SyntaxHighlights> TextSession::highlight(Side side,
                                                       std::shared_ptr<CancelToken> cancel) {
  constexpr const char* op = "TextSession.highlight";
  return session_call(*this, op, [&]() -> std::optional<SyntaxHighlights> {
    const std::size_t s = side_index(op, side);
    // Text and version come from the same copy, so the tag below describes the text that was
    // highlighted even if the side is edited meanwhile.
    const SideCopy copy = impl_->copy_side(s, false);
    const auto result =
        impl_->cached_highlight(s, copy, cancel ? &cancel->flag() : nullptr).highlights;
    if (!result) return std::nullopt;
    auto packed = tarvel_ffi::syntax::pack_highlights(*result, copy.version);
    return SyntaxHighlights{packed.version, Bytes(std::move(packed.lineStarts)),
                            Bytes(std::move(packed.tokens))};
  });
}

void TextSession::textWritten(Side side) {
  constexpr const char* op = "TextSession.textWritten";
  session_call(*this, op, [&] {
    const std::size_t s = side_index(op, side);
    Impl::SideSlot& slot = impl_->sides[s];
    std::lock_guard lock(slot.lock);
    // Only the lossy list goes; the line store stays the same object, so a prepared edit still
    // commits.
    slot.state.lossy.reset();
  });
}

void TextSession::swapSides() {
  session_call(*this, "TextSession.swapSides", [&] {
    // Both locks are taken in a fixed order, so two swaps running at once cannot each hold the
    // lock the other waits for.
    std::lock_guard left(impl_->sides[0].lock);
    std::lock_guard right(impl_->sides[1].lock);
    // The states change places while the locks stay with their slots. An edit prepared before the
    // swap then finds another store on its side and is turned down.
    std::swap(impl_->sides[0].state, impl_->sides[1].state);
  });
}

std::vector<std::uint32_t> TextSession::wrapBreaks(Side side, std::uint32_t line,
                                                   std::uint32_t columns, std::uint32_t tabWidth) {
  constexpr const char* op = "TextSession.wrapBreaks";
  return session_call(*this, op, [&]() -> std::vector<std::uint32_t> {
    const std::size_t s = side_index(op, side);
    const SideCopy copy = impl_->copy_side(s, false);
    if (line >= copy.lines->size()) return {};
    return tarvel_core::text::wrap::breaks((*copy.lines)[line], columns, tabWidth);
  });
}

Bytes TextSession::wrapCounts(Side side, std::uint32_t start, std::uint32_t count,
                              std::uint32_t columns, std::uint32_t tabWidth) {
  constexpr const char* op = "TextSession.wrapCounts";
  return session_call(*this, op, [&]() -> Bytes {
    const std::size_t s = side_index(op, side);
    const SideCopy copy = impl_->copy_side(s, false);
    const std::size_t total = copy.lines->size();
    // Clipping gives an empty range for a start past the end: with 100 lines, start 200 makes
    // first and last both 100, while start 90 and count 50 give 90 to 100.
    const std::size_t first = std::min<std::size_t>(start, total);
    const std::size_t last = static_cast<std::size_t>(
        std::min<std::uint64_t>(total, std::uint64_t{first} + count));

    // A line no longer than the row in bytes and without a TAB cannot take
    // more columns than it has bytes, so it fits in one row unmeasured.
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = first; i < last; ++i) {
      const std::string_view text = (*copy.lines)[i];
      // At 80 columns an 80-byte line without a TAB is skipped and an 81-byte one is measured. A
      // TAB forces measuring because it can take several columns for its one byte.
      if (text.size() > columns || text.find('\t') != std::string_view::npos) {
        candidates.push_back(static_cast<std::uint32_t>(i));
      }
    }
    // Sized before the parallel loop, so each task writes only its own elements and needs no lock;
    // rows[k] belongs to candidates[k].
    std::vector<std::uint32_t> rows(candidates.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          rows[k] = tarvel_core::text::wrap::count((*copy.lines)[candidates[k]],
                                                                   columns, tabWidth);
                        }
                      });
    // Written by one thread after the loop, in candidate order, which keeps the output ascending.
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      // A candidate may still fit in one row, such as a line of multi-byte characters with more
      // bytes than columns.
      if (rows[k] < 2) continue;
      put_u32(out, candidates[k]);
      put_u32(out, rows[k]);
    }
    return Bytes(std::move(out));
  });
}

}  // namespace tarvel::api
