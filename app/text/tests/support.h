// Helpers for the text model's tests: a clock stepped by hand, an engine
// session whose calls can be held at a gate, made slow or made to fail, and
// awaiting the model's coroutines from a test by spinning the event loop.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine_objects.h"
#include "app/engine-client/protocols.h"
#include "app/engine-client/tests/support.h"
#include "app/text/job_clock.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text::testing {

using client::testing::spinFor;
using client::testing::spinUntil;
using client::testing::TempDir;
using namespace std::chrono_literals;

// Time moves only when a test says so. Timers fire in the order they fall
// due, inside advance().
class ManualClock final : public JobClock {
 public:
  Duration now() const override { return Duration(now_.load()); }

  std::unique_ptr<Timer> start(Duration delay, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(Entry{now() + delay, next_++, std::move(fire), true});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  // Main thread: moves time on by `by`, firing every timer due on the way.
  void advance(Duration by) {
    const Duration target = now() + by;
    for (;;) {
      std::shared_ptr<Entry> due;
      for (const auto& entry : entries_) {
        if (entry->alive && entry->due <= target &&
            (!due || entry->due < due->due || (entry->due == due->due && entry->seq < due->seq))) {
          due = entry;
        }
      }
      if (!due) break;
      due->alive = false;
      if (due->due > now()) now_.store(due->due.count());
      due->fire();
    }
    now_.store(target.count());
    std::erase_if(entries_, [](const auto& entry) { return !entry->alive; });
  }

  // Any thread: time passes without firing anything (an engine call that
  // takes that long).
  void elapse(Duration by) { now_.fetch_add(by.count()); }

  // Timers started and neither fired nor cancelled.
  int waiting() const {
    int n = 0;
    for (const auto& entry : entries_) n += entry->alive ? 1 : 0;
    return n;
  }
  // Delay from now until the next timer falls due.
  std::optional<Duration> nextDueIn() const {
    std::optional<Duration> next;
    for (const auto& entry : entries_) {
      if (entry->alive && (!next || entry->due - now() < *next)) next = entry->due - now();
    }
    return next;
  }

 private:
  struct Entry {
    Duration due;
    std::uint64_t seq;
    std::function<void()> fire;
    bool alive;
  };
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->alive = false; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::atomic<std::int64_t> now_{0};
  std::uint64_t next_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};

// A place where calls of another thread can be held until the test lets
// them go. Calls pass freely until the gate is told to hold some.
class Gate {
 public:
  // Holds the next `count` calls.
  void hold(int count = std::numeric_limits<int>::max()) {
    std::lock_guard lock(mutex_);
    toHold_ = count;
  }
  // Lets the `count` oldest held calls go.
  void release(int count) {
    {
      std::lock_guard lock(mutex_);
      released_ += count;
    }
    changed_.notify_all();
  }
  // Lets every held call go and holds no more.
  void open() {
    {
      std::lock_guard lock(mutex_);
      released_ = nextTicket_;
      toHold_ = 0;
    }
    changed_.notify_all();
  }
  // Called by the call that may be held.
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    if (toHold_ > 0) {
      --toHold_;
      const int ticket = nextTicket_++;
      ++held_;
      changed_.notify_all();
      changed_.wait_for(lock, 30s, [&] { return released_ > ticket; });
      --held_;
    }
    ++passed_;
    changed_.notify_all();
  }
  // Wait (without running the event loop) until `count` calls have arrived
  // in all, or have gone through in all.
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return entered_ >= count; });
  }
  // Until `count` calls are being held at once.
  bool waitHeld(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return held_ >= count; });
  }
  bool waitPassed(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return passed_ >= count; });
  }
  int entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int toHold_ = 0;
  int nextTicket_ = 0;
  int released_ = 0;
  int entered_ = 0;
  int held_ = 0;
  int passed_ = 0;
};

// The engine's own session, with hooks. Every hook may run on any thread.
class ScriptedSession final : public client::TextSessionProtocol {
 public:
  explicit ScriptedSession(std::shared_ptr<ManualClock> clock = nullptr)
      : inner_(std::make_shared<client::EngineTextSession>()), clock_(std::move(clock)) {}

