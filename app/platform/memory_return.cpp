#include "app/platform/memory_return.h"

#include <malloc.h>

#include <QThreadPool>
#include <utility>

namespace tarvel::platform {

MemoryReturn::MemoryReturn(QObject* parent, Trim trim)
    : QObject(parent), trim_(std::move(trim)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMillis);
  connect(&settle_, &QTimer::timeout, this, [this] {
    // Queued behind the releases already handed to the pool.
    QThreadPool::globalInstance()->start(trim_);
  });
}

void MemoryReturn::windowGone() { settle_.start(); }

void MemoryReturn::trimHeap() { ::malloc_trim(0); }

}  // namespace tarvel::platform
