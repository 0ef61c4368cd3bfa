#include "app/engine-client/progress.h"

#include "app/engine-client/main_queue.h"

namespace tarvel::client {

std::shared_ptr<PostedProgress> PostedProgress::create(QObject* context, Callback callback) {
  return std::shared_ptr<PostedProgress>(new PostedProgress(context, std::move(callback)));
}

PostedProgress::PostedProgress(QObject* context, Callback callback)
    : hasContext_(context != nullptr), context_(context), callback_(std::move(callback)) {}

void PostedProgress::progress(std::uint64_t done, std::uint64_t total, std::string current) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    latest_ = ProgressReport{done, total, std::move(current)};
    post = !std::exchange(posted_, true);
  }
  // The posted item holds the sink, not the context: the context is looked
  // at on the main thread only.
  if (post && !postToMain([self = shared_from_this()] { self->deliver(); })) {
    std::lock_guard lock(mutex_);
    posted_ = false;  // no application: the next report tries again
  }
}

void PostedProgress::deliver() {
  std::optional<ProgressReport> report;
  {
    std::lock_guard lock(mutex_);
    report = std::exchange(latest_, std::nullopt);
    posted_ = false;
  }
  if (!report || !callback_ || (hasContext_ && context_.isNull())) return;
  // A copy, so that the callback may close the sink.
  const Callback callback = callback_;
  callback(*report);
}

void PostedProgress::close() { callback_ = nullptr; }

void LatestProgress::progress(std::uint64_t done, std::uint64_t total, std::string current) {
  std::lock_guard lock(mutex_);
  latest_ = ProgressReport{done, total, std::move(current)};
}

std::optional<ProgressReport> LatestProgress::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace tarvel::client
