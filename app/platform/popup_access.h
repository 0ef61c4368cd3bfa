// Popups in the accessibility tree. Qt leaves popup windows out of the
// application's accessible children, so a screen reader walking the tree
// never reaches the controls of an options popup. A widget marked here
// lists its shown popup children after its own children, and each such
// popup names the widget as its parent.
//
// Menus chosen from through the accessibility interface: Qt runs the item
// with its menu still open, and the open menu keeps every key from the
// window; a click or Return closes the menus before the item runs.
//
// Main thread only.
#pragma once

class QMenu;
class QWidget;

namespace tarvel::platform {

// Marks `host` (before its accessible interface is first asked for, so in
// its constructor) as listing its shown popup children.
void exposeChildPopups(QWidget* host);

// After this, an item of `menu` that runs closes every menu still open (a
// menu already closed by a click or a key is left as it is). Marking a menu
// twice changes nothing.
void closeMenusWhenTriggered(QMenu* menu);

}  // namespace tarvel::platform
