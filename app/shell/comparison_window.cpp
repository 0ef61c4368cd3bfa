#include "app/shell/comparison_window.h"

#include <QCloseEvent>
#include <QPointer>

#include "app/engine-client/main_queue.h"
#include "app/platform/backing_store.h"
#include "app/platform/close_requests.h"
#include "app/platform/window_frame.h"
#include "app/shell/main_menu.h"

namespace tarvel::shell {

ComparisonWindow::ComparisonWindow(QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  MainMenu::adopt(this);
}

void ComparisonWindow::centreOnScreen() { platform::centreOnScreen(this); }

bool ComparisonWindow::event(QEvent* event) {
  if (event->type() == QEvent::Show) {
    // Its memory, in the next turn: out of the turn of its first expose,
    // which paints the whole window.
    // Skipped when the window is gone by then.
    client::postToMain(QPointer<QObject>(this), [this] { platform::prepareBackingStore(this); });
  }
  if (event->type() != platform::closeRequestEvent()) return QMainWindow::event(event);
  close();
  return true;
}

void ComparisonWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  if (!shouldClose()) {
    event->ignore();
    return;
  }
  closing_ = true;
  event->accept();
  emit willClose();
}

}  // namespace tarvel::shell
