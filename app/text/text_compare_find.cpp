/*
 * Runs the find bar of a text comparison and routes the window's find and word-wrap commands.
 * Typing goes through `queryDidChange`, which refreshes marks and count and then searches from the
 * fixed `origin_`; find next and previous start from the selection instead. Both paths give a
 * search a short slice on the main thread and hand the unfinished search object to `jobs_`, whose
 * callback checks that nothing moved before it shows a match. The query outlives the bar, so the
 * commands work with the bar closed. Marks, current match and highlighted side live in the
 * controller's view state, which the panes are redrawn after.
 */
#include "app/text/text_compare_find.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_wrap.h"
#include "app/views/find_bar.h"

namespace tarvel::text {

namespace {

using models::SearchQuery;
using models::TextPosition;
using models::TextRange;
using models::TextSearch::Match;
using models::TextSearch::Outcome;

}  // namespace

TextFindController::TextFindController(TextCompareViewController& owner) : owner_(owner) {}

TextFindController::~TextFindController() = default;

// The bar object stays once made, so the pointer alone does not tell; the slot height the
// controller holds is 0 while the bar is closed.
bool TextFindController::isShown() const noexcept { return bar_ && owner_.findBarHeight_ > 0; }

// Two equal keys mean the same query over the same text, so a count made for one fits the other.
// An edit changes the version and a focus change the side, and either makes the key differ.
models::FindCountKey TextFindController::currentKey() const {
  const Side side = owner_.focusedSide();
  return {query_, int(api::index(side)), owner_.model()->document(side).buffer.version()};
}

// Runs once, on the first showing; later showings reuse the bar. The slot is the bar's Qt parent
// and deletes it, so `bar_` is a plain pointer.
void TextFindController::makeBar() {
  QWidget* slot = owner_.findBarSlot_;
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addStretch(1);
  bar_ = new views::FindBar(slot);
  bar_->setFixedHeight(kBarHeight);
  column->addWidget(bar_);
  bar_->hide();
  bar_->onQueryChanged = [this] { queryDidChange(); };
  // The bar's buttons and Return give the window's commands, which take
  // their turn behind what waits.
  bar_->onNext = [this] {
    shell::CommandRouter::perform(owner_.window(), shell::Command{QStringLiteral("findNext")});
  };
  bar_->onPrevious = [this] {
    shell::CommandRouter::perform(owner_.window(),
                                  shell::Command{QStringLiteral("findPrevious")});
  };
  // Closing moves the focus back to the pane: behind what waits, so that
  // keys typed for the field before it still go there.
  bar_->onDone = [this] {
    // A false return means the close was not queued, so it is done at once. The queued form goes
    // through the controller handed to it, whose `closeFindBar` leads back here.
    if (!owner_.waiting_->keep(&owner_, [](TextCompareViewController& c) { c.closeFindBar(); })) {
      closeFindBar();
    }
  };
  owner_.waiting_->holdKeysOf(bar_->field());
  // Right pane, search field, left pane.
  QWidget::setTabOrder(owner_.pane(Side::right), bar_->field());
  QWidget::setTabOrder(bar_->field(), owner_.pane(Side::left));
  for (const Side side : {Side::left, Side::right}) bar_->guard(owner_.pane(side));
}

void TextFindController::takeQueryFromBar() {
  query_.text = bar_->field()->text().toStdString();
  query_.caseSensitive = bar_->caseToggle()->isChecked();
}

void TextFindController::putQueryIntoBar() {
  bar_->field()->setText(QString::fromStdString(query_.text));
  bar_->setCaseSensitive(query_.caseSensitive);
}

// An empty query clears the highlight, so no marks are drawn for it, but the side is still
// recorded for `selectionDidChange` to compare with.
void TextFindController::setHighlightFromQuery() {
  models::ViewState& state = owner_.viewState();
  state.setHighlight(query_.isEmpty() ? std::nullopt : std::optional<SearchQuery>(query_));
  state.highlightSide = owner_.focusedSide();
}

void TextFindController::redrawPanes() {
  for (const Side side : {Side::left, Side::right}) owner_.pane(side)->viewport()->update();
}

void TextFindController::showFindBar() {
  if (!bar_) makeBar();
  // Only a real opening sets the origin and refills the field. Asking again while the bar is open
  // just refocuses the field, keeping the typed text and the place the search began.
  if (!isShown()) {
    owner_.findBarHeight_ = kBarHeight;
    owner_.findBarSlot_->setFixedHeight(kBarHeight);
    bar_->show();
    putQueryIntoBar();
    origin_ = owner_.pane(owner_.focusedSide())->selection().lower;
    owner_.applyPreferredDetailHeight();
  }
  bar_->field()->setFocus(Qt::ShortcutFocusReason);
  bar_->field()->selectAll();
  setHighlightFromQuery();
  redrawPanes();
  restartCount(false);
}

// The field is read before anything is torn down, so that find next still has the last typed
// query. The height goes to 0 early, which makes `isShown` false: hooks that run during the focus
// change at the end return at once and start no new count.
void TextFindController::closeFindBar() {
  if (!isShown()) return;
  takeQueryFromBar();
  owner_.findBarHeight_ = 0;
  owner_.findBarSlot_->setFixedHeight(0);
  bar_->hide();
  jobs_.cancelCount();
  countRequest_.reset();
  jobs_.cancelSearch();
  count_.reset();
  models::ViewState& state = owner_.viewState();
  state.setHighlight(std::nullopt);
  state.highlightSide.reset();
  state.currentMatch.reset();
  redrawPanes();
  owner_.pane(owner_.focusedSide())->setFocus(Qt::OtherFocusReason);
}

void TextFindController::queryDidChange() {
  takeQueryFromBar();
  setHighlightFromQuery();
  redrawPanes();
  // The old count belongs to the previous query and is dropped now, since the new one is started
  // with a delay.
  count_.reset();
  restartCount(true);
  // Searching as the query is typed moves a selection: behind what waits,
  // on the text and the query as they are then.
  if (!owner_.waiting_->keepCommand(&owner_, [this](TextCompareViewController&) {
        searchAsTyped();
        updateCounter();
      })) {
    searchAsTyped();
  }
  updateCounter();
}

// Every search starts from `origin_`, not from the match just selected, so shortening the query
// goes back. In "x cat car" with the origin at column 0, "ca" selects 2 to 4, "car" selects 6 to
// 9, and deleting the "r" selects 2 to 4 again.
void TextFindController::searchAsTyped() {
  if (!isShown()) return;  // closed before its turn came
  if (!query_.isEmpty() && origin_) {
    incrementalFind(*origin_);
  } else {
    jobs_.cancelSearch();
  }
}

void TextFindController::find(bool forward) {
  if (isShown()) takeQueryFromBar();
  if (query_.isEmpty()) {
    showFindBar();
    return;
  }
  // Starting past the near edge keeps the current match from being found again: with columns 4 to
  // 7 selected, next starts at 7 and previous at 4.
  const TextRange selection = owner_.pane(owner_.focusedSide())->selection();
  startFind(forward ? selection.upper : selection.lower, forward);
}

void TextFindController::startFind(TextPosition from, bool forward) {
  jobs_.cancelSearch();
  const Side side = owner_.focusedSide();
  models::TextSearch::Search search(query_, owner_.model()->document(side).buffer.lines(), from,
                                    forward);
  // The search object keeps its progress when the deadline passes, so the background continues it
  // rather than starting over. A steady clock keeps the budget right if the system time is
  // changed.
  const Outcome outcome =
      models::searchUntil(search, std::chrono::steady_clock::now() + mainThreadBudget);
  switch (outcome.kind) {
    case Outcome::Kind::notFound:
      platform::beep();
      flashNotFound();
      updateCounter();
      return;
    case Outcome::Kind::stopped:
      backgroundFind(std::move(search), forward, false);
      return;
    case Outcome::Kind::found:
      if (outcome.match->wrapped) flashWrapped(forward);
      // Typing after a find command searches from this match on, not from where the bar was
      // opened.
      origin_ = outcome.match->range.lower;
      showMatch(*outcome.match, side);
      return;
  }
}

// Differs from `startFind` in being quiet: no beep or status message while typing, and `origin_`
// stays where it is.
void TextFindController::incrementalFind(TextPosition from) {
  jobs_.cancelSearch();
  const Side side = owner_.focusedSide();
  models::TextSearch::Search search(query_, owner_.model()->document(side).buffer.lines(), from,
                                    true);
  const Outcome outcome =
      models::searchUntil(search, std::chrono::steady_clock::now() + mainThreadBudget);
  if (outcome.kind == Outcome::Kind::stopped) {
    backgroundFind(std::move(search), true, true);
  } else if (outcome.kind == Outcome::Kind::found) {
    showMatch(*outcome.match, side);
  } else {
    dropMatch(side);
  }
}

void TextFindController::dropMatch(Side side) {
  // A query that matches nothing leaves no match shown: the selection the
  // search made, still standing on the match an earlier query found,
  // becomes a caret at its start. A selection of the user's own stays.
  models::ViewState& state = owner_.viewState();
  const std::optional<models::ViewState::CurrentMatch> shown =
      std::exchange(state.currentMatch, std::nullopt);
  if (!shown) return;
  DiffPaneView* pane = owner_.pane(side);
  // Side and range must both agree, as the same range may be selected in the other pane. With a
  // match at 4 to 7, a selection changed to 4 to 6 is left alone.
  if (shown->side == side && shown->range == pane->selection()) {
    pane->moveCaret(shown->range.lower, false);
  }
  redrawPanes();
}

void TextFindController::backgroundFind(models::TextSearch::Search search, bool forward,
                                        bool incremental) {
  const Side side = owner_.focusedSide();
  const std::int64_t version = owner_.model()->document(side).buffer.version();
  const SearchQuery query = query_;
  const DiffPaneView* pane = owner_.pane(side);
  // Both ends are kept, not just the range, so even the same range selected in the other direction
  // counts as a change and drops the result.
  const TextPosition caret = pane->caret;
  const TextPosition anchor = pane->anchor;
  jobs_.startSearch(
      std::move(search),
      [this, side, version, query, caret, anchor, forward, incremental](Outcome outcome) {
        // Dropped when what it searched is no longer what the
        // user sees.
        const DiffPaneView* p = owner_.pane(side);
        if (owner_.focusedSide() != side || query_ != query ||
            owner_.model()->document(side).buffer.version() != version || p->caret != caret ||
            p->anchor != anchor) {
          return;
        }
        const std::optional<Match> match = outcome.match;
        if (incremental) {
          if (match) {
            showMatch(*match, side);
          } else {
            dropMatch(side);
          }
          return;
        }
        finishFind(match, forward);
      });
}

// Ends a background find command the way `startFind` ends an immediate one. The focused side is
// the searched side here, because the callback has just checked that.
void TextFindController::finishFind(std::optional<Match> match, bool forward) {
  if (!match) {
    platform::beep();
    flashNotFound();
    updateCounter();
    return;
  }
  if (match->wrapped) flashWrapped(forward);
  origin_ = match->range.lower;
  showMatch(*match, owner_.focusedSide());
}

void TextFindController::showMatch(const Match& match, Side side) {
  DiffPaneView* pane = owner_.pane(side);
  // The row filter may hide the line of the match. It has to be lifted before the selection is
  // set, or the match would be selected on a line that has no row.
  if (!pane->isLineShown(match.range.lower.line)) {
    owner_.applyViewFilter(models::ViewFilter::all);
  }
  owner_.viewState().currentMatch =
      models::ViewState::CurrentMatch::of(side, match.range.lower, match.range.upper);
  pane->select(match.range.lower, match.range.upper);
  redrawPanes();
}

void TextFindController::flashWrapped(bool forward) {
  owner_.flashStatus(forward ? QStringLiteral("已从头开始查找")
                             : QStringLiteral("已从末尾开始查找"));
}

void TextFindController::flashNotFound() {
  owner_.flashStatus(QStringLiteral("未找到“%1”").arg(QString::fromStdString(query_.text)));
}

// Starts no search, since the selection already is an occurrence. The case setting is left as it
// was, and a refused selection leaves the old query in place.
void TextFindController::useSelectionForFind() {
  const Side side = owner_.focusedSide();
  const DiffPaneView* pane = owner_.pane(side);
  const TextRange selection = pane->selection();
  if (selection.lower == selection.upper || selection.lower.line != selection.upper.line) {
    platform::beep();
    return;
  }
  query_.text = owner_.model()->document(side).buffer.text(selection);
  origin_ = selection.lower;
  // With the bar closed, the query and origin are enough for a following find next; marks and
  // count are made when the bar opens.
  if (!isShown()) return;
  putQueryIntoBar();
  setHighlightFromQuery();
  redrawPanes();
  count_.reset();
  restartCount(false);
  updateCounter();
}

void TextFindController::restartCount(bool debounce) {
  jobs_.cancelCount();
  if (isShown() && !query_.isEmpty()) {
    const models::FindCountKey key = currentKey();
    // Noted when the count starts, not when it ends, so that `selectionDidChange` and
    // `rowsChanged` can tell a running count still fits and leave it alone.
    countRequest_ = key;
    const Side side = owner_.focusedSide();
    jobs_.startCount(key, owner_.model()->document(side).buffer.lines(), debounce,
                     [this](models::FindCount count) {
                       count_ = std::move(count);
                       updateCounter();
                     });
    updateCounter();
    return;
  }
  countRequest_.reset();
  count_.reset();
  updateCounter();
}

void TextFindController::updateCounter() {
  if (!isShown()) return;
  const DiffPaneView* pane = owner_.pane(owner_.focusedSide());
  // The current key goes along with the count because `count_` may still be the result for an
  // earlier text or side.
  const models::FindCounter counter = models::findCounter(count_, currentKey(), pane->selection());
  bar_->setCounterText(QString::fromStdString(counter.text()));
}

void TextFindController::selectionDidChange() {
  if (!isShown()) return;
  models::ViewState& state = owner_.viewState();
  if (state.highlightSide != owner_.focusedSide()) {
    state.highlightSide = owner_.focusedSide();
    redrawPanes();
  }
  if (!query_.isEmpty()) {
    // Caret moves come often. Restarting on each would cancel a running count again and again, so
    // only a changed key starts a new one.
    if (countRequest_ && *countRequest_ == currentKey()) {
      updateCounter();
    } else {
      restartCount(false);
    }
  }
  updateCounter();
}

// Edits on the other side touch neither marks nor count. When the focus moves there, the differing
// key makes `selectionDidChange` count anew. The restart is delayed so that a run of keystrokes
// does not start a count for each.
void TextFindController::noteTextChanged(Side side) {
  if (!isShown() || side != owner_.focusedSide()) return;
  owner_.pane(side)->viewport()->update();
  restartCount(true);
}

void TextFindController::rowsChanged() {
  if (!isShown() || query_.isEmpty()) return;
  if (countRequest_ && *countRequest_ == currentKey()) return;
  restartCount(true);
}

}  // namespace tarvel::text

