// The text pane's edits: the one replacement path into the model with its
// undo step, typing joined into one step, deleting, line breaks, tabs, cut
// and paste, and the input method's composing text.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>

#include "app/engine-client/engine.h"
#include "app/models/text/view_state.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/beep.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/views/line_layout.h"
#include "app/views/text_editing.h"

namespace tarvel::text {

using models::TextPosition;
using models::TextSlice;

namespace {

TextSlice sliceOf(const QString& text, api::Eol eol) {
  const QByteArray utf8 = text.toUtf8();
  return TextSlice::fromText(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), eol);
}

}  // namespace

class DiffPaneView::EditGroup {
 public:
  explicit EditGroup(std::shared_ptr<models::UndoManager> manager) : manager_(std::move(manager)) {
    if (manager_) manager_->beginUndoGrouping();
  }
  ~EditGroup() {
    if (manager_) manager_->endUndoGrouping();
  }
  EditGroup(const EditGroup&) = delete;
  EditGroup& operator=(const EditGroup&) = delete;

 private:
  std::shared_ptr<models::UndoManager> manager_;
};

void DiffPaneView::setUndoManager(std::shared_ptr<models::UndoManager> manager) {
  undo_ = std::move(manager);
  typing_.reset();
}

// --- Checks.

bool DiffPaneView::isReadOnly() const { return refusesEdits() || preparingEdit_; }

bool DiffPaneView::refusesEdits() const {
  const TextCompareModel::Document& document = model_->document(side_);
  return model_->hasBinarySide() || document.isBinary || document.isNullDevice() ||
         model_->isLoading(side_);
}

void DiffPaneView::setWaitingInput(std::shared_ptr<views::WaitingInput> waiting) {
  waiting_ = std::move(waiting);
}

bool DiffPaneView::editTouchesHiddenRows(std::int64_t from, std::int64_t through) const {
  const models::DisplayMap& map = display();
  if (map.isIdentity()) return false;
  if (const auto& pin = state_->editPin;
      pin && pin->side == side_ && from == pin->line && through == pin->line) {
    return false;
  }
  return map.hidesLines(side_, from, through, rows());
}

// --- The replacement path.

models::EditRecord DiffPaneView::replaceInModel(TextPosition from, TextPosition to,
                                                const TextSlice& slice, bool continuation) {
  const models::TextBuffer& b = buffer();
  if (!(to < from) && b.clamp(from) == from && b.clamp(to) == to && !slice.segments.empty()) {
    // Only the new text's first and last lines meet the lines whose texts
    // take the edit.
    const auto lines = static_cast<std::int64_t>(slice.segments.size());
    const QString first = QString::fromStdString(slice.segments.front());
    lineEdit_ = LineEdit{from,
                         to,
                         first,
                         lines > 1 ? QString::fromStdString(slice.segments.back()) : first,
                         lines,
                         b.version()};
  }
  editInProgress_ = true;
  const models::EditRecord record =
      model_->replace({from, to}, slice, side_,
                      continuation ? TextCompareModel::Recording::continuation
                                   : TextCompareModel::Recording::change);
  editInProgress_ = false;
  lineEdit_.reset();
  return record;
}

void DiffPaneView::pinEdit(std::int64_t line) {
  if (state_->filter != models::ViewFilter::all) {
    state_->editPin = models::ViewState::EditPin{side_, line};
  } else {
    state_->editPin.reset();
  }
}

bool DiffPaneView::continuesTyping() const {
  if (!typing_ || !undo_ || hasSelection() || marked) return false;
  const TextCompareModel::Document& document = model_->document(side_);
  return typing_->identity == document.identity && typing_->version == document.buffer.version() &&
         typing_->savedStateBoundary == model_->savedStateBoundary() &&
         typing_->undoCount == undo_->undoCount() && undo_->redoCount() == 0 &&
         !undo_->isUndoing() && !undo_->isRedoing() && caret == typing_->record->end;
}

