// Engine::background: where the work runs and where the caller resumes, what
// reaches the caller (values, engine errors unchanged, internal failures as
// errors of the call), and what cannot stop or starve the work.
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/engine.h"
#include "app/engine-client/main_queue.h"
#include "app/engine-client/tests/support.h"
#include "engine-interface/api/internal/call.h"

namespace tarvel::client {
namespace {

using api::EngineError;
using testing::awaitOnMain;
using testing::spinUntil;
using namespace std::chrono_literals;

// A gate that background work waits at until the test opens it; waits are
// bounded so that a fault cannot hang the test run.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(BackgroundTest, WorkRunsOffTheMainThreadAndTheCallerResumesOnIt) {
  QThread* const main = QThread::currentThread();
  std::atomic<QThread*> workThread{nullptr};
  QThread* resumedOn = nullptr;
  std::optional<Outcome<int>> out;

  auto coroutine = [](std::atomic<QThread*>& workThread, QThread*& resumedOn,
                      std::optional<Outcome<int>>& out) -> QCoro::Task<> {
    auto call = Engine::background([&workThread] {
      workThread = QThread::currentThread();
      return 42;
    });
    out.emplace(co_await call);
    resumedOn = QThread::currentThread();
  };
  QCoro::Task<> task = coroutine(workThread, resumedOn, out);
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));

  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(**out, 42);
  EXPECT_NE(workThread.load(), main);
  EXPECT_NE(workThread.load(), nullptr);
  EXPECT_EQ(resumedOn, main);
}

// Every case shape: with text, flag, number and no payload.
TEST(BackgroundTest, EngineErrorsArriveUnchanged) {
  const std::vector<EngineError> errors = {
      {EngineError::Io{"/a/\xff.txt", "No such file or directory (os error 2)", true, false}},
      {EngineError::TooLarge{600u << 20, 512u << 20}},
      {EngineError::InvalidRegex{"(", "missing ): ("}},
      {EngineError::Mismatch{3, 2}},
      {EngineError::ModifiedOnDisk{"/tmp/x"}},
      {EngineError::UnknownPlan{7}},
      {EngineError::NotScanned{}},
      {EngineError::Cancelled{}},
  };
  for (const EngineError& error : errors) {
    SCOPED_TRACE(error.errorDescription());
    Outcome<api::DiffResult> out = awaitOnMain(Engine::background(
        [error]() -> api::Result<api::DiffResult> { return std::unexpected(error); }));
    ASSERT_FALSE(out.has_value());
    ASSERT_NE(out.error().engineError(), nullptr);
    EXPECT_EQ(*out.error().engineError(), error);
    EXPECT_EQ(std::hash<EngineError>{}(*out.error().engineError()), std::hash<EngineError>{}(error));
  }
}

TEST(BackgroundTest, ResultsOfEveryShapeArrive) {
  Outcome<std::string> fromResult = awaitOnMain(
      Engine::background([]() -> api::Result<std::string> { return std::string("joined"); }));
  ASSERT_TRUE(fromResult.has_value());
  EXPECT_EQ(*fromResult, "joined");

  Outcome<void> fromVoidResult =
      awaitOnMain(Engine::background([]() -> api::Result<void> { return {}; }));
  EXPECT_TRUE(fromVoidResult.has_value());

  std::atomic<int> ran{0};
  Outcome<void> fromVoid = awaitOnMain(Engine::background([&ran] { ++ran; }));
  EXPECT_TRUE(fromVoid.has_value());
  EXPECT_EQ(ran.load(), 1);

  // Work that itself awaited nothing but calls through the client layer.
  Outcome<int> fromOutcome = awaitOnMain(Engine::background(
      []() -> Outcome<int> { return std::unexpected(CallError(EngineError{EngineError::Cancelled{}})); }));
  ASSERT_FALSE(fromOutcome.has_value());
  EXPECT_TRUE(fromOutcome.error().is<EngineError::Cancelled>());
  EXPECT_FALSE(fromOutcome.error().is<EngineError::NotScanned>());
}

