// A model that diffs in the background, as the comparison models do: it may
// be destroyed, or move on to a newer diff, while a diff runs. The model here
// is reduced to that one job and talks to its session through the protocol,
// so the engine's real session and fakes both serve it.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/engine-client/engine_objects.h"
#include "app/engine-client/protocols.h"
#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

using api::Side;
using testing::spinFor;
using testing::spinUntil;
using namespace std::chrono_literals;

// What a diff job leaves behind, kept outside the model so the test can see
// it after the model is gone.
struct Trace {
  // Set as soon as the awaited diff returns, also when its outcome is then dropped. The job does
  // not suspend again afterwards, so a test that spins until this is set finds the other fields
  // and the model settled.
  bool resumed = false;
  // The model had been destroyed by the time the diff came back.
  bool droppedGone = false;
  // The model was alive but had started a newer diff.
  bool droppedStale = false;
};

// Applies a diff's outcome only while the model exists and no later rediff has begun. The outcome
// is checked after the wait, since a running diff is not cancelled.
class DiffModel : public QObject {
 public:
  explicit DiffModel(std::shared_ptr<TextSessionProtocol> session) : session_(std::move(session)) {}

  // The parameters are taken by value because they must live in the coroutine's frame across the
  // wait; references could dangle once the caller returns.
  QCoro::Task<> rediff(api::TextRules rules, std::shared_ptr<Trace> trace) {
    // Turns null when the model is destroyed. It has to be taken before the wait, while the model
    // surely exists.
    QPointer<DiffModel> self(this);
    // The job keeps its own number, while generation_ moves on with each later call.
    const std::uint64_t generation = ++generation_;
    // The work holds its own reference to the session and its own rules and never touches the
    // model, so it can finish after the model is gone. It passes no cancel token, so an outdated
    // diff runs to its end.
    auto call = Engine::background(
        [session = session_, rules = std::move(rules)] { return session->diff(rules, nullptr); });
    Outcome<api::DiffResult> outcome = co_await call;
    trace->resumed = true;
    // This check must come before any use of a member: reading generation_ of a destroyed model
    // would be a use after free.
    if (!self) {
      trace->droppedGone = true;
      co_return;
    }
    // If a second call came during the wait, this job holds 1 while generation_ is 2, and its
    // outcome is dropped. Diffs may thus end in any order and the newest still wins.
    if (generation != generation_) {
      trace->droppedStale = true;
      co_return;
    }
    ++applied_;
    // Success clears an earlier error, but a failure leaves the last good result in place beside
    // the new error.
    if (outcome) {
      result_ = std::move(*outcome);
      error_.reset();
    } else {
      error_.emplace(std::move(outcome.error()));
    }
  }

  const std::optional<api::DiffResult>& result() const { return result_; }
  const std::optional<CallError>& error() const { return error_; }
  int applied() const { return applied_; }

 private:
  std::shared_ptr<TextSessionProtocol> session_;
  // Changed only by rediff, which adds one per call, so the first job gets 1.
  std::uint64_t generation_ = 0;
  std::optional<api::DiffResult> result_;
  std::optional<CallError> error_;
  // Counts the outcomes that passed both checks, errors included.
  int applied_ = 0;
};

// Forwards to a real session; the first diff waits at a gate so the test can
// act while it runs.
class GatedSession final : public TextSessionProtocol {
 public:
  explicit GatedSession(std::shared_ptr<TextSessionProtocol> inner) : inner_(std::move(inner)) {}