void DiffPaneView::applyEdit(TextPosition from, TextPosition to, const TextSlice& slice,
                             bool typing, std::optional<api::Eol> finalEol) {
  pinEdit(from.line + static_cast<std::int64_t>(slice.segments.size()) - 1);
  const std::int64_t generation = state_->generation;
  const bool continuation = typing && !finalEol && continuesTyping();
  finishEdit(replaceInModel(from, to, slice, continuation), typing, continuation, finalEol,
             generation);
}

void DiffPaneView::finishEdit(models::EditRecord record, bool typing, bool continuation,
                              std::optional<api::Eol> finalEol, std::int64_t generation) {
  std::optional<api::Eol> previous;
  if (finalEol) previous = setEnding(*finalEol, record.range.upper.line);
  if (continuation) {
    typing_->record->end = record.range.upper;
  } else {
    typing_.reset();
    // The removed text goes to the undo step as it is: after a large cut it
    // is a million lines.
    UndoRecord undo{record.range.lower, record.range.upper, std::move(record.removed), previous,
                    {}, false, {}};
    if (undo_) {
      auto shared = std::make_shared<UndoRecord>(std::move(undo));
      QPointer<DiffPaneView> self(this);
      undo_->registerUndo(this, [self, shared] {
        if (self) self->applyUndo(shared);
      });
      // Typing after typing extends this step while it is the newest one
      // (an open group lands on the stack when the event's group closes).
      if (typing) {
        typing_ =
            TypingRun{shared, {}, 0, undo_->undoCount() + (undo_->groupingLevel() > 0 ? 1 : 0)};
      }
    }
  }
  if (typing_) {
    const TextCompareModel::Document& document = model_->document(side_);
    typing_->identity = document.identity;
    typing_->version = document.buffer.version();
    typing_->savedStateBoundary = model_->savedStateBoundary();
  }
  const std::optional<TypingRun> run = std::move(typing_);
  caret = anchor = buffer().clamp(record.range.upper);
  preferredX.reset();
  caretDidMove(true);
  typing_ = run;
  if (state_->generation != generation) keepCaretOnShownRow();
}

namespace {

// An edit that removes or brings this much text or more (UTF-16 units
// removed, bytes brought) is made in the background: the size from which a
// copy is formed there too.
constexpr std::int64_t kBackgroundEditSize = platform::kBackgroundClipboardUnits;

// Whether a range holds `units` UTF-16 units or more, each break counted
// as one: known from the lengths the buffer keeps, without reading a line
// (a key between two lines of megabytes moves one character).
bool rangeHoldsAtLeast(const models::TextBuffer& b, models::TextRange range, std::int64_t units) {
  const TextPosition from = b.clamp(range.lower);
  const TextPosition to = b.clamp(range.upper);
  if (!(from < to)) return false;
  if (from.line == to.line) return to.column - from.column >= units;
  if (to.line - from.line >= units) return true;
  models::TextLines::Cursor cursor = b.cursor();
  std::int64_t sum = cursor.utf16Length(from.line) - from.column + 1;
  for (std::int64_t line = from.line + 1; line < to.line && sum < units; ++line) {
    sum += cursor.utf16Length(line) + 1;
  }
  return sum + to.column >= units;
}

bool sliceSpansAtLeast(const TextSlice& slice, std::int64_t bytes) {
  if (static_cast<std::int64_t>(slice.segments.size()) >= bytes) return true;
  std::int64_t sum = 0;
  for (const std::string& segment : slice.segments) {
    sum += static_cast<std::int64_t>(segment.size()) + 1;
    if (sum >= bytes) return true;
  }
  return false;
}

// Whether replacing [from, to) by `slice` moves so much text that making
// the edit on the main thread would hold the window.
bool movesMuchText(const models::TextBuffer& b, TextPosition from, TextPosition to,
                   const TextSlice& slice) {
  return rangeHoldsAtLeast(b, {from, to}, kBackgroundEditSize) ||
         sliceSpansAtLeast(slice, kBackgroundEditSize);
}

}  // namespace

