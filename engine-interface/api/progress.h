// Cancellation and progress at the engine interface.
//
// `CancelToken` is the engine object the application keeps and sets to stop
// work; an operation given it passes the engine a reference to the token's
// own flag, so setting it reaches running work directly. `ProgressSink` is
// implemented by the application and called on engine threads. `SinkAdapter`
// is the engine's progress receiver that forwards to a sink; the engine puts
// a throttle (first report always, then at most one per 100 ms per
// operation run) in front of it, or a caller uses `ThrottledSink`, which
// holds both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/folder/progress.h"

namespace tarvel::api {

// One cancellation flag, false when made; `cancel()` sets it for good. Both
// calls are lock-free and may be made from any thread at any time. Shared
// through std::shared_ptr: an operation given the token holds it until the
// operation returns.
class CancelToken {
 public:
  static std::shared_ptr<CancelToken> create();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void cancel() noexcept { flag_.cancel(); }
  bool isCancelled() const noexcept { return flag_.is_cancelled(); }

  // The flag itself, for the engine calls that test it.
  const tarvel_core::folder::progress::CancelToken& flag() const noexcept { return flag_; }

 private:
  CancelToken() = default;
  tarvel_core::folder::progress::CancelToken flag_;
};

// Implemented by the application. Called on engine threads, possibly several
// at once; must return quickly (hand the values on) and not throw. An
// exception escaping it breaks the running operation off, and the call that
// started it ends with InternalFailure.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `current` is the sink's own copy and stays valid after the call. It is
  // only ever shown: the name or path in it comes in its shown form
  // (`tarvel_core::shown_name`), the one rule every name is shown by.
  virtual void progress(std::uint64_t done, std::uint64_t total, std::string current) = 0;
};

// The engine's progress receiver for one operation: copies `current` in its
// shown form and calls the sink. Holds the sink until the operation is done with it.
class SinkAdapter final : public tarvel_core::folder::progress::Progress {
 public:
  explicit SinkAdapter(std::shared_ptr<ProgressSink> sink) : sink_(std::move(sink)) {}
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override;

 private:
  std::shared_ptr<ProgressSink> sink_;
};

// A throttle in front of an adapter, for one operation run: the first report
// reaches the sink, later ones only when 100 ms have passed since the last
// forwarded one; dropped reports are not replayed. Without a sink every
// report is dropped. The sink is called outside the throttle's lock.
class ThrottledSink final : public tarvel_core::folder::progress::Progress {
 public:
  using Throttle = tarvel_core::folder::progress::Throttle;

  explicit ThrottledSink(std::shared_ptr<ProgressSink> sink,
                         std::chrono::nanoseconds interval = Throttle::kInterval,
                         Throttle::Now now = &Throttle::Clock::now);
  ThrottledSink(const ThrottledSink&) = delete;
  ThrottledSink& operator=(const ThrottledSink&) = delete;

  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
    throttle_.report(done, total, current);
  }

 private:
  std::unique_ptr<SinkAdapter> adapter_;  // none without a sink
  Throttle throttle_;
};

}  // namespace tarvel::api
