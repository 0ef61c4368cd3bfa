// The main queue: order, contexts, nested event loops, and posting while the
// main thread is busy.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/main_queue.h"
#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

using testing::spinUntil;
using namespace std::chrono_literals;

TEST(MainQueueTest, ItemsFromEachThreadRunOnTheMainThreadInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kItems = 200;
  std::vector<std::vector<int>> seen(kThreads);  // main thread only
  bool offMain = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t, &seen, &offMain] {
      for (int i = 0; i < kItems; ++i) {
        postToMain([t, i, &seen, &offMain] {
          offMain = offMain || !isMainThread();
          seen[t].push_back(i);
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& s : seen) {
      if (s.size() < kItems) return false;
    }
    return true;
  }));
  EXPECT_FALSE(offMain);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(MainQueueTest, WorkForADestroyedContextIsDroppedAndReleased) {
  auto context = std::make_unique<QObject>();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ranDead = false;
  bool ranAlive = false;
  QObject alive;
  std::thread([&, ctx = QPointer<QObject>(context.get()), token = std::move(token)]() mutable {
    postToMain(ctx, [&ranDead, token = std::move(token)] { ranDead = true; });
  }).join();
  postToMain(QPointer<QObject>(&alive), [&ranAlive] { ranAlive = true; });
  context.reset();
  ASSERT_TRUE(spinUntil([&] { return ranAlive; }));
  EXPECT_FALSE(ranDead);
  EXPECT_TRUE(watch.expired());
}

// An item that runs a nested event loop (as a modal dialog does) does not
// hold back the items posted after it.
TEST(MainQueueTest, ANestedEventLoopInOneItemLetsTheNextOnesRun) {
  bool secondRan = false;
  bool firstSawSecond = false;
  bool firstDone = false;
  postToMain([&] {
    firstSawSecond = spinUntil([&] { return secondRan; }, 10s);
    firstDone = true;
  });
  postToMain([&] { secondRan = true; });
  ASSERT_TRUE(spinUntil([&] { return firstDone; }));
  EXPECT_TRUE(firstSawSecond);
}

// Posting returns while the main thread is stuck: no poster ever waits for it.
// After the event loop has ended: what is queued runs without events, with
// what it queues in turn, up to the limit; work for a gone context does not.
TEST(MainQueueTest, QueuedWorkRunsWithoutTheEventLoopUpToTheLimit) {
  std::vector<int> ran;
  auto context = std::make_unique<QObject>();
  postToMain([&ran] {
    ran.push_back(1);
    postToMain([&ran] { ran.push_back(3); });
  });
  postToMain(QPointer<QObject>(context.get()), [&ran] { ran.push_back(99); });
  postToMain([&ran] { ran.push_back(2); });
  context.reset();
  EXPECT_EQ(runQueuedMainWork(1000), 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  for (int i = 0; i < 5; ++i) postToMain([&ran, i] { ran.push_back(10 + i); });
  EXPECT_EQ(runQueuedMainWork(2), 2);
  EXPECT_EQ(ran.size(), 5u);
  EXPECT_EQ(runQueuedMainWork(1000), 3);
  EXPECT_EQ(ran.back(), 14);
  // The wake-up events left behind find nothing to run.
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.size(), 8u);
}

TEST(MainQueueTest, PostingDoesNotWaitForABusyMainThread) {
  std::promise<void> posted;
  std::future<void> postedFuture = posted.get_future();
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) postToMain([&ran] { ++ran; });
    posted.set_value();
  });
  // The main thread does not look at its events until the poster is done.
  const bool done = postedFuture.wait_for(10s) == std::future_status::ready;
  poster.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(ran.load(), 0);
  ASSERT_TRUE(spinUntil([&] { return ran.load() == 100; }));
}

}  // namespace
}  // namespace tarvel::client
