// What the folder window does with the user's input while it is busy.
//
// A key whose menu item is off (its command cannot run now) is not taken by
// any shortcut, so Qt gives it to the focus widget as a plain key press; the
// outline would read Alt+Right as Right (opening the current folder and
// selecting into it) and Alt+Home as Home, a list or a radio button in a
// sheet as a move of its own. Such a key is sent as its command instead,
// which refuses it with one beep. Text fields keep their own editing keys
// (Ctrl+Shift+Right selects a word); one they leave comes up to their
// parents and is refused there.
//
// While the tree is being reloaded, the reload puts expansion, selection,
// current row and scroll position back as they stood when it began, so a
// key or click given meanwhile would be undone, and a command would act on
// rows about to be replaced: they wait in the window's line and are applied
// in order once the new tree is in. So does what comes while an operation
// is being prepared (its question is still to come: a Return typed after a
// copy's key answers it). What comes while something waits waits behind it,
// every key included (Return, Space, Escape and the commands' keys: no
// shortcut overtakes the line), and what waits waits for all the window's
// work: a rescan, and an operation until it asks or ends. A key that waited
// goes in its turn to what has the focus then: the outline, or the
// question an operation before it asked.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>

#include "app/folder/folder_compare_view_controller.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/shell/key_table.h"
#include "app/views/waiting_input.h"

namespace tarvel::folder {

namespace {

// Keeps the keys given to the window or to its sheets while input must
// wait, shortcuts' keys included; and sends the keys of the window's
// commands that reach a widget of the window or of one of its sheets as
// those commands. The outline sends its own.
class CommandKeyGuard final : public QObject {
 public:
  explicit CommandKeyGuard(FolderCompareViewController* vc) : QObject(vc), vc_(vc) {
    qApp->installEventFilter(this);
  }
  ~CommandKeyGuard() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease &&
         type != QEvent::ShortcutOverride) ||
        !watched->isWidgetType()) {
      return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (!vc_->owns(widget)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A key claimed before the shortcuts comes back as a key press, which
    // is kept; one that goes on now goes on as it would.
    if (vc_->keepKey(widget, *key)) {
      key->accept();
      return true;
    }
    if (type != QEvent::KeyPress || widget == vc_->outline() || isTextInput(widget)) return false;
    if (!vc_->sendCommandKey(*key)) return false;
    key->accept();
    return true;
  }

 private:
  static bool isTextInput(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
  }

  FolderCompareViewController* vc_;
};

}  // namespace

bool FolderCompareViewController::owns(const QWidget* widget) const {
  // Menus keep their keys, and so do file panels, whose lists go back with
  // Alt+Left.
  const QWidget* top = window();
  if (top == this || widget == nullptr) return false;
  for (const QWidget* w = widget->window(); w != nullptr;) {
    if (w == top) return true;
    if (w->windowType() == Qt::Popup || qobject_cast<const QFileDialog*>(w) != nullptr ||
        w->parentWidget() == nullptr) {
      return false;
    }
    w = w->parentWidget()->window();
  }
  return false;
}

void FolderCompareViewController::setUpWaitingInput() {
  QPointer<FolderCompareViewController> self(this);
  waiting_ = std::make_shared<views::WaitingInput>(
      this, [self] { return self && (self->isReloading() || self->isPreparing()); });
  waiting_->setBusy([self] { return self && self->workUnderWay(); },
                    [self] { return self && self->isReloading(); });
  // A key that waited and that the focus leaves is the window's own
  // shortcut's where it is one (not in a sheet over the window).
  waiting_->setItemKeys([self](QWidget* in, const QKeyEvent& key) {
    QShortcut* shortcut = self && in == self->window() ? self->windowShortcut(key) : nullptr;
    if (shortcut != nullptr) emit shortcut->activated();
    return shortcut != nullptr;
  });
  outline_->keepInput = [this](QEvent* event) { return keepOutlineInput(event); };
  outline_->onCommandKey = [this](const QKeyEvent& key) { return sendCommandKey(key); };
  new CommandKeyGuard(this);
  connect(this, &FolderCompareViewController::scanEnded, this, [this] { waiting_->editEnded(); });
  connect(this, &FolderCompareViewController::reloadEnded, this, [this] { waiting_->editEnded(); });
}

bool FolderCompareViewController::workUnderWay() const {
  return isScanning() || isReloading() || isPreparing() ||
         (operationAtWork && operationAtWork());
}

bool FolderCompareViewController::keepInLine(
    std::function<void(FolderCompareViewController&)> apply) {
  return waiting_->mustWait() && waiting_->keepCommand(this, std::move(apply));
}