TEST(BackgroundTest, FaultsBecomeInternalErrorsOfTheCall) {
  struct Case {
    const char* name;
    std::function<int()> work;
    std::string operation;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"interface failure",
       []() -> int { throw api::InternalFailure("TextSession.diff", "index out of range"); },
       "TextSession.diff", "index out of range"},
      {"interface failure without text",
       []() -> int { throw api::InternalFailure("MergeSession.merge", ""); }, "MergeSession.merge",
       "the engine failed unexpectedly"},
      {"standard exception", []() -> int { throw std::runtime_error("disk on fire"); }, "",
       "disk on fire"},
      {"exception without text", []() -> int { throw std::runtime_error(""); }, "",
       "the engine failed unexpectedly"},
      {"not an exception", []() -> int { throw 42; }, "", "the engine failed unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome<int> out = awaitOnMain(Engine::background(c.work));
    ASSERT_FALSE(out.has_value());
    ASSERT_NE(out.error().internalError(), nullptr);
    EXPECT_EQ(out.error().engineError(), nullptr);
    EXPECT_EQ(out.error().internalError()->operation, c.operation);
    EXPECT_EQ(out.error().internalError()->message, c.message);
    EXPECT_EQ(out.error().errorDescription(), c.message);
  }
}

// Memory running out, in the work itself or inside an engine call, reaches
// the caller as the engine's OutOfMemory error (shown in the user's words),
// never as "std::bad_alloc": with the limit of now and no size, whatever the
// shape of the work's result.
TEST(BackgroundTest, RunningOutOfMemoryIsTheEnginesOutOfMemoryError) {
  const auto expectOutOfMemory = [](const CallError& error) {
    ASSERT_NE(error.engineError(), nullptr) << error.errorDescription();
    const auto* memory = error.engineError()->get_if<EngineError::OutOfMemory>();
    ASSERT_NE(memory, nullptr) << error.errorDescription();
    EXPECT_EQ(memory->size, 0u);
    EXPECT_GT(memory->limit, 0u);
  };
  {
    SCOPED_TRACE("work returning a value");
    Outcome<int> out = awaitOnMain(Engine::background([]() -> int { throw std::bad_alloc(); }));
    ASSERT_FALSE(out.has_value());
    expectOutOfMemory(out.error());
  }
  {
    SCOPED_TRACE("work returning a result");
    Outcome<api::DiffResult> out = awaitOnMain(Engine::background(
        []() -> api::Result<api::DiffResult> { throw std::bad_array_new_length(); }));
    ASSERT_FALSE(out.has_value());
    expectOutOfMemory(out.error());
  }
  {
    SCOPED_TRACE("an engine call without a result passes it on");
    Outcome<int> out = awaitOnMain(Engine::background([]() -> int {
      return api::internal::guarded("HexSnapshot.rows", []() -> int { throw std::bad_alloc(); });
    }));
    ASSERT_FALSE(out.has_value());
    expectOutOfMemory(out.error());
  }
}

// Both calls are under way before either is awaited: loading two sides at
// once is two background calls awaited one after the other.
TEST(BackgroundTest, CallsStartAtOnceAndRunSideBySide) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    return changed.wait_for(lock, 30s, [&] { return arrived == 2; });
  };
  Background<bool> first = Engine::background(meet);
  Background<bool> second = Engine::background(meet);
  Outcome<bool> a = awaitOnMain(std::move(first));
  Outcome<bool> b = awaitOnMain(std::move(second));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(*a) << "the second call did not run while the first waited";
  EXPECT_TRUE(*b);
}

// The awaiting side giving up changes nothing for the work: it runs once and
// to its end, and the coroutine, even with its task handle dropped, still
// receives the outcome.
TEST(BackgroundTest, DroppingTheAwaitingTaskDoesNotStopTheWork) {
  Gate gate;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  bool resumed = false;
  bool gotValue = false;

  auto coroutine = [](Gate& gate, std::atomic<int>& runs, std::atomic<bool>& finished,
                      bool& resumed, bool& gotValue) -> QCoro::Task<> {
    auto call = Engine::background([&] {
      ++runs;
      gate.wait();
      finished = true;
      return 5;
    });
    Outcome<int> out = co_await call;
    resumed = true;
    gotValue = out.has_value() && *out == 5;
  };
  {
    QCoro::Task<> task = coroutine(gate, runs, finished, resumed, gotValue);
  }  // the task handle is gone; the coroutine waits on
  testing::spinFor(50ms);
  EXPECT_FALSE(resumed);
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return resumed; }));
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(gotValue);
  EXPECT_EQ(runs.load(), 1);
}

TEST(BackgroundTest, AnUnawaitedCallStillRunsOnceAndReleasesWhatItCaptured) {
  auto captured = std::make_shared<int>(3);
  std::weak_ptr<int> watch = captured;
  std::atomic<int> runs{0};
  {
    Background<int> dropped = Engine::background([captured = std::move(captured), &runs] {
      ++runs;
      return *captured;
    });
  }
  ASSERT_TRUE(spinUntil([&] { return runs.load() == 1 && watch.expired(); }));
  testing::spinFor(20ms);
  EXPECT_EQ(runs.load(), 1);
}