  Gate diffGate;
  Gate highlightGate;
  Gate loadGates[2];  // per side
  // Highlight calls answer without data.
  std::atomic<bool> withholdHighlights{false};
  // Nanoseconds of manual time each diff takes.
  std::atomic<std::int64_t> diffCost{0};
  // The next this many diffs fail.
  std::atomic<int> failingDiffs{0};
  std::atomic<int> diffs{0};
  std::atomic<int> highlights{0};
  // Calls that may parse a side (a highlight, a diff that ignores comments)
  // made on the thread that made the session, the main thread of a test.
  std::atomic<int> parsesOnMainThread{0};
  const std::thread::id mainThread = std::this_thread::get_id();

  // The cancel tokens the calls were given, in the order the calls came.
  std::vector<std::shared_ptr<api::CancelToken>> diffCancels() const {
    std::lock_guard lock(cancelsMutex_);
    return diffCancels_;
  }
  std::vector<std::shared_ptr<api::CancelToken>> highlightCancels() const {
    std::lock_guard lock(cancelsMutex_);
    return highlightCancels_;
  }

  api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                    std::shared_ptr<api::CancelToken> cancel) override {
    ++diffs;
    if (rules.ignoreComments && std::this_thread::get_id() == mainThread) ++parsesOnMainThread;
    {
      std::lock_guard lock(cancelsMutex_);
      diffCancels_.push_back(cancel);
    }
    diffGate.pass();
    if (clock_) clock_->elapse(std::chrono::nanoseconds(diffCost.load()));
    int failing = failingDiffs.load();
    while (failing > 0 && !failingDiffs.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) {
      return std::unexpected(api::EngineError{api::EngineError::InvalidArgument{"diff refused"}});
    }
    return inner_->diff(rules, std::move(cancel));
  }
  std::optional<api::SyntaxHighlights> highlight(
      api::Side side, std::shared_ptr<api::CancelToken> cancel) override {
    ++highlights;
    if (std::this_thread::get_id() == mainThread) ++parsesOnMainThread;
    {
      std::lock_guard lock(cancelsMutex_);
      highlightCancels_.push_back(cancel);
    }
    highlightGate.pass();
    if (withholdHighlights) return std::nullopt;
    return inner_->highlight(side, std::move(cancel));
  }
  api::Result<api::LoadedText> load(api::Side side, const std::string& path,
                                    const std::optional<std::string>& forcedEncoding) override {
    loadGates[api::index(side)].pass();
    return inner_->load(side, path, forcedEncoding);
  }
  api::Result<void> replaceLines(api::Side side, std::uint32_t start, std::uint32_t remove,
                                 std::span<const std::string> lines,
                                 std::span<const std::uint8_t> eols) override {
    return inner_->replaceLines(side, start, remove, lines, eols);
  }
  api::Result<void> setEol(api::Side side, std::uint32_t line, std::uint8_t eol) override {
    return inner_->setEol(side, line, eol);
  }
  void setSyntax(api::Side side, const std::optional<std::string>& language) override {
    {
      std::lock_guard lock(mutex_);
      languages_[api::index(side)] = language;
    }
    inner_->setSyntax(side, language);
  }
  void swapSides() override { inner_->swapSides(); }
  std::vector<std::uint32_t> wrapBreaks(api::Side side, std::uint32_t line, std::uint32_t columns,
                                        std::uint32_t tabWidth) override {
    return inner_->wrapBreaks(side, line, columns, tabWidth);
  }
  api::Bytes wrapCounts(api::Side side, std::uint32_t start, std::uint32_t count,
                        std::uint32_t columns, std::uint32_t tabWidth) override {
    return inner_->wrapCounts(side, start, count, columns, tabWidth);
  }

  // The language the model last gave the session for a side.
  std::optional<std::string> language(api::Side side) const {
    std::lock_guard lock(mutex_);
    return languages_[api::index(side)];
  }

 private:
  std::shared_ptr<client::EngineTextSession> inner_;
  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mutex_;
  std::optional<std::string> languages_[2];
  mutable std::mutex cancelsMutex_;
  std::vector<std::shared_ptr<api::CancelToken>> diffCancels_;
  std::vector<std::shared_ptr<api::CancelToken>> highlightCancels_;
};

template <class T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await task;
  *done = true;
}

// A model coroutine under way; its result, once it has one.
template <class T>
class Pending {
 public:
  explicit Pending(QCoro::Task<T> task)
      : out_(std::make_shared<std::optional<T>>()), driver_(storeInto(std::move(task), out_)) {}
  bool done() const { return out_->has_value(); }
  // Spins the event loop until the result is there.
  T& wait() {
    if (!spinUntil([&] { return done(); })) {
      ADD_FAILURE() << "the model's coroutine did not finish";
      std::abort();
    }
    return **out_;
  }

