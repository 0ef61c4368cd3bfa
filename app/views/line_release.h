// Frees laid-out lines the caches have dropped, on the main thread, a few
// at a time between events.
//
// A laid-out line holds a QTextLayout, and a layout holds references to the
// font engines of the main thread's font cache. Freeing it on another thread
// is safe only while that cache still holds the engines too: once the cache
// lets go of one (the font database changed, the application is ending),
// the layout's reference is the last, and the engine with its FreeType face
// would be destroyed on a thread that never created it, beside the main
// thread's use of the same FreeType library. So lines are freed where their
// fonts live, in batches small enough that a frame never waits on them.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace tarvel::views {

class LaidOutLine;

class LineReleaseQueue final : public QObject {
 public:
  // Lines freed per turn of the event loop: a few hundred microseconds.
  static constexpr std::size_t kBatch = 64;

  explicit LineReleaseQueue(QObject* parent = nullptr);
  ~LineReleaseQueue() override;

  // Queues `lines` to be freed on later turns of the event loop (at once,
  // when there is no event loop to come back to). A long line drawn by
  // windows that nothing else holds is freed at once: one small layout.
  void add(std::vector<std::shared_ptr<const LaidOutLine>> lines);
  // Frees up to kBatch queued lines; returns how many were dropped.
  std::size_t freeSome();
  std::size_t pending() const noexcept { return lines_.size(); }

  // The owner goes: the queue goes on freeing by itself and deletes itself
  // once empty. What is left when the application quits is freed then.
  void orphan();

 private:
  void freeAll();

  std::deque<std::shared_ptr<const LaidOutLine>> lines_;
  QTimer turn_;
  bool orphaned_ = false;
};

}  // namespace tarvel::views
