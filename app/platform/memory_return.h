// Gives the memory a closed window freed back to the system.
//
// A comparison of a large pair frees hundreds of megabytes when its window
// closes, but the C library keeps freed memory for reuse, so the running
// application would stay at its largest size until it quits. Once a window
// is gone and the frees it set off (deferred deletes, laid-out lines freed
// between events, engine work finishing) have settled, the heap is trimmed on
// a pool thread, so the main thread never waits for it. Several windows
// closed together share one trim.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace tarvel::platform {

class MemoryReturn final : public QObject {
 public:
  using Trim = std::function<void()>;

  // `trim` runs on Qt's global thread pool; by default trimHeap.
  explicit MemoryReturn(QObject* parent = nullptr, Trim trim = trimHeap);

  // A window has been destroyed.
  void windowGone();

  // Returns the free pages of every heap arena to the system.
  static void trimHeap();

  // How long after the last window went the trim waits: long enough for
  // the frees a close starts to finish, short enough that a user watching
  // the system monitor sees the memory come back.
  static constexpr int kSettleMillis = 750;

 private:
  QTimer settle_;
  Trim trim_;
};

}  // namespace tarvel::platform
