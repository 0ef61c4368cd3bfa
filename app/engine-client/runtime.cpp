// The background pool and the main queue share one runtime per application
// object, made on first use and torn down by the application's destructor.
//
// Hand-overs between threads go through our own std::mutex, never only
// through Qt's queues: the data of a job or a main-queue item is written
// before that lock is released and read after it is taken, so the order is
// plain to the reader (and to ThreadSanitizer, which cannot see inside the
// system's Qt library). Qt then only carries a wake-up: a runnable without
// data of its own, an empty event.
#include "app/engine-client/internal/runtime.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/engine-client/main_queue.h"
#include "engine-interface/api/progress.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvel::client {
namespace internal {
namespace {

// Background work mostly waits: on the engine's own thread pool, which does
// the parallel computing, or on the disk. The limit therefore bounds threads,
// not processor use, and is generous: several windows each running a long
// folder scan, plan execution or big load must still leave threads for the
// short diffs that follow every edit.
int computeThreadLimit() { return std::max(16, 2 * QThread::idealThreadCount()); }

// Background threads get the main thread's usual stack whatever the process
// limit says (with an unlimited limit, threads would get far less).
constexpr qsizetype kStackBytes = 8 * 1024 * 1024;

// How long quitting waits for background jobs still running.
constexpr std::chrono::milliseconds kExitWait{3000};

class MainReceiver;

struct MainItem {
  bool hasContext = false;
  QPointer<QObject> context;  // looked through on the main thread only
  MainWork work;
};

struct Runtime {
  QCoreApplication* app = nullptr;
  QThreadPool* pool = nullptr;
  MainReceiver* receiver = nullptr;
  // Guarded by the runtime lock.
  std::deque<Job> jobs;
  std::deque<MainItem> mainItems;
  // The tokens of submitted work that stops early when told to.
  std::vector<std::shared_ptr<api::CancelToken>> cancelAtQuit;
  // Until when quitting waits for running jobs, once it began to wait.
  std::optional<std::chrono::steady_clock::time_point> exitDeadline;
};

// Guards the runtime pointer and both queues. Held only to push or pop one
// item and to post the wake-up event, never while work runs.
std::mutex gLock;
Runtime* gRuntime = nullptr;
// The application whose runtime has been torn down: nothing is queued for
// it any more.
QCoreApplication* gClosedApp = nullptr;

QEvent::Type wakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Lives on the main thread; each wake-up event runs one main-queue item.
class MainReceiver final : public QObject {
 public:
  explicit MainReceiver(Runtime* runtime) : runtime_(runtime) {}

  // Set once the receiver is on the main thread, before it is published.
  // Until then the only events are the synchronous ones of moving it there,
  // sent while the maker holds the lock.
  void setReady() { ready_ = true; }

  bool event(QEvent* e) override {
    if (!ready_) return QObject::event(e);
    MainItem item;
    bool more = false;
    {
      // Taken before the event is looked at: a wake-up event was made on the
      // posting thread before it released the lock.
      std::unique_lock lock(gLock);
      if (e->type() != wakeEventType()) {
        lock.unlock();
        return QObject::event(e);
      }
      if (runtime_->mainItems.empty()) return true;
      item = std::move(runtime_->mainItems.front());
      runtime_->mainItems.pop_front();
      more = !runtime_->mainItems.empty();
    }
    // Under the GLib dispatcher, a nested event loop started by this item
    // delivers posted events only after a new wake-up; without one, the
    // items queued behind this one would wait until it returns.
    if (more) {
      if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
      }
    }
    if (!item.hasContext || !item.context.isNull()) item.work();
    return true;
  }

 private:
  Runtime* runtime_;
  bool ready_ = false;
};

// Runs the oldest queued job. Carries no job itself (see the file comment).
class JobRunnable final : public QRunnable {
 public:
  explicit JobRunnable(Runtime* runtime) : runtime_(runtime) { setAutoDelete(true); }

