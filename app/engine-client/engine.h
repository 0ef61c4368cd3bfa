// `Engine`: the application's two conveniences around the engine interface.
//
// `Engine::background(work)` runs slow engine work off the main thread and
// lets a coroutine on the main thread await it:
//
//   QCoro::Task<> TextModel::rediff() {
//     QPointer self(this);
//     const auto generation = ++generation_;
//     auto call = Engine::background([session = session_, rules = rules_] {
//       return session->diff(rules);
//     });
//     Outcome<api::DiffResult> outcome = co_await call;
//     if (!self || generation != generation_) co_return;  // gone, or stale
//     ...
//   }
//
// The work starts at once on a dedicated pool and runs exactly once; the
// awaiting coroutine resumes on a later turn of the main thread (even when
// the work has finished by the time it is awaited) with the work's value, or
// with its EngineError exactly as the engine made it, with the engine's
// OutOfMemory error when memory ran out, or with an InternalError when the
// work broke off (the interface's InternalFailure or any other exception) —
// never with an exception. Nothing cancels the work:
// a caller that may have moved on compares a generation counter, and one
// that may have been destroyed meanwhile keeps a QPointer to itself, as
// above, since the coroutine is resumed either way. Work that must stop
// early tests a CancelToken; given to background() with the work, the token
// is also set when the application quits, which then does not wait for it.
//
// What the work may capture and return must be safe to move to another
// thread: records, enumerations, engine objects (std::shared_ptr), copies of
// the model's values — never the model itself.
#pragma once

#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "app/engine-client/call_error.h"
#include "app/engine-client/internal/runtime.h"
#include "app/engine-client/main_queue.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"

namespace tarvel::client {

namespace detail {

template <class R>
struct Unwrap {
  using type = R;
  static constexpr bool kExpected = false;
};
template <class T>
struct Unwrap<std::expected<T, api::EngineError>> {
  using type = T;
  static constexpr bool kExpected = true;
};
template <class T>
struct Unwrap<std::expected<T, CallError>> {
  using type = T;
  static constexpr bool kExpected = true;
};

// The value type a work's result gives: T for T, Result<T> and Outcome<T>.
template <class F>
using BackgroundValue = typename Unwrap<std::invoke_result_t<F&>>::type;

inline constexpr const char* kAwaitedTwice = "a background call was awaited twice";

// Calls the work and turns whatever comes out of it into an Outcome.
template <class T, class F>
Outcome<T> runCapturing(F& work) noexcept {
  try {
    using R = std::invoke_result_t<F&>;
    if constexpr (Unwrap<R>::kExpected) {
      R result = work();
      if (!result) return std::unexpected(CallError(std::move(result.error())));
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return Outcome<T>(std::in_place, std::move(*result));
      }
    } else if constexpr (std::is_void_v<T>) {
      work();
      return {};
    } else {
      return Outcome<T>(std::in_place, work());
    }
  } catch (...) {
    return std::unexpected(currentFailure({}));
  }
}

// What the pool thread and the awaiting coroutine share. The outcome is
// written once on the pool thread and read once on the main thread, both
// under the lock; the waiter is set and cleared on the main thread.
template <class T>
class BackgroundState : public std::enable_shared_from_this<BackgroundState<T>> {
 public:
  // Pool thread (or the caller's, without an application).
  void finish(Outcome<T> outcome) {
    bool waiting = false;
    {
      std::lock_guard lock(mutex_);
      outcome_.emplace(std::move(outcome));
      waiting = static_cast<bool>(waiter_);
    }
    if (waiting) postResume();
  }

  // Main thread. False when the caller may go on at once: a second await,
  // or a finished outcome without an application.
  bool suspend(std::coroutine_handle<> waiter) {
    const bool atOnce = internal::continuesAtOnce();
    {
      std::lock_guard lock(mutex_);
      if (taken_) return false;
      if (outcome_.has_value() && atOnce) return false;
      waiter_ = waiter;
      if (!outcome_.has_value()) return true;
    }
    // Finished already: resume on a later turn of the main thread all the
    // same, as when it finishes later.
    postResume();
    return true;
  }

  // Main thread, after resumption.
  Outcome<T> take() {
    std::lock_guard lock(mutex_);
    if (taken_) {
      return std::unexpected(CallError(InternalError{"Engine.background", kAwaitedTwice}));
    }
    taken_ = true;
    Outcome<T> outcome = std::move(*outcome_);
    outcome_.reset();
    return outcome;
  }

  // Main thread: the awaiter went away (its coroutine was destroyed while
  // suspended); a resumption already posted must not touch it.
  void forget() noexcept {
    std::lock_guard lock(mutex_);
    waiter_ = nullptr;
  }

