// The application's own record of its top-level windows, in activation
// order (Qt cannot report the window system's front-to-back order).
//
// A registered window moves to the front when it is activated (a
// WindowActivate event, or the focus window becoming it or one of its
// dialogs); a newly added window starts at the front. Windows leave the
// registry by themselves when they are destroyed. The order of registration
// is kept separately.
//
// Main thread only.
#pragma once

#include <QList>
#include <QObject>

class QWidget;
class QWindow;

namespace tarvel::platform {

class WindowRegistry final : public QObject {
  Q_OBJECT

 public:
  // Made on first use, after the application object; lives until the
  // process ends.
  static WindowRegistry& shared();

  // Adding a window that is already registered does nothing.
  void add(QWidget* window);
  void remove(QWidget* window);

  QList<QWidget*> frontToBack() const { return frontToBack_; }
  // Null when no window is registered.
  QWidget* front() const { return frontToBack_.isEmpty() ? nullptr : frontToBack_.first(); }
  QList<QWidget*> inOrder() const { return inOrder_; }

 signals:
  // Any change of either order.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowRegistry();
  void bringToFront(QWidget* window);
  void focusWindowChanged(QWindow* focus);
  void forget(QWidget* window);

  QList<QWidget*> frontToBack_;
  QList<QWidget*> inOrder_;
};

}  // namespace tarvel::platform
