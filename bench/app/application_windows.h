// What a benchmark of whole windows needs of the application around them:
// its own responder behind every window's bar, the bar revalidated as often
// as frames come, and windows shown as the application shows them.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>
#include <optional>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "bench/app/frame_timing.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::bench {

// The application's own responder, with its lists of past comparisons in a
// folder of the benchmark's own, for as long as this lives.
class ApplicationResponder {
 public:
  ApplicationResponder() {
    delegate_.setStores(
        std::make_unique<models::SessionStore>(stores_.filePath("sessions.json").toStdString(),
                                               api::defaultFolderOptions()),
        std::make_unique<models::RecentComparisons>(platform::settingsStore()));
    shell::CommandRouter::setApplicationResponder(&delegate_);
  }
  ApplicationResponder(const ApplicationResponder&) = delete;
  ApplicationResponder& operator=(const ApplicationResponder&) = delete;
  ~ApplicationResponder() { shell::CommandRouter::setApplicationResponder(nullptr); }

  shell::AppDelegate& delegate() { return delegate_; }

 private:
  QTemporaryDir stores_;
  shell::AppDelegate delegate_{shell::LaunchArguments{true, {}}};
};

// What the bar shows is brought up to date after every event of a pointer
// or a screen reader; here as often as frames come.
class MenuRevalidation {
 public:
  MenuRevalidation() {
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, [] { shell::MainMenu::shared()->revalidate(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

// On X the window shows some time after show(); its first paint (a new
// backing store, the fonts' first glyphs) belongs to opening, not to what
// is timed after it.
inline bool waitUntilShown(QWidget* window) {
  if (!spinUntil([&] { return window->windowHandle() != nullptr &&
                              window->windowHandle()->isExposed(); },
                 60'000)) {
    return false;
  }
  runFor(std::chrono::milliseconds(1000));
  return true;
}

// Shows `window` as the application does: presented, active, its view told
// it appeared.
template <class Window>
void present(Window* window) {
  if (auto* app = dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder())) {
    app->present(window, std::nullopt);
  } else {
    window->show();
  }
  window->activateWindow();
  QApplication::setActiveWindow(window);
  window->content()->viewDidAppear();
}

}  // namespace tarvel::bench