 private:
  void postResume() {
    postToMain([self = this->shared_from_this()] {
      std::coroutine_handle<> waiter;
      {
        std::lock_guard lock(self->mutex_);
        waiter = std::exchange(self->waiter_, nullptr);
      }
      if (waiter) waiter.resume();
    });
  }

  std::mutex mutex_;
  std::optional<Outcome<T>> outcome_;
  bool taken_ = false;  // the outcome went to its awaiter
  std::coroutine_handle<> waiter_;
};

}  // namespace detail

// What Engine::background returns: a call under way. Await it once, on the
// main thread, as a named value:
//
//   auto call = Engine::background([session, rules] { return session->diff(rules); });
//   Outcome<api::DiffResult> outcome = co_await call;
//
// Awaiting the call directly, `co_await Engine::background(...)`, does not
// compile on purpose: GCC 12 destroys a temporary closure (or any braced
// aggregate) inside a co_await operand twice, so the work's captures would
// be released twice. Building the call in its own statement keeps the
// closure out of the operand. The same holds for every co_await in the
// application: no capturing lambda or braced temporary inside the operand.
//
// Dropping a call without awaiting it leaves the work running; its outcome is
// then discarded. Awaiting it a second time gives an InternalError.
template <class T>
class [[nodiscard]] Background {
 public:
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<detail::BackgroundState<T>> state) : state_(std::move(state)) {}
    Awaiter(Awaiter&& other) noexcept
        : state_(std::move(other.state_)), suspended_(std::exchange(other.suspended_, false)) {}
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter() {
      // The coroutine was destroyed while it waited: a resumption already
      // on its way must not touch it.
      if (suspended_) state_->forget();
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter) {
      suspended_ = state_->suspend(waiter);
      return suspended_;
    }
    Outcome<T> await_resume() {
      suspended_ = false;
      return state_->take();
    }

   private:
    std::shared_ptr<detail::BackgroundState<T>> state_;
    bool suspended_ = false;
  };

  explicit Background(std::shared_ptr<detail::BackgroundState<T>> state)
      : state_(std::move(state)) {}
  Background(Background&&) noexcept = default;
  Background& operator=(Background&&) noexcept = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  Awaiter operator co_await() & { return Awaiter(state_); }
  // See the class comment: name the call, then await it.
  Awaiter operator co_await() && = delete;

 private:
  std::shared_ptr<detail::BackgroundState<T>> state_;
};

namespace Engine {

// Starts `work` (callable once with no arguments, returning T, Result<T> or
// Outcome<T>, or void) on the background pool and returns what to await.
// Without a QCoreApplication the work runs at once on the calling thread.
template <class F>
auto background(F work) -> Background<detail::BackgroundValue<F>> {
  using T = detail::BackgroundValue<F>;
  auto state = std::make_shared<detail::BackgroundState<T>>();
  internal::Job job = [state, work = std::move(work)]() mutable {
    state->finish(detail::runCapturing<T>(work));
  };
  if (!internal::submitBackground(job)) job();
  return Background<T>(std::move(state));
}

// The same for work that tests `cancel` and stops early when it is set (a
// highlighting run): quitting sets it rather than wait for the work. The
// caller may set it too.
template <class F>
auto background(F work, std::shared_ptr<api::CancelToken> cancel)
    -> Background<detail::BackgroundValue<F>> {
  internal::cancelAtQuit(cancel);
  return background([work = std::move(work), cancel = std::move(cancel)]() mutable {
    // Forgotten however the work ends.
    struct Forget {
      const api::CancelToken* token;
      ~Forget() { internal::forgetAtQuit(token); }
    } forget{cancel.get()};
    return work();
  });
}

// Runs `work` once on the same background pool, with nothing to await: for
// work that hands its own result back through the main queue. Kept off Qt's
// global pool, which Qt's software painter borrows for large fills while the
// main thread waits. Without a QCoreApplication it runs at once on the
// calling thread.
void runDetached(std::move_only_function<void()> work);

// Frees `value` on the same background pool: dropping a large structure (a
// tree of items, a plan of many steps) is work the main thread need not
// wait for.
template <class T>
void release(T value) {
  runDetached([held = std::move(value)]() mutable { T gone = std::move(held); });
}

// The line comparison of two in-memory line lists on the calling thread,
// exactly as api::diffLines. With two empty lists it answers whether a rule
// set is usable (InvalidRegex when a pattern does not compile).
api::Result<api::DiffResult> diffNow(std::span<const std::string> left,
                                     std::span<const std::string> right,
                                     const api::TextRules& rules);

// The most background jobs that run at the same time; more wait their turn.
int backgroundThreadLimit();

}  // namespace Engine

}  // namespace tarvel::client
