/*
 * Runs searches and match counts as cancellable pool jobs and hands their results to callbacks on
 * the main thread. A count passes through up to two stages, a timer tracked by pendingCount_ and
 * then a job tracked by count_, while a search has only the job in search_. A non-null pointer
 * means that stage is under way, which is what the running queries test.
 */
#include "app/views/find_jobs.h"

#include <QTimer>

#include "app/engine-client/engine.h"

namespace tarvel::views {

void DetachedJob::runOnPool(std::move_only_function<void()> work) {
  client::Engine::runDetached(std::move(work));
}

// A count waiting out its delay.
struct FindJobs::Pending {
  bool cancelled = false;
};

// The result handlers capture `this`. Delivery checks the cancelled flag on the main thread, so
// cancelling here keeps them from running on a destroyed object.
FindJobs::~FindJobs() {
  cancelCount();
  cancelSearch();
}

void FindJobs::startCount(models::FindCountKey key, models::TextLines lines, bool debounce,
                          std::function<void(models::FindCount)> done) {
  cancelCount();
  auto run = [this, key = std::move(key), lines = std::move(lines),
              done = std::move(done)]() mutable {
    // The count moves from waiting to running within one main-thread call, so countRunning() does
    // not report a gap between the stages.
    pendingCount_.reset();
    count_ = DetachedJob::start(
        [key = std::move(key), lines = std::move(lines)](const DetachedJob& job) {
          return models::countMatches(key, lines, [&job] { return job.cancelled(); });
        },
        [this, done = std::move(done)](std::optional<models::FindCount> count) {
          // Cleared before `done` runs, so the callback may start another count without this one
          // looking active.
          count_.reset();
          if (count) done(std::move(*count));
        });
  };
  if (!debounce) {
    run();
    return;
  }
  auto pending = std::make_shared<Pending>();
  pendingCount_ = pending;
  // The timer holds only a weak reference: once cancelCount() drops the owner's pointer, lock()
  // yields null and the count never starts.
  std::weak_ptr<Pending> weak = pending;
  QTimer::singleShot(countDelay, QCoreApplication::instance(),
                     [weak, run = std::move(run)]() mutable {
                       // The owner cancels (and so drops) a pending count
                       // before it goes away.
                       const std::shared_ptr<Pending> alive = weak.lock();
                       if (alive && !alive->cancelled) run();
                     });
}

void FindJobs::cancelCount() {
  if (pendingCount_) pendingCount_->cancelled = true;
  pendingCount_.reset();
  if (count_) count_->cancel();
  count_.reset();
}

bool FindJobs::countRunning() const { return pendingCount_ || count_; }

void FindJobs::startSearch(models::TextSearch::Search search,
                           std::function<void(models::TextSearch::Outcome)> done) {
  cancelSearch();
  search_ = DetachedJob::start(
      [search = std::move(search)](const DetachedJob& job) mutable {
        return search.run([&job] { return job.cancelled(); });
      },
      [this, done = std::move(done)](models::TextSearch::Outcome outcome) {
        search_.reset();
        if (outcome.kind != models::TextSearch::Outcome::Kind::stopped) done(outcome);
      });
}

void FindJobs::cancelSearch() {
  if (search_) search_->cancel();
  search_.reset();
}

bool FindJobs::searchRunning() const { return search_ != nullptr; }

}  // namespace tarvel::views
