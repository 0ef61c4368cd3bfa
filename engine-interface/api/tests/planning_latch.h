// Holds the plans a comparison makes at their start, with the tree held as
// planning holds it, until released; the first plan only, so that plans
// asked for meanwhile go on. A plan left waiting longer than any test runs
// gives up and says so: a caller blocked behind it then fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/internal/folder_state.h"

namespace tarvel::api::testing {

class PlanningLatch {
 public:
  explicit PlanningLatch(FolderComparison& c) : c_(c) {
    internal::FolderComparisonProbe::set_while_planning(c_, [this] { hold(); });
  }
  ~PlanningLatch() {
    release();
    internal::FolderComparisonProbe::set_while_planning(c_, nullptr);
  }
  PlanningLatch(const PlanningLatch&) = delete;
  PlanningLatch& operator=(const PlanningLatch&) = delete;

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
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;      // under mutex_
  bool released_ = false;  // under mutex_
  bool gaveUp_ = false;    // under mutex_
};

}  // namespace tarvel::api::testing
