// The progress sinks: reports reach the main thread, newest first, without
// an engine thread ever waiting for it.
#include <QObject>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/progress.h"
#include "app/engine-client/tests/support.h"
#include "engine-interface/api/progress.h"

namespace tarvel::client {
namespace {

using testing::spinFor;
using testing::spinUntil;
using namespace std::chrono_literals;

inline void PrintTo(const ProgressReport& r, std::ostream* os) {
  *os << r.done << "/" << r.total << " " << r.current;
}

TEST(PostedProgressTest, ABurstWhileTheMainThreadIsBusyArrivesAsItsNewestReport) {
  std::vector<ProgressReport> delivered;
  bool offMain = false;
  auto sink = PostedProgress::create(nullptr, [&](const ProgressReport& r) {
    offMain = offMain || !isMainThread();
    delivered.push_back(r);
  });
  // Reports from an engine thread while the main thread is held up: the
  // reporter must get through all of them without waiting for it.
  std::promise<void> reported;
  std::future<void> reportedFuture = reported.get_future();
  std::thread engine([&] {
    for (std::uint64_t i = 1; i <= 500; ++i) sink->progress(i, 500, "file" + std::to_string(i));
    reported.set_value();
  });
  const bool done = reportedFuture.wait_for(10s) == std::future_status::ready;
  engine.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(spinUntil([&] { return !delivered.empty(); }));
  spinFor(30ms);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (ProgressReport{500, 500, "file500"}));
  EXPECT_FALSE(offMain);

  // A later report is delivered in its turn.
  sink->progress(1, 2, "next");
  ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1], (ProgressReport{1, 2, "next"}));
}

TEST(PostedProgressTest, NothingArrivesAfterCloseOrOnceTheContextIsGone) {
  int calls = 0;
  auto closed = PostedProgress::create(nullptr, [&](const ProgressReport&) { ++calls; });
  closed->progress(1, 1, "x");
  closed->close();
  auto context = std::make_unique<QObject>();
  auto orphaned = PostedProgress::create(context.get(), [&](const ProgressReport&) { ++calls; });
  orphaned->progress(1, 1, "y");
  context.reset();
  int control = 0;
  auto open = PostedProgress::create(nullptr, [&](const ProgressReport&) { ++control; });
  open->progress(1, 1, "z");
  ASSERT_TRUE(spinUntil([&] { return control == 1; }));
  spinFor(20ms);
  EXPECT_EQ(calls, 0);
}

TEST(PostedProgressTest, TheCallbackMayCloseItsOwnSink) {
  std::shared_ptr<PostedProgress> sink;
  int calls = 0;
  sink = PostedProgress::create(nullptr, [&](const ProgressReport&) {
    ++calls;
    sink->close();
  });
  sink->progress(1, 3, "a");
  ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
  sink->progress(2, 3, "b");
  spinFor(20ms);
  EXPECT_EQ(calls, 1);
}

// The engine's own throttle in front of the sink, as a folder scan uses it
// from several pool threads at once.
TEST(PostedProgressTest, TakesReportsThroughTheEngineThrottle) {
  std::vector<ProgressReport> delivered;
  auto sink = PostedProgress::create(nullptr, [&](const ProgressReport& r) { delivered.push_back(r); });
  api::ThrottledSink throttled(sink);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&throttled, t] {
      for (int i = 0; i < 100; ++i) throttled.report(i, 100, "t" + std::to_string(t));
    });
  }
  for (std::thread& w : workers) w.join();
  ASSERT_TRUE(spinUntil([&] { return !delivered.empty(); }));
  EXPECT_EQ(delivered[0].total, 100u);
}

TEST(LatestProgressTest, KeepsTheNewestReportForATimerToRead) {
  LatestProgress sink;
  EXPECT_FALSE(sink.latest().has_value());
  std::thread engine([&] {
    for (std::uint64_t i = 1; i <= 1000; ++i) sink.progress(i, 1000, "item");
  });
  // Reading while the engine reports: each read is one whole report.
  for (int i = 0; i < 100; ++i) {
    if (auto r = sink.latest()) {
      EXPECT_EQ(r->total, 1000u);
      EXPECT_EQ(r->current, "item");
    }
  }
  engine.join();
  EXPECT_EQ(sink.latest(), (ProgressReport{1000, 1000, "item"}));
}

}  // namespace
}  // namespace tarvel::client
