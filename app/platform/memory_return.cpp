#include "app/platform/memory_return.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <climits>
#include <utility>

namespace tarvel::platform {

namespace {

int clampedInt(std::size_t bytes) {
  return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

}  // namespace

MemoryReturn::MemoryReturn(QObject* parent, Trim trim, TrimThreshold threshold)
    : QObject(parent), trim_(std::move(trim)), threshold_(std::move(threshold)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMillis);
  connect(&settle_, &QTimer::timeout, this, [this] {
    // Queued behind the releases already handed to the pool.
    QThreadPool::globalInstance()->start([self = QPointer<MemoryReturn>(this), trim = trim_] {
      trim();
      // Read only on the main thread, where the object may have gone.
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      QMetaObject::invokeMethod(
          app,
          [self] {
            if (self) self->trimmed();
          },
          Qt::QueuedConnection);
    });
  });
}

void MemoryReturn::windowGone() {
  if (!closing_) {
    closing_ = true;
    threshold_(kClosingTrimBytes);
  }
  settle_.start();
}

void MemoryReturn::trimmed() {
  // A window that went meanwhile has its own trim coming, which restores.
  if (settle_.isActive()) return;
  closing_ = false;
  threshold_(kWorkingTrimBytes);
}

void MemoryReturn::tuneHeap() {
  (void)mallopt(M_MMAP_THRESHOLD, clampedInt(kMmapThresholdBytes));
  setTrimThreshold(kWorkingTrimBytes);
}

void MemoryReturn::trimHeap() { ::malloc_trim(0); }

void MemoryReturn::setTrimThreshold(std::size_t bytes) {
  (void)mallopt(M_TRIM_THRESHOLD, clampedInt(bytes));
}

}  // namespace tarvel::platform
