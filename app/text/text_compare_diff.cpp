// Re-diff scheduling: when a diff runs on the main thread and when in the
// background, folding of requests, dropping of stale results, and how a
// result becomes the model's rows.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/text/internal/job_task.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text {

using client::CallError;
using client::Outcome;

namespace {

// A diff turned into rows. The rows are built where the diff ran, so that a
// background diff of a large comparison costs the main thread nothing.
struct DiffRows {
  models::RowMap rows;
  std::uint64_t diffMicros = 0;
  TextCompareModel::CommentsAsText commentsAsText;
};

// The diff of the two sides as the session holds them now. An engine fault
// becomes the error it would inside Engine::background.
Outcome<DiffRows> runDiff(client::TextSessionProtocol& session, const api::TextRules& rules,
                          const std::shared_ptr<api::CancelToken>& cancel) {
  try {
    api::Result<api::DiffResult> result = session.diff(rules, cancel);
    if (!result) return std::unexpected(CallError(std::move(result.error())));
    return DiffRows{models::RowMap(*result), result->diffMicros,
                    {result->leftCommentsAsText, result->rightCommentsAsText}};
  } catch (...) {
    return std::unexpected(client::currentFailure("TextSession.diff"));
  }
}

// Whether two buffers hold more than `limit` bytes of text together (line
// endings left out). Their longest lines bound the total from above, so a
// small text is answered without reading a line; a larger one is summed
// until the limit is passed.
bool moreBytesThan(const models::TextBuffer& a, const models::TextBuffer& b, std::int64_t limit) {
  const auto bound = [](const models::TextBuffer& buffer) {
    return buffer.lineCount() * buffer.maxLineUTF8();
  };
  if (bound(a) + bound(b) <= limit) return false;
  std::int64_t total = 0;
  for (const models::TextBuffer* buffer : {&a, &b}) {
    for (std::int64_t line = 0; line < buffer->lineCount(); ++line) {
      total += static_cast<std::int64_t>(buffer->line(line).size());
      if (total > limit) return true;
    }
  }
  return false;
}

}  // namespace

void TextCompareModel::setRules(api::TextRules rules) {
  if (rules == rules_) return;
  rules_ = std::move(rules);
  rediff();
}

void TextCompareModel::rediff() {
  // The reload under way diffs when it ends; a side the session does not
  // hold as it is cannot be diffed.
  if (anyLoading() || anyOutOfSync()) {
    rowMapIsCurrent_ = false;
    return;
  }
  const std::int64_t lines = documents_[0].buffer.lineCount() + documents_[1].buffer.lineCount();
  if (lines > schedule_.lineLimit ||
      moreBytesThan(documents_[0].buffer, documents_[1].buffer, schedule_.byteLimit)) {
    scheduleDiff(schedule_.largeInputDelay, false);
    return;
  }
  // Comment masks come from a parse of each side with a language, which
  // may take seconds, and a highlight job of that side may be inside one:
  // never made or waited for here.
  if (lastRoundTrip_ >= schedule_.slowRoundTrip || needsCommentMasks()) {
    scheduleDiff(schedule_.slowInputDelay, false);
    return;
  }
  // At once, inside the event that asked: the rows follow every keystroke.
  // A background diff still running ends with an older generation and is
  // dropped.
  ++generation_;
  if (diffTask_) diffTask_->cancel();
  diffPending_ = false;
  const Duration start = clock_->now();
  auto outcome = runDiff(*session_, rules_, diffCancel_);
  const Duration roundTrip = clock_->now() - start;
  if (!outcome) {
    diffFailed(std::move(outcome.error()));
    return;
  }
  apply(std::move(outcome->rows), outcome->diffMicros, roundTrip, outcome->commentsAsText);
}

bool TextCompareModel::needsCommentMasks() const noexcept {
  return rules_.ignoreComments && (syntaxLanguage_[0] || syntaxLanguage_[1]);
}

void TextCompareModel::scheduleDiff(Duration delay, bool immediate) {
  ++generation_;
  rowMapIsCurrent_ = false;
  if (diffRunning_) {
    // The running job runs once more when it ends.
    diffPending_ = true;
    return;
  }
  // A job still waiting out its delay gives way: a burst of requests yields
  // one diff, one delay after the last request.
  if (diffTask_) diffTask_->cancel();
  auto task = std::make_shared<internal::JobTask>();
  diffTask_ = task;
  std::weak_ptr<TextCompareModel> weak = weak_from_this();
  if (immediate) {
    task->begin();
    runDiffJob(std::move(weak), std::move(task));
    return;
  }
  std::weak_ptr<internal::JobTask> weakTask = task;
  task->setTimer(clock_->start(delay, [weak, weakTask] {
    std::shared_ptr<internal::JobTask> task = weakTask.lock();
    if (task && task->begin()) runDiffJob(weak, std::move(task));
  }));
}

bool TextCompareModel::rediffUnderWay() const noexcept {
  return diffRunning_ || (diffTask_ && diffTask_->state() != internal::JobTask::State::ended);
}

QCoro::Task<> TextCompareModel::diffSettled() {
  internal::JobTask::Awaiter ended = internal::JobTask::ended(diffTask_);
  co_await ended;
}

QCoro::Task<> TextCompareModel::runDiffJob(std::weak_ptr<TextCompareModel> weak,
                                           std::shared_ptr<internal::JobTask> task) {
  for (;;) {
    std::shared_ptr<TextCompareModel> model = weak.lock();
    if (!model || model->diffRunning_ || model->anyLoading() || model->anyOutOfSync()) break;
    model->diffRunning_ = true;
    model->diffPending_ = false;
    const std::int64_t generation = model->generation_;
    std::shared_ptr<JobClock> clock = model->clock_;
    const Duration start = clock->now();
    auto call = client::Engine::background(
        [session = model->session_, rules = model->rules_, cancel = model->diffCancel_] {
          return runDiff(*session, rules, cancel);
        },
        model->diffCancel_);
    // The job must not keep the model alive while the engine works.
    model.reset();
    Outcome<DiffRows> outcome = co_await call;
    model = weak.lock();
    if (!model) break;
    // From the start of the diff until its result is back here, also for a
    // result that is then dropped: the cost the next request will pay.
    const Duration roundTrip = clock->now() - start;
    model->diffRunning_ = false;
    const bool current = generation == model->generation_ && !model->anyOutOfSync();
    if (!outcome) {
      if (current) model->diffFailed(std::move(outcome.error()));
    } else if (current) {
      model->apply(std::move(outcome->rows), outcome->diffMicros, roundTrip,
                   outcome->commentsAsText);
    } else {
      model->lastRoundTrip_ = roundTrip;
    }
    // A request that came meanwhile runs at once, under the newest
    // generation.
    if (!model->diffPending_ || model->anyLoading()) break;
  }
  task->end();
}

void TextCompareModel::apply(models::RowMap rows, std::uint64_t diffMicros, Duration roundTrip,
                             CommentsAsText commentsAsText) {
  rowMap_ = std::move(rows);
  commentsAsText_ = commentsAsText;
  rowMapIsCurrent_ = true;
  lastDiffMicros_ = diffMicros;
  lastRoundTrip_ = roundTrip;
  diffFailure_.reset();
  if (onRowsChanged) onRowsChanged();
}

void TextCompareModel::diffFailed(CallError error) {
  // The last good rows stay on screen, marked as not current; the window
  // says why, so that stale rows over newer text do not pass for a result.
  rowMapIsCurrent_ = false;
  diffFailure_ = std::move(error);
  if (onDiffFailed) onDiffFailed();
}

}  // namespace tarvel::text
