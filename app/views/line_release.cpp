#include "app/views/line_release.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "app/views/line_layout.h"

namespace tarvel::views {

LineReleaseQueue::LineReleaseQueue(QObject* parent) : QObject(parent) {
  // A zero interval runs between events: input and paints still come
  // first, the frees take what is left of each turn.
  turn_.setInterval(0);
  connect(&turn_, &QTimer::timeout, this, [this] {
    freeSome();
    if (!lines_.empty()) return;
    turn_.stop();
    if (orphaned_) deleteLater();
  });
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The font cache goes with the application: nothing may outlive it.
    connect(app, &QCoreApplication::aboutToQuit, this, &LineReleaseQueue::freeAll);
  }
}

LineReleaseQueue::~LineReleaseQueue() = default;

void LineReleaseQueue::add(std::vector<std::shared_ptr<const LaidOutLine>> lines) {
  if (lines.empty()) return;
  if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) {
    lines.clear();  // no later turn to wait for
    return;
  }
  for (auto& line : lines) {
    // A long line holds one small window's layout and a text of megabytes
    // the pane is about to edit: held on, that text would be copied by the
    // edit. Nothing else holds it, so it goes now.
    if (line.use_count() == 1 && line->isWindowed()) {
      line.reset();
      continue;
    }
    lines_.push_back(std::move(line));
  }
  if (!lines_.empty() && !turn_.isActive()) turn_.start();
}

std::size_t LineReleaseQueue::freeSome() {
  const std::size_t count = std::min(kBatch, lines_.size());
  // Moved out before the frees, so nothing a destructor does can meet a
  // half-changed queue.
  std::vector<std::shared_ptr<const LaidOutLine>> batch(
      std::make_move_iterator(lines_.begin()),
      std::make_move_iterator(lines_.begin() + static_cast<std::ptrdiff_t>(count)));
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
  batch.clear();
  return count;
}

void LineReleaseQueue::orphan() {
  orphaned_ = true;
  if (lines_.empty()) {
    delete this;
    return;
  }
  // Freed with the application's other objects if it ends without quitting
  // through its event loop.
  setParent(QCoreApplication::instance());
}

void LineReleaseQueue::freeAll() {
  turn_.stop();
  lines_.clear();
}

}  // namespace tarvel::views
