#include "app/shell/command_router.h"

#include <QApplication>
#include <QMainWindow>
#include <QToolBar>
#include <QWidget>

#include "app/platform/beep.h"
#include "app/platform/close_requests.h"
#include "app/shell/key_table.h"

namespace tarvel::shell {
namespace {

CommandResponder* gApplicationResponder = nullptr;

// The commands every window answers for itself.
class WindowCommands final : public CommandResponder {
 public:
  explicit WindowCommands(QWidget* window) : window_(window) {}

  bool respondsTo(const Command& command) const override {
    const QString& a = command.action;
    return a == u"performClose" || a == u"performMiniaturize" || a == u"performZoom" ||
           a == u"toggleToolbarShown";
  }

  Verdict validateCommand(const Command& command, std::optional<bool>& checked) override {
    if (command.action == u"toggleToolbarShown") {
      const auto bars = toolBars();
      if (bars.isEmpty()) return Verdict::disabled;
      checked = bars.front()->isVisible();
    }
    return Verdict::enabled;
  }

  void performCommand(const Command& command) override {
    const QString& a = command.action;
    if (a == u"performClose") {
      window_->close();
    } else if (a == u"performMiniaturize") {
      window_->showMinimized();
    } else if (a == u"performZoom") {
      if (window_->isMaximized())
        window_->showNormal();
      else
        window_->showMaximized();
    } else if (a == u"toggleToolbarShown") {
      const auto bars = toolBars();
      const bool show = !bars.isEmpty() && !bars.front()->isVisible();
      for (QToolBar* bar : bars) bar->setVisible(show);
    }
  }

 private:
  QList<QToolBar*> toolBars() const {
    auto* main = qobject_cast<QMainWindow*>(window_);
    return main ? main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly) : QList<QToolBar*>{};
  }

  QWidget* window_;
};

QWidget* resolveWindow(QWidget* window) {
  if (window) return window->window();
  return QApplication::activeWindow();
}

// Walks the chain; calls `visit(responder, standard)` on each responder
// until it answers true. `standard` marks the window's built-in commands,
// whose responder lives only for the walk.
//
// A window that a modal window holds (a sheet on it, an alert over the
// application) answers none of its own commands, as a click cannot reach its
// menus and controls then; the application's commands still pass. Menu items
// and buttons reached through the accessibility tree come here too.
template <class Visit>
bool walk(QWidget* window, Visit&& visit) {
  if (window && !platform::blockedByModalWindow(window->windowHandle())) {
    // The window's own focus widget while another window is active (a
    // sheet that just ended, before the window is activated again): what
    // a command waited behind goes on from where the window's focus is.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->window() != window) focus = window->focusWidget();
    QObject* object = focus != nullptr ? static_cast<QObject*>(focus) : window;
    for (; object; object = object->parent()) {
      if (auto* responder = dynamic_cast<CommandResponder*>(object);
          responder && visit(*responder, false))
        return true;
      if (object == window) break;
    }
    WindowCommands standard(window);
    if (visit(standard, true)) return true;
  }
  return gApplicationResponder && visit(*gApplicationResponder, false);
}

}  // namespace

void CommandRouter::setApplicationResponder(CommandResponder* responder) {
  gApplicationResponder = responder;
}

CommandResponder* CommandRouter::applicationResponder() { return gApplicationResponder; }

CommandResponder* CommandRouter::target(QWidget* window, const Command& command) {
  window = resolveWindow(window);
  CommandResponder* found = nullptr;
  // The window's standard responder is a temporary: none is reported for it.
  walk(window, [&](CommandResponder& responder, bool standard) {
    if (!responder.respondsTo(command)) return false;
    if (!standard) found = &responder;
    return true;
  });
  return found;
}

CommandState CommandRouter::state(QWidget* window, const Command& command) {
  CommandState state;
  walk(resolveWindow(window), [&](CommandResponder& responder, bool) {
    if (!responder.respondsTo(command)) return false;
    state.enabled = responder.validateCommand(command, state.checked) != Verdict::disabled;
    state.title = responder.commandTitle(command);
    return true;
  });
  return state;
}

namespace {

bool validateAndPerform(CommandResponder& responder, const Command& command) {
  std::optional<bool> checked;
  if (responder.validateCommand(command, checked) == Verdict::disabled) return false;
  responder.performCommand(command);
  return true;
}

}  // namespace

bool CommandRouter::perform(QWidget* window, const Command& command) {
  bool performed = false;
  const bool served = walk(resolveWindow(window), [&](CommandResponder& responder, bool) {
    if (!responder.respondsTo(command)) return false;
    performed = validateAndPerform(responder, command);
    return true;
  });
  if (!served || !performed) platform::beep();
  return performed;
}

bool CommandRouter::perform(CommandResponder& responder, const Command& command) {
  const bool performed = validateAndPerform(responder, command);
  if (!performed) platform::beep();
  return performed;
}

bool CommandRouter::performShortcut(QWidget* window, const QKeyEvent& key) {
  const std::optional<Command> command = commandForKey(keySequenceOf(key));
  if (!command || !state(window, *command).enabled) return false;
  perform(window, *command);
  return true;
}

bool CommandRouter::performKey(QWidget* window, const QKeyEvent& key) {
  const std::optional<Command> command = commandForKey(keySequenceOf(key));
  if (!command || target(window, *command) == nullptr) return false;
  perform(window, *command);
  return true;
}

}  // namespace tarvel::shell
