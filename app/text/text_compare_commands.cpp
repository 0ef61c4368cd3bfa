// The text window's editing commands: undo and redo, copying differences
// across (menu, toolbar and the gutter's arrows), swapping the sides,
// replacing a side with the clipboard, the syntax choice, and the validation
// of these and the document commands.
#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "app/engine-client/conveniences.h"
#include "app/models/merge/line_copy.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/sheet.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/undo_titles.h"
#include "app/text/diff_pane_view.h"
#include "app/text/save_accessory.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/text/text_merge_gutter_view.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

namespace {

using models::IndexRange;
using models::TextPosition;
using models::ViewFilter;
using shell::Verdict;

Verdict verdict(bool enabled) { return enabled ? Verdict::enabled : Verdict::disabled; }

// Asked afresh, for a command about to use the text.
bool clipboardHasTextNow() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasText();
}

// One undo group around a command.
class CommandGroup {
 public:
  explicit CommandGroup(models::UndoManager& manager) : manager_(manager) {
    manager_.beginUndoGrouping();
  }
  ~CommandGroup() { manager_.endUndoGrouping(); }
  CommandGroup(const CommandGroup&) = delete;
  CommandGroup& operator=(const CommandGroup&) = delete;

 private:
  models::UndoManager& manager_;
};

// The commands this part answers.
const QStringList& textActions() {
  static const QStringList actions{
      QStringLiteral("undo"),
      QStringLiteral("redo"),
      QStringLiteral("saveDocument"),
      QStringLiteral("saveDocumentAs"),
      QStringLiteral("saveAllDocuments"),
      QStringLiteral("replaceLeftWithClipboard"),
      QStringLiteral("replaceRightWithClipboard"),
      QStringLiteral("copyToLeft"),
      QStringLiteral("copyToRight"),
      QStringLiteral("swapSides"),
      QStringLiteral("setSyntaxLanguage"),
      QStringLiteral("openAsTableComparison"),
      QStringLiteral("openAsHexComparison"),
  };
  return actions;
}

}  // namespace

// ---------------------------------------------------------------------------
// State

TextCompareViewController::Side TextCompareViewController::activeSide() const {
  // The window's focus, though the window is not active (yet).
  const QWidget* focus = window() != nullptr ? window()->focusWidget() : nullptr;
  for (const DiffPaneView* pane : panes_) {
    if (focus && (focus == pane || pane->isAncestorOf(focus))) return pane->side();
  }
  return focusedSide_;
}

bool TextCompareViewController::isBusy() const {
  // A save waiting for its turn is held by the queue (pastePreparing).
  return model_->anyLoading() || model_->savesInFlight() > 0 || pastePreparing();
}

bool TextCompareViewController::writeMustWait() const {
  return std::ranges::any_of(panes_, [](const DiffPaneView* p) { return p->preparingEdit(); }) ||
         readingSide() || model_->savesInFlight() > 0;
}

bool TextCompareViewController::workUnderWay() const {
  return writeMustWait() || model_->rediffUnderWay();
}

bool TextCompareViewController::pastePreparing() const {
  return waiting_->holds() ||
         std::ranges::any_of(panes_, [](const DiffPaneView* p) { return p->preparingEdit(); });
}

QCoro::Task<bool> TextCompareViewController::editsLanded(bool saves) {
  QPointer<TextCompareViewController> self(this);
  std::shared_ptr<TextCompareModel> model = model_;
  const auto waiting = [&] {
    return self->pastePreparing() ||
           (saves && (model->savesInFlight() > 0 || self->savesWaiting_ > 0));
  };
  while (waiting()) {
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
    co_await pause;
    if (!self) co_return false;
  }
  co_return true;
}

bool TextCompareViewController::allSidesHaveFiles() const {
  return model_->document(Side::left).url.has_value() &&
         model_->document(Side::right).url.has_value();
}

void TextCompareViewController::setToolbar(TextCompareToolbar* toolbar) {
  toolbar_ = toolbar;
  if (toolbar_) toolbar_->scheduleRefresh();
}

void TextCompareViewController::commitCompositions() {
  for (DiffPaneView* pane : panes_) pane->commitComposition();
}

void TextCompareViewController::discardCompositions() {
  for (DiffPaneView* pane : panes_) pane->discardComposition();
}