bool FolderCompareViewController::keepKey(QWidget* to, const QKeyEvent& key) {
  // The menu key's context menu is made by the system after the key went
  // unused: the key cannot be given back later.
  if (key.key() == Qt::Key_Menu) return false;
  // A modifier pressed alone changes nothing.
  switch (key.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return false;
    default:
      break;
  }
  // A key's release follows its press (a button is clicked on the
  // release of Space).
  const bool release = key.type() == QEvent::KeyRelease;
  if (release && !keptPresses_.contains(key.key())) return false;
  // In a sheet, a key waits only behind what waits and can reach the sheet
  // now. The window's own key (Escape stops the work) waits only behind
  // what waits: it never waits for the work it stops.
  const bool inSheet = to->window() != window();
  const bool wait =
      release || (inSheet ? waiting_->holds() && !workUnderWay()
                          : waiting_->holds() ||
                                (waiting_->mustWait() && windowShortcut(key) == nullptr));
  if (!wait) return false;
  if (key.type() == QEvent::ShortcutOverride) return true;  // its key press is kept
  if (release) {
    keptPresses_.erase(key.key());
  } else {
    keptPresses_.insert(key.key());
  }
  std::shared_ptr<QKeyEvent> kept(static_cast<QKeyEvent*>(key.clone()));
  return waiting_->keepForFocus(
      this, [kept](FolderCompareViewController& vc) { vc.giveKey(*kept); });
}

void FolderCompareViewController::giveKey(const QKeyEvent& key) {
  QWidget* to = QApplication::focusWidget();
  if (to == nullptr || !owns(to)) to = outline_;
  const std::unique_ptr<QEvent> given(key.clone());
  waiting_->give(*to, *given);
}

QShortcut* FolderCompareViewController::windowShortcut(const QKeyEvent& key) const {
  const QKeySequence sequence = shell::keySequenceOf(key);
  for (QShortcut* shortcut : window()->findChildren<QShortcut*>()) {
    if (shortcut->isEnabled() && shortcut->context() == Qt::WindowShortcut &&
        shortcut->keys().contains(sequence)) {
      return shortcut;
    }
  }
  return nullptr;
}

bool FolderCompareViewController::sendCommandKey(const QKeyEvent& key) {
  const std::optional<shell::Command> command = shell::commandForKey(shell::keySequenceOf(key));
  QWidget* top = window();
  if (!command || top == this) return false;
  auto* own = dynamic_cast<shell::CommandResponder*>(top);
  shell::CommandResponder* application = shell::CommandRouter::applicationResponder();
  if (!(own != nullptr && own->respondsTo(*command)) &&
      !(application != nullptr && application->respondsTo(*command))) {
    return false;
  }
  shell::CommandRouter::perform(top, *command);
  return true;
}

namespace {

// Where a pointer event is, in its widget's coordinates.
QPoint positionOf(const QEvent& event) {
  if (event.type() == QEvent::ContextMenu)
    return static_cast<const QContextMenuEvent&>(event).pos();
  return static_cast<const QMouseEvent&>(event).position().toPoint();
}

// The same pointer event `shift` further on.
std::unique_ptr<QEvent> moved(const QEvent& event, QPoint shift) {
  if (event.type() == QEvent::ContextMenu) {
    const auto& menu = static_cast<const QContextMenuEvent&>(event);
    return std::make_unique<QContextMenuEvent>(menu.reason(), menu.pos() + shift,
                                               menu.globalPos() + shift, menu.modifiers());
  }
  const auto& mouse = static_cast<const QMouseEvent&>(event);
  const QPointF by(shift);
  return std::make_unique<QMouseEvent>(
      mouse.type(), mouse.position() + by, mouse.scenePosition() + by, mouse.globalPosition() + by,
      mouse.button(), mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
}

}  // namespace

bool FolderCompareViewController::keepOutlineInput(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    if (!keepKey(outline_, *static_cast<QKeyEvent*>(event))) return false;
    event->accept();
    return true;
  }
  if (!waiting_->mustWait()) return false;
  const auto keep = [this, event](QWidget* target, std::function<void(QWidget&)> apply) {
    waiting_->keepCommandOn<QWidget>(target, std::move(apply));
    event->accept();
    return true;
  };
  switch (event->type()) {
    case QEvent::Wheel: {
      std::shared_ptr<QEvent> kept(event->clone());
      return keep(outline_->viewport(), [kept](QWidget& viewport) {
        QCoreApplication::sendEvent(&viewport, kept.get());
      });
    }
    case QEvent::MouseMove:
      // The pointer passing over the rows changes nothing.
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) return false;
      [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu: {
      // A click is on a row: by its turn the new tree may show that row
      // elsewhere, and the click goes to it there. When it is gone, the
      // click is refused.
      const QPoint at = positionOf(*event);
      const QModelIndex index = outline_->indexAt(at);
      std::optional<std::string> key;
      int intoRow = 0;
      if (const FolderItem* item = outlineModel_->item(index)) {
        key = item->key();
        intoRow = at.y() - outline_->visualRect(index).top();
      }
      std::shared_ptr<QEvent> kept(event->clone());
      QPointer<FolderCompareViewController> self(this);
      return keep(outline_->viewport(), [self, kept, key, at, intoRow](QWidget& viewport) {
        if (!self) return;
        QPoint shift;
        if (key) {
          const FolderItem* item = self->itemForKey(*key);
          const QModelIndex row =
              item != nullptr ? self->outlineModel_->indexOf(item) : QModelIndex();
          if (row.isValid()) self->outline_->scrollTo(row);
          const QRect rect = row.isValid() ? self->outline_->visualRect(row) : QRect();
          if (!rect.isValid()) {
            platform::beep();
            return;
          }
          shift = QPoint(0, rect.top() + intoRow - at.y());
        }
        const std::unique_ptr<QEvent> there = moved(*kept, shift);
        QCoreApplication::sendEvent(&viewport, there.get());
      });
    }
    default:
      return false;
  }
}

}  // namespace tarvel::folder
