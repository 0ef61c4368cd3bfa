/*
 * Checks how a progress report gets from the engine's report call to a ProgressSink, and how a
 * cancel request is seen through its token. SinkAdapter and ThrottledSink wrap a sink and are
 * driven here directly, while RecordingSink turns what arrives into text, so that one comparison
 * covers order, count and content. The throttling test takes its time from a clock moved by hand
 * and does not wait.
 */
#include "engine-interface/api/progress.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine-interface/api/internal/call.h"

namespace tarvel::api {
namespace {

// Turns the reports it receives into text, one line each.
class RecordingSink : public ProgressSink {
 public:
  void progress(std::uint64_t done, std::uint64_t total, std::string current) override {
    std::lock_guard lock(mutex_);
    log_ += std::to_string(done) + "/" + std::to_string(total) + " " + current + "\n";
  }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  mutable std::mutex mutex_;
  std::string log_;
};

// A clock the test moves by hand.
std::atomic<std::int64_t> g_now_ms{0};
std::chrono::steady_clock::time_point fake_now() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_now_ms.load()));
}

TEST(CancelToken, SetOnceSeenEverywhere) {
  const auto token = CancelToken::create();
  EXPECT_FALSE(token->isCancelled());
  EXPECT_FALSE(token->flag().is_cancelled());
  // The join puts the cancel before the checks that follow, so they do not depend on timing.
  std::thread([token] { token->cancel(); }).join();
  EXPECT_TRUE(token->isCancelled());
  EXPECT_TRUE(token->flag().is_cancelled());
  token->cancel();
  EXPECT_TRUE(token->isCancelled());
}

TEST(SinkAdapter, GivesTheSinkItsOwnCopyOfTheCurrentText) {
  auto sink = std::make_shared<RecordingSink>();
  SinkAdapter adapter(sink);
  std::string buffer = "dir/a";
  adapter.report(1, 0, buffer);
  buffer = "XXXXX";  // the engine reuses its buffer
  adapter.report(2, 0, "dir/b");
  EXPECT_EQ(sink->log(), "1/0 dir/a\n2/0 dir/b\n");
}

// The engine names the item by its bytes; the sink is given what is shown,
// by the one rule for names.
TEST(SinkAdapter, ShowsTheCurrentItemByTheOneRuleForNames) {
  auto sink = std::make_shared<RecordingSink>();
  SinkAdapter adapter(sink);
  // 0xE9 alone is not valid UTF-8 and is shown as an escape, so a name that really holds the text
  // of that escape gets its backslash doubled. The two names stay distinct, as do the two below
  // with U+202E.
  adapter.report(1, 0, "d/caf\xe9");
  adapter.report(2, 0, "d/caf\\xE9");
  adapter.report(3, 0, "d/x\xe2\x80\xaetxt");
  adapter.report(4, 0, "d/x<U+202E>txt");
  EXPECT_EQ(sink->log(),
            "1/0 d/caf\\xE9\n2/0 d/caf\\\\xE9\n3/0 d/x<U+202E>txt\n4/0 d/x\\<U+202E>txt\n");
}

TEST(ThrottledSink, FirstReportThenOnePerInterval) {
  auto sink = std::make_shared<RecordingSink>();
  g_now_ms = 1000;
  ThrottledSink throttled(sink, std::chrono::milliseconds(100), &fake_now);
  // Reports 10 ms apart: the first passes, then one per 100 ms.
  for (int i = 1; i <= 25; ++i) {
    // Report i comes at 1000 + 10 * (i - 1) ms: f1 at 1000, f11 at 1100, f21 at 1200. The last, at
    // 1240, is still short of 1300.
    throttled.report(static_cast<std::uint64_t>(i), 25, "f" + std::to_string(i));
    g_now_ms += 10;
  }
  EXPECT_EQ(sink->log(), "1/25 f1\n11/25 f11\n21/25 f21\n");
}

TEST(ThrottledSink, AFailingSinkBreaksTheCallOffAsAnInternalFailure) {
  class Throwing : public ProgressSink {
   public:
    void progress(std::uint64_t, std::uint64_t, std::string) override {
      throw std::runtime_error("sink broke");
    }
  };
  ThrottledSink throttled(std::make_shared<Throwing>());
  try {
    // guarded turns the sink's runtime_error into an InternalFailure that keeps its text.
    internal::guarded("FolderComparison.scan", [&] { throttled.report(1, 0, "a"); });
    FAIL() << "no failure";
  } catch (const InternalFailure& failure) {
    EXPECT_STREQ(failure.what(), "sink broke");
  }
}

}  // namespace
}  // namespace tarvel::api
