// Edits of the model: replacing a range of a side, changing one line's
// ending, exchanging the sides, and keeping the engine session's copy of
// each side equal to its buffer (with a repair when the session refuses an
// edit).
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/text/internal/job_task.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text {

namespace {

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The session takes line numbers and counts as unsigned 32-bit values; a
// side longer than that cannot be mirrored, and the session refuses it.
bool fitsU32(std::int64_t value) { return value >= 0 && value <= kU32Max; }

// Lines per ending among lines [first, last] of a buffer.
void countEols(const models::TextBuffer& buffer, std::int64_t first, std::int64_t last,
               std::array<std::int64_t, 4>& counts, std::int64_t sign) {
  models::TextLines::Cursor cursor = buffer.cursor();
  for (std::int64_t line = first; line <= last; ++line) {
    counts[std::min<std::size_t>(static_cast<std::size_t>(cursor.eol(line)), 3)] += sign;
  }
}

// Replaces in the buffer, keeping ending counts exact: the endings of the
// old lines the edit touches leave `counts`, those of the lines in their
// place join them, without a pass over the whole text.
models::EditRecord replaceCounting(models::TextBuffer& buffer, models::TextRange range,
                                   const models::TextSlice& slice,
                                   std::array<std::int64_t, 4>& counts) {
  const models::TextPosition a = buffer.clamp(range.lower);
  const models::TextPosition b = buffer.clamp(range.upper);
  countEols(buffer, std::min(a, b).line, std::max(a, b).line, counts, -1);
  models::EditRecord record = buffer.replace(range, slice);
  countEols(buffer, record.range.lower.line, record.range.upper.line, counts, +1);
  return record;
}

// Lines of a buffer as the session takes them. The buffer's bytes never
// change once written, so a long line is shared with the session rather
// than copied on every key; short lines are copied, so that the session
// keeps no block of the buffer alive for one line of it.
struct SessionLines {
  std::vector<std::string_view> lines;
  std::vector<std::uint8_t> eols;
  std::vector<api::TextSession::SharedBytes> shared;
};

SessionLines sessionLinesOf(const models::TextBuffer& buffer, std::int64_t start,
                            std::int64_t count) {
  constexpr std::size_t kSharedLineBytes = 64 * 1024;
  SessionLines out;
  out.lines.reserve(static_cast<std::size_t>(count));
  out.eols.reserve(static_cast<std::size_t>(count));
  models::TextLines::Cursor cursor = buffer.cursor();
  for (std::int64_t line = start; line < start + count; ++line) {
    out.lines.push_back(cursor.line(line));
    out.eols.push_back(static_cast<std::uint8_t>(cursor.eol(line)));
    if (out.lines.back().size() >= kSharedLineBytes) {
      out.shared.push_back({buffer.lineOwner(line), out.lines.back()});
    }
  }
  return out;
}

// The session holds a side's counted lines only (`countedLineCount`): the
// part of an edit of buffer lines [first, first + removed), now
// [first, first + inserted), that falls on them. Only an edit that reaches
// the last line can differ from the buffer's, by the empty place after a
// final break.
struct SessionEdit {
  std::int64_t start = 0;
  std::int64_t removed = 0;
  std::int64_t inserted = 0;
};

SessionEdit sessionEditOf(std::int64_t first, std::int64_t removed, std::int64_t inserted,
                          std::int64_t countedBefore, std::int64_t countedAfter) {
  return {first, std::max<std::int64_t>(std::min(first + removed, countedBefore) - first, 0),
          std::max<std::int64_t>(std::min(first + inserted, countedAfter) - first, 0)};
}

}  // namespace

void TextCompareModel::setUndoManager(std::weak_ptr<models::UndoManager> manager) {
  undoManager_ = std::move(manager);
}

models::ChangeCount::Kind TextCompareModel::changeKind() const {
  if (replayedKind_) return *replayedKind_;
  if (const std::shared_ptr<models::UndoManager> manager = undoManager_.lock()) {
    if (manager->isUndoing()) return models::ChangeCount::Kind::undo;
    if (manager->isRedoing()) return models::ChangeCount::Kind::redo;
  }
  return models::ChangeCount::Kind::edit;
}

bool TextCompareModel::hasUnsavedChanges() const noexcept {
  return std::ranges::any_of(documents_, [](const Document& document) {
    return !document.isBinary && document.changes.isDirty();
  });
}

// ---------------------------------------------------------------------------
// Edits

models::EditRecord TextCompareModel::replace(models::TextRange range,
                                             const models::TextSlice& slice, Side side,
                                             Recording recording) {
  const std::size_t s = api::index(side);
  Document& document = documents_[s];
  models::TextBuffer& buffer = document.buffer;
  if (loading_[s] || document.isBinary) {
    const models::TextPosition at = buffer.clamp(range.lower);
    return models::EditRecord{{at, at}, models::TextSlice()};
  }
  const std::int64_t countedBefore = buffer.countedLineCount();
  models::EditRecord record = replaceCounting(buffer, range, slice, document.eolCounts);
  finishReplace(side, record, recording, countedBefore, std::nullopt);
  return record;
}

client::Background<TextCompareModel::PreparedReplace> TextCompareModel::prepareReplace(
    models::TextRange range, std::shared_ptr<const models::TextSlice> slice, Side side,
    AfterEdit after) {
  const std::size_t s = api::index(side);
  const Document& document = documents_[s];
  PreparedReplace prepared;
  prepared.side = side;
  prepared.identity = document.identity;
  prepared.baseVersion = document.buffer.version();
  prepared.kind = changeKind();
  // Shares the lines: the copy is edited over there.
  prepared.edited = document.buffer;
  std::shared_ptr<client::TextSessionProtocol> session;
  if (!outOfSync_[s]) session = session_;
  return client::Engine::background([prepared = std::move(prepared), range,
                                     slice = std::move(slice),
                                     session = std::move(session),
                                     after = std::move(after)]() mutable {
    const std::int64_t countedBefore = prepared.edited.countedLineCount();
    prepared.record = replaceCounting(prepared.edited, range, *slice, prepared.eolDelta);
    // Let go here rather than on the main thread.
    slice.reset();
    if (after) after(prepared.edited, prepared.record);
    const models::EditRecord& record = prepared.record;
    const std::int64_t first = record.range.lower.line;
    const auto removed = static_cast<std::int64_t>(record.removed.segments.size());
    const std::int64_t inserted = record.range.upper.line - first + 1;
    const SessionEdit edit = sessionEditOf(first, removed, inserted, countedBefore,
                                           prepared.edited.countedLineCount());
    if (session && fitsU32(edit.start) && fitsU32(edit.removed)) {
      SessionLines lines = sessionLinesOf(prepared.edited, edit.start, edit.inserted);
      prepared.sessionLines =
          session->prepareLines(prepared.side, static_cast<std::uint32_t>(edit.start),
                                static_cast<std::uint32_t>(edit.removed), lines.lines, lines.eols,
                                lines.shared);
    }
    return std::move(prepared);
  });
}

std::optional<models::EditRecord> TextCompareModel::applyPrepared(PreparedReplace prepared,
                                                                  Recording recording) {
  const std::size_t s = api::index(prepared.side);
  Document& document = documents_[s];
  const std::int64_t countedBefore = document.buffer.countedLineCount();
  if (loading_[s] || document.isBinary || document.identity != prepared.identity ||
      !document.buffer.adoptEdit(std::move(prepared.edited), prepared.baseVersion)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < document.eolCounts.size(); ++i) {
    document.eolCounts[i] += prepared.eolDelta[i];
  }
  std::optional<models::EditRecord> record(std::move(prepared.record));
  const ReplayScope replay(*this, prepared.kind);
  finishReplace(prepared.side, *record, recording, countedBefore,
                std::move(prepared.sessionLines));
  return record;
}

void TextCompareModel::finishReplace(Side side, const models::EditRecord& record,
                                     Recording recording, std::int64_t countedBefore,
                                     std::optional<api::TextSession::PreparedLines> sessionLines) {
  const std::size_t s = api::index(side);
  Document& document = documents_[s];
  const bool empty = record.removed.isEmpty() && record.range.lower == record.range.upper;
  if (!empty && recording == Recording::change) document.changes.record(changeKind());

  const std::int64_t first = record.range.lower.line;
  const auto removed = static_cast<std::int64_t>(record.removed.segments.size());
  const std::int64_t inserted = record.range.upper.line - first + 1;
  const SessionEdit edit =
      sessionEditOf(first, removed, inserted, countedBefore, document.buffer.countedLineCount());
  bool mirrored = false;
  if (sessionLines && !outOfSync_[s]) {
    // Lines prepared from the session's text as it still is are taken in
    // whole; otherwise the edit is mirrored here as any other.
    try {
      const api::Result<bool> taken = session_->commitLines(std::move(*sessionLines));
      mirrored = taken && *taken;
    } catch (const std::exception&) {
      sessionLines_[s].reset();
    }
    if (mirrored && sessionLines_[s]) *sessionLines_[s] += edit.inserted - edit.removed;
  }
  if (!mirrored) mirrored = mirrorLines(side, edit.start, edit.removed, edit.inserted);
  if (mirrored) syntax_[s].noteEdit(edit.start, edit.removed, edit.inserted);
  // The buffer changed whatever the session made of it: the pane lays the
  // lines out again.
  if (onLinesReplaced) {
    editUnderWay_ = &record;
    const std::unique_ptr<const models::EditRecord*, void (*)(const models::EditRecord**)> done(
        &editUnderWay_, [](const models::EditRecord** p) { *p = nullptr; });
    onLinesReplaced(side, first, removed, inserted);
  }
  if (onBufferChanged) onBufferChanged(side);
  rediff();
  scheduleHighlight(side, std::chrono::milliseconds(200), false);
}

api::Eol TextCompareModel::setEol(api::Eol eol, std::int64_t line, Side side) {
  const std::size_t s = api::index(side);
  Document& document = documents_[s];
  models::TextBuffer& buffer = document.buffer;
  if (line < 0 || line >= buffer.lineCount()) return api::Eol::none;
  if (loading_[s] || document.isBinary) return buffer.eol(line);
  const std::int64_t countedBefore = buffer.countedLineCount();
  const api::Eol old = buffer.setEol(eol, line);
  const std::int64_t countedAfter = buffer.countedLineCount();
  if (old != eol) document.changes.record(changeKind());
  --document.eolCounts[std::min<std::size_t>(static_cast<std::size_t>(old), 3)];
  ++document.eolCounts[std::min<std::size_t>(static_cast<std::size_t>(eol), 3)];

  bool mirrored = false;
  if (line >= std::min(countedBefore, countedAfter)) {
    // An ending given to (or taken from) the empty place after the last
    // break makes it a line of its own (or none): the session gains or
    // loses it.
    const SessionEdit edit = sessionEditOf(line, 1, 1, countedBefore, countedAfter);
    mirrored = edit.removed == edit.inserted ||
               mirrorLines(side, edit.start, edit.removed, edit.inserted);
  } else {
    if (!outOfSync_[s] && fitsU32(line)) {
      try {
        mirrored = session_
                       ->setEol(side, static_cast<std::uint32_t>(line),
                                static_cast<std::uint8_t>(eol))
                       .has_value();
      } catch (const std::exception&) {
        // The side's line count is no longer known for certain.
        sessionLines_[s].reset();
      }
    }
    // A refused ending leaves the session's text unlike the buffer's: the
    // whole side goes in again.
    if (!mirrored && resyncSession(side)) restartSyntax(side);
  }
  if (onBufferChanged) onBufferChanged(side);
  if (countedBefore != countedAfter || (old != eol && (rules_.compareEol || !mirrored))) {
    rediff();
  }
  return old;
}

bool TextCompareModel::mirrorLines(Side side, std::int64_t start, std::int64_t removed,
                                   std::int64_t inserted) {
  const std::size_t s = api::index(side);
  const models::TextBuffer& buffer = documents_[s].buffer;
  if (!outOfSync_[s] && fitsU32(start) && fitsU32(removed)) {
    const SessionLines lines = sessionLinesOf(buffer, start, inserted);
    try {
      if (session_->replaceSharedLines(side, static_cast<std::uint32_t>(start),
                                       static_cast<std::uint32_t>(removed), lines.lines,
                                       lines.eols, lines.shared)) {
        if (sessionLines_[s]) *sessionLines_[s] += inserted - removed;
        return true;
      }
    } catch (const std::exception&) {
      sessionLines_[s].reset();
    }
  }
  // The session refused the edit (or the side was out of sync already):
  // every later diff, highlight and wrap answer would be about another text
  // unless the whole side goes in again.
  if (resyncSession(side)) restartSyntax(side);
  return false;
}

bool TextCompareModel::resyncSession(Side side) {
  const std::size_t s = api::index(side);
  const models::TextBuffer& buffer = documents_[s].buffer;
  const std::int64_t count = buffer.countedLineCount();
  bool taken = false;
  if (fitsU32(count)) {
    const models::TextLines snapshot = buffer.lines();
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    models::TextLines::Cursor cursor(snapshot);
    for (std::int64_t line = 0; line < count; ++line) lines.emplace_back(cursor.line(line));
    std::vector<std::uint8_t> eols = snapshot.eolBytes();
    eols.resize(static_cast<std::size_t>(count));
    const auto attempt = [&](std::int64_t remove) {
      if (!fitsU32(remove)) return false;
      try {
        return session_->replaceLines(side, 0, static_cast<std::uint32_t>(remove), lines, eols)
            .has_value();
      } catch (const std::exception&) {
        return false;
      }
    };
    taken = sessionLines_[s] && attempt(*sessionLines_[s]);
    // The count kept here may be wrong after an internal failure: ask the
    // session itself, through a diff, and try once more.
    if (!taken) {
      if (const std::optional<std::int64_t> held = sessionLineCountFromDiff(side)) {
        taken = attempt(*held);
      }
    }
  }
  outOfSync_[s] = !taken;
  if (taken) sessionLines_[s] = count;
  if (!taken) {
    // Rows of the other text must not pass for current, nor be copied
    // across; nothing runs against the session until it holds the text.
    rowMapIsCurrent_ = false;
    ++generation_;
    if (diffTask_) diffTask_->cancel();
    cancelHighlight(side);
    syntax_[s].invalidate();
  }
  return taken;
}

std::optional<std::int64_t> TextCompareModel::sessionLineCountFromDiff(Side side) const {
  try {
    const api::Result<api::DiffResult> result = session_->diff(client::exactTextRules(), nullptr);
    if (!result) return std::nullopt;
    std::int64_t count = 0;
    for (const api::DiffBlock& block : result->blocks) {
      const std::int64_t end = side == Side::left ? std::int64_t(block.leftStart) + block.leftLen
                                                  : std::int64_t(block.rightStart) + block.rightLen;
      count = std::max(count, end);
    }
    return count;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void TextCompareModel::restartSyntax(Side side) {
  // The recorded edits no longer describe how the session's text came to be.
  syntax_[api::index(side)].invalidate();
  cancelHighlight(side);
  scheduleHighlight(side, Duration::zero(), true);
}

// ---------------------------------------------------------------------------
// Exchanging the sides

bool TextCompareModel::swapSides() {
  if (anyLoading() || savesInFlight_ > 0) return false;
  std::swap(documents_[0], documents_[1]);
  session_->swapSides();
  std::swap(syntax_[0], syntax_[1]);
  std::swap(syntaxLanguage_[0], syntaxLanguage_[1]);
  std::swap(sessionLines_[0], sessionLines_[1]);
  std::swap(outOfSync_[0], outOfSync_[1]);
  // The runs under way belong to the positions, not the documents: they
  // become stale.
  for (const Side side : client::kAllSides) cancelHighlight(side);
  const std::array<Side, 2> both{Side::left, Side::right};
  bumpVersions(both);
  if (onDocumentReplaced) {
    onDocumentReplaced(Side::left);
    onDocumentReplaced(Side::right);
  }
  rowMap_ = rowMap_.mirrored();
  std::swap(commentsAsText_[0], commentsAsText_[1]);
  for (const Side side : client::kAllSides) scheduleHighlight(side, Duration::zero(), true);
  if (!rowMapIsCurrent_) {
    rediff();
    return true;
  }
  // The mirrored rows describe the exchanged sides exactly; a diff under
  // way would describe them the old way round.
  ++generation_;
  diffPending_ = false;
  if (diffTask_) diffTask_->cancel();
  if (onRowsChanged) onRowsChanged();
  return true;
}

// ---------------------------------------------------------------------------
// Derived values

std::optional<api::Eol> TextCompareModel::differingEol(std::int64_t row, Side side) const {
  if (!rules_.compareEol || row < 0 || row >= rowMap_.rowCount()) return std::nullopt;
  const models::Row r = rowMap_.row(row);
  if (r.kind != models::RowKind::changed || !r.left || !r.right) return std::nullopt;
  const models::TextBuffer& left = documents_[0].buffer;
  const models::TextBuffer& right = documents_[1].buffer;
  if (*r.left >= left.lineCount() || *r.right >= right.lineCount()) return std::nullopt;
  const api::Eol a = left.eol(*r.left);
  const api::Eol b = right.eol(*r.right);
  if (a == b) return std::nullopt;
  return side == Side::left ? a : b;
}

}  // namespace tarvel::text
