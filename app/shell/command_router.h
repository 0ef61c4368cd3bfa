// Finds the responder of a command and asks it. The chain of a window: its
// focus widget, that widget's parents up to the window (view controllers and
// the window controller are widgets of that chain), the window's standard
// commands (close, minimise, zoom, toolbar), then the application responder.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <optional>

#include "app/shell/command.h"

class QKeyEvent;
class QWidget;

namespace tarvel::shell {

struct CommandState {
  bool enabled = false;
  std::optional<bool> checked;
  std::optional<QString> title;  // none: the menu table's title
  friend bool operator==(const CommandState&, const CommandState&) = default;
};

class CommandRouter {
 public:
  // The application's responder, asked after every window's chain (the
  // application delegate). Not owned; none when unset.
  static void setApplicationResponder(CommandResponder* responder);
  static CommandResponder* applicationResponder();

  // The responder that serves `command` in `window` (none: the active
  // window), or none.
  static CommandResponder* target(QWidget* window, const Command& command);

  // Enabled when a responder serves it and does not say disabled.
  static CommandState state(QWidget* window, const Command& command);

  // Validates again and performs; a command that is no longer valid beeps and
  // does nothing. Answers whether it was performed.
  static bool perform(QWidget* window, const Command& command);
  // The same, asked of one responder (a command that waited for its turn
  // goes back to the view that took it).
  static bool perform(CommandResponder& responder, const Command& command);

  // A key of a menu item that reached a widget as a plain key press (Qt
  // gives it on when the item is off): performed as that item's command
  // when `window`'s chain serves it, which refuses it with a beep when it
  // cannot run, so that it neither acts as a plain key nor goes unheard.
  // False for a key that is no item's, or whose command nobody serves.
  static bool performKey(QWidget* window, const QKeyEvent& key);
  // A key as the system takes it before the widget with the focus does:
  // performed as the item it is the key of when that item is on in
  // `window`; false (nothing done) otherwise.
  static bool performShortcut(QWidget* window, const QKeyEvent& key);
};

}  // namespace tarvel::shell
