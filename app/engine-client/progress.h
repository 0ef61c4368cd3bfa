// The application's progress sinks. The engine calls a sink on its own
// threads, possibly several at once, throttled to about ten reports a second
// per operation; a sink must return quickly and never wait for the main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "engine-interface/api/progress.h"

namespace tarvel::client {

struct ProgressReport {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string current;  // the item being worked on

  friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

// Hands reports to a callback on the main thread. Reports that arrive while
// one is already on its way replace it, so a main thread that is busy gets
// one call with the newest values rather than a backlog.
class PostedProgress final : public api::ProgressSink,
                             public std::enable_shared_from_this<PostedProgress> {
 public:
  using Callback = std::function<void(const ProgressReport&)>;

  // Made on the main thread. `callback` runs there for as long as `context`
  // (may be null: no such condition) lives and close() has not been called.
  static std::shared_ptr<PostedProgress> create(QObject* context, Callback callback);

  // Any thread; never waits for the main thread.
  void progress(std::uint64_t done, std::uint64_t total, std::string current) override;

  // Main thread: no callback from now on, not even for reports already on
  // their way; the callback is released here.
  void close();

 private:
  PostedProgress(QObject* context, Callback callback);
  void deliver();  // main thread

  std::mutex mutex_;  // guards latest_ and posted_
  std::optional<ProgressReport> latest_;
  bool posted_ = false;

  // Main thread only.
  const bool hasContext_;
  QPointer<QObject> context_;
  Callback callback_;
};

// Keeps the newest report under a lock for a timer on the main thread to
// read; nothing is posted.
class LatestProgress final : public api::ProgressSink {
 public:
  void progress(std::uint64_t done, std::uint64_t total, std::string current) override;
  // The newest report, none before the first. Any thread.
  std::optional<ProgressReport> latest() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ProgressReport> latest_;
};

}  // namespace tarvel::client
