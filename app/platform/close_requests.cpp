/*
 * Passes a close message that Qt would drop on to the blocked window as an event of the
 * application's own. The native filter matches X client messages against two atoms the constructor
 * fetched, finds the window by its X id and hands it to relayCloseRequest(), which posts only when
 * blockingModalWindow() finds a blocker. Other messages get false, so Qt goes on handling them.
 */
#include "app/platform/close_requests.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace tarvel::platform {
namespace {

// The walk starts at `from` itself, so a window leads to itself; a null `from` or `to` gives
// false.
bool leadsTo(const QWindow* from, const QWindow* to) {
  for (const QWindow* w = from; w != nullptr; w = w->transientParent()) {
    if (w == to) return true;
  }
  return false;
}

#if QT_CONFIG(xcb)
std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  // xcb allocates the reply with malloc, hence std::free; a failed request gives 0, which the
  // constructor takes as no atom.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : 0;
}
#endif

}  // namespace

QEvent::Type closeRequestEvent() {
  // Each registerEventType() call hands out a new number; the static keeps one, so the poster and
  // the handler compare the same type.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool blockedByModalWindow(const QWindow* window) { return blockingModalWindow(window) != nullptr; }

QWindow* blockingModalWindow(const QWindow* window) {
  if (window == nullptr) return nullptr;
  for (QWindow* other : QGuiApplication::topLevelWindows()) {
    if (other == window || !other->isVisible()) continue;
    switch (other->modality()) {
      case Qt::ApplicationModal:
        // A window of the modal one's own (a dialog it opened) is not held.
        if (!leadsTo(window, other)) return other;
        break;
      case Qt::WindowModal:
        // With a sheet S on a dialog D on a window W, the walk from D passes W, so S blocks both
        // of them.
        if (leadsTo(other->transientParent(), window)) return other;
        break;
      case Qt::NonModal:
        break;
    }
  }
  return nullptr;
}

bool relayCloseRequest(QWindow* window) {
  if (!blockedByModalWindow(window)) return false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowHandle() == window) {
      // The event queue takes ownership of the event; posting lets the native filter return before
      // the window's close flow starts.
      QCoreApplication::postEvent(widget, new QEvent(closeRequestEvent()));
      return true;
    }
  }
  // A blocked window that belongs to no top-level widget has nobody to answer the event.
  return false;
}

CloseRequestRelay::CloseRequestRelay() {
#if QT_CONFIG(xcb)
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr) {
    xcb_connection_t* connection = x11->connection();
    protocolsAtom_ = internAtom(connection, "WM_PROTOCOLS");
    deleteWindowAtom_ = internAtom(connection, "WM_DELETE_WINDOW");
  }
#endif
  if (protocolsAtom_ != 0 && deleteWindowAtom_ != 0) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

CloseRequestRelay::~CloseRequestRelay() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool CloseRequestRelay::nativeEventFilter(const QByteArray& eventType, void* message,
                                          qintptr* /*result*/) {
#if QT_CONFIG(xcb)
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client, as a window manager's close message is; it
  // is masked off to compare the type alone.
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
  if (client->format != 32 || client->type != protocolsAtom_ ||
      client->data.data32[0] != deleteWindowAtom_) {
    return false;
  }
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    // handle() is tested first because winId() would create a native window for one that has none.
    if (window->handle() != nullptr && window->winId() == client->window) {
      return relayCloseRequest(window);
    }
  }
#else
  (void)eventType;
  (void)message;
#endif
  return false;
}

}  // namespace tarvel::platform
