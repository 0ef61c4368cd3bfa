// A control's new name, told to every assistive client. Qt's AT-SPI bridge
// sends a name change only while some client has asked the accessibility
// registry for name changes. A client that keeps what it has read (libatspi
// does while its event loop runs, and updates its copy from the change
// events it hears) but asked only for focus changes, as braille displays and
// magnifiers do, then goes on reading a button's old text after the button
// shows another. Asking the registry for name changes on the application's
// behalf would make the bridge send them, but also route every key through
// the registry and back; so the change is sent here, as the toolkits whose
// bridges libatspi's copy was made for send it, for the controls whose text
// changes while they may have the focus.
//
// Main thread only.
#pragma once

class QWidget;

namespace tarvel::platform {

// Tells the accessibility bus that `widget`'s name is now what its
// accessibility interface says; nothing when accessibility is off.
void announceNameChange(QWidget* widget);

}  // namespace tarvel::platform
