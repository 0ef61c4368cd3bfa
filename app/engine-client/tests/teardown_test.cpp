// What happens to background work and queued main-thread work when the
// application object goes away, and that a later application object gets a
// fresh pool. Each test makes its own QCoreApplication, so this program has
// a main without one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/engine-client/engine.h"
#include "app/engine-client/main_queue.h"
#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

using testing::spinUntil;
using namespace std::chrono_literals;

// The application goes away while a job runs and main-thread work is
// queued: the job still runs to its end (the application waits for it), the
// queued work is released without running, and nothing is left behind.
TEST(TeardownTest, RunningWorkFinishesAndQueuedWorkIsReleased) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watchJob = captured;
  auto queued = std::make_shared<int>(2);
  std::weak_ptr<int> watchQueued = queued;
  bool queuedRan = false;
  {
    int argc = 1;
    char name[] = "teardown";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto call = Engine::background([&, captured = std::move(captured)] {
      started = true;
      std::this_thread::sleep_for(100ms);
      finished = true;
      return *captured;
    });
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));
    postToMain([&queuedRan, queued = std::move(queued)] { queuedRan = true; });
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(watchJob.expired());
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(watchQueued.expired());
  // Without an application nothing is queued.
  EXPECT_FALSE(postToMain([] {}));
}

// A job blocked for good (here a read of a FIFO that nobody writes, as when
// another program puts one in a compared file's place) must not hold the
// application's end: it is abandoned, and the queued work is still released.
TEST(TeardownTest, AJobThatCannotEndIsAbandonedAtTheEnd) {
  char folder[] = "/tmp/tarvel-teardown-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  auto queued = std::make_shared<int>(2);
  std::weak_ptr<int> watchQueued = queued;
  // Only a guard against hanging this program on a fault: lets the reader
  // go long after the application should have ended.
  std::jthread guard([&](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    if (wake.wait_for(lock, stop, 120s, [] { return false; })) return;
    if (stop.stop_requested()) return;
    released = true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  });
  {
    int argc = 1;
    char name[] = "teardown";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto call = Engine::background([&started, fifo] {
      started = true;
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));
    postToMain([queued = std::move(queued)] {});
  }
  EXPECT_FALSE(released.load()) << "the end waited for the blocked job";
  EXPECT_TRUE(watchQueued.expired());
  // Lets the abandoned job end, so nothing is left blocked.
  if (!released.exchange(true)) {
    guard.request_stop();
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  guard = {};
  std::filesystem::remove_all(folder);
}

// Work given a cancel token is told to stop when the application goes away,
// so the end waits only until it notices, also when another work that shared
// its token ended before; a token whose work has ended is not touched.
TEST(TeardownTest, WorkThatCanStopIsToldToAtTheEnd) {
  auto running = api::CancelToken::create();
  auto done = api::CancelToken::create();
  struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> stoppedByToken{false};
  };
  // Shared: work the end abandons may outlive the test.
  auto seen = std::make_shared<Seen>();
  {
    int argc = 1;
    char name[] = "teardown";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Outcome<int> first = testing::awaitOnMain(Engine::background([] { return 1; }, done));
    ASSERT_TRUE(first.has_value());
    auto call = Engine::background(
        [seen, running] {
          seen->started = true;
          // Stops when told to; the bound only keeps a fault from hanging
          // the test (the end would abandon the work after its wait).
          const auto until = std::chrono::steady_clock::now() + 60s;
          while (!running->isCancelled() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          seen->stoppedByToken = running->isCancelled();
          return 2;
        },
        running);
    ASSERT_TRUE(spinUntil([&] { return seen->started.load(); }));
    Outcome<int> sharing = testing::awaitOnMain(Engine::background([] { return 3; }, running));
    ASSERT_TRUE(sharing.has_value());
  }
  EXPECT_TRUE(running->isCancelled());
  EXPECT_TRUE(seen->stoppedByToken.load()) << "the end did not tell the work to stop";
  EXPECT_FALSE(done->isCancelled());
}

// At the end of the event loop, work that can stop is told to and waited
// for, and the coroutine awaiting it then finishes when the queued work runs,
// instead of staying suspended for good; the application's own end waits no
// more after that.
TEST(TeardownTest, AtTheQuitTheAwaiterOfWorkThatCanStopFinishes) {
  auto token = api::CancelToken::create();
  std::atomic<bool> started{false};
  bool resumed = false;
  bool cancelled = false;
  {
    int argc = 1;
    char name[] = "teardown";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto awaiting = [&]() -> QCoro::Task<> {
      auto call = Engine::background(
          [&started, token] {
            started = true;
            // The bound only keeps a fault from hanging the test.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!token->isCancelled() && std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
            return token->isCancelled();
          },
          token);
      Outcome<bool> outcome = co_await call;
      resumed = true;
      cancelled = outcome.has_value() && *outcome;
    };
    awaiting();
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));
    EXPECT_TRUE(endBackgroundWork());
    EXPECT_FALSE(resumed) << "resumed before the queued work ran";
    EXPECT_GE(runQueuedMainWork(100), 1);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(cancelled);
  }
}

TEST(TeardownTest, ALaterApplicationGetsAFreshPool) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int argc = 1;
    char name[] = "teardown";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Outcome<int> out = testing::awaitOnMain(Engine::background([round] { return round + 10; }));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, round + 10);
  }
}

// The first use of the main queue may come from any thread (a progress
// report, a command-line request): the machinery is still made for the main
// thread.
TEST(TeardownTest, TheFirstPostMayComeFromAnotherThread) {
  int argc = 1;
  char name[] = "teardown";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  bool ranOnMain = false;
  std::thread([&ranOnMain] { postToMain([&ranOnMain] { ranOnMain = isMainThread(); }); }).join();
  ASSERT_TRUE(spinUntil([&] { return ranOnMain; }, 10s));
  Outcome<int> out = testing::awaitOnMain(Engine::background([] { return 1; }));
  EXPECT_TRUE(out.has_value());
}

TEST(TeardownTest, WithoutAnApplicationTheWorkRunsOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  auto call = Engine::background([&] {
    ranOn = std::this_thread::get_id();
    return 3;
  });
  EXPECT_EQ(ranOn, caller);
  std::optional<Outcome<int>> out;
  QCoro::Task<> task = testing::awaitInto(std::move(call), out);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(**out, 3);
}

}  // namespace
}  // namespace tarvel::client