void DiffPaneView::applyOrPrepareEdit(TextPosition from, TextPosition to, TextSlice& slice,
                                      std::optional<api::Eol> finalEol, bool typing) {
  if (!movesMuchText(buffer(), from, to, slice)) {
    applyEdit(from, to, slice, typing, finalEol);
    return;
  }
  const std::int64_t lastLine = from.line + static_cast<std::int64_t>(slice.segments.size()) - 1;
  QCoro::Task<> editing = applyEditInBackground(
      from, to, std::make_shared<const TextSlice>(std::move(slice)), lastLine,
      [this, finalEol, typing](models::EditRecord record, std::int64_t generation) {
        finishEdit(std::move(record), typing, false, finalEol, generation);
      });
}

QCoro::Task<> DiffPaneView::applyEditInBackground(
    TextPosition from, TextPosition to, std::shared_ptr<const TextSlice> slice,
    std::int64_t pinnedLine, std::function<void(models::EditRecord, std::int64_t)> land) {
  QPointer<DiffPaneView> self(this);
  typing_.reset();
  setPreparingEdit(true);
  auto counts = std::make_shared<EditCounts>();
  auto preparing =
      model_->prepareReplace({from, to}, std::move(slice), side_, countLongLinesOfEdit(counts));
  client::Outcome<TextCompareModel::PreparedReplace> prepared = co_await preparing;
  if (!self) co_return;
  setPreparingEdit(false);
  std::optional<models::EditRecord> record;
  if (prepared && !isReadOnly()) {
    takeEditCounts(prepared->edited.version(), *counts);
    pinEdit(pinnedLine);
    const std::int64_t generation = state_->generation;
    EditGroup group(undo_);
    // Without a LineEdit the long lines the edit starts and ends in are read
    // anew when shown: following an edit of megabytes through the pane's
    // copies of them costs more than reading them (a tenth of a second and
    // more for a line of 50 MB).
    // What lands counts as what the edit was asked as: an undo or redo
    // step lands after the history ran it.
    const TextCompareModel::ReplayScope replay(*model_, prepared->kind);
    editInProgress_ = true;
    const std::int64_t version = prepared->edited.version();
    record = model_->applyPrepared(std::move(*prepared));
    editInProgress_ = false;
    if (record) {
      land(std::move(*record), generation);
    } else {
      dropEditCounts(version);
    }
  }
  // The side was reloaded or replaced meanwhile (its edits were refused):
  // the selection the edit was for is gone, and so are the places of the
  // keys typed behind it.
  if (!record) waiting_->refuse();
  // A refused edit's lines are let go on the pool, not here.
  if (prepared) client::Engine::release(std::move(*prepared));
}

void DiffPaneView::replaceWhole(QString text, QString name) {
  replaceInBackground(
      [text = std::move(text), eol = buffer().defaultEol(),
       end = buffer().endPosition()]() mutable -> std::optional<NamedEdit> {
        const QByteArray utf8 = text.toUtf8();
        text = QString();
        models::WholeContent whole = TextSlice::wholeContent(
            std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), eol);
        return NamedEdit{{TextPosition{}, end}, std::move(whole.slice), whole.finalEol, 0};
      },
      std::move(name));
}

void DiffPaneView::replaceWholeWithClipboard(QString name) {
  if (isReadOnly()) {
    platform::beep();
    return;
  }
  QCoro::Task<> replacing = readAndReplaceWhole(std::move(name));
}

QCoro::Task<> DiffPaneView::readAndReplaceWhole(QString name) {
  QPointer<DiffPaneView> self(this);
  const models::Uuid identity = model_->document(side_).identity;
  const std::int64_t version = buffer().version();
  auto reading = readClipboardBusy();
  std::optional<QString> text = co_await reading;
  if (!self || !text) co_return;
  setPreparingEdit(false);
  const TextCompareModel::Document& now = model_->document(side_);
  if (now.identity != identity || now.buffer.version() != version) {
    waiting_->refuse();
    co_return;
  }
  replaceWhole(std::move(*text), std::move(name));
}