// ---------------------------------------------------------------------------
// Undo and redo

bool TextCompareViewController::canUndo() const {
  // Behind the window's work an undo waits its turn, and is asked again
  // then: an edit being made is a step to undo.
  if (waiting_->commandMustWait()) return true;
  if (!undo_->canUndo()) return false;
  // A step of a loading side's pane would be refused by the model and
  // lost; it waits until the load has ended (which empties that pane's
  // history, or keeps it when the load failed).
  for (const DiffPaneView* pane : panes_) {
    if (model_->isLoading(pane->side()) && undo_->undoActionCount(pane) > 0) return false;
  }
  return true;
}

bool TextCompareViewController::canRedo() const {
  // Behind a reload a redo waits its turn, and is asked again then.
  if (waiting_->commandMustWait()) return true;
  return undo_->canRedo() && !model_->anyLoading();
}

void TextCompareViewController::undo() {
  if (waiting_->keepCommand(this, &TextCompareViewController::undo)) return;
  if (!canUndo()) {
    platform::beep();
    return;
  }
  commitCompositions();
  undo_->undo();
  revalidateMenus();
}

void TextCompareViewController::redo() {
  if (waiting_->keepCommand(this, &TextCompareViewController::redo)) return;
  if (!canRedo()) {
    platform::beep();
    return;
  }
  commitCompositions();
  undo_->redo();
  revalidateMenus();
}

QString TextCompareViewController::undoMenuTitle() const {
  return shell::undoMenuTitle(undo_->canUndo() ? undo_->undoActionName() : std::string());
}

QString TextCompareViewController::redoMenuTitle() const {
  return shell::redoMenuTitle(undo_->canRedo() ? undo_->redoActionName() : std::string());
}

// ---------------------------------------------------------------------------
// Copying across

std::optional<IndexRange> TextCompareViewController::copyRows(Side target) const {
  if (!model_->rowMapIsCurrent() || model_->anyLoading() || model_->hasBinarySide()) {
    return std::nullopt;
  }
  // Nor from a side whose own edit is still being made: the copy would read
  // the side before it and be registered ahead of it.
  if (!canEdit(target) || pastePreparing()) return std::nullopt;
  const Side active = activeSide();
  const DiffPaneView* pane = panes_[api::index(active)];
  return models::LineCopy::rows(pane->selection(), pane->caret, active, model_->rowMap(),
                                viewState_->display);
}

void TextCompareViewController::copyAcross(Side target) {
  const std::optional<IndexRange> rows = copyRows(target);
  if (!rows) {
    platform::beep();
    return;
  }
  copyRowRange(*rows, target);
}

namespace {

// The edit that copies the lines of `rows` from `source` over the other
// side; none when there is nothing to copy.
std::optional<DiffPaneView::NamedEdit> planCopy(IndexRange rows, api::Side source,
                                                const models::RowMap& map,
                                                const models::TextBuffer& left,
                                                const models::TextBuffer& right, bool compareEol) {
  std::optional<models::LineCopyPlan> plan =
      models::LineCopy::plan(rows, source, map, left, right, compareEol);
  if (!plan) return std::nullopt;
  return DiffPaneView::NamedEdit{plan->range, std::move(plan->slice), plan->finalEol,
                                 plan->caretLine};
}

}  // namespace

bool TextCompareViewController::copyMovesMuchText(IndexRange rows) const {
  // The lines the rows show of each side: what the copy reads of the
  // source and removes of the target.
  const models::RowMap& map = model_->rowMap();
  for (const Side side : {Side::left, Side::right}) {
    const models::TextBuffer& buffer = model_->document(side).buffer;
    const std::int64_t first = map.lineAtOrAfterRow(rows.lower, side);
    const std::optional<std::int64_t> last = map.lineAtOrBeforeRow(rows.upper - 1, side);
    if (!last || *last < first) continue;
    if (buffer.spansAtLeast({TextPosition{first, 0}, TextPosition{*last + 1, 0}},
                            platform::kBackgroundClipboardUnits)) {
      return true;
    }
  }
  return false;
}

