// The merge output's keys, input method and clipboard commands: the shared
// editing core decides what a key or an input-method event asks for, and
// every change of the text goes to the source as the edit of one range.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/engine-client/engine.h"
#include "app/merge/merge_output_text.h"
#include "app/merge/merge_output_view.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/shell/command_router.h"
#include "app/views/line_layout.h"
#include "app/views/text_editing.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
using views::EditKey;

QString qstring(std::u16string_view units) {
  return QString(reinterpret_cast<const QChar*>(units.data()),
                 static_cast<qsizetype>(units.size()));
}

std::u16string units(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

bool hasLineBreak(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
  });
}

}  // namespace

// --- Moves.

std::int64_t MergeOutputView::characterStep(std::int64_t offset, bool forward) const {
  const std::u16string& all = source_->outputText().text();
  return views::characterStep(
      QStringView(all.data(), static_cast<qsizetype>(all.size())), offset, forward);
}

bool MergeOutputView::focusNextPrevChild(bool) {
  // Tab is the output's own key, as in any text editor.
  return false;
}

void MergeOutputView::keyPressEvent(QKeyEvent* event) {
  if (!source_) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  const views::KeyAction action = views::keyAction(*event);
  // Every key the output answers, moves too, waits behind an edit being
  // made.
  if (action.key != EditKey::none && action.key != EditKey::backtab &&
      waiting_->keep(this, event, &MergeOutputView::keyPressEvent)) {
    return;
  }
  const MergeOutputText& text = source_->outputText();
  const auto [line, column] = text.lineAndColumn(caret_);
  const auto vertical = [&](std::int64_t toLine) {
    const double x = laidOut(line)->x(column);
    toLine = std::clamp<std::int64_t>(toLine, 0, text.lines().lineCount() - 1);
    return text.lines().startOfLine(toLine) + laidOut(toLine)->index(x);
  };
  const auto route = [this](const char* name) {
    shell::CommandRouter::perform(window(), shell::Command{QString::fromLatin1(name)});
  };
  const bool extend = action.extend;
  const IndexRange sel = selection();
  switch (action.key) {
    case EditKey::none:
      // A command's key whose item is off is refused as that command,
      // as it would be in its turn had it waited.
      if (shell::CommandRouter::performKey(window(), *event)) break;
      QAbstractScrollArea::keyPressEvent(event);
      return;
    case EditKey::backtab:
      QAbstractScrollArea::keyPressEvent(event);
      return;
    case EditKey::copy:
    case EditKey::cut:
    case EditKey::paste:
    case EditKey::undo:
    case EditKey::redo:
    case EditKey::selectAll:
      route(views::routedCommand(action.key));
      break;
    case EditKey::newline:
      insertText(QStringLiteral("\n"));
      break;
    case EditKey::tab:
      insertText(QStringLiteral("\t"));
      break;
    case EditKey::deleteBackward:
      deleteCharacter(false);
      break;
    case EditKey::deleteForward:
      deleteCharacter(true);
      break;
    case EditKey::deleteToLineStart:
      deleteToLineStart();
      break;
    case EditKey::text:
      insertText(action.text);
      break;
    case EditKey::moveCharacter:
      if (!extend && !sel.isEmpty()) {
        moveCaret(action.forward ? sel.upper : sel.lower, false);
      } else {
        moveCaret(characterStep(caret_, action.forward), extend);
      }
      break;
    case EditKey::moveWord: {
      const auto pieces = longText(line);
      const std::optional<std::int64_t> to =
          pieces ? views::wordStep(*pieces, column, action.forward)
                 : views::wordStep(lineText(line), column, action.forward);
      moveCaret(to ? text.lines().startOfLine(line) + *to : characterStep(caret_, action.forward),
                extend);
      break;
    }
    case EditKey::moveLine:
      if (action.forward) {
        moveCaret(line + 1 >= text.lines().lineCount() ? text.length() : vertical(line + 1),
                  extend);
      } else {
        moveCaret(line == 0 ? 0 : vertical(line - 1), extend);
      }
      break;
    case EditKey::movePage: {
      const auto pageLines = static_cast<std::int64_t>(
          std::max(1.0, std::floor(visibleHeight() / metrics_.lineHeight)));
      moveCaret(vertical(action.forward ? line + pageLines : line - pageLines), extend);
      break;
    }
    case EditKey::moveLineEdge:
      moveCaret(action.forward ? text.lines().startOfLine(line) +
                                     static_cast<std::int64_t>(text.line(line).size())
                               : text.lines().startOfLine(line),
                extend);
      break;
    case EditKey::moveDocumentEdge:
      moveCaret(action.forward ? text.length() : 0, extend);
      break;
  }
  event->accept();
}

void MergeOutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !source_) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  event->accept();
  const Place place = placeAt(event->position());
  // Kept as the place drawn under it now, for this view.
  if (waiting_->keepOn(this, [place](MergeOutputView& view) { view.selectWordAt(place); })) return;
  selectWordAt(place);
}

void MergeOutputView::selectWordAt(Place place) {
  commitComposition();
  setFocus(Qt::MouseFocusReason);
  const MergeOutputText& text = source_->outputText();
  const auto [line, column] = text.lineAndColumn(offsetAt(place));
  const auto pieces = longText(line);
  const IndexRange word =
      pieces ? views::wordRange(*pieces, column) : views::wordRange(lineText(line), column);
  const std::int64_t start = text.lines().startOfLine(line);
  setSelection(start + word.lower, start + word.upper);
}

// --- Edits.

void MergeOutputView::insertText(const QString& typed) {
  if (!source_) return;
  const IndexRange sel = selection();
  if (typed.isEmpty() && sel.isEmpty()) return;
  // Line breaks end a typing run: each typed line is its own undo step.
  edit(sel, units(typed), !hasLineBreak(typed));
}

void MergeOutputView::deleteCharacter(bool forward) {
  if (!source_) return;
  IndexRange range = selection();
  if (range.isEmpty()) {
    const std::int64_t to = characterStep(caret_, forward);
    range = {std::min(caret_, to), std::max(caret_, to)};
  }
  if (range.isEmpty()) return;  // at an end of the text
  edit(range, {}, false);
}

void MergeOutputView::deleteToLineStart() {
  if (!source_) return;
  IndexRange range = selection();
  if (range.isEmpty()) {
    const auto [line, column] = source_->outputText().lineAndColumn(caret_);
    range = {caret_ - column, caret_};
  }
  if (range.isEmpty()) return;
  edit(range, {}, false);
}

void MergeOutputView::edit(IndexRange range, std::u16string text, bool typing) {
  if (preparingPaste_) {
    platform::beep();
    return;
  }
  // A key over a selection of a million lines moves as much text as a
  // paste over it, and goes the same way.
  if (!text.empty() && range.count() >= platform::kBackgroundClipboardUnits) {
    const MergeOutputText& output = source_->outputText();
    QCoro::Task<> editing =
        editInBackground(range, output.version(), output.snapshot(), qstring(text), typing);
    return;
  }
  source_->editOutput(range, std::move(text), typing);
}

void MergeOutputView::cut() {
  if (!source_ || selection().isEmpty() || preparingPaste_) {
    platform::beep();
    return;
  }
  performCommand(shell::Command{QStringLiteral("copy")});
  edit(selection(), {}, false);
}

void MergeOutputView::paste() {
  if (!source_) return;
  if (preparingPaste_) {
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
      if (text.isEmpty() && selection().isEmpty()) return;
      // The source turns CR LF and CR into the output's LF.
      edit(selection(), units(text), false);
      return;
    }
  }
  QCoro::Task<> pasting = pasteInBackground();
}

QCoro::Task<> MergeOutputView::pasteInBackground() {
  QPointer<MergeOutputView> self(this);
  const IndexRange given = selection();
  const std::int64_t version = source_->outputText().version();
  std::shared_ptr<const std::u16string> snapshot = source_->outputText().snapshot();
  setPreparingPaste(true);
  auto reading = platform::clipboardText();
  std::optional<QString> text = co_await reading;
  if (!self) co_return;
  if (!text) {
    setPreparingPaste(false);
    platform::beep();
    co_return;
  }
  co_await editInBackground(given, version, std::move(snapshot), std::move(*text), false);
}

QCoro::Task<> MergeOutputView::editInBackground(IndexRange range, std::int64_t version,
                                                std::shared_ptr<const std::u16string> snapshot,
                                                QString text, bool typing) {
  QPointer<MergeOutputView> self(this);
  setPreparingPaste(true);
  // The new text, its line index and the widths of its lines are made
  // there from the output as it was: the main thread only swaps them in.
  auto preparing = client::Engine::background(
      [text = std::move(text), snapshot = std::move(snapshot), version, range]() mutable {
        std::u16string out = units(text);
        // Let go here rather than on the main thread.
        text = QString();
        normaliseLineBreaks(out);
        return prepareEdit(std::move(snapshot), version, range, std::move(out));
      });
  client::Outcome<ReadyEdit> ready = co_await preparing;
  if (!self) co_return;
  setPreparingPaste(false);
  if (ready) convertedAhead_ = std::move(ready->second);
  // The output changed meanwhile (an undo, a resolution; the view's own
  // edits were refused): the selection the edit was for is gone, and so
  // are the places of the keys typed behind it.
  if (!ready || !source_ || !source_->editOutput(std::move(ready->first), typing)) {
    convertedAhead_.clear();
    waiting_->refuse();
  }
}

