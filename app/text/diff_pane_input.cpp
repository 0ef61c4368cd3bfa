// The text pane's keys (what each means comes from the editing core shared
// with the merge output), mouse and focus: navigation keys and the copy and
// select-all commands (through the command router), clicks, double clicks,
// drags with autoscroll, and the caret's blinking while focused.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "app/models/text/view_state.h"
#include "app/shell/command_router.h"
#include "app/text/diff_pane_view.h"
#include "app/text/internal/diff_pane_parts.h"
#include "app/text/text_compare_model.h"
#include "app/views/line_layout.h"
#include "app/views/text_editing.h"

namespace tarvel::text {

using internal::displayRowOf;
using internal::kAutoscrollMaxStep;
using internal::kAutoscrollMillis;
using models::DisplayRow;
using models::IndexRange;
using models::TextPosition;

// --- Keys.

bool DiffPaneView::focusNextPrevChild(bool) {
  // Tab and Shift+Tab are the pane's own keys, as in any text editor.
  return false;
}

void DiffPaneView::keyPressEvent(QKeyEvent* event) {
  using views::EditKey;
  const views::KeyAction action = views::keyAction(*event);
  // Every key the pane answers, moves too, waits behind an edit being made.
  if (action.key != EditKey::none && waiting_->keep(this, event, &DiffPaneView::keyPressEvent)) {
    return;
  }
  // A page moves by the rows of the comparison. Rows made before lines were
  // added or removed place this side's lines wrongly (after a paste of many
  // lines, a page up went to the first line): then it waits for the rows of
  // the new text, as a command does. Typing within lines does not hold it.
  if (action.key == EditKey::movePage && !rowsHoldEveryLine() && waiting_->commandMustWait()) {
    std::shared_ptr<QKeyEvent> kept(event->clone());
    waiting_->keepCommand(this, [kept](DiffPaneView& view) { view.keyPressEvent(kept.get()); });
    event->accept();
    return;
  }
  const auto characterMove = [this](bool forward, bool extending) {
    if (!extending && hasSelection()) {
      const auto range = selection();
      setCaret(forward ? range.upper : range.lower, false);
    } else {
      setCaret(forward ? positionAfter(caret, true) : positionBefore(caret, true), extending);
    }
    preferredX.reset();
  };
  const auto lineEdge = [this](bool end, bool extending) {
    setCaret({caret.line, end ? buffer().lengthOfLine(caret.line) : 0}, extending);
  };
  const auto documentEdge = [this](bool end, bool extending) {
    setCaret(end ? documentEnd() : TextPosition{shownLine(0, true).value_or(0), 0}, extending);
  };
  const auto route = [this](const char* name) {
    shell::CommandRouter::perform(window(), shell::Command{QString::fromLatin1(name)});
  };
  // Keys that edit: one undo group each.
  const auto edit = [this](auto&& apply) {
    if (undo_) undo_->beginUndoGrouping();
    apply();
    if (undo_) undo_->endUndoGrouping();
  };
  switch (action.key) {
    case EditKey::none:
      // A command's key whose item is off is refused as that command,
      // as it would be in its turn had it waited.
      if (shell::CommandRouter::performKey(window(), *event)) break;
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
      edit([this] { insertNewline(); });
      break;
    case EditKey::tab:
      edit([this] { insertTab(); });
      break;
    case EditKey::backtab:
      route("switchToOtherSide");
      break;
    case EditKey::deleteToLineStart:
      edit([this] { deleteToBeginningOfLine(); });
      break;
    case EditKey::deleteBackward:
      edit([this] { deleteBackward(); });
      break;
    case EditKey::deleteForward:
      edit([this] { deleteForward(); });
      break;
    case EditKey::moveCharacter:
      characterMove(action.forward, action.extend);
      break;
    case EditKey::moveWord:
      wordStep(action.forward, action.extend);
      break;
    case EditKey::moveLine:
      moveVertically(action.forward ? 1 : -1, action.extend);
      break;
    case EditKey::movePage:
      page(action.forward ? 1 : -1, action.extend);
      break;
    case EditKey::moveLineEdge:
      lineEdge(action.forward, action.extend);
      break;
    case EditKey::moveDocumentEdge:
      documentEdge(action.forward, action.extend);
      break;
    case EditKey::text:
      // Text keys (Alt Gr combinations included).
      edit([this, &action] { insert(action.text); });
      break;
  }
  event->accept();
}

// --- Mouse.

void DiffPaneView::mousePressEvent(QMouseEvent* event) {
  // A click waits behind what waits, as a command does: it acts on the
  // text and carets those leave, and finds its line through the rows, which
  // the comparison being redone replaces. Kept as the place it was given
  // at, it is made there in its turn, focus included.
  if (event->button() == Qt::LeftButton && keepPress(event, 1)) return;
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  // A third click arrives as a plain press: it behaves as a single click.
  mouseDownAt(aimAt(event->position()), 1, event->modifiers());
  event->accept();
}

bool DiffPaneView::keepPress(QMouseEvent* event, int clickCount) {
  if (!waiting_->commandMustWait()) return false;
  // Kept as the place drawn under it now.
  const Aim aim = heldAimAt(event->position());
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (!waiting_->keepCommandOn(this, [aim, clickCount, modifiers](DiffPaneView& view) {
        view.mouseDownAt(aim, clickCount, modifiers);
      })) {
    return false;
  }
  event->accept();
  return true;
}

void DiffPaneView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Waits as a single click does.
  if (event->button() == Qt::LeftButton && keepPress(event, 2)) return;
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  mouseDownAt(aimAt(event->position()), 2, event->modifiers());
  event->accept();
}

