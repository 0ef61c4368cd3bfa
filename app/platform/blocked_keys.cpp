#include "app/platform/blocked_keys.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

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
    QMetaObject::invokeMethod(this, [this] { release(); }, Qt::QueuedConnection);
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

  const bool returned =
      (event->response_type & 0x80) != 0 && !sent_.empty() && sameKey(key.data(), sent_.front().data());
  if (returned) sent_.pop_front();
  const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
  QWindow* window = topLevelWindow(press->event);
  if (window == nullptr) {
    // Not a window of ours (or gone by now).
    if (returned) release();
    return false;
  }
  // Qt sends the key to its focus window, or to the key's window when it
  // has none.
  QWindow* focus = QGuiApplication::focusWindow();
  QWindow* blocked = blockedByModalWindow(window) ? window
                     : blockedByModalWindow(focus) ? focus
                                                   : nullptr;
  // A key typed after kept ones waits behind them; one sent again has
  // nothing before it.
  const bool behind = !returned && (!held_.empty() || !sent_.empty());
  if (blocked == nullptr && !behind) {
    if (returned) release();
    return false;
  }
  const bool first = held_.empty();
  hold(key, returned);
  if (first && blocked != nullptr) {
    if (QWindow* blocker = blockingModalWindow(blocked)) blocker->requestActivate();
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
      blockedByModalWindow(focus)) {
    return;
  }
  xcb_connection_t* connection =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  const auto id = static_cast<xcb_window_t>(focus->winId());
  QCoreApplication::instance()->removeEventFilter(this);
  heldAgain_ = 0;
  for (KeyEvent& key : held_) {
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(key.data());
    press->event = id;
    press->child = XCB_NONE;
    // Without an event mask the server gives the event to the window's
    // creator, this application, and nobody else.
    const xcb_void_cookie_t cookie =
        xcb_send_event_checked(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, key.data());
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      // The window went away meanwhile; the key has nowhere to go.
      std::free(error);
      continue;
    }
    sent_.push_back(key);
  }
  held_.clear();
#endif
}

}  // namespace tarvel::platform