  // Returns false if no diff arrives within 30 seconds. The predicate also covers a diff that
  // entered before this call, so no wake-up is missed.
  bool waitUntilEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return entered_; });
  }
  // The gate stays open once opened, so a diff that reaches it later passes at once.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                    std::shared_ptr<api::CancelToken> cancel) override {
    bool gated = false;
    {
      std::unique_lock lock(mutex_);
      // exchange returns the old value: false for the first caller, which becomes the gated one,
      // and true for later callers, which go straight through.
      gated = !std::exchange(entered_, true);
      if (gated) changed_.notify_all();
    }
    if (gated) {
      std::unique_lock lock(mutex_);
      // Waiting releases the mutex, so a second diff can enter meanwhile. After 30 seconds the
      // diff proceeds even if nobody opened the gate, so a failed test cannot block its thread for
      // good.
      changed_.wait_for(lock, 30s, [&] { return open_; });
    }
    // Called with the mutex released, so one diff's work does not hold up another.
    return inner_->diff(rules, std::move(cancel));
  }
  // From here on the calls pass straight to the inner session without the gate.
  std::optional<api::SyntaxHighlights> highlight(
      Side side, std::shared_ptr<api::CancelToken> cancel) override {
    return inner_->highlight(side, std::move(cancel));
  }
  api::Result<api::LoadedText> load(Side side, const std::string& path,
                                    const std::optional<std::string>& forcedEncoding) override {
    return inner_->load(side, path, forcedEncoding);
  }
  api::Result<void> replaceLines(Side side, std::uint32_t start, std::uint32_t remove,
                                 std::span<const std::string> lines,
                                 std::span<const std::uint8_t> eols) override {
    return inner_->replaceLines(side, start, remove, lines, eols);
  }
  api::Result<void> setEol(Side side, std::uint32_t line, std::uint8_t eol) override {
    return inner_->setEol(side, line, eol);
  }
  void setSyntax(Side side, const std::optional<std::string>& language) override {
    inner_->setSyntax(side, language);
  }
  void swapSides() override { inner_->swapSides(); }
  std::vector<std::uint32_t> wrapBreaks(Side side, std::uint32_t line, std::uint32_t columns,
                                        std::uint32_t tabWidth) override {
    return inner_->wrapBreaks(side, line, columns, tabWidth);
  }
  api::Bytes wrapCounts(Side side, std::uint32_t start, std::uint32_t count, std::uint32_t columns,
                        std::uint32_t tabWidth) override {
    return inner_->wrapCounts(side, start, count, columns, tabWidth);
  }

 private:
  std::shared_ptr<TextSessionProtocol> inner_;
  // Guards entered_ and open_, which the test's thread and the diffs' threads share. Both go from
  // false to true once and never back.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Two texts that differ in case only on a few lines, loaded into a real
// engine session.
std::shared_ptr<EngineTextSession> loadedSession(const testing::TempDir& dir) {
  std::string left;
  std::string right;
  for (int i = 0; i < 2000; ++i) {
    left += "line " + std::to_string(i) + "\n";
    right += (i % 100 == 7 ? "LINE " : "line ") + std::to_string(i) + "\n";
  }
  auto session = std::make_shared<EngineTextSession>();
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(session->load(Side::left, dir.file("left.txt", left), std::nullopt));
  EXPECT_TRUE(session->load(Side::right, dir.file("right.txt", right), std::nullopt));
  return session;
}

TEST(ModelTest, AModelDestroyedWhileItsDiffRunsIsLeftAlone) {
  testing::TempDir dir;
  auto engine = loadedSession(dir);
  // Watches the engine's object without keeping it alive, so the test can tell when its last owner
  // lets go.
  std::weak_ptr<api::TextSession> engineObject = engine->engineObject();
  // The local pointer is moved away, so that the test holds the engine session only through the
  // gate.
  auto gated = std::make_shared<GatedSession>(std::move(engine));
  auto model = std::make_unique<DiffModel>(gated);
  auto trace = std::make_shared<Trace>();

  QCoro::Task<> job = model->rediff(exactTextRules(), trace);
  // From here the diff is known to be running and stuck at the gate, so the model is destroyed in
  // the middle of it and not before or after.
  ASSERT_TRUE(gated->waitUntilEntered());
  model.reset();  // the window closes while the diff runs
  EXPECT_FALSE(engineObject.expired()) << "the running diff must keep its session";
  gated->open();
  // The test gives up its own reference, leaving the background work as the session's last holder.
  gated.reset();

  ASSERT_TRUE(spinUntil([&] { return trace->resumed; }));
  EXPECT_TRUE(trace->droppedGone);
  // Needs its own wait, because the work may release the session a little after the job has
  // resumed.
  ASSERT_TRUE(spinUntil([&] { return engineObject.expired(); }))
      << "the session outlived the model and its diff";
}

