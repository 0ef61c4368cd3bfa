// What every comparison window is to the application: a main window with the
// application's menu bar, registered while it is open, that may take part in
// the quit review and may give a waiting command-line request its exit code.
//
// The window is deleted when it closes. `willClose` is emitted once, when a
// close has been accepted and before the window goes away, so its observers
// can still read it (the delegate records its session then).
#pragma once

#include <qcoro/qcorotask.h>

#include <QMainWindow>
#include <QPointer>
#include <optional>

#include "app/models/sessions/session_descriptor.h"

namespace tarvel::shell {

// A window that can be asked to close, asking its user what to do with
// unsaved work. Answers true when the window closed, false when the user kept
// it open.
class ClosableSession {
 public:
  virtual ~ClosableSession() = default;
  virtual QCoro::Task<bool> requestClose() = 0;
  // An edit the user asked for is still being made (a large paste, say): the
  // window counts as edited, for the quit review too, before it lands.
  virtual bool makingEdit() const { return false; }
};

// The exit code that a waiting command-line request would receive (merge
// windows: 0 once the result is saved fully resolved, else 1).
class CliExitCodeProviding {
 public:
  virtual ~CliExitCodeProviding() = default;
  virtual int cliExitCode() const = 0;
};

class ComparisonWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit ComparisonWindow(QWidget* parent = nullptr);

  // The comparison as a session to record among the recent ones; none when
  // it cannot be recorded (a blank comparison, say).
  virtual std::optional<models::SessionDescriptor> sessionDescriptor() const {
    return std::nullopt;
  }

  // The window this one was opened from (a folder window opens item pairs
  // in windows of their own); none by default. Not owned.
  QPointer<ComparisonWindow> parentSession;
  // The window's close was accepted; it is going away.
  bool isClosed() const { return closing_; }

 signals:
  void willClose();

 protected:
  // Places the window, at its present size, in the middle of the primary
  // screen's available area.
  void centreOnScreen();
  // Whether the window may close now; false keeps it open. The default lets
  // it close.
  virtual bool shouldClose() { return true; }

  void closeEvent(QCloseEvent* event) override;
  // The window manager's close while a sheet or an alert holds the window
  // (Qt drops it then) goes the way of any close, through shouldClose().
  bool event(QEvent* event) override;

 private:
  bool closing_ = false;
};

}  // namespace tarvel::shell