void DiffPaneView::replaceInBackground(std::move_only_function<std::optional<NamedEdit>()> plan,
                                       QString name, DiffPaneView* source) {
  if (isReadOnly() || (source && source->preparingEdit())) {
    platform::beep();
    return;
  }
  QCoro::Task<> replacing =
      planAndReplace(std::move(plan), std::move(name), QPointer<DiffPaneView>(source));
}

QCoro::Task<> DiffPaneView::planAndReplace(
    std::move_only_function<std::optional<NamedEdit>()> plan, QString name,
    QPointer<DiffPaneView> source) {
  QPointer<DiffPaneView> self(this);
  const models::Uuid identity = model_->document(side_).identity;
  const std::int64_t version = buffer().version();
  if (source) source->setPreparingEdit(true);
  // However this ends: landed, refused or the pane gone.
  const auto releaseSource = qScopeGuard([source] {
    if (source) source->setPreparingEdit(false);
  });
  setPreparingEdit(true);
  auto planning = client::Engine::background(std::move(plan));
  client::Outcome<std::optional<NamedEdit>> planned = co_await planning;
  if (!self) co_return;
  setPreparingEdit(false);
  const TextCompareModel::Document& now = model_->document(side_);
  const bool changed = now.identity != identity || now.buffer.version() != version || isReadOnly();
  if (!planned || !*planned || changed) {
    // Nothing to copy leaves what waits behind it to go on.
    if (changed) {
      waiting_->refuse();
    } else {
      platform::beep();
    }
    if (planned) client::Engine::release(std::move(*planned));
    co_return;
  }
  NamedEdit& edit = **planned;
  const std::optional<api::Eol> finalEol = edit.finalEol;
  const std::int64_t caretLine = edit.caretLine;
  QCoro::Task<> editing = applyEditInBackground(
      edit.range.lower, edit.range.upper, std::make_shared<const TextSlice>(std::move(edit.slice)),
      caretLine,
      [this, finalEol, caretLine, name](models::EditRecord record, std::int64_t generation) {
        finishNamedEdit(std::move(record), finalEol, caretLine, name, generation);
      });
  // The source stays held until the edit is in.
  co_await editing;
}

void DiffPaneView::replaceNamed(const NamedEdit& edit, const QString& name) {
  EditGroup group(undo_);
  pinEdit(edit.caretLine);
  const std::int64_t generation = state_->generation;
  finishNamedEdit(model_->replace(edit.range, edit.slice, side_), edit.finalEol, edit.caretLine,
                  name, generation);
}

void DiffPaneView::finishNamedEdit(models::EditRecord record, std::optional<api::Eol> finalEol,
                                   std::int64_t caretLine, const QString& name,
                                   std::int64_t generation) {
  typing_.reset();
  std::optional<api::Eol> previous;
  if (finalEol) previous = setEnding(*finalEol, record.range.upper.line);
  registerUndo(UndoRecord{record.range.lower, record.range.upper, std::move(record.removed),
                          previous, std::nullopt, true, name});
  caret = anchor = buffer().clamp(TextPosition{caretLine, 0});
  preferredX.reset();
  caretDidMove(true);
  if (state_->generation != generation) keepCaretOnShownRow();
}

void DiffPaneView::replace(TextPosition from, TextPosition to, const TextSlice& slice) {
  if (isReadOnly() || editTouchesHiddenRows(from.line, to.line)) {
    platform::beep();
    return;
  }
  applyEdit(from, to, slice, false);
}

void DiffPaneView::insert(const QString& text) {
  // Typed over the whole side, the text takes its place as a paste over it
  // does.
  if (hasSelection() && holdsFinalEnding(selection())) {
    replaceSelection(text, true);
    return;
  }
  insert(sliceOf(text, buffer().defaultEol()));
}

void DiffPaneView::insert(const TextSlice& slice) {
  const models::TextRange range = selection();
  if (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line)) {
    platform::beep();
    return;
  }
  if (slice.isEmpty() && !hasSelection()) return;
  // Line breaks end a typing run: each typed line is its own undo step. A
  // key over a selection of a million lines moves as much text as a paste
  // over it, and goes the same way.
  TextSlice typed = slice;
  applyOrPrepareEdit(range.lower, range.upper, typed, std::nullopt, slice.breaks.empty());
}

