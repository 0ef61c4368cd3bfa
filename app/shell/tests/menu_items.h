// Finding a window's menu-bar item by the command it sends, for tests and
// benchmarks.
#pragma once

#include <QAction>
#include <QLatin1String>
#include <QMainWindow>
#include <QMenuBar>

#include "app/shell/main_menu.h"

namespace tarvel::shell::testing {

// The item of `window`'s menu bar (submenus included) that sends `action`;
// null when there is none.
inline QAction* menuBarItem(QMainWindow& window, const char* action) {
  for (QAction* each : window.menuBar()->findChildren<QAction*>()) {
    const auto command = MainMenu::commandOf(each);
    if (command && command->action == QLatin1String(action)) return each;
  }
  return nullptr;
}

}  // namespace tarvel::shell::testing
