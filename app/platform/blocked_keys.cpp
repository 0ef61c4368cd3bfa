#include "app/platform/blocked_keys.h"

#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include "app/platform/close_requests.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace tarvel::platform {
namespace {

#if QT_CONFIG(xcb)
QWindow* topLevelWindow(xcb_window_t id) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->handle() != nullptr && window->winId() == id) return window;
  }
  return nullptr;
}

// The same key as one sent again: the server marks it as sent and numbers
// it anew, the rest comes back as it went.
bool sameKey(const char* event, const char* sent) {
  return (event[0] & 0x7F) == (sent[0] & 0x7F) && std::memcmp(event + 4, sent + 4, 28) == 0;
}
#endif

}  // namespace

BlockedKeyRelay::BlockedKeyRelay() {
#if QT_CONFIG(xcb)
  if (QGuiApplication::platformName() != QLatin1String("xcb") || qGuiApp == nullptr ||
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>() == nullptr) {
    return;
  }
  installed_ = true;
  QCoreApplication::instance()->installNativeEventFilter(this);
  // Qt has read the focus move: its focus is where the keys go now.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { release(); });
#endif
}

BlockedKeyRelay::~BlockedKeyRelay() {
  if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr && installed_) {
    app->removeNativeEventFilter(this);
    app->removeEventFilter(this);
  }
}

bool BlockedKeyRelay::eventFilter(QObject* /*watched*/, QEvent* event) {
  // A sheet closed before it had the focus: the window it blocked takes
  // the keys, once the sheet is gone.
  if (event->type() == QEvent::WindowUnblocked) {
    QMetaObject::invokeMethod(
        this, [this] { release(); }, Qt::QueuedConnection);
  }
  return false;
}

void BlockedKeyRelay::hold(const KeyEvent& key, bool returned) {
  if (held_.empty()) QCoreApplication::instance()->installEventFilter(this);
  if (returned) {
    held_.insert(held_.begin() + static_cast<std::ptrdiff_t>(heldAgain_++), key);
  } else {
    held_.push_back(key);
  }
}

bool BlockedKeyRelay::nativeEventFilter(const QByteArray& eventType, void* message,
                                        qintptr* /*result*/) {
#if QT_CONFIG(xcb)
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const std::uint8_t type = event->response_type & 0x7F;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  KeyEvent key;
  std::memcpy(key.data(), event, key.size());

  const bool returned = (event->response_type & 0x80) != 0 && !sent_.empty() &&
                        sameKey(key.data(), sent_.front().data());
  if (returned) sent_.pop_front();
  const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
  QWindow* window = topLevelWindow(press->event);
  // Not a window of ours.
  if (window == nullptr && !returned) return false;
  // Qt sends the key to its focus window, or to the key's window when it
  // has none.
  QWindow* focus = QGuiApplication::focusWindow();
  const bool windowBlocked = blockedByModalWindow(window);
  bool wait = false;
  if (returned) {
    // Sent to the focus window of the time; it waits again when the focus
    // has moved on since, or that window went away or is blocked again.
    wait = window == nullptr || window != focus || !window->isVisible() || windowBlocked;
  } else {
    // A key typed after kept ones waits behind them.
    wait = windowBlocked || blockedByModalWindow(focus) || !held_.empty() || !sent_.empty();
  }
  if (!wait) {
    if (returned) release();
    return false;
  }
  const bool first = held_.empty();
  hold(key, returned);
  // The window under a sheet asks for the sheet to take the focus, where
  // the key goes then (only a key of its own: another window's focus is
  // not taken away from it).
  if (first && windowBlocked) {
    if (QWindow* blocker = blockingModalWindow(window)) blocker->requestActivate();
  }
  release();
  return true;
#else
  (void)eventType;
  (void)message;
  return false;
#endif
}

void BlockedKeyRelay::release() {
#if QT_CONFIG(xcb)
  QWindow* focus = QGuiApplication::focusWindow();
  // Keys still on their way come back first (one may find its window
  // blocked again and wait before those kept meanwhile).
  if (held_.empty() || !sent_.empty() || focus == nullptr || focus->handle() == nullptr ||
      !focus->isVisible() || blockedByModalWindow(focus)) {
    return;
  }
  xcb_connection_t* connection =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  const auto id = static_cast<xcb_window_t>(focus->winId());
  heldAgain_ = 0;
  while (!held_.empty()) {
    KeyEvent key = held_.front();
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(key.data());
    press->event = id;
    press->child = XCB_NONE;
    // Without an event mask the server gives the event to the window's
    // creator, this application, and nobody else.
    const xcb_void_cookie_t cookie =
        xcb_send_event_checked(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, key.data());
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      // The window is going away: the keys wait for the next focus.
      std::free(error);
      return;
    }
    held_.pop_front();
    sent_.push_back(key);
  }
  QCoreApplication::instance()->removeEventFilter(this);
#endif
}

}  // namespace tarvel::platform