void TextCompareViewController::copyRowRange(IndexRange rows, Side target) {
  const Side source = api::other(target);
  const QString name =
      target == Side::right ? QStringLiteral("复制到右侧") : QStringLiteral("复制到左侧");
  DiffPaneView* pane = panes_[api::index(target)];
  if (copyMovesMuchText(rows)) {
    // Planned and made in the background from the sides as they are now,
    // both busy meanwhile, as a large paste is: the plan alone copies every
    // line it brings.
    pane->discardComposition();
    pane->replaceInBackground(
        [rows, source, map = model_->rowMap(), left = model_->document(Side::left).buffer,
         right = model_->document(Side::right).buffer, compareEol = model_->rules().compareEol] {
          return planCopy(rows, source, map, left, right, compareEol);
        },
        name, panes_[api::index(source)]);
    revalidateMenus();
    return;
  }
  const std::optional<DiffPaneView::NamedEdit> edit =
      planCopy(rows, source, model_->rowMap(), model_->document(Side::left).buffer,
               model_->document(Side::right).buffer, model_->rules().compareEol);
  if (!edit) {
    platform::beep();
    return;
  }
  const Side active = activeSide();
  // Composing text of the target would land in text that is being replaced.
  pane->discardComposition();
  pane->replaceNamed(*edit, name);
  focusedSide_ = active;
  revalidateMenus();
}

void TextCompareViewController::copyBlock(std::int64_t row, Side target, std::int64_t generation) {
  const models::RowMap& rows = model_->rowMap();
  const auto refuse = [] { platform::beep(); };
  if (generation != viewState_->generation) return refuse();
  if (waiting_->commandMustWait()) {
    // The arrow stands for the run at a line of the side copied from; the
    // rows may move by the time the work under way has ended.
    if (row < 0 || row >= rows.rowCount()) return refuse();
    const Side source = api::other(target);
    const std::optional<std::int64_t> line = rows.row(row).line(source);
    if (!line) return refuse();
    waiting_->keepCommand(this, [line = *line, source, target](TextCompareViewController& c) {
      const models::RowMap& now = c.model_->rowMap();
      if (now.rowCount() == 0) return platform::beep();
      c.copyBlock(now.rowForLine(line, source), target, c.viewState_->generation);
    });
    return;
  }
  if (!model_->rowMapIsCurrent() || model_->anyLoading() || model_->hasBinarySide()) {
    return refuse();
  }
  if (!canEdit(target) || pastePreparing()) return refuse();
  const std::optional<IndexRange> run = models::LineCopy::inlineRows(row, rows);
  if (!run || row < 0 || row >= rows.rowCount()) return refuse();
  if (!rows.row(row).line(api::other(target))) return refuse();
  if (viewState_->display.hidesRows(*run)) return refuse();
  copyRowRange(*run, target);
}

// ---------------------------------------------------------------------------
// Swapping

void TextCompareViewController::swapSides() {
  if (isBusy()) {
    platform::beep();
    return;
  }
  // A composition would otherwise be shown in the other document.
  {
    CommandGroup group(*undo_);
    commitCompositions();
  }
  const TextPosition carets[2] = {panes_[0]->caret, panes_[1]->caret};
  const QPointF scroll = panes_[0]->scrollOffset();
  const Side active = activeSide();
  if (!model_->swapSides()) {
    platform::beep();
    return;
  }
  // Recorded edits would apply to the wrong side now.
  undo_->removeAllActions();
  panes_[0]->moveCaret(carets[1], false);
  panes_[1]->moveCaret(carets[0], false);
  focusedSide_ = active;
  refreshAfterDocumentChange();
  panes_[0]->setScrollOffset(scroll);
  revalidateMenus();
}

void TextCompareViewController::refreshAfterDocumentChange() {
  updateExternalNotice();
  if (refreshMonitor_) refreshMonitor_->reconfigure(false);
  documentsDidChange();
  updateBinaryNotice();
  if (auto* w = dynamic_cast<TextCompareWindow*>(window())) w->updateTitle();
  updateMergeGutter();
}

// ---------------------------------------------------------------------------
// The clipboard over a whole side

bool TextCompareViewController::canReplaceWithClipboard(Side side) const {
  // A copy still being formed is not the clipboard's text yet: the
  // replacement would take the text before it.
  return !isBusy() && canEdit(side) && !platform::clipboardCopyPending() &&
         platform::clipboardHasText();
}