TEST(ModelTest, AStaleDiffIsDroppedAndTheNewerOneApplied) {
  testing::TempDir dir;
  auto gated = std::make_shared<GatedSession>(loadedSession(dir));
  DiffModel model(gated);
  auto first = std::make_shared<Trace>();
  auto second = std::make_shared<Trace>();

  // This job gets generation 1 and stays at the gate until the newer one has finished.
  QCoro::Task<> firstJob = model.rediff(exactTextRules(), first);
  ASSERT_TRUE(gated->waitUntilEntered());
  api::TextRules ignoreCase = exactTextRules();
  ignoreCase.ignoreCase = true;
  // Generation 2 passes the gate because it is not the first diff. This needs background work to
  // run two jobs at a time, as the first still occupies its thread.
  QCoro::Task<> secondJob = model.rediff(ignoreCase, second);
  ASSERT_TRUE(spinUntil([&] { return second->resumed; }));
  ASSERT_EQ(model.applied(), 1);
  ASSERT_TRUE(model.result().has_value());
  EXPECT_EQ(model.result()->stats.importantSections, 0u) << "the newer rules ignore case";

  // Only now does the older diff return, with 1 against a current generation of 2. The count and
  // the result must stay those of the second job.
  gated->open();
  ASSERT_TRUE(spinUntil([&] { return first->resumed; }));
  EXPECT_TRUE(first->droppedStale);
  EXPECT_EQ(model.applied(), 1);
  EXPECT_EQ(model.result()->stats.importantSections, 0u);
}

// A fake session stands in for the engine and fails the way the engine can.
class FailingSession final : public TextSessionProtocol {
 public:
  // The flag picks the way diff() fails: true throws, false returns an engine error.
  explicit FailingSession(bool throwFault) : throwFault_(throwFault) {}
  api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                    std::shared_ptr<api::CancelToken>) override {
    if (throwFault_) throw api::InternalFailure("TextSession.diff", "broken invariant");
    // The error repeats the first pattern of the rules, so the list must not be empty: at(0) would
    // throw.
    return std::unexpected(api::EngineError{
        api::EngineError::InvalidRegex{rules.unimportantRegexes.at(0), "missing )"}});
  }
  std::optional<api::SyntaxHighlights> highlight(Side, std::shared_ptr<api::CancelToken>) override {
    return std::nullopt;
  }
  api::Result<api::LoadedText> load(Side, const std::string&,
                                    const std::optional<std::string>&) override {
    // This and the methods below succeed with empty values, since the model calls only diff().
    return api::LoadedText{};
  }
  api::Result<void> replaceLines(Side, std::uint32_t, std::uint32_t, std::span<const std::string>,
                                 std::span<const std::uint8_t>) override {
    return {};
  }
  api::Result<void> setEol(Side, std::uint32_t, std::uint8_t) override { return {}; }
  void setSyntax(Side, const std::optional<std::string>&) override {}
  void swapSides() override {}
  std::vector<std::uint32_t> wrapBreaks(Side, std::uint32_t, std::uint32_t,
                                        std::uint32_t) override {
    return {};
  }
  api::Bytes wrapCounts(Side, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) override {
    return {};
  }

 private:
  bool throwFault_;
};

TEST(ModelTest, TheModelReceivesTheEnginesErrorOrTheFault) {
  api::TextRules rules = exactTextRules();
  rules.unimportantRegexes = {"("};
  {
    // The fake returns an error as a value, and it must reach the model whole, with the pattern
    // "(" from the rules.
    DiffModel model(std::make_shared<FailingSession>(false));
    auto trace = std::make_shared<Trace>();
    QCoro::Task<> job = model.rediff(rules, trace);
    ASSERT_TRUE(spinUntil([&] { return trace->resumed; }));
    ASSERT_TRUE(model.error().has_value());
    // Asserted, since the next line reads through the pointer, which is null for an error of
    // another kind.
    ASSERT_NE(model.error()->engineError(), nullptr);
    EXPECT_EQ(*model.error()->engineError(),
              (api::EngineError{api::EngineError::InvalidRegex{"(", "missing )"}}));
  }
  {
    // Here the session throws on the background thread. The exception must not escape there or
    // from the co_await; it arrives as an ordinary failed outcome.
    DiffModel model(std::make_shared<FailingSession>(true));
    auto trace = std::make_shared<Trace>();
    QCoro::Task<> job = model.rediff(rules, trace);
    ASSERT_TRUE(spinUntil([&] { return trace->resumed; }));
    ASSERT_TRUE(model.error().has_value());
    ASSERT_NE(model.error()->internalError(), nullptr);
    // Only the fault's message is shown, without the name of the call it came from.
    EXPECT_EQ(model.error()->errorDescription(), "broken invariant");
  }
}

}  // namespace
}  // namespace tarvel::client