bool DiffPaneView::holdsFinalEnding(models::TextRange range) const {
  const models::TextBuffer& b = buffer();
  return range.lower == TextPosition{} && range.lower < range.upper &&
         range.upper == b.endPosition() && b.eol(range.upper.line) != api::Eol::none;
}

void DiffPaneView::deleteSelection() {
  if (!hasSelection()) return;
  const models::TextRange range = selection();
  // Any other selection is removed as it stands: the line it ends on keeps
  // its ending, so no break the user did not select goes with it.
  if (!holdsFinalEnding(range)) {
    deleteSpan();
    return;
  }
  // The whole side, copied, takes the final line ending along; removed, it
  // leaves an empty file, as a cut of it does.
  if (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line)) {
    platform::beep();
    return;
  }
  TextSlice nothing;
  replaceWithEnding(range, nothing, api::Eol::none);
}

void DiffPaneView::deleteSpan() {
  const models::TextRange range = selection();
  if (!(range.lower < range.upper)) return;
  if (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line)) {
    platform::beep();
    return;
  }
  TextSlice nothing;
  applyOrPrepareEdit(range.lower, range.upper, nothing);
}

void DiffPaneView::deleteCharacter(bool forward) {
  if (isReadOnly()) {
    platform::beep();
    return;
  }
  if (hasSelection()) {
    deleteSelection();
    return;
  }
  // One character, never the final ending: a Backspace on an empty last
  // line joins it to the line above, which keeps that line's ending.
  TextPosition target = forward ? positionAfter(caret, false) : positionBefore(caret, false);
  if (target.line != caret.line && !isLineShown(target.line)) {
    platform::beep();
    target = caret;
  }
  anchor = target;
  deleteSpan();
}

void DiffPaneView::deleteBackward() { deleteCharacter(false); }
void DiffPaneView::deleteForward() { deleteCharacter(true); }

void DiffPaneView::deleteToBeginningOfLine() {
  if (isReadOnly()) {
    platform::beep();
    return;
  }
  if (hasSelection()) {
    deleteSelection();
    return;
  }
  anchor = {caret.line, 0};
  deleteSpan();
}

void DiffPaneView::insertNewline() { insert(QStringLiteral("\n")); }
void DiffPaneView::insertTab() { insert(QStringLiteral("\t")); }

void DiffPaneView::cut() {
  if (isReadOnly()) {
    platform::beep();
    return;
  }
  copySelection();
  deleteSelection();
}

void DiffPaneView::paste() {
  if (isReadOnly()) {
    platform::beep();
    return;
  }
  // A copy still being formed is the text to paste: it comes later.
  // Another program's text is read once, off the main thread.
  if (!platform::clipboardCopyPending() && !platform::clipboardFromAnotherProgram()) {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
      platform::beep();
      return;
    }
    const QString text = QApplication::clipboard()->text();
    if (text.size() < platform::kBackgroundClipboardUnits) {
      replaceSelection(text);
      return;
    }
  }
  QCoro::Task<> pasting = pasteInBackground();
}

QCoro::Task<> DiffPaneView::pasteInBackground() {
  QPointer<DiffPaneView> self(this);
  const TextPosition givenCaret = caret;
  const TextPosition givenAnchor = anchor;
  const models::Uuid identity = model_->document(side_).identity;
  const std::int64_t version = buffer().version();
  auto reading = readClipboardBusy();
  std::optional<QString> text = co_await reading;
  if (!self || !text) co_return;
  auto splitting = client::Engine::background(
      [text = std::move(*text), eol = buffer().defaultEol()]() mutable {
        TextSlice split = sliceOf(text, eol);
        // Let go here rather than on the main thread.
        text = QString();
        return split;
      });
  client::Outcome<TextSlice> split = co_await splitting;
  if (!self) co_return;
  setPreparingEdit(false);
  const TextCompareModel::Document& now = model_->document(side_);
  // The side was reloaded or replaced meanwhile (its edits were refused):
  // the selection the paste was for is gone.
  if (now.identity != identity || now.buffer.version() != version || isReadOnly()) {
    waiting_->refuse();
    co_return;
  }
  if (!split) {
    platform::beep();
    co_return;
  }
  caret = buffer().clamp(givenCaret);
  anchor = buffer().clamp(givenAnchor);
  {
    EditGroup group(undo_);
    pasteSplit(*split);
  }
  // What is left of it (the lines went to the edit being prepared) is let
  // go on the pool.
  client::Engine::release(std::move(*split));
}