// What a background thread keeps for its next job goes with the thread.
struct KeptByThread {
  std::shared_ptr<std::atomic<int>> ended;
  ~KeptByThread() {
    if (ended) ++*ended;
  }
};

TEST(BackgroundTest, IdleThreadsEndWithWhatTheyKeptAndBusyOnesAreNotWaitedFor) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto keep = [ended] {
    thread_local KeptByThread kept;
    kept.ended = ended;
    return 1;
  };
  // A thread's own data goes just after the thread has said it finished.
  // Left alone, an idle thread would wait 30 s for work, well past this.
  const auto endedCount = [&](int count) {
    return spinUntil([&] { return ended->load() == count; }, 10s);
  };
  ASSERT_TRUE(awaitOnMain(Engine::background(keep)).has_value());
  // The thread counts as busy until it has gone back to wait for work.
  ASSERT_TRUE(spinUntil([] { return endIdleBackgroundThreads(); }));
  EXPECT_TRUE(endedCount(1)) << ended->load();

  // A job that does not end (a read of a FIFO) is never waited for.
  Gate gate;
  std::atomic<bool> started{false};
  Background<int> blocked = Engine::background([&] {
    started = true;
    gate.wait();
    return 2;
  });
  ASSERT_TRUE(spinUntil([&] { return started.load(); }));
  EXPECT_FALSE(endIdleBackgroundThreads());
  gate.open();
  Outcome<int> out = awaitOnMain(std::move(blocked));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, 2);

  // The pool makes threads again for later work.
  ASSERT_TRUE(spinUntil([] { return endIdleBackgroundThreads(); }));
  ASSERT_TRUE(awaitOnMain(Engine::background(keep)).has_value());
  ASSERT_TRUE(spinUntil([] { return endIdleBackgroundThreads(); }));
  EXPECT_TRUE(endedCount(2)) << ended->load();
}

// A call that finished before it is awaited still resumes its caller on a
// later turn of the event loop: a caller never sees the result inside the
// call that started the work.
TEST(BackgroundTest, AFinishedCallResumesOnALaterTurn) {
  std::atomic<bool> done{false};
  Background<int> call = Engine::background([&done] {
    done = true;
    return 9;
  });
  ASSERT_TRUE(spinUntil([&] { return done.load(); }));
  testing::spinFor(20ms);  // the pool thread has stored the outcome by now

  std::optional<Outcome<int>> out;
  QCoro::Task<> task = testing::awaitInto(std::move(call), out);
  EXPECT_FALSE(out.has_value()) << "the coroutine went on inside the call";
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  EXPECT_EQ(**out, 9);
}

QCoro::Task<> awaitTwice(Background<int> call, std::vector<Outcome<int>>& out) {
  out.push_back(co_await call);
  out.push_back(co_await call);
}

TEST(BackgroundTest, ASecondAwaitGetsAnErrorInsteadOfHanging) {
  std::vector<Outcome<int>> out;
  QCoro::Task<> task = awaitTwice(Engine::background([] { return 1; }), out);
  ASSERT_TRUE(spinUntil([&] { return out.size() == 2; }));
  ASSERT_TRUE(out[0].has_value());
  EXPECT_EQ(*out[0], 1);
  ASSERT_FALSE(out[1].has_value());
  ASSERT_NE(out[1].error().internalError(), nullptr);
  EXPECT_EQ(out[1].error().errorDescription(), "a background call was awaited twice");
}

// As many long operations as the pool takes, less one, still leave a thread
// for a short diff.
TEST(BackgroundTest, LongOperationsLeaveRoomForShortOnes) {
  const int limit = Engine::backgroundThreadLimit();
  ASSERT_GE(limit, 16);
  Gate gate;
  std::vector<Background<bool>> longOnes;
  for (int i = 0; i < limit - 1; ++i) {
    longOnes.push_back(Engine::background([&gate] { return gate.wait(); }));
  }
  const std::vector<std::string> left = {"a", "b"};
  const std::vector<std::string> right = {"a", "c"};
  Background<api::DiffResult> shortOne = Engine::background(
      [&] { return Engine::diffNow(left, right, api::TextRules{}); });
  std::optional<Outcome<api::DiffResult>> out;
  QCoro::Task<> task = testing::awaitInto(std::move(shortOne), out);
  const bool arrived = spinUntil([&] { return out.has_value(); }, 10s);
  gate.open();
  ASSERT_TRUE(arrived) << "the diff waited behind the long operations";
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->stats.changedRows, 1u);
  for (Background<bool>& call : longOnes) {
    Outcome<bool> done = awaitOnMain(std::move(call));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(*done);
  }
}

}  // namespace
}  // namespace tarvel::client
