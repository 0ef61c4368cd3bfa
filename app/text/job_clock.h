// The time source and the delayed starts of a text model's background jobs
// (diffs after a short delay, highlighting after typing pauses), behind one
// small interface so that tests can step time by hand instead of waiting.
//
// Main thread only: timers are started, fire and are cancelled there. Only
// `now()` may be read from other threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tarvel::text {

class JobClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // A started delay. Destroying it cancels the call if it has not fired; it
  // never fires after that.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~JobClock() = default;

  // Monotonic time since an arbitrary start.
  virtual Duration now() const = 0;
  // Calls `fire` once on the main thread after `delay` (at once, from the
  // event loop, for a delay of zero or less), unless the timer is destroyed
  // first.
  virtual std::unique_ptr<Timer> start(Duration delay, std::function<void()> fire) = 0;

  // The steady clock and precise Qt timers.
  static std::shared_ptr<JobClock> system();
};

}  // namespace tarvel::text