 private:
  std::shared_ptr<std::optional<T>> out_;
  QCoro::Task<> driver_;
};

template <>
class Pending<void> {
 public:
  explicit Pending(QCoro::Task<> task)
      : done_(std::make_shared<bool>(false)), driver_(markDone(std::move(task), done_)) {}
  bool done() const { return *done_; }
  void wait() {
    if (!spinUntil([&] { return done(); })) {
      ADD_FAILURE() << "the model's coroutine did not finish";
      std::abort();
    }
  }

 private:
  std::shared_ptr<bool> done_;
  QCoro::Task<> driver_;
};

// Lines "line 0" … joined by LF, with a final LF.
inline std::string numberedLines(std::int64_t count, std::string_view prefix = "line ") {
  std::string text;
  for (std::int64_t i = 0; i < count; ++i) {
    text += prefix;
    text += std::to_string(i);
    text += '\n';
  }
  return text;
}

// A model environment over a scripted session and a manual clock.
inline TextCompareModel::Environment scripted(std::shared_ptr<ScriptedSession> session,
                                              std::shared_ptr<ManualClock> clock,
                                              DiffSchedule schedule = {}) {
  TextCompareModel::Environment environment;
  environment.clock = std::move(clock);
  environment.schedule = schedule;
  environment.makeSession = [session] { return session; };
  return environment;
}

// Opens a comparison and waits for it. On the system clock (no manual clock
// given), small re-diffs run at once however busy the machine is: a slow round trip would otherwise
// move them to the background at random. The tests of that path give a manual clock.
inline client::Outcome<std::shared_ptr<TextCompareModel>> openNow(
    const std::string& left, const std::string& right, TextCompareModel::Environment environment,
    api::TextRules rules = client::exactTextRules()) {
  if (!environment.clock) environment.schedule.slowRoundTrip = JobClock::Duration::max();
  Pending<client::Outcome<OpenedComparison>> open(
      TextCompareModel::open(left, right, std::move(rules), std::move(environment)));
  client::Outcome<OpenedComparison>& opened = open.wait();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->model);
}

// The rows the engine gives for two files, diffed in a session of their own.
inline models::RowMap engineRows(const std::string& left, const std::string& right,
                                 const api::TextRules& rules = client::exactTextRules()) {
  client::EngineTextSession session;
  for (const api::Side side : client::kAllSides) {
    const auto loaded = session.load(side, side == api::Side::left ? left : right, std::nullopt);
    EXPECT_TRUE(loaded);
    // The rows of the bytes as the engine splits them: an empty file has no
    // lines, where a session's load keeps one empty line standing in.
    if (loaded && loaded->text.empty() && loaded->eols.size() == 1 &&
        loaded->eols.data()[0] == 0) {
      EXPECT_TRUE(session.replaceLines(side, 0, 1, std::span<const std::string>(), {}));
    }
  }
  auto result = session.diff(rules, nullptr);
  EXPECT_TRUE(result);
  return result ? models::RowMap(*result) : models::RowMap::empty();
}

// Lets a model's jobs under way come back, so that a test ends with none in
// flight.
inline void settle(const TextCompareModel& model) {
  EXPECT_TRUE(spinUntil([&] {
    return !model.diffRunning() && !model.highlightRunning(api::Side::left) &&
           !model.highlightRunning(api::Side::right);
  }));
}

// Counts the calls of each model callback.
struct CallbackLog {
  int rows = 0;
  int failures = 0;
  int syntax = 0;
  std::vector<std::string> events;  // "buffer L", "document R", ... in order

  void attach(TextCompareModel& model) {
    model.onRowsChanged = [this] {
      ++rows;
      events.push_back("rows");
    };
    model.onDiffFailed = [this] {
      ++failures;
      events.push_back("failed");
    };
    model.onSyntaxChanged = [this] { ++syntax; };
    model.onBufferChanged = [this](api::Side side) {
      events.push_back(side == api::Side::left ? "buffer L" : "buffer R");
    };
    model.onDocumentReplaced = [this](api::Side side) {
      events.push_back(side == api::Side::left ? "document L" : "document R");
    };
  }
};

}  // namespace tarvel::text::testing
