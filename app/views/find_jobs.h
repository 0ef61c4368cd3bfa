// The background side of find: a search that went on past its main-thread
// budget, and the count of all matches, each run on the thread pool over a
// snapshot of the document's lines and handed back on the main thread.
// Shared by the windows that put a find bar over a document.
//
// At most one search and one count run at a time: starting another cancels
// the one under way. A cancelled job stops at its next check (between steps
// of the search, even inside a line of megabytes) and its result is never
// delivered; a delivered result still has to be checked by its owner
// against what changed meanwhile.
//
// `DetachedJob` is the mechanism underneath, usable for any work of that
// shape (the text window measures wrap counts and row heights with it).
//
// Main thread only, apart from the work itself.
#pragma once

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/text/find_count.h"

class QTimer;

namespace tarvel::views {

// One piece of work on the thread pool whose result reaches the main thread
// unless the job was cancelled first.
class DetachedJob {
 public:
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // Main thread: the result will not be delivered; the work sees
  // `cancelled()` and may stop early.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool finished() const noexcept { return finished_; }

  // Runs `work(job)` on the pool and then `done(result)` on the main
  // thread, unless cancelled by then.
  template <class Work, class Done>
  static std::shared_ptr<DetachedJob> start(Work work, Done done) {
    auto job = std::make_shared<DetachedJob>();
    runOnPool([job, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<decltype(work(*job))>(work(*job));
      // Nothing to deliver to once the application has gone.
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      QMetaObject::invokeMethod(
          app,
          [job, result, done = std::move(done)]() mutable {
            job->finished_ = true;
            if (!job->cancelled()) done(std::move(*result));
          },
          Qt::QueuedConnection);
    });
    return job;
  }

 private:
  // The application's background pool, never Qt's global one: the painter
  // hands pieces of large fills to that and waits for them, so a long find
  // queued there would hold up a frame.
  static void runOnPool(std::move_only_function<void()> work);

  std::atomic<bool> cancelled_{false};
  bool finished_ = false;  // main thread
};

class FindJobs {
 public:
  static constexpr std::chrono::milliseconds countDelay{150};

  FindJobs() = default;
  ~FindJobs();
  FindJobs(const FindJobs&) = delete;
  FindJobs& operator=(const FindJobs&) = delete;

  // Counts the matches of `key` in `lines`, after `countDelay` when
  // `debounce`; `done` gets the finished count.
  void startCount(models::FindCountKey key, models::TextLines lines, bool debounce,
                  std::function<void(models::FindCount)> done);
  void cancelCount();
  bool countRunning() const;

  // Goes on with a search in the background from where it stopped; `done`
  // gets found or not found (a cancelled search is not delivered).
  void startSearch(models::TextSearch::Search search,
                   std::function<void(models::TextSearch::Outcome)> done);
  void cancelSearch();
  bool searchRunning() const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pendingCount_;
  std::shared_ptr<DetachedJob> count_;
  std::shared_ptr<DetachedJob> search_;
};

}  // namespace tarvel::views
