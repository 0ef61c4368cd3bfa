/*
 * Checks that progress reports are thinned to one per interval and that cancellation sticks.
 * Throttle takes its clock as a plain function, so the tests move time by writing fake_ns and then
 * look at what reached a Recorder. Since fake_ns is shared by the tests, each one that uses it
 * sets it before its first report.
 */
#include "engine/folder/progress.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarvel_core::folder::progress {
namespace {

using namespace std::chrono_literals;

// A fake monotonic clock the throttle reads through a plain function.
std::atomic<std::int64_t> fake_ns{0};
Throttle::Clock::time_point fake_now() {
  return Throttle::Clock::time_point(std::chrono::nanoseconds(fake_ns.load()));
}

// Keeps the forwarded reports as text, "done/total current". The mutex guards the vector should
// reports arrive from several threads.
struct Recorder : Progress {
  std::mutex mutex;
  std::vector<std::string> seen;
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
    std::lock_guard lock(mutex);
    seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::string(current));
  }
};

TEST(ProgressThrottle, ForwardsAtMostOneReportPerInterval) {
  Recorder rec;
  fake_ns = 1'000'000'000;
  Throttle t(&rec, Throttle::kInterval, &fake_now);
  t.report(1, 10, "a");  // the first report always passes
  fake_ns += 50'000'000;
  t.report(2, 10, "b");  // 50 ms later: dropped
  fake_ns += 49'999'999;
  t.report(3, 10, "c");  // 99.999999 ms after the last forwarded: dropped
  fake_ns += 1;
  t.report(4, 10, "d");  // exactly 100 ms: passes
  // The interval runs from the last forwarded report, "d", so 250 ms later "e" passes.
  fake_ns += 250'000'000;
  t.report(5, 10, "e");
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"1/10 a", "4/10 d", "5/10 e"}));
}

TEST(ProgressThrottle, ClockGoingBackwardsCountsAsNoTimeElapsed) {
  Recorder rec;
  fake_ns = 5'000'000'000;
  Throttle t(&rec, Throttle::kInterval, &fake_now);
  t.report(1, 0, "x");
  // The clock falls from 5 s to 1 s. An unsigned difference would wrap to a huge elapsed time and
  // let "y" through.
  fake_ns = 1'000'000'000;
  t.report(2, 0, "y");
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"1/0 x"}));
}

// Counts the reads, so the test can show that a throttle with no receiver skips the clock
// altogether.
std::atomic<int> clock_reads{0};
Throttle::Clock::time_point counting_now() {
  ++clock_reads;
  return Throttle::Clock::now();
}

TEST(ProgressThrottle, WithoutReceiverNeverReadsTheClock) {
  Throttle t(nullptr, Throttle::kInterval, &counting_now);
  for (int i = 0; i < 10; ++i) t.report(static_cast<std::uint64_t>(i), 10, "x");
  EXPECT_EQ(clock_reads.load(), 0);
  EXPECT_EQ(t.receiver(), nullptr);
}

TEST(ProgressThrottle, ManyThreadsAtOnceForwardOnlyTheFirstWithinOneInterval) {
  Recorder rec;
  fake_ns = 0;
  Throttle t(&rec, Throttle::kInterval, &fake_now);
  std::vector<std::thread> threads;
  // 8 threads send 200 reports each while the clock stands at 0, so just one of the 1600 may pass,
  // whichever thread wins.
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&t, k] {
      for (int i = 0; i < 200; ++i) t.report(static_cast<std::uint64_t>(k), 0, "w");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(rec.seen.size(), 1u);
}

TEST(ProgressCancelToken, StaysSetOnceCancelled) {
  CancelToken token;
  EXPECT_FALSE(token.is_cancelled());
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
}

}  // namespace
}  // namespace tarvel_core::folder::progress