// ---------------------------------------------------------------------------
// The window's find and word-wrap commands

namespace tarvel::text {

namespace {

// A name added here also needs a branch in `performFindOrWrapCommand`, or the command is accepted
// and does nothing.
const QStringList& findActions() {
  static const QStringList actions{QStringLiteral("showFindBar"), QStringLiteral("findNext"),
                                   QStringLiteral("findPrevious"),
                                   QStringLiteral("useSelectionForFind")};
  return actions;
}

}  // namespace

bool TextCompareViewController::isFindOrWrapCommand(const shell::Command& command) {
  return findActions().contains(command.action) || command.action == u"toggleWordWrap";
}

// `checked` is written for the word-wrap command alone and otherwise keeps the caller's value. One
// binary side is enough to disable all of these commands.
shell::Verdict TextCompareViewController::validateFindOrWrapCommand(const shell::Command& command,
                                                                    std::optional<bool>& checked) {
  const bool binary = model_->hasBinarySide();
  if (command.action == u"toggleWordWrap") checked = wrap_->wordWrap();
  return binary ? shell::Verdict::disabled : shell::Verdict::enabled;
}

void TextCompareViewController::performFindOrWrapCommand(const shell::Command& command) {
  const QString& a = command.action;
  // Checked again here, so a command that arrives without validation beeps instead of searching
  // binary content.
  if (model_->hasBinarySide()) {
    platform::beep();
    return;
  }
  if (a == u"toggleWordWrap") {
    wrap_->toggleWordWrap();
    // The menu item's check mark comes from validation, so it has to run again after the toggle.
    revalidateMenus();
  } else if (a == u"showFindBar") {
    find_->showFindBar();
  } else if (a == u"findNext") {
    find_->find(true);
  } else if (a == u"findPrevious") {
    find_->find(false);
  } else if (a == u"useSelectionForFind") {
    find_->useSelectionForFind();
  }
}

void TextCompareViewController::closeFindBar() { find_->closeFindBar(); }

}  // namespace tarvel::text
