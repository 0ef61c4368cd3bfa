/*
 * Keeps the content size here and the scroll position only in the area's scroll bars. `setSize`
 * stores a size and has `updateScrollBars` derive ranges and page steps from it and the viewport;
 * `scrollToVisible` computes a target from `visibleRect` and passes it to `setOrigin`. Once the
 * area is destroyed the QPointer is null: positions read as zero and nothing scrolls.
 */
#include "app/views/diff_document_view.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>

namespace tarvel::views {
namespace {

double sanitized(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// A scroll position or range as an int: content past int range is clamped
// (64-bit arithmetic first, so the subtraction cannot overflow).
int toPixels(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  // Subtracting 1e-9 keeps rounding noise from adding a pixel: 100.0000000001 gives 100, while
  // 100.2 gives 101 so the last fraction can still be reached.
  return static_cast<int>(std::min<double>(std::ceil(v - 1e-9), INT_MAX));
}

}  // namespace

DiffDocumentView::DiffDocumentView(QAbstractScrollArea* area) : area_(area) {}

bool DiffDocumentView::setSize(QSizeF size) {
  const QSizeF clean(sanitized(size.width()), sanitized(size.height()));
  const bool changed = clean != size_;
  size_ = clean;
  // Runs for an unchanged size too, since the ranges also depend on the viewport.
  updateScrollBars();
  return changed;
}

void DiffDocumentView::updateScrollBars() {
  if (!area_) return;
  const QSizeF viewport = viewportSize();
  QScrollBar* h = area_->horizontalScrollBar();
  QScrollBar* v = area_->verticalScrollBar();
  h->setPageStep(std::max(1, static_cast<int>(viewport.width())));
  v->setPageStep(std::max(1, static_cast<int>(viewport.height())));
  // Content 1000 wide in a viewport of 300 gives the range 0 to 700; content that fits gives a
  // negative difference, which becomes 0.
  h->setRange(0, toPixels(size_.width() - viewport.width()));
  v->setRange(0, toPixels(size_.height() - viewport.height()));
}

void DiffDocumentView::setSingleSteps(int horizontal, int vertical) {
  if (!area_) return;
  area_->horizontalScrollBar()->setSingleStep(std::max(1, horizontal));
  area_->verticalScrollBar()->setSingleStep(std::max(1, vertical));
}

QSizeF DiffDocumentView::viewportSize() const {
  if (!area_) return {0, 0};
  return QSizeF(area_->viewport()->size());
}

QPointF DiffDocumentView::origin() const {
  if (!area_) return {0, 0};
  return QPointF(area_->horizontalScrollBar()->value(), area_->verticalScrollBar()->value());
}

void DiffDocumentView::setOrigin(QPointF origin) {
  if (!area_) return;
  const auto clampTo = [](double v) {
    if (!std::isfinite(v)) return 0;
    // Clamped as a double first, because casting one outside int range is undefined.
    return static_cast<int>(std::clamp<double>(std::round(v), 0, INT_MAX));
  };
  // The scroll bars clamp into their ranges themselves.
  area_->horizontalScrollBar()->setValue(clampTo(origin.x()));
  area_->verticalScrollBar()->setValue(clampTo(origin.y()));
}

QRectF DiffDocumentView::visibleRect() const { return QRectF(origin(), viewportSize()); }

void DiffDocumentView::scrollToVisible(QRectF rect) {
  if (!area_) return;
  const QRectF visible = visibleRect();
  // Works on one axis. With a viewport of length 100 at 50, a span 140 to 170 moves the start to
  // 70, and a span 20 to 40 moves it to 20.
  const auto axis = [](double lo, double hi, double start, double length) {
    if (hi - lo > length || lo < start) return lo;  // too large, or above: its start wins
    if (hi > start + length) return hi - length;
    return start;
  };
  setOrigin(QPointF(axis(rect.left(), rect.right(), visible.left(), visible.width()),
                    axis(rect.top(), rect.bottom(), visible.top(), visible.height())));
}

}  // namespace tarvel::views