DiffPaneView::Aim DiffPaneView::aimAt(QPointF viewportPoint) const {
  const QPointF p = documentPoint(viewportPoint);
  const std::int64_t d = displayRow(p.y());
  return Aim{d, p.y() - geometry().rowTop(d), p.x()};
}

DiffPaneView::Aim DiffPaneView::heldAimAt(QPointF viewportPoint) {
  Aim aim = aimAt(viewportPoint);
  const std::optional<TextPosition> drawn = positionAt(documentPoint(viewportPoint));
  if (drawn && drawn->column < buffer().lengthOfLine(drawn->line)) {
    aim.drawn = drawn;
    aim.drawnVersion = buffer().version();
  }
  return aim;
}

std::optional<DiffPaneView::TextPosition> DiffPaneView::aimedPosition(const Aim& aim) {
  const std::optional<TextPosition> now = positionAt(aimedPoint(aim));
  // The same point of a line wrapped anew (a resize, the wrap measured
  // again) is another place in its text. Once the text was edited, the
  // point as the rows stand is where the click goes, as given then.
  if (now && aim.drawn && aim.drawn->line == now->line &&
      aim.drawnVersion == buffer().version()) {
    return TextPosition{now->line, std::min(aim.drawn->column, buffer().lengthOfLine(now->line))};
  }
  return now;
}

QPointF DiffPaneView::aimedPoint(const Aim& aim) const {
  const PaneGeometry geo = geometry();
  const std::int64_t d = std::clamp<std::int64_t>(aim.row, 0, std::max<std::int64_t>(
                                                                  display().count() - 1, 0));
  // A resize may have made the row lower (wrapped lines).
  const double height =
      std::max(static_cast<double>(geo.rowLines(d)) * metrics_.lineHeight, 1.0);
  return {aim.x, geo.rowTop(d) + std::clamp(aim.into, 0.0, height - 1)};
}

