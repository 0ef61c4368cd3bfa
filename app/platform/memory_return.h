// Gives the memory a closed window freed back to the system.
//
// A comparison of a large pair frees hundreds of megabytes when its window
// closes, but the C library keeps freed memory for reuse, so the running
// application would stay at its largest size until it quits. Once a window
// is gone and the frees it set off (deferred deletes, laid-out lines freed
// between events, engine work finishing) have settled, the heap is trimmed on
// a background thread, so the main thread never waits for it. Several windows
// closed together share one trim.
//
// A trim reaches every free page but the free top of the heaps that other
// threads allocate from: those shrink only in a free, once their top is past
// the trim threshold. So from the first close until the trim has run, the
// threshold is low and the engine threads' frees hand those tops back; the
// rest of the time it is high, so that the buffers of a large comparison
// are reused rather than taken from the kernel and faulted in again on every
// key.
//
// The engine's background threads wait for more work for a while after
// their last job, each keeping what it made for the next one (a highlighter
// with its parser, a line breaker) in a heap of its own. Before the trim the
// idle ones are ended, on the main thread, so that those frees come while
// the threshold is low and the trim finds whole free pages. While work
// still runs then, a few more rounds of the same follow.
//
// The engine asks for 2 MiB pages on its large buffers, and the advice stays
// on the heap's pages after they are freed: the kernel's background merging
// would then fill freed memory, already given back, up to whole 2 MiB pages
// again, seconds after the trim. So while no comparison window is open the
// process takes no 2 MiB pages; the first window that opens allows them
// again.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>

namespace tarvel::platform {

class MemoryReturn final : public QObject {
 public:
  using Trim = std::function<void()>;
  // Sets the size the free top of a heap may reach before a free gives it
  // back.
  using TrimThreshold = std::function<void(std::size_t bytes)>;
  // Ends the background threads that wait for work; false, ending none,
  // while any has work.
  using EndIdleThreads = std::function<bool()>;
  // Allows or forbids 2 MiB pages for the process.
  using HugePages = std::function<void(bool allowed)>;

  // `trim` runs on the application's background pool; by default trimHeap.
  // `endIdleThreads` runs on the main thread just before the trim is handed
  // over; by default it ends the engine's idle background threads.
  explicit MemoryReturn(QObject* parent = nullptr, Trim trim = trimHeap,
                        TrimThreshold threshold = setTrimThreshold,
                        EndIdleThreads endIdleThreads = endIdleEngineThreads,
                        HugePages hugePages = allowHugePages);

  // A comparison window has been shown; it reports windowGone when it is
  // destroyed.
  void windowShown();
  // A window has been destroyed.
  void windowGone();

  // Fixes the heap's thresholds at their working values; once, at start.
  // Buffers of up to 32 MiB come from the heap, not from mappings of their
  // own that fault in fresh pages every time.
  static void tuneHeap();
  // Returns the free pages of every heap arena to the system.
  static void trimHeap();
  static void setTrimThreshold(std::size_t bytes);
  static bool endIdleEngineThreads();
  static void allowHugePages(bool allowed);

  // How long after the last window went the trim waits: long enough for
  // the frees a close starts to finish, short enough that a user watching
  // the system monitor sees the memory come back.
  static constexpr int kSettleMillis = 750;
  // The most rounds of ending threads and trimming while work still runs.
  static constexpr int kBusyRounds = 4;
  // The trim threshold while windows are open, and while closes settle.
  static constexpr std::size_t kWorkingTrimBytes = std::size_t{64} << 20;
  static constexpr std::size_t kClosingTrimBytes = std::size_t{128} << 10;
  static constexpr std::size_t kMmapThresholdBytes = std::size_t{32} << 20;

 private:
  // `again`: work was still running, another round follows.
  void trimmed(bool again);

  QTimer settle_;
  Trim trim_;
  TrimThreshold threshold_;
  EndIdleThreads endIdleThreads_;
  HugePages hugePages_;
  bool closing_ = false;
  int openWindows_ = 0;
  bool hugePagesAllowed_ = true;
  int busyRounds_ = 0;
};

}  // namespace tarvel::platform