  void run() override {
    Job job;
    {
      std::lock_guard lock(gLock);
      if (runtime_->jobs.empty()) return;
      job = std::move(runtime_->jobs.front());
      runtime_->jobs.pop_front();
    }
    job();
    // The job, with everything it captured, goes away here, on this thread.
  }

 private:
  Runtime* runtime_;
};

void tearDown();

// The current application's runtime, made on first use; null without an
// application or once its runtime was torn down. Called with gLock held.
Runtime* runtimeLocked() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app == gClosedApp) return nullptr;
  if (gRuntime != nullptr) return gRuntime;
  auto* runtime = new Runtime;
  runtime->app = app;
  runtime->pool = new QThreadPool;
  runtime->pool->setMaxThreadCount(computeThreadLimit());
  runtime->pool->setStackSize(kStackBytes);
  runtime->receiver = new MainReceiver(runtime);
  // Either may be made on any thread; both belong to the main thread.
  runtime->pool->moveToThread(app->thread());
  runtime->receiver->moveToThread(app->thread());
  runtime->receiver->setReady();
  gRuntime = runtime;
  gClosedApp = nullptr;
  qAddPostRoutine(&tearDown);
  // A later application object may be made at the same address.
  QObject::connect(app, &QObject::destroyed, [] {
    std::lock_guard lock(gLock);
    gClosedApp = nullptr;
  });
  return runtime;
}

// Main thread: tells work that can stop early to stop, and waits for the
// jobs queued and running until the quit's wait is over (it starts with the
// first call). True when they have all ended.
bool waitForJobsAtQuit(Runtime& runtime) {
  std::vector<std::shared_ptr<api::CancelToken>> cancel;
  {
    std::lock_guard lock(gLock);
    cancel = runtime.cancelAtQuit;
    if (!runtime.exitDeadline) runtime.exitDeadline = std::chrono::steady_clock::now() + kExitWait;
  }
  for (const auto& token : cancel) token->cancel();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*runtime.exitDeadline -
                                                                 std::chrono::steady_clock::now());
  // The pool is deleted only by the main thread, so it stays whole here
  // without the lock, which the jobs' own posts need.
  return runtime.pool->waitForDone(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
}

// Run by the application's destructor, on the main thread, while the
// application object is still whole. Work that can stop early (highlighting)
// is told to stop. Jobs already submitted still run and are waited for,
// until kExitWait after the quit began to wait: a job may block for good (a
// read of a FIFO that another program put in a compared file's place, a
// dead network mount), and quitting must not hang on it. Jobs still running after that
// are abandoned with their threads, which end with the process; jobs not
// started by then never run. Results find no main queue any more, so
// awaiting coroutines are not resumed. Queued main-queue items are
// destroyed unrun.
void tearDown() {
  Runtime* runtime = nullptr;
  {
    std::lock_guard lock(gLock);
    runtime = std::exchange(gRuntime, nullptr);
    if (runtime != nullptr) gClosedApp = runtime->app;
  }
  if (runtime == nullptr) return;
  const bool ended = waitForJobsAtQuit(*runtime);
  {
    std::lock_guard lock(gLock);
    runtime->cancelAtQuit.clear();
  }
  if (ended) delete runtime->pool;
  else runtime->pool->clear();
  std::deque<MainItem> dropped;
  std::deque<Job> unstarted;
  {
    std::lock_guard lock(gLock);
    dropped.swap(runtime->mainItems);
    unstarted.swap(runtime->jobs);
    // Removes the wake-up events still posted to it.
    delete runtime->receiver;
    runtime->receiver = nullptr;
  }
  dropped.clear();
  unstarted.clear();
  // An abandoned runtime is never freed: the jobs still running reach it
  // through their runnables, and find it whole if they ever return.
  if (ended) {
    delete runtime;
  } else {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(runtime);
#endif
  }
}

