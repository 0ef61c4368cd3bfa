// The ways a user closes a comparison window, for the tests of what a close
// does to the window's work: the close command (Ctrl+W, 关闭), the window
// manager's close (the title bar's button: a close event delivered
// synchronously, as the platform delivers it) and quitting the application
// (Ctrl+Q: the delegate's review of its windows).
#pragma once

#include <QWindow>
#include <optional>

#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/comparison_window.h"

namespace tarvel::shell::testing {

enum class ClosePath { closeCommand, windowManager, quit };
inline constexpr ClosePath kClosePaths[] = {ClosePath::closeCommand, ClosePath::windowManager,
                                            ClosePath::quit};

inline const char* closePathName(ClosePath path) {
  switch (path) {
    case ClosePath::closeCommand:
      return "the close command";
    case ClosePath::windowManager:
      return "the window manager's close";
    case ClosePath::quit:
      return "quitting";
  }
  return "";
}

// An application delegate that has one window presented, as the
// application's own has each comparison window, and counts the quits it
// would make.
struct PresentingDelegate {
  explicit PresentingDelegate(ComparisonWindow& window) {
    delegate.quitApplication = [this] { ++quits; };
    delegate.present(&window, std::nullopt);
  }
  AppDelegate delegate{LaunchArguments{}};
  int quits = 0;
};

// Asks `window` to close by `path`; for a quit, `delegate` must have it
// presented. Returns once the request was given, whatever it leads to.
inline void askToClose(ClosePath path, ComparisonWindow& window, AppDelegate& delegate) {
  switch (path) {
    case ClosePath::closeCommand:
      CommandRouter::perform(&window, Command{QStringLiteral("performClose"), 0});
      return;
    case ClosePath::windowManager:
      if (QWindow* handle = window.windowHandle()) handle->close();
      return;
    case ClosePath::quit:
      delegate.terminate();
      return;
  }
}

}  // namespace tarvel::shell::testing
