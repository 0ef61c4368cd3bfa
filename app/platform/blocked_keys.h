// Keys given to a window that a sheet has just come to block.
//
// Under X11 Qt sends each key to the window it last saw take the input
// focus, whatever window the key was typed to, and drops the key when a
// modal window blocks that window, before any filter of the application
// sees it. When a sheet comes up, the window manager moves the focus to it
// a little later, and until Qt has read that move every key goes to the
// window under the sheet and is lost; so is every key given to that window
// when the user brings it back to the front. Rewriting the key's window is
// not enough: Qt goes by the focus it last saw, not by the key's window.
//
// The relay keeps such keys, and every key after them so that none
// overtakes another; asks for the blocking window to be activated; and once
// Qt's focus is on a window that nothing blocks (the sheet, or the window
// itself when the sheet went away first) sends them to that window again,
// in the order they were typed, where they take Qt's normal path.
//
// Other applications' keys and all mouse events are left alone (a click on
// a blocked window is meant to be refused). On other platforms it does
// nothing.
//
// Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <array>
#include <cstddef>
#include <deque>

namespace tarvel::platform {

// Installed on the application while it lives.
class BlockedKeyRelay final : public QObject, public QAbstractNativeEventFilter {
 public:
  BlockedKeyRelay();
  ~BlockedKeyRelay() override;
  BlockedKeyRelay(const BlockedKeyRelay&) = delete;
  BlockedKeyRelay& operator=(const BlockedKeyRelay&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // An X key event as it came, byte for byte.
  using KeyEvent = std::array<char, 32>;

  // Sends the kept keys to the focus window once nothing blocks it.
  void release();
  void hold(const KeyEvent& key, bool returned);

  bool installed_ = false;
  std::deque<KeyEvent> held_;
  // Kept keys that came back to a window blocked again; they go before the
  // keys kept while they were on their way.
  std::size_t heldAgain_ = 0;
  // Keys sent again and not yet back, in the order sent.
  std::deque<KeyEvent> sent_;
};

}  // namespace tarvel::platform
