// Progress reports and cancellation shared by every long engine operation
// (folder scans and content comparisons, plan execution, table and hex work).
// Kept in a library of its own so that callers can use them without linking
// the folder scan.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarvel_core::folder::progress {

// The flag a caller sets to stop work. Once set it stays set: work started
// later with the same token stops at its first test. The engine interface
// shares one token between the caller and every engine call it makes, so the
// token is neither copyable nor movable; pass it by reference.
//
// Both accesses are relaxed single-byte atomics: the flag publishes no other
// data, and a worker that sees it late only does a little more work.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
  bool is_cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

// The receiving side of progress reports. Called from engine worker threads,
// several at a time; implementations must accept that.
class Progress {
 public:
  virtual ~Progress() = default;
  // done and total are units of the operation (items listed, file pairs
  // compared, bytes copied); total 0 means "not known yet". `current` names
  // the item just handled by its bytes (a relative path or a name, not
  // necessarily UTF-8) and is only valid during the call.
  virtual void report(std::uint64_t done, std::uint64_t total, std::string_view current) = 0;
};

// Passes reports on to a receiver at most once per interval, whichever report
// arrives first once the interval has elapsed. One throttle lives for one
// operation and is shared by all its worker threads: only the recording of
// the last forwarded time is locked, the receiver is called with the lock
// released so a slow receiver only delays the thread that reports.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock is a plain function so that tests can drive time themselves.
  using Now = Clock::time_point (*)();

  static constexpr std::chrono::nanoseconds kInterval = std::chrono::milliseconds(100);

  explicit Throttle(Progress* receiver, std::chrono::nanoseconds interval = kInterval,
                    Now now = &Clock::now)
      : receiver_(receiver), interval_(interval), now_(now) {}
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  void report(std::uint64_t done, std::uint64_t total, std::string_view current);

  // For reports that must never be dropped (the end of a listing, the final
  // report of a run): the caller reports to the receiver directly.
  Progress* receiver() const noexcept { return receiver_; }

 private:
  Progress* receiver_;
  std::chrono::nanoseconds interval_;
  Now now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;  // guarded by mutex_
};

}  // namespace tarvel_core::folder::progress
