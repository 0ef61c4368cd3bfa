#include "app/hex-image/image_canvas_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/hex-image/image_downscale.h"
#include "app/views/theme.h"

namespace tarvel::heximage {

namespace {

// Below this on-screen square size the checkerboard is left plain.
constexpr double kCheckerSide = 8;
constexpr std::int64_t kMaxCheckerSquares = 199'999;

// The zoom step of a magnification below 1: the largest halving whose scale
// is still at least the magnification.
int stepFor(double m) {
  if (m >= 1) return 0;
  return std::max(0, static_cast<int>(std::floor(std::log2(1 / m) + 1e-9)));
}

// The screen pixels a widget rectangle covers, each edge at its nearest
// pixel boundary.
QRect snapped(const QRectF& r) {
  const auto at = [](double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); };
  return QRect(QPoint(at(r.left()), at(r.top())), QPoint(at(r.right()) - 1, at(r.bottom()) - 1));
}

}  // namespace

ImageCanvasView::ImageCanvasView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  setAccessibleName(QStringLiteral("图片"));
}

void ImageCanvasView::setContent(Content content) {
  content_ = std::move(content);
  // Copies of pictures no longer shown go.
  std::vector<qint64> keep;
  for (const QImage* i : {&content_.image, &content_.marks, &content_.base, &content_.top}) {
    if (!i->isNull()) keep.push_back(i->cacheKey());
  }
  std::erase_if(scaled_, [&](const auto& entry) {
    return std::find(keep.begin(), keep.end(), entry.first.first) == keep.end();
  });
  update();
}

void ImageCanvasView::setMagnification(double m) {
  if (!(m > 0) || m == magnification_) return;
  magnification_ = m;
  update();
}

void ImageCanvasView::setOrigin(QPointF origin) {
  if (origin == origin_) return;
  origin_ = origin;
  update();
}

QRectF ImageCanvasView::visibleCanvasRect() const {
  return QRectF(origin_, QSizeF(width() / magnification_, height() / magnification_));
}

QRectF ImageCanvasView::toWidget(const QRectF& canvas) const {
  return QRectF((canvas.x() - origin_.x()) * magnification_,
                (canvas.y() - origin_.y()) * magnification_, canvas.width() * magnification_,
                canvas.height() * magnification_);
}

std::pair<const QImage*, double> ImageCanvasView::scaledFor(const QImage& image) {
  const int step = stepFor(magnification_);
  if (step == 0) return {&image, 1.0};
  const auto key = std::make_pair(image.cacheKey(), step);
  auto it = scaled_.find(key);
  if (it == scaled_.end()) {
    // The copies of other steps go: zooming back remakes them in one pass.
    std::erase_if(scaled_, [&](const auto& entry) { return entry.first.first == key.first; });
    it = scaled_.emplace(key, downscaled(image, step)).first;
    ++scaledCopiesMade_;
  }
  return {&it->second, static_cast<double>(it->second.width()) / image.width()};
}

void ImageCanvasView::drawPicture(QPainter& p, const QImage& image, const QRectF& visible) {
  if (image.isNull()) return;
  const QRectF part = visible & QRectF(0, 0, image.width(), image.height());
  if (part.isEmpty()) return;
  auto [copy, scale] = scaledFor(image);
  // Whole source pixels around the part, so the edges line up.
  const QRectF source(std::floor(part.x() * scale), std::floor(part.y() * scale),
                      std::ceil(part.right() * scale) - std::floor(part.x() * scale),
                      std::ceil(part.bottom() * scale) - std::floor(part.y() * scale));
  const QRectF canvasPart(source.x() / scale, source.y() / scale, source.width() / scale,
                          source.height() / scale);
  p.drawImage(toWidget(canvasPart), *copy, source);
  lastSource_ = lastSource_.isNull() ? canvasPart : lastSource_ | canvasPart;
}

