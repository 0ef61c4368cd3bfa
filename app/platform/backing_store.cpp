#include "app/platform/backing_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <cstdint>

namespace tarvel::platform {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

// Maps in, writable, the pages of `image`'s pixels. A kernel without the
// advice (before 5.14) has them faulted in here, one write a page.
void populate(QImage& image) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // constBits: bits() could detach the image from the store's memory.
  const uchar* bits = image.constBits();
  const auto begin = reinterpret_cast<std::uintptr_t>(bits);
  const auto first = (begin + page - 1) / page * page;
  const auto end = (begin + static_cast<std::uintptr_t>(image.sizeInBytes())) / page * page;
  if (end <= first) return;
  if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return;
  for (std::uintptr_t at = first; at < end; at += page) {
    auto* byte = reinterpret_cast<volatile uchar*>(at);
    *byte = *byte;
  }
}

}  // namespace

void prepareBackingStore(QWidget* window) {
  if (window == nullptr || !window->isVisible() || !window->isWindow()) return;
  QWindow* handle = window->windowHandle();
  QBackingStore* store = window->backingStore();
  if (handle == nullptr || handle->isExposed() || store == nullptr) return;
  const QSize size = window->size();
  if (size.isEmpty() || store->size() == size) return;
  store->resize(size);
  // Nothing is painted: the first expose paints the whole window.
  store->beginPaint(QRegion());
  QPaintDevice* device = store->paintDevice();
  if (device != nullptr && device->devType() == QInternal::Image) {
    populate(*static_cast<QImage*>(device));
  }
  store->endPaint();
}

}  // namespace tarvel::platform
