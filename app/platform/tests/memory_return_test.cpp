#include "app/platform/memory_return.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine-client/main_queue.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::spinUntil;

// What the heap was told, in order, from whichever thread.
struct HeapLog {
  std::mutex lock;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard hold(lock);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> read() {
    std::lock_guard hold(lock);
    return steps;
  }
};

TEST(MemoryReturn, WindowsClosedTogetherShareOneTrimOffTheMainThread) {
  std::atomic<int> trims = 0;
  std::atomic<bool> onMain = false;
  // Qt's painter waits on its global pool in the middle of frames.
  std::atomic<bool> onQtPool = false;
  QThread* const main = QThread::currentThread();
  MemoryReturn memory(
      nullptr,
      [&] {
        if (QThread::currentThread() == main) onMain = true;
        if (QThreadPool::globalInstance()->contains(QThread::currentThread())) onQtPool = true;
        ++trims;
      },
      [](std::size_t) {}, [] { return true; }, [](bool) {});
  memory.windowGone();
  memory.windowGone();
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return trims.load() > 0; }));
  ASSERT_TRUE(spinUntil([] { return client::backgroundSettled(); }));
  EXPECT_EQ(trims.load(), 1);
  EXPECT_FALSE(onMain.load());
  EXPECT_FALSE(onQtPool.load());

  // A later close trims again.
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return trims.load() > 1; }));
  ASSERT_TRUE(spinUntil([] { return client::backgroundSettled(); }));
  EXPECT_EQ(trims.load(), 2);
}

TEST(MemoryReturn, ThresholdLowFromTheFirstCloseUntilTheTrimAndIdleThreadsEndedBeforeIt) {
  HeapLog log;
  const auto low = std::to_string(MemoryReturn::kClosingTrimBytes);
  const auto high = std::to_string(MemoryReturn::kWorkingTrimBytes);
  QThread* const main = QThread::currentThread();
  MemoryReturn memory(
      nullptr, [&] { log.add("trim"); },
      [&](std::size_t bytes) { log.add("threshold " + std::to_string(bytes)); },
      // The engine's parked threads end while the threshold is low, before
      // the trim, and on the main thread, which alone may end them.
      [&] {
        log.add(QThread::currentThread() == main ? "end threads" : "end threads elsewhere");
        return true;
      },
      [](bool) {});
  memory.windowGone();
  // At once, before the closed window's own frees.
  EXPECT_EQ(log.read(), std::vector<std::string>{"threshold " + low});
  memory.windowGone();
  const std::vector<std::string> expected{"threshold " + low, "end threads", "trim",
                                          "threshold " + high};
  ASSERT_TRUE(spinUntil([&] { return log.read().size() >= 4; }));
  EXPECT_EQ(log.read(), expected);

  // The next close lowers it again, and its trim raises it.
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return log.read().size() >= 8; }));
  EXPECT_EQ(log.read(), (std::vector<std::string>{"threshold " + low, "end threads", "trim",
                                                  "threshold " + high, "threshold " + low,
                                                  "end threads", "trim", "threshold " + high}));
}

// Freed memory that still carries the engine's 2 MiB page advice would be
// merged back into whole 2 MiB pages after the trim: those pages are off
// from the last close until a window opens again.
TEST(MemoryReturn, TwoMiBPagesAreOffWhileNoComparisonWindowIsOpen) {
  HeapLog log;
  const auto low = "threshold " + std::to_string(MemoryReturn::kClosingTrimBytes);
  const auto high = "threshold " + std::to_string(MemoryReturn::kWorkingTrimBytes);
  MemoryReturn memory(
      nullptr, [&] { log.add("trim"); },
      [&](std::size_t bytes) { log.add("threshold " + std::to_string(bytes)); },
      [&] {
        log.add("end threads");
        return true;
      },
      [&](bool allowed) { log.add(allowed ? "2 MiB pages on" : "2 MiB pages off"); });
  memory.windowShown();
  memory.windowShown();
  memory.windowGone();
  // Another window is still open.
  ASSERT_TRUE(spinUntil([&] { return log.read().size() >= 4; }));
  EXPECT_EQ(log.read(), (std::vector<std::string>{low, "end threads", "trim", high}));
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return log.read().size() >= 9; }));
  memory.windowShown();
  EXPECT_EQ(log.read(),
            (std::vector<std::string>{low, "end threads", "trim", high, low, "2 MiB pages off",
                                      "end threads", "trim", high, "2 MiB pages on"}));
  // Allowed already: a second window changes nothing.
  memory.windowShown();
  EXPECT_EQ(log.read().size(), 10u);
}

// Work still running after a close frees what it holds when it ends, after
// the first trim: rounds follow while it runs, and stop after a few when it
// never ends.
TEST(MemoryReturn, RoundsFollowWhileWorkStillRunsAndStopAfterAFew) {
  const auto low = "threshold " + std::to_string(MemoryReturn::kClosingTrimBytes);
  const auto high = "threshold " + std::to_string(MemoryReturn::kWorkingTrimBytes);
  for (const int busyRounds : {1, MemoryReturn::kBusyRounds + 2}) {
    SCOPED_TRACE(busyRounds);
    HeapLog log;
    int ends = 0;
    MemoryReturn memory(
        nullptr, [&] { log.add("trim"); },
        [&](std::size_t bytes) { log.add("threshold " + std::to_string(bytes)); },
        [&] {
          const bool idle = ++ends > busyRounds;
          log.add(idle ? "idle" : "busy");
          return idle;
        },
        [](bool) {});
    memory.windowGone();
    std::vector<std::string> expected{low};
    for (int i = 0; i < std::min(busyRounds, MemoryReturn::kBusyRounds); ++i) {
      expected.push_back("busy");
      expected.push_back("trim");
    }
    if (busyRounds < MemoryReturn::kBusyRounds) {
      expected.push_back("idle");
      expected.push_back("trim");
    }
    expected.push_back(high);
    ASSERT_TRUE(spinUntil([&] { return log.read().size() >= expected.size(); }));
    EXPECT_EQ(log.read(), expected);
  }
}

}  // namespace
}  // namespace tarvel::platform