void ImageCanvasView::drawCheckerboard(QPainter& p, const QRectF& visible) {
  const double s = kCheckerSide / magnification_;
  const auto c0 = static_cast<std::int64_t>(std::floor(visible.left() / s));
  const auto c1 = static_cast<std::int64_t>(std::ceil(visible.right() / s));
  const auto r0 = static_cast<std::int64_t>(std::floor(visible.top() / s));
  const auto r1 = static_cast<std::int64_t>(std::ceil(visible.bottom() / s));
  if ((c1 - c0) * (r1 - r0) > kMaxCheckerSquares) return;
  const QColor dark = views::resolve(views::ThemeColor::imageCanvasBackground, this);
  for (std::int64_t i = r0; i < r1; ++i) {
    for (std::int64_t j = c0; j < c1; ++j) {
      if ((i + j) % 2 != 0) continue;
      const QRectF square =
          QRectF(static_cast<double>(j) * s, static_cast<double>(i) * s, s, s) & visible;
      p.fillRect(toWidget(square), dark);
    }
  }
}

void ImageCanvasView::paintEvent(QPaintEvent* event) {
  lastSource_ = QRectF();
  QPainter p(this);
  const QRectF dirtyCanvas(origin_.x() + event->rect().x() / magnification_,
                           origin_.y() + event->rect().y() / magnification_,
                           event->rect().width() / magnification_,
                           event->rect().height() / magnification_);
  const QRectF visible = dirtyCanvas & QRectF(QPointF(0, 0), QSizeF(canvasSize));
  if (visible.isEmpty()) return;
  p.fillRect(toWidget(visible), palette().color(QPalette::Base));
  if (showsCheckerboard) drawCheckerboard(p, visible);
  p.setRenderHint(QPainter::SmoothPixmapTransform, magnification_ < 2);
  if (content_.overlay) {
    drawPicture(p, content_.base, visible);
    p.save();
    p.setOpacity(content_.opacity);
    drawPicture(p, content_.top, visible);
    p.restore();
  } else {
    p.save();
    p.setOpacity(content_.imageOpacity);
    drawPicture(p, content_.image, visible);
    p.restore();
    drawPicture(p, content_.marks, visible);
  }
  // Outlines go in whole screen pixels, as four bands each: a stroked
  // rectangle loses corner pixels when rounded.
  const QRect limits = snapped(toWidget(QRectF(QPointF(0, 0), QSizeF(canvasSize))));
  const double m = magnification_;
  const QColor red = views::resolve(views::ThemeColor::imageDiffRed, this);
  const QColor amber = views::resolve(views::ThemeColor::imageDiffAmber, this);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const api::ImageRegion& r = regions[i];
    const bool selected = selectedRegion == i;
    const double grow = (selected ? 3 : 1.5) / m;
    const int line = selected ? 2 : 1;  // screen pixels
    const QRectF around(r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow);
    if (!around.intersects(visible)) continue;
    // The line centred on `around`, but never past the canvas: the pane
    // scrolls only over the canvas, so at the start or end of a scroll a
    // line beyond its edge would fall outside the pane and a region at the
    // picture's edge would lose it. There the line runs just inside the edge.
    const double half = line / 2.0;
    const QRect outer = snapped(toWidget(around).adjusted(-half, -half, half, half)) & limits;
    if (outer.isEmpty()) continue;
    const QColor& colour = selected ? amber : red;
    const int across = std::min(line, outer.width());
    const int down = std::min(line, outer.height());
    p.fillRect(QRect(outer.left(), outer.top(), outer.width(), down), colour);
    p.fillRect(QRect(outer.left(), outer.bottom() - down + 1, outer.width(), down), colour);
    p.fillRect(QRect(outer.left(), outer.top(), across, outer.height()), colour);
    p.fillRect(QRect(outer.right() - across + 1, outer.top(), across, outer.height()), colour);
  }
}

void ImageCanvasView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

void ImageCanvasView::mouseMoveEvent(QMouseEvent* event) {
  if (!onHover) return;
  const QPointF c = origin_ + event->position() / magnification_;
  if (c.x() >= 0 && c.y() >= 0 && c.x() < canvasSize.width() && c.y() < canvasSize.height()) {
    onHover(QPoint(static_cast<int>(std::floor(c.x())), static_cast<int>(std::floor(c.y()))));
  } else {
    onHover(std::nullopt);
  }
}

void ImageCanvasView::wheelEvent(QWheelEvent* event) {
  if (onWheel) {
    onWheel(event);
  } else {
    QWidget::wheelEvent(event);
  }
}

void ImageCanvasView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResized) onResized();
}

void ImageCanvasView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onHover) onHover(std::nullopt);
}

}  // namespace tarvel::heximage
