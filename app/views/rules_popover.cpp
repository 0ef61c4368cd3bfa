/*
 * A popup frame joins a rules editor and the form that edits it, both owned by the frame. Changes
 * made in the form reach the window through the editor's delayed check, and hiding the popup
 * forces that check at once.
 */
#include "app/views/rules_popover.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "app/views/rules_view.h"

namespace tarvel::views {

RulesPopover::RulesPopover(const api::TextRules& rules, RulesEditor::Apply apply, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      editor_(new RulesEditor(rules, std::move(apply), this)),
      view_(new RulesView(*editor_, this)) {
  setFrameShape(QFrame::StyledPanel);
  // A click outside only closes the popup: the click on the control that
  // opened it must not open it again at once.
  setAttribute(Qt::WA_NoMouseReplay);
  setWindowTitle(QStringLiteral("比较规则"));
  setAccessibleName(QStringLiteral("比较规则"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

RulesPopover::~RulesPopover() = default;

void RulesPopover::showBelow(const QRect& anchor) {
  // Sizes the popup first, since the centring and clamping below use width().
  adjustSize();
  QPoint topLeft(anchor.center().x() - width() / 2, anchor.bottom() + 1);
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen && parentWidget()) screen = parentWidget()->screen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // On a screen spanning x 0 to 1919, a popup 300 wide under an anchor centred at 1900 would
    // start at 1750 and is moved to 1620. The inner max keeps the upper limit from falling below
    // the lower one, which std::clamp requires; a popup wider than the screen starts at its left
    // edge.
    topLeft.setX(
        std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
  }
  move(topLeft);
  show();
  // Keys start at the first control.
  view_->ignoreCaseBox()->setFocus(Qt::PopupFocusReason);
}

void RulesPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  editor_->applyNow();
}

void RulesPopover::keyPressEvent(QKeyEvent* event) {
  if (!closeKey_.isEmpty() && QKeySequence(event->keyCombination()) == closeKey_) {
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace tarvel::views