MergeOutputView::ReadyEdit MergeOutputView::prepareEdit(
    std::shared_ptr<const std::u16string> snapshot, std::int64_t version,
    models::IndexRange range, std::u16string units) {
  ReadyEdit ready{MergeOutputText::prepare(std::move(snapshot), version, range, std::move(units)),
                  {}};
  // The long lines at the edit's ends, the ones shown after it.
  const MergeOutputText::Prepared& edit = ready.first;
  for (const std::int64_t line : {edit.firstLine, edit.newLastLine}) {
    const std::u16string_view text = edit.line(line);
    if (static_cast<std::int64_t>(text.size()) <= views::LaidOutLine::windowThreshold ||
        (!ready.second.empty() && ready.second.front().line == line)) {
      continue;
    }
    ready.second.push_back(ConvertedAhead{
        line, version + 1,
        std::make_shared<const views::LongText>(
            QStringView(text.data(), static_cast<qsizetype>(text.size()))),
        text.find(u'\t') != std::u16string_view::npos});
  }
  return ready;
}

void MergeOutputView::prepareReplay(std::shared_ptr<const MergeOutputText::Inverse> inverse,
                                    std::move_only_function<bool(MergeOutputText::Prepared)> land) {
  if (!source_ || preparingPaste_ || !inverse) {
    platform::beep();
    return;
  }
  QCoro::Task<> replaying = replayInBackground(std::move(inverse), std::move(land));
}

QCoro::Task<> MergeOutputView::replayInBackground(
    std::shared_ptr<const MergeOutputText::Inverse> inverse,
    std::move_only_function<bool(MergeOutputText::Prepared)> land) {
  QPointer<MergeOutputView> self(this);
  const std::int64_t version = source_->outputText().version();
  setPreparingPaste(true);
  auto preparing = client::Engine::background(
      [snapshot = source_->outputText().snapshot(), version, at = inverse->at, inverse]() mutable {
        std::u16string units(inverse->removed());
        // The entry keeps its own; this one goes here.
        inverse.reset();
        return prepareEdit(std::move(snapshot), version, at, std::move(units));
      });
  client::Outcome<ReadyEdit> ready = co_await preparing;
  if (!self) co_return;
  setPreparingPaste(false);
  if (!ready || !source_ || source_->outputText().version() != version) {
    waiting_->refuse();
    if (ready) client::Engine::release(std::move(*ready));
    co_return;
  }
  // The long lines are for the version the replacement makes: not for
  // another edit's when it was not taken in.
  convertedAhead_ = std::move(ready->second);
  if (!land(std::move(ready->first))) convertedAhead_.clear();
}

void MergeOutputView::setPreparingPaste(bool preparing) {
  if (preparingPaste_ == preparing) return;
  preparingPaste_ = preparing;
  viewport()->setCursor(preparing ? Qt::BusyCursor : Qt::IBeamCursor);
  if (!preparing) waiting_->editEnded();
  emit busyChanged();
}

// --- Input method.

void MergeOutputView::inputMethodEvent(QInputMethodEvent* event) {
  if (!source_) {
    event->ignore();
    return;
  }
  if (waiting_->keep(this, event, &MergeOutputView::inputMethodEvent)) return;
  const views::InputMethodInput input = views::decodeInputMethod(*event);
  if (input.commits) {
    const bool was = marked_.has_value();
    marked_.reset();
    if (input.replacement) {
      // The range lies on the caret's line.
      const MergeOutputText& text = source_->outputText();
      const auto [line, column] = text.lineAndColumn(caret_);
      const std::int64_t start = caret_ - column;
      const auto length = static_cast<std::int64_t>(text.line(line).size());
      const std::int64_t from =
          std::clamp<std::int64_t>(column + input.replacement->lower, 0, length);
      const std::int64_t to =
          std::clamp<std::int64_t>(column + input.replacement->upper, from, length);
      anchor_ = start + from;
      caret_ = start + to;
    }
    if (!input.commit.isEmpty() || !selection().isEmpty()) {
      insertText(input.commit);
    } else if (was) {
      viewport()->update();
    }
  } else if (input.preedit.isEmpty() && marked_) {
    marked_.reset();
    viewport()->update();
  }
  if (!input.preedit.isEmpty()) {
    // The composition replaces the selection, once, when it starts.
    if (!marked_ && !selection().isEmpty()) edit(selection(), {}, false);
    const auto length = static_cast<std::int64_t>(input.preedit.size());
    marked_ = Marked{input.preedit, std::clamp<std::int64_t>(input.preeditCursor, 0, length)};
    revealCaret();
    viewport()->update();
  }
  updateInputMethod();
  event->accept();
}

