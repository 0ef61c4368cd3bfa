// The window manager's close request for a window under a sheet.
//
// Qt drops the close request (the title bar's close button, Alt+F4) of a
// window that a modal dialog blocks: a window-modal sheet on it, or an
// application-modal alert. A window whose close asks a question (a folder
// operation to stop, unsaved edits) would then never ask it. The relay
// passes such a request on to the window as a `closeRequestEvent()`, which
// the window answers with its own close flow; a window that does not handle
// the event stays as Qt leaves it.
//
// Requests for windows that nothing blocks are left to Qt. Under X11 the
// relay reads the WM_DELETE_WINDOW messages of the application's windows;
// on other platforms it does nothing.
//
// Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <cstdint>

class QWindow;

namespace tarvel::platform {

// Posted to the top-level widget whose close request Qt would drop.
QEvent::Type closeRequestEvent();

// Whether a visible modal window blocks `window` (as Qt decides it: an
// application-modal one that is not `window`'s own, or a window-modal one
// whose transient parents lead to `window`).
bool blockedByModalWindow(const QWindow* window);

// The visible modal window that blocks `window`, or null when none does.
QWindow* blockingModalWindow(const QWindow* window);

// The window manager asked `window` to close. When a modal window blocks
// it, posts closeRequestEvent() to its widget and gives true; otherwise
// false (Qt delivers the request as it always does).
bool relayCloseRequest(QWindow* window);

// Installed on the application while it lives.
class CloseRequestRelay final : public QAbstractNativeEventFilter {
 public:
  CloseRequestRelay();
  ~CloseRequestRelay() override;
  CloseRequestRelay(const CloseRequestRelay&) = delete;
  CloseRequestRelay& operator=(const CloseRequestRelay&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // The X atoms of the close message; 0 without an X connection.
  std::uint32_t protocolsAtom_ = 0;
  std::uint32_t deleteWindowAtom_ = 0;
};

}  // namespace tarvel::platform
