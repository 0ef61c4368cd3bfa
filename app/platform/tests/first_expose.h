// What a top-level widget's backing store holds and whether its pages are in
// memory, seen at the first expose of its native window: for tests that the
// store of a new window is made ahead of its first paint.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvel::platform::testing {

// Whether every whole page of the pixels of `widget`'s backing store is in
// memory.
inline bool storeResident(QWidget* widget) {
  QBackingStore* store = widget->backingStore();
  store->beginPaint(QRegion());
  QPaintDevice* device = store->paintDevice();
  bool resident = false;
  if (device != nullptr && device->devType() == QInternal::Image) {
    auto* image = static_cast<QImage*>(device);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits());
    const auto first = (begin + page - 1) / page * page;
    const auto end = (begin + static_cast<std::uintptr_t>(image->sizeInBytes())) / page * page;
    std::vector<unsigned char> pages((end - first) / page);
    resident = !pages.empty() &&
               ::mincore(reinterpret_cast<void*>(first), end - first, pages.data()) == 0 &&
               std::ranges::all_of(pages, [](unsigned char in) { return (in & 1) != 0; });
  }
  store->endPaint();
  return resident;
}

// What a window's backing store is at its first expose, seen from its
// native window before the expose is handled.
class FirstExpose final : public QObject {
 public:
  explicit FirstExpose(QWidget* widget) : widget_(widget) {
    widget->windowHandle()->installEventFilter(this);
  }
  bool seen = false;
  QSize storeSize;
  bool resident = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && !seen) {
      seen = true;
      storeSize = widget_->backingStore()->size();
      resident = storeSize.isValid() && storeResident(widget_);
    }
    return false;
  }

 private:
  QWidget* widget_;
};

// What the backing store of a shown top-level widget holds.
inline QImage storeImage(QWidget* widget) {
  QBackingStore* store = widget->backingStore();
  store->beginPaint(QRegion());
  QPaintDevice* device = store->paintDevice();
  QImage image = device->devType() == QInternal::Image ? *static_cast<QImage*>(device) : QImage();
  store->endPaint();
  return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace tarvel::platform::testing