void MergeOutputView::commitComposition() {
  if (!marked_) return;
  // The input method's own commit arrives as an input-method event with the
  // text; one that has nothing to commit leaves it to the view.
  if (hasFocus()) QGuiApplication::inputMethod()->commit();
  if (!marked_) return;
  const QString text = marked_->text;
  marked_.reset();
  if (hasFocus()) QGuiApplication::inputMethod()->reset();
  insertText(text);
  viewport()->update();
}

QVariant MergeOutputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (!source_) return QAbstractScrollArea::inputMethodQuery(query);
  auto* self = const_cast<MergeOutputView*>(this);
  const MergeOutputText& text = source_->outputText();
  const auto [line, column] = text.lineAndColumn(caret_);
  const auto [anchorLine, anchorColumn] = text.lineAndColumn(anchor_);
  const std::optional<std::int64_t> anchorOnLine =
      anchorLine == line ? std::optional<std::int64_t>(anchorColumn) : std::nullopt;
  const auto pieces = longText(line);
  const views::CaretLine caretLine =
      pieces ? views::caretLineAround(*pieces, column, anchorOnLine)
             : views::CaretLine{lineText(line), column, anchorOnLine};
  if (std::optional<QVariant> answer = views::caretLineQuery(query, caretLine)) return *answer;
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImReadOnly:
      return false;
    case Qt::ImHints:
      return int(Qt::ImhMultiLine);
    case Qt::ImFont:
      return metrics_.font;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
      const QPointF at = self->caretPoint(caret_) - scrollOrigin();
      return QRectF(at.x(), at.y(), 1, metrics_.lineHeight)
          .translated(viewport()->pos())
          .toAlignedRect();
    }
    case Qt::ImInputItemClipRectangle:
      return QRect(viewport()->pos(), viewport()->size());
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void MergeOutputView::updateInputMethod() { views::caretLineChanged(*this); }

// --- Commands.

bool MergeOutputView::respondsTo(const shell::Command& command) const {
  return command.action == u"copy" || command.action == u"cut" || command.action == u"paste" ||
         command.action == u"selectAll";
}

shell::Verdict MergeOutputView::validateCommand(const shell::Command& command,
                                                std::optional<bool>&) {
  const auto verdict = [](bool on) {
    return on ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  // Behind the window's work, or input that waits, the command waits for
  // its turn, and is asked again then: the selection it acts on is the one
  // what came before it leaves.
  const bool waiting = waiting_->commandMustWait();
  if (command.action == u"copy") return verdict(source_ && (waiting || !selection().isEmpty()));
  if (command.action == u"cut") return verdict(source_ && (waiting || !selection().isEmpty()));
  if (command.action == u"paste") return verdict(source_ && platform::clipboardHasText());
  return verdict(source_ != nullptr);
}

void MergeOutputView::performCommand(const shell::Command& command) {
  if (!source_) return;
  // Made in its turn by what has the focus then (a column, the find field).
  if (waiting_->keepCommand(this, [command](MergeOutputView& view) {
        shell::CommandRouter::perform(view.window(), command);
      })) {
    return;
  }
  if (command.action == u"copy") {
    const IndexRange sel = selection();
    if (sel.isEmpty()) {
      platform::beep();
      return;
    }
    const auto copied = [sel](const std::u16string& all) {
      return qstring(std::u16string_view(all).substr(static_cast<std::size_t>(sel.lower),
                                                     static_cast<std::size_t>(sel.count())));
    };
    if (sel.count() >= platform::kBackgroundClipboardUnits) {
      // Copied in the background from the text as it is now, shared until
      // the next edit (a cut goes on at once).
      platform::copyInBackground(
          [text = source_->outputText().snapshot(), copied]() mutable {
            QString out = copied(*text);
            // Let go here: the last holder frees the text.
            text.reset();
            return out;
          });
      return;
    }
    QApplication::clipboard()->setText(copied(source_->outputText().text()));
  } else if (command.action == u"cut") {
    commitComposition();
    cut();
  } else if (command.action == u"paste") {
    commitComposition();
    paste();
  } else if (command.action == u"selectAll") {
    commitComposition();
    setSelection(0, source_->outputText().length());
  }
}

}  // namespace tarvel::merge
