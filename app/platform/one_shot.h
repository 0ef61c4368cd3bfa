// A one-shot awaitable: one value, handed over once, to at most one
// coroutine awaiting it.
//
// Whoever completes it and whoever awaits it hold copies of the same
// OneShot. The awaiting coroutine is resumed exactly once: at once when the
// value was already there, else on the main queue after the event that
// completed it, never inside the completer's call (a completer is often a
// signal of an object that is being destroyed). Later completions are
// ignored. When the application has gone before the resumption runs, the
// coroutine is left suspended.
//
// Main thread only.
#pragma once

#include <cassert>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace tarvel::platform {
namespace internal {
void resumeOnMain(std::coroutine_handle<> coroutine);
}  // namespace internal

template <typename T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // Hands `value` over; false, and nothing happens, when it was done before.
  bool complete(T value) const {
    if (state_->value) return false;
    state_->value.emplace(std::move(value));
    if (std::coroutine_handle<> waiter = std::exchange(state_->waiter, nullptr)) {
      internal::resumeOnMain(waiter);
    }
    return true;
  }

  bool completed() const { return state_->value.has_value(); }

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) const {
    assert(!state_->waiter && "a OneShot is awaited by one coroutine only");
    state_->waiter = waiter;
  }
  T await_resume() const { return *state_->value; }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarvel::platform
