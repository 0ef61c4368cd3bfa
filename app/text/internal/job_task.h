// One background job of a text model (the diff, or the highlight run of one
// side) as the model sees it: it waits out its delay, then runs its loop,
// then has ended. Cancelling ends a job only while it still waits; a job
// whose engine call is under way runs to its end, and the model's
// generation numbers decide what becomes of its result. Callers may await
// the end of a job.
//
// Main thread only. Shared by the model (its current job), the job's own
// loop and whoever awaits it; the timer's call holds it weakly.
#pragma once

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#include "app/engine-client/main_queue.h"
#include "app/text/job_clock.h"

namespace tarvel::text::internal {

class JobTask {
 public:
  enum class State { waiting, running, ended };

  State state() const noexcept { return state_; }

  void setTimer(std::unique_ptr<JobClock::Timer> timer) { timer_ = std::move(timer); }

  // The delay is over (or there was none): the loop starts. False when the
  // task was cancelled meanwhile.
  bool begin() {
    if (state_ != State::waiting) return false;
    state_ = State::running;
    timer_.reset();
    return true;
  }

  // Ends a task that still waits out its delay; a running one goes on.
  void cancel() {
    if (state_ == State::waiting) end();
  }

  // The loop is over. Those awaiting the end go on from the main queue, not
  // from inside whatever ended the task, so they never run in the middle of
  // another model operation.
  void end() {
    if (state_ == State::ended) return;
    state_ = State::ended;
    timer_.reset();
    for (std::coroutine_handle<> waiter : std::exchange(waiters_, {})) {
      if (!client::postToMain([waiter] { waiter.resume(); })) waiter.resume();
    }
  }

  // Awaits the end of a task (at once when it has ended). Await it as a
  // named value: `auto end = JobTask::ended(task); co_await end;`.
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<JobTask> task) : task_(std::move(task)) {}
    bool await_ready() const noexcept { return !task_ || task_->state_ == State::ended; }
    void await_suspend(std::coroutine_handle<> waiter) { task_->waiters_.push_back(waiter); }
    void await_resume() const noexcept {}

   private:
    std::shared_ptr<JobTask> task_;
  };
  static Awaiter ended(std::shared_ptr<JobTask> task) { return Awaiter(std::move(task)); }

 private:
  State state_ = State::waiting;
  std::unique_ptr<JobClock::Timer> timer_;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace tarvel::text::internal
