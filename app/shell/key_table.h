// The Linux form of the design's keys. Command becomes Ctrl, Option Alt and
// Shift stays, except where that lands on a combination the desktop keeps for
// itself (Ctrl+Alt+arrows switch workspaces, Alt+Shift+arrows and
// Ctrl+Alt+Shift+arrows send the window to one, Alt+Tab switches windows):
//   Option+Command+arrow          -> Alt+arrow
//   Control+Option+Command+arrow  -> Alt+Home / End / PageUp / PageDown
//                                    (left / right / up / down)
//   Control+Command+arrow         -> Ctrl+Shift+arrow
//   Option+Tab                    -> Ctrl+Tab
//   Option+Command+T              -> Ctrl+Shift+T (Ctrl+Alt+T opens a terminal)
//   Command+?                     -> F1
#pragma once

#include <QKeySequence>
#include <optional>

#include "app/shell/command.h"
#include "app/shell/menu_table.h"

class QKeyEvent;

namespace tarvel::shell {

// An empty sequence for no key.
QKeySequence linuxKey(DesignKey key);

// Whether the desktop keeps `key` for itself: Ctrl+Alt+arrows,
// Alt+Shift+arrows, Ctrl+Alt+Shift+arrows, Ctrl+Alt+T/L/D/Delete, Alt+Tab,
// Alt+F4 and anything with Super.
bool isDesktopReserved(const QKeySequence& key);

// The sequence a key event stands for (the keypad flag dropped).
QKeySequence keySequenceOf(const QKeyEvent& key);

// The command of the menu item whose key is `key`, whether the item is
// enabled or not; none for a key no item has. A key whose item is disabled
// reaches the focus widget as a plain key press: a window looks it up here
// to refuse it as the command it stands for.
std::optional<Command> commandForKey(const QKeySequence& key);

}  // namespace tarvel::shell
