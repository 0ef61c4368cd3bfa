#include "app/platform/memory_return.h"

#include <malloc.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QPointer>
#include <climits>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/engine-client/main_queue.h"

namespace tarvel::platform {

namespace {

int clampedInt(std::size_t bytes) {
  return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

}  // namespace

MemoryReturn::MemoryReturn(QObject* parent, Trim trim, TrimThreshold threshold,
                           EndIdleThreads endIdleThreads, HugePages hugePages)
    : QObject(parent),
      trim_(std::move(trim)),
      threshold_(std::move(threshold)),
      endIdleThreads_(std::move(endIdleThreads)),
      hugePages_(std::move(hugePages)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMillis);
  connect(&settle_, &QTimer::timeout, this, [this] {
    if (openWindows_ == 0 && hugePagesAllowed_) {
      hugePagesAllowed_ = false;
      hugePages_(false);
    }
    // Work still running (a job that holds a closed window's session) frees
    // what it holds only when it ends: while there is some, another round
    // follows this trim, a few at most, since a job may never end (a read of
    // a FIFO).
    const bool idle = endIdleThreads_();
    const bool again = !idle && ++busyRounds_ < kBusyRounds;
    // On the application's own pool: a trim may take a while, and Qt's
    // global pool is where the painter's pieces of a frame wait their turn.
    client::Engine::runDetached([self = QPointer<MemoryReturn>(this), trim = trim_, again] {
      trim();
      // Read only on the main thread, where the object may have gone.
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      QMetaObject::invokeMethod(
          app,
          [self, again] {
            if (self) self->trimmed(again);
          },
          Qt::QueuedConnection);
    });
  });
}

void MemoryReturn::windowShown() {
  ++openWindows_;
  if (!hugePagesAllowed_) {
    hugePagesAllowed_ = true;
    hugePages_(true);
  }
}

void MemoryReturn::windowGone() {
  busyRounds_ = 0;
  if (openWindows_ > 0) --openWindows_;
  if (!closing_) {
    closing_ = true;
    threshold_(kClosingTrimBytes);
  }
  settle_.start();
}

void MemoryReturn::trimmed(bool again) {
  // A window that went meanwhile has its own trim coming, which restores.
  if (settle_.isActive()) return;
  if (again) {
    settle_.start();
    return;
  }
  busyRounds_ = 0;
  closing_ = false;
  threshold_(kWorkingTrimBytes);
}

void MemoryReturn::tuneHeap() {
  (void)mallopt(M_MMAP_THRESHOLD, clampedInt(kMmapThresholdBytes));
  setTrimThreshold(kWorkingTrimBytes);
}

void MemoryReturn::trimHeap() { ::malloc_trim(0); }

bool MemoryReturn::endIdleEngineThreads() { return client::endIdleBackgroundThreads(); }

void MemoryReturn::allowHugePages(bool allowed) {
  // Refused only by a kernel without the setting, which then has no 2 MiB
  // pages to merge either.
  (void)::prctl(PR_SET_THP_DISABLE, allowed ? 0 : 1, 0, 0, 0);
}

void MemoryReturn::setTrimThreshold(std::size_t bytes) {
  (void)mallopt(M_TRIM_THRESHOLD, clampedInt(bytes));
}

}  // namespace tarvel::platform