void DiffPaneView::mouseDownAt(const Aim& aim, int clickCount, Qt::KeyboardModifiers modifiers) {
  // A click ends the composition first: the caret is about to move.
  if (marked) {
    if (undo_) undo_->beginUndoGrouping();
    commitComposition();
    if (undo_) undo_->endUndoGrouping();
  }
  setFocus(Qt::MouseFocusReason);
  dragging_ = false;
  const QPointF p = aimedPoint(aim);
  const auto& disp = display();
  if (!disp.isIdentity() && disp.count() > 0) {
    const std::int64_t d = displayRow(p.y());
    const DisplayRow shown = disp[d];
    if (shown.isCollapsed()) {
      if (clickCount == 2 && onRevealCollapsed) {
        onRevealCollapsed(*this, shown.rows, geometry().rowTop(d) - scrollOffset().y());
      }
      return;
    }
  }
  const auto q = aimedPosition(aim);
  if (!q) return;
  preferredX.reset();
  dragging_ = true;
  if (clickCount == 2 && q->column < buffer().lengthOfLine(q->line)) {
    const auto byPieces = longText(q->line);
    const IndexRange w = byPieces ? views::wordRange(*byPieces, q->column)
                                  : wordRange(lineText(q->line), q->column);
    anchor = {q->line, w.lower};
    caret = {q->line, w.upper};
    caretDidMove(false);
    return;
  }
  setCaret(*q, modifiers.testFlag(Qt::ShiftModifier));
}

void DiffPaneView::mouseMoveEvent(QMouseEvent* event) {
  // A drag goes on behind its click.
  if ((event->buttons() & Qt::LeftButton) && waiting_->commandMustWait()) {
    // To the place drawn under it now.
    const Aim to = heldAimAt(event->position());
    if (waiting_->keepCommandOn(this, [to](DiffPaneView& view) {
          if (view.dragging_) view.dragToPosition(view.aimedPosition(to));
        })) {
      event->accept();
      return;
    }
  }
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  dragPoint_ = event->position();
  const bool outside = !QRectF(viewport()->rect()).contains(event->position());
  if (outside && !autoscroll_->isActive()) autoscroll_->start();
  if (!outside) autoscroll_->stop();
  dragTo(event->position());
  event->accept();
}

void DiffPaneView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      waiting_->keepCommand(this, event, &DiffPaneView::mouseReleaseEvent)) {
    return;
  }
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    dragPoint_.reset();
    autoscroll_->stop();
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void DiffPaneView::dragTo(QPointF viewportPoint) {
  dragToPosition(positionAt(documentPoint(viewportPoint)));
}

void DiffPaneView::dragToPosition(std::optional<TextPosition> position) {
  if (!position) return;
  caret = buffer().clamp(clampToRunOf(buffer().clamp(*position), anchor));
  caretDidMove(false);
}

void DiffPaneView::autoscrollStep() {
  if (!dragging_ || !dragPoint_) {
    autoscroll_->stop();
    return;
  }
  const QRectF view(viewport()->rect());
  const QPointF p = *dragPoint_;
  const auto overshoot = [](double v, double lo, double hi) {
    if (v < lo) return std::max(-kAutoscrollMaxStep, v - lo);
    if (v > hi) return std::min(kAutoscrollMaxStep, v - hi);
    return 0.0;
  };
  const QPointF step(overshoot(p.x(), view.left(), view.right()),
                     overshoot(p.y(), view.top(), view.bottom()));
  if (step.isNull()) {
    autoscroll_->stop();
    return;
  }
  setScrollOffset(scrollOffset() + step);
  dragTo(p);
}

// --- Focus.

void DiffPaneView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  caretView_->setActive(true);
  viewport()->update();
  QTimer::singleShot(0, this, [self = QPointer<DiffPaneView>(this)] {
    if (self && self->focusedInWindow() && self->onCaretMoved) self->onCaretMoved(*self);
  });
}

bool DiffPaneView::busyForUser() const {
  return preparingEdit() || (windowBusy && windowBusy());
}

void DiffPaneView::takeFocus() {
  setFocus(Qt::OtherFocusReason);
  // The window learns of it now, not a turn later as from a focus event:
  // what is given next acts from this side.
  if (focusedInWindow() && onCaretMoved) onCaretMoved(*this);
}

void DiffPaneView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  if (marked) {
    if (undo_) undo_->beginUndoGrouping();
    commitComposition();
    if (undo_) undo_->endUndoGrouping();
  }
  caretView_->setActive(false);
  viewport()->update();
}

}  // namespace tarvel::text