QCoro::Task<std::optional<QString>> DiffPaneView::readClipboardBusy() {
  QPointer<DiffPaneView> self(this);
  setPreparingEdit(true);
  auto reading = platform::clipboardText();
  std::optional<QString> text = co_await reading;
  if (!self) co_return std::nullopt;
  if (!text) {
    setPreparingEdit(false);
    platform::beep();
  }
  co_return text;
}

void DiffPaneView::setPreparingEdit(bool preparing) {
  if (preparingEdit_ == preparing) return;
  preparingEdit_ = preparing;
  viewport()->setCursor(preparing ? Qt::BusyCursor : Qt::IBeamCursor);
  if (!preparing) waiting_->editEnded();
  if (onBusyChanged) onBusyChanged(*this);
}

void DiffPaneView::replaceSelection(const QString& text, bool typed) {
  // No text in the selection's place removes it as a delete does.
  if (text.isEmpty()) {
    deleteSelection();
    return;
  }
  TextSlice split = sliceOf(text, buffer().defaultEol());
  pasteSplit(split, typed);
}

void DiffPaneView::pasteSplit(TextSlice& split, bool typed) {
  const models::TextRange range = selection();
  // Text goes in at the caret, or in the selection's place with the ending
  // of the line the selection ends on kept for its last line, wherever that
  // is. Over the whole side the new text is the whole text: its last line
  // ends as the text does, without an ending when it ends without a break.
  if (!holdsFinalEnding(range)) {
    insertPasted(split, typed);
    return;
  }
  // A final break stays a break, with the empty place after it, where the
  // caret goes: after the text, as when the same text goes into an empty
  // side. That place is no line of the file, so the bytes are the text's.
  if (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line)) {
    platform::beep();
    return;
  }
  replaceWithEnding(range, split, api::Eol::none, typed && split.breaks.empty());
}

void DiffPaneView::replaceWithEnding(models::TextRange range, TextSlice& slice, api::Eol finalEol,
                                     bool typing) {
  applyOrPrepareEdit(range.lower, range.upper, slice, finalEol, typing);
}

void DiffPaneView::insertPasted(TextSlice& split, bool typed) {
  const models::TextRange range = selection();
  if (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line)) {
    platform::beep();
    return;
  }
  if (split.isEmpty() && !hasSelection()) return;
  // Typed text without a break joins the typing run, as a key does.
  applyOrPrepareEdit(range.lower, range.upper, split, std::nullopt, typed && split.breaks.empty());
}

// --- Undo.

void DiffPaneView::registerUndo(UndoRecord record) {
  registerUndo(std::make_shared<UndoRecord>(std::move(record)));
}

void DiffPaneView::registerUndo(std::shared_ptr<UndoRecord> shared) {
  if (!undo_) return;
  const std::optional<QString> name = shared->actionName;
  QPointer<DiffPaneView> self(this);
  undo_->registerUndo(this, [self, shared] {
    if (self) self->applyUndo(shared);
  });
  if (name) undo_->setActionName(name->toStdString());
}

namespace {

// The line an undo or redo step's edit pin holds: where its caret goes.
std::int64_t replayedLine(const DiffPaneView::UndoRecord& record) {
  return record.caretAtLineStart
             ? record.start.line
             : record.start.line + static_cast<std::int64_t>(record.text.segments.size()) - 1;
}

}  // namespace