void TextCompareViewController::replaceWithClipboard(Side side) {
  if (!canReplaceWithClipboard(side) || !clipboardHasTextNow()) {
    platform::beep();
    return;
  }
  DiffPaneView* pane = panes_[api::index(side)];
  pane->discardComposition();
  const QString name =
      side == Side::left ? QStringLiteral("用剪贴板替换左侧") : QStringLiteral("用剪贴板替换右侧");
  if (platform::clipboardFromAnotherProgram()) {
    // Its text is read off the main thread first.
    pane->setFocus(Qt::OtherFocusReason);
    pane->replaceWholeWithClipboard(name);
    revalidateMenus();
    return;
  }
  QString clipboard = QApplication::clipboard()->text();
  const models::TextBuffer& buffer = model_->document(side).buffer;
  // A large text, or a large side, is split and replaced in the background
  // (the pane busy meanwhile), as a large paste is.
  if (clipboard.size() >= platform::kBackgroundClipboardUnits ||
      buffer.spansAtLeast({TextPosition{}, buffer.endPosition()},
                          platform::kBackgroundClipboardUnits)) {
    pane->setFocus(Qt::OtherFocusReason);
    pane->replaceWhole(std::move(clipboard), name);
    revalidateMenus();
    return;
  }
  const QByteArray text = clipboard.toUtf8();
  models::WholeContent whole = models::TextSlice::wholeContent(
      std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
      buffer.defaultEol());
  pane->replaceNamed(DiffPaneView::NamedEdit{{TextPosition{}, buffer.endPosition()},
                                             std::move(whole.slice), whole.finalEol, 0},
                     name);
  pane->setFocus(Qt::OtherFocusReason);
  revalidateMenus();
}

// ---------------------------------------------------------------------------
// Syntax

void TextCompareViewController::selectSyntax(int tag) {
  const auto& languages = TextCompareModel::knownLanguages();
  if (tag == -2) {
    model_->setSyntaxChoice(std::string());
  } else if (tag == -1) {
    model_->setSyntaxChoice(std::nullopt);
  } else if (tag >= 0 && tag < static_cast<int>(languages.size())) {
    model_->setSyntaxChoice(languages[static_cast<std::size_t>(tag)].id);
  } else {
    return;
  }
  updateStatus();
  revalidateMenus();
}

QString TextCompareViewController::automaticSyntaxTitle() const {
  QString names[2];
  for (const Side side : client::kAllSides) {
    QString name = QStringLiteral("纯文本");
    if (const auto id = model_->detectedLanguage(side)) {
      if (const auto known = TextCompareModel::languageName(*id)) {
        name = QString::fromStdString(*known);
      }
    }
    names[api::index(side)] = name;
  }
  const QString both =
      names[0] == names[1] ? names[0] : names[0] + QStringLiteral(" / ") + names[1];
  return QStringLiteral("自动识别（") + both + QStringLiteral("）");
}

// ---------------------------------------------------------------------------
// Validation and dispatch

void TextCompareViewController::revalidateMenusIfChanged() {
  // The commands whose state follows the text, the caret, the selection or
  // the undo history; the others change only through commands that
  // revalidate anyway. Asking these costs far less than validating every
  // item of every menu bar after each key.
  static const shell::Command watched[] = {
      {QStringLiteral("undo"), 0},
      {QStringLiteral("redo"), 0},
      {QStringLiteral("copy"), 0},
      {QStringLiteral("cut"), 0},
      {QStringLiteral("paste"), 0},
      {QStringLiteral("saveDocument"), 0},
      {QStringLiteral("saveAllDocuments"), 0},
      {QStringLiteral("saveDocumentAs"), 0},
      {QStringLiteral("swapSides"), 0},
      {QStringLiteral("copyToLeft"), 0},
      {QStringLiteral("copyToRight"), 0},
      {QStringLiteral("replaceLeftWithClipboard"), 0},
      {QStringLiteral("replaceRightWithClipboard"), 0},
      {QStringLiteral("nextDifference"), 0},
      {QStringLiteral("previousDifference"), 0},
      {QStringLiteral("firstDifference"), 0},
      {QStringLiteral("lastDifference"), 0},
  };
  std::vector<shell::CommandState> states;
  states.reserve(std::size(watched));
  QWidget* w = window();
  for (const shell::Command& command : watched) {
    states.push_back(shell::CommandRouter::state(w, command));
  }
  if (states == validatedStates_) return;
  validatedStates_ = std::move(states);
  revalidateMenus();
}