bool postLocked(Runtime* runtime, MainItem item) {
  // The event is made before the item is queued: Qt frees it on the main
  // thread after the receiver has taken the lock.
  auto* wake = new QEvent(wakeEventType());
  runtime->mainItems.push_back(std::move(item));
  QCoreApplication::postEvent(runtime->receiver, wake);
  return true;
}

}  // namespace

bool submitBackground(Job& job) {
  std::lock_guard lock(gLock);
  Runtime* runtime = runtimeLocked();
  if (runtime == nullptr) return false;
  auto* runnable = new JobRunnable(runtime);
  runtime->jobs.push_back(std::move(job));
  runtime->pool->start(runnable);
  return true;
}

int backgroundThreadLimit() { return computeThreadLimit(); }

void cancelAtQuit(const std::shared_ptr<api::CancelToken>& token) {
  if (!token) return;
  std::lock_guard lock(gLock);
  // Made here when this is the first work of the application.
  if (Runtime* runtime = runtimeLocked()) runtime->cancelAtQuit.push_back(token);
}

void forgetAtQuit(const api::CancelToken* token) {
  if (token == nullptr) return;
  std::lock_guard lock(gLock);
  if (gRuntime == nullptr) return;
  // One entry only: works that share a token each hold their own.
  auto& held = gRuntime->cancelAtQuit;
  const auto found =
      std::find_if(held.begin(), held.end(), [token](const auto& t) { return t.get() == token; });
  if (found != held.end()) held.erase(found);
}

bool continuesAtOnce() { return QCoreApplication::instance() == nullptr; }

}  // namespace internal

namespace {

bool post(internal::MainItem item) {
  {
    std::lock_guard lock(internal::gLock);
    internal::Runtime* runtime = internal::runtimeLocked();
    if (runtime != nullptr) return internal::postLocked(runtime, std::move(item));
  }
  // No application: the item goes away here, outside the lock.
  return false;
}

}  // namespace

bool postToMain(MainWork work) { return post({false, {}, std::move(work)}); }

bool postToMain(QPointer<QObject> context, MainWork work) {
  return post({true, std::move(context), std::move(work)});
}

bool backgroundSettled() {
  std::lock_guard lock(internal::gLock);
  const internal::Runtime* runtime = internal::gRuntime;
  if (runtime == nullptr) return true;
  return runtime->jobs.empty() && runtime->mainItems.empty() &&
         runtime->pool->activeThreadCount() == 0;
}

bool endBackgroundWork() {
  if (!isMainThread()) return false;
  internal::Runtime* runtime = nullptr;
  {
    std::lock_guard lock(internal::gLock);
    runtime = internal::gRuntime;
  }
  return runtime == nullptr || internal::waitForJobsAtQuit(*runtime);
}

int runQueuedMainWork(int limit) {
  if (!isMainThread()) return 0;
  int ran = 0;
  while (ran < limit) {
    internal::MainItem item;
    {
      std::lock_guard lock(internal::gLock);
      internal::Runtime* runtime = internal::gRuntime;
      if (runtime == nullptr || runtime->mainItems.empty()) break;
      item = std::move(runtime->mainItems.front());
      runtime->mainItems.pop_front();
    }
    // Their wake-up events stay posted and find the queue empty.
    if (!item.hasContext || !item.context.isNull()) item.work();
    ++ran;
  }
  return ran;
}

bool endIdleBackgroundThreads() {
  if (!isMainThread()) return false;
  QThreadPool* pool = nullptr;
  {
    std::lock_guard lock(internal::gLock);
    if (internal::gRuntime == nullptr) return false;
    pool = internal::gRuntime->pool;
  }
  // Only the main thread deletes the pool (at teardown), so it stays whole
  // here without the lock, which the threads' own work would need. Waiting
  // no time, the pool ends its threads only when none has work; one that
  // blocks on a read is never waited for.
  return pool->waitForDone(0);
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace tarvel::client
