// The content size of a comparison scroll view. The panes of the text,
// merge, table and hex windows draw only what is visible, straight into the
// viewport of their scroll area; nothing in the widget tree is as large as
// the content. What they share is this bookkeeping: the size of the whole
// content, carried by the scroll bars' ranges, and the scroll origin (the
// content point at the viewport's top left).
//
// Units are pixels (device-independent). The scroll bars hold whole pixels;
// a content larger than int range is clamped to it (a 200k-line text is
// about 4 million pixels high, far inside it).
//
// Not copyable; belongs to the scroll area it was made for and must not
// outlive it. Main thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

class QAbstractScrollArea;

namespace tarvel::views {

class DiffDocumentView {
 public:
  explicit DiffDocumentView(QAbstractScrollArea* area);
  DiffDocumentView(const DiffDocumentView&) = delete;
  DiffDocumentView& operator=(const DiffDocumentView&) = delete;

  // The content size as last set; (0, 0) at first.
  QSizeF size() const noexcept { return size_; }
  // Sets the content size and the scroll ranges that follow from it and the
  // viewport's size. Negative or non-finite parts count as 0. True when the
  // size changed.
  bool setSize(QSizeF size);
  // Recomputes the scroll ranges and page steps; call after the viewport's
  // size changed.
  void updateScrollBars();
  // The distance one arrow click or wheel notch scrolls (pixels, at least 1).
  void setSingleSteps(int horizontal, int vertical);

  // The viewport's size; (0, 0) once the area is gone.
  QSizeF viewportSize() const;
  // The content point shown at the viewport's top left.
  QPointF origin() const;
  // Scrolls so that `origin` is at the top left, clamped into the scroll
  // range and rounded to whole pixels.
  void setOrigin(QPointF origin);
  // The part of the content the viewport shows, in content coordinates.
  QRectF visibleRect() const;
  // Scrolls as little as needed to show `rect` (content coordinates); where
  // it is larger than the viewport, its top left edge wins.
  void scrollToVisible(QRectF rect);

 private:
  QPointer<QAbstractScrollArea> area_;
  QSizeF size_{0, 0};
};

}  // namespace tarvel::views