std::optional<QString> TextCompareViewController::commandTitle(const shell::Command& command) {
  const QString& a = command.action;
  if (a == u"undo") return undoMenuTitle();
  if (a == u"redo") return redoMenuTitle();
  if (a == u"setSyntaxLanguage" && command.tag == -1) return automaticSyntaxTitle();
  return std::nullopt;
}

bool TextCompareViewController::isTextCommand(const shell::Command& command) {
  return textActions().contains(command.action);
}

shell::Verdict TextCompareViewController::validateTextCommand(const shell::Command& command,
                                                              std::optional<bool>& checked) {
  const QString& a = command.action;
  if (!textActions().contains(a)) return Verdict::undecided;
  const bool busy = isBusy();
  const TextCompareModel::Document& active = model_->document(activeSide());
  const auto unsaved = [](const TextCompareModel::Document& d) {
    return !d.isBinary && d.changes.isDirty();
  };
  // An edit being made counts as made, and a save being written is as
  // good as written: a save asked for meanwhile waits for them to end and
  // then writes what came before it.
  const bool waits = waiting_->saveMustWait();
  if (a == u"undo") return verdict(canUndo());
  if (a == u"redo") return verdict(canRedo());
  if (a == u"saveDocument") return verdict(waits || unsaved(active));
  if (a == u"saveDocumentAs") return verdict(waits || !model_->hasBinarySide());
  if (a == u"saveAllDocuments") {
    return verdict(waits || unsaved(model_->document(Side::left)) ||
                   unsaved(model_->document(Side::right)));
  }
  if (a == u"replaceLeftWithClipboard") return verdict(canReplaceWithClipboard(Side::left));
  if (a == u"replaceRightWithClipboard") return verdict(canReplaceWithClipboard(Side::right));
  if (a == u"copyToLeft") return verdict(copyRows(Side::left).has_value());
  if (a == u"copyToRight") return verdict(copyRows(Side::right).has_value());
  if (a == u"swapSides") return verdict(!busy);
  if (a == u"setSyntaxLanguage") {
    const auto& choice = model_->syntaxChoice();
    const auto& languages = TextCompareModel::knownLanguages();
    if (command.tag == -1) {
      checked = !choice.has_value();
    } else if (command.tag == -2) {
      checked = choice.has_value() && choice->empty();
    } else if (command.tag >= 0 && command.tag < static_cast<int>(languages.size())) {
      checked = choice && *choice == languages[static_cast<std::size_t>(command.tag)].id;
    } else {
      checked = false;
    }
    return verdict(!model_->hasBinarySide());
  }
  if (a == u"openAsTableComparison" || a == u"openAsHexComparison")
    return verdict(allSidesHaveFiles());
  return Verdict::undecided;
}

bool TextCompareViewController::performTextCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (!textActions().contains(a)) return false;
  if (a == u"undo") {
    undo();
  } else if (a == u"redo") {
    redo();
  } else if (a == u"saveDocument") {
    QCoro::Task<> saving = runSave();
  } else if (a == u"saveDocumentAs") {
    QCoro::Task<> saving = runSaveAs();
  } else if (a == u"saveAllDocuments") {
    QCoro::Task<> saving = runSaveAll();
  } else if (a == u"replaceLeftWithClipboard") {
    replaceWithClipboard(Side::left);
  } else if (a == u"replaceRightWithClipboard") {
    replaceWithClipboard(Side::right);
  } else if (a == u"copyToLeft") {
    copyAcross(Side::left);
  } else if (a == u"copyToRight") {
    copyAcross(Side::right);
  } else if (a == u"swapSides") {
    swapSides();
  } else if (a == u"setSyntaxLanguage") {
    selectSyntax(command.tag);
  } else if (a == u"openAsTableComparison") {
    openAsOtherKind(models::ComparisonKind::table);
  } else if (a == u"openAsHexComparison") {
    openAsOtherKind(models::ComparisonKind::hex);
  } else {
    platform::beep();
  }
  return true;
}

}  // namespace tarvel::text