void DiffPaneView::applyUndo(std::shared_ptr<const UndoRecord> step) {
  typing_.reset();
  const UndoRecord& record = *step;
  if (movesMuchText(buffer(), record.start, record.end, record.text)) {
    // The inverse is registered now, while the history runs this step, so
    // that it lands where it belongs; the edit fills it in. A step that no
    // longer fits the side (it was reloaded meanwhile) leaves it empty: it
    // changes nothing.
    auto inverse = std::make_shared<UndoRecord>();
    inverse->caretAtLineStart = record.caretAtLineStart;
    inverse->actionName = record.actionName;
    registerUndo(inverse);
    std::optional<api::Eol> before;
    if (record.eolBefore) before = setEnding(*record.eolBefore, record.end.line);
    const std::int64_t pinned = replayedLine(record);
    const TextPosition from = record.start;
    const TextPosition to = record.end;
    // The step's text is read over there where it is, not copied; once the
    // history has let go of the step, it is freed there too.
    std::shared_ptr<const TextSlice> text(std::move(step), &record.text);
    QCoro::Task<> replaying = applyEditInBackground(
        from, to, std::move(text), pinned,
        [this, inverse, before, eolAfter = record.eolAfter](models::EditRecord done,
                                                           std::int64_t generation) {
          std::optional<api::Eol> after;
          if (eolAfter) after = setEnding(*eolAfter, done.range.upper.line);
          *inverse = UndoRecord{done.range.lower, done.range.upper, std::move(done.removed), after,
                                before, inverse->caretAtLineStart, inverse->actionName};
          placeReplayedCaret(done.range, inverse->caretAtLineStart, generation);
        });
    return;
  }
  pinEdit(replayedLine(record));
  const std::int64_t generation = state_->generation;
  std::optional<api::Eol> before;
  if (record.eolBefore) before = setEnding(*record.eolBefore, record.end.line);
  models::EditRecord done = replaceInModel(record.start, record.end, record.text);
  std::optional<api::Eol> after;
  if (record.eolAfter) after = setEnding(*record.eolAfter, done.range.upper.line);
  registerUndo(UndoRecord{done.range.lower, done.range.upper, std::move(done.removed), after,
                          before, record.caretAtLineStart, record.actionName});
  placeReplayedCaret(done.range, record.caretAtLineStart, generation);
}

void DiffPaneView::placeReplayedCaret(models::TextRange range, bool atLineStart,
                                      std::int64_t generation) {
  if (atLineStart) {
    caret = anchor = buffer().clamp({range.lower.line, 0});
  } else {
    anchor = buffer().clamp(range.lower);
    caret = buffer().clamp(range.upper);
  }
  preferredX.reset();
  caretDidMove(true);
  if (state_->generation != generation) keepCaretOnShownRow();
}

// --- Input method.

void DiffPaneView::insertText(const QString& text, std::optional<models::IndexRange> replacement) {
  marked.reset();
  if (isReadOnly()) {
    platform::beep();
    viewport()->update();
    if (onCompositionChanged) onCompositionChanged();
    return;
  }
  if (replacement) {
    const std::int64_t length = buffer().lengthOfLine(caret.line);
    anchor = {caret.line, std::clamp<std::int64_t>(replacement->lower, 0, length)};
    caret = {caret.line, std::clamp<std::int64_t>(replacement->upper, anchor.column, length)};
  }
  if (!text.isEmpty() || hasSelection()) {
    insert(text);
  } else {
    updateCaretIndicator();
    viewport()->update();
  }
  if (onCompositionChanged) onCompositionChanged();
}

