// Name changes for every assistive client. Qt's AT-SPI bridge sends a
// control's name change only while some client has asked the accessibility
// registry for name changes. A client that keeps what it has read (libatspi
// does while its event loop runs, and updates it from the change events that
// reach it) but asked only for focus changes, as braille displays and
// magnifiers do, then goes on reading a button's old text after the button
// shows another. While this object lives, the application asks the registry
// for name changes itself, for its own bus name only, so its bridge always
// sends them, as the toolkit bridges that libatspi's copy was made for do.
//
// Main thread only.
#pragma once

#include <QAccessible>

namespace tarvel::platform {

class AccessibleNameChanges final : public QAccessible::ActivationObserver {
 public:
  AccessibleNameChanges();
  ~AccessibleNameChanges() override;
  AccessibleNameChanges(const AccessibleNameChanges&) = delete;
  AccessibleNameChanges& operator=(const AccessibleNameChanges&) = delete;

  void accessibilityActiveChanged(bool active) override;
};

}  // namespace tarvel::platform
