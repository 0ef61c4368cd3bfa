// Holds the plans a comparison makes at their start, with the tree held as
// planning holds it, until released; the first plan only, so that plans
// asked for meanwhile go on. A plan left waiting longer than any test runs
// gives up and says so: a caller blocked behind it then fails the test
// instead of hanging it. RefreshLatch holds the refresh after an execution
// the same way, while it reads the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/internal/folder_state.h"

namespace tarvel::api::testing {

class Latch {
 public:
  using Setter = void (*)(FolderComparison&, std::function<void()>);
  Latch(FolderComparison& c, Setter set) : c_(c), set_(set) {
    set_(c_, [this] { hold(); });
  }
  ~Latch() {
    release();
    set_(c_, nullptr);
  }
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Whether a plan waits at the latch (or did).
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Whether the plan stopped waiting before it was released.
  bool gaveUp() {
    std::lock_guard lock(mutex_);
    return gaveUp_;
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    gaveUp_ = !changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }

  FolderComparison& c_;
  Setter set_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;      // under mutex_
  bool released_ = false;  // under mutex_
  bool gaveUp_ = false;    // under mutex_
};

class PlanningLatch : public Latch {
 public:
  explicit PlanningLatch(FolderComparison& c)
      : Latch(c, &internal::FolderComparisonProbe::set_while_planning) {}
};

class RefreshLatch : public Latch {
 public:
  explicit RefreshLatch(FolderComparison& c)
      : Latch(c, &internal::FolderComparisonProbe::set_while_refreshing) {}
};

}  // namespace tarvel::api::testing