void DiffPaneView::setMarkedText(const QString& text, std::int64_t selectionStart,
                                 std::int64_t selectionLength) {
  const models::TextRange range = selection();
  if (!text.isEmpty() &&
      (isReadOnly() || editTouchesHiddenRows(range.lower.line, range.upper.line))) {
    platform::beep();
    const bool was = marked.has_value();
    marked.reset();
    QGuiApplication::inputMethod()->reset();
    if (was) {
      updateCaretIndicator();
      viewport()->update();
      if (onCompositionChanged) onCompositionChanged();
    }
    return;
  }
  // The composition replaces the selection, once, when it starts, and the
  // text it commits lands as typed text over that selection does: over the
  // whole side the final ending goes, elsewhere it stays.
  if (!marked && hasSelection() && !text.isEmpty()) deleteSelection();
  if (text.isEmpty()) {
    marked.reset();
  } else {
    const auto length = static_cast<std::int64_t>(text.size());
    const std::int64_t start = std::clamp<std::int64_t>(selectionStart, 0, length);
    marked = Marked{text, start, std::clamp<std::int64_t>(selectionLength, 0, length - start)};
  }
  typing_.reset();
  if (onCompositionChanged) onCompositionChanged();
  keepCaretOnShownRow();
  updateCaretIndicator();
  viewport()->update();
  updateInputMethod();
}

void DiffPaneView::unmarkText() {
  if (!marked) return;
  const QString text = marked->text;
  marked.reset();
  insert(text);
  if (onCompositionChanged) onCompositionChanged();
}

void DiffPaneView::commitComposition() {
  if (!marked) return;
  // The input method's own commit arrives as an input-method event with the
  // text; one that has nothing to commit leaves it to the pane.
  if (hasFocus()) QGuiApplication::inputMethod()->commit();
  if (!marked) return;
  const QString text = marked->text;
  marked.reset();
  if (hasFocus()) QGuiApplication::inputMethod()->reset();
  insert(text);
  viewport()->update();
  if (onCompositionChanged) onCompositionChanged();
}

void DiffPaneView::discardComposition() {
  if (!marked) return;
  marked.reset();
  if (hasFocus()) QGuiApplication::inputMethod()->reset();
  updateCaretIndicator();
  viewport()->update();
  if (onCompositionChanged) onCompositionChanged();
}

void DiffPaneView::inputMethodEvent(QInputMethodEvent* event) {
  if (waiting_->keep(this, event, &DiffPaneView::inputMethodEvent)) return;
  EditGroup group(undo_);
  const views::InputMethodInput input = views::decodeInputMethod(*event);
  if (input.commits) {
    std::optional<models::IndexRange> range;
    if (input.replacement) {
      // Qt gives the range from the caret; the caret's line holds it.
      const std::int64_t start = std::max<std::int64_t>(0, caret.column + input.replacement->lower);
      range = models::IndexRange{start, start + input.replacement->count()};
    }
    insertText(input.commit, range);
  } else if (input.preedit.isEmpty() && marked) {
    setMarkedText(QString(), 0, 0);
  }
  if (!input.preedit.isEmpty()) setMarkedText(input.preedit, input.preeditCursor, 0);
  event->accept();
}

QVariant DiffPaneView::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<DiffPaneView*>(this);
  const std::optional<std::int64_t> anchorColumn =
      anchor.line == caret.line ? std::optional<std::int64_t>(anchor.column) : std::nullopt;
  const auto pieces = longText(caret.line);
  const views::CaretLine caretLine =
      pieces ? views::caretLineAround(*pieces, caret.column, anchorColumn)
             : views::CaretLine{lineText(caret.line), caret.column, anchorColumn};
  if (std::optional<QVariant> answer = views::caretLineQuery(query, caretLine)) return *answer;
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImReadOnly:
      // An edit being made is no reason: what the input method commits
      // meanwhile waits for it.
      return refusesEdits();
    case Qt::ImHints:
      return int(Qt::ImhMultiLine);
    case Qt::ImFont:
      return metrics_.font;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
      const QRectF rect = self->caretRect().translated(-scrollOffset());
      return rect.translated(viewport()->pos()).toAlignedRect();
    }
    case Qt::ImInputItemClipRectangle:
      return QRect(viewport()->pos(), viewport()->size());
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void DiffPaneView::updateInputMethod() { views::caretLineChanged(*this); }

}  // namespace tarvel::text
