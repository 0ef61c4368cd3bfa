// Popups in the accessibility tree. Qt leaves popup windows out of the
// application's accessible children, so a screen reader walking the tree
// never reaches the controls of an options popup. A widget marked here
// lists its shown popup children after its own children, and each such
// popup names the widget as its parent.
//
// Main thread only.
#pragma once

class QWidget;

namespace tarvel::platform {

// Marks `host` (before its accessible interface is first asked for, so in
// its constructor) as listing its shown popup children.
void exposeChildPopups(QWidget* host);

}  // namespace tarvel::platform
