// Checkable actions that act on their state, however it changed.
//
// A mouse click triggers a QAction, but a key, code calling setChecked() or
// an assistive tool toggling the action's tool button only toggle it. These
// helpers make the check mark and the applied state one.
//
// Main thread only.
#pragma once

#include <functional>

class QAction;
class QActionGroup;

namespace tarvel::platform {

// Runs `apply` each time `action` becomes checked, however that happened.
void applyWhenChecked(QAction* action, std::function<void()> apply);

// Keeps one action of the exclusive `group` checked: toggling off the
// checked choice (which a tool button's own toggle can do) puts its check
// back once the present event is handled, as choosing the current choice
// again does. The action becomes checked again, so `applyWhenChecked` runs
// for it once more.
void keepOneChecked(QActionGroup* group);

}  // namespace tarvel::platform
