// Records what a painter draws, to find the shapes Qt's software painter
// would cut into pieces for its global thread pool while the main thread
// waits: a blend of many spans that is not one opaque colour.
#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::platform::testing {

// Qt's software painter hands a blend of this many spans or more that is
// not one opaque colour to its thread pool in pieces. A fill makes a span
// per row; a line drawn with a pen a span per pixel along its length.
inline constexpr double kSplitSpans = 96;

// Takes what a painter draws and keeps, for each shape, the spans it makes
// on the device and whether it was drawn in one opaque colour.
class ShapeRecorder final : public QPaintEngine {
 public:
  struct Shape {
    std::string what;
    double spans = 0;
    bool opaque = true;
  };
  std::vector<Shape> shapes;

  ShapeRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& state) override {
    if (state.state() & DirtyBrush) brush_ = state.brush();
    if (state.state() & DirtyPen) pen_ = state.pen();
    if (state.state() & DirtyOpacity) opacity_ = state.opacity();
    if (state.state() & DirtyTransform) transform_ = state.transform();
    if (state.state() & DirtyCompositionMode) mode_ = state.compositionMode();
  }

  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i) shape("rectangle", rects[i], true);
  }
  void drawRects(const QRect* rects, int count) override {
    for (int i = 0; i < count; ++i) shape("rectangle", QRectF(rects[i]), true);
  }
  void drawLines(const QLineF* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      shape("line", QRectF(lines[i].p1(), lines[i].p2()).normalized(), false);
    }
  }
  void drawLines(const QLine* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      shape("line", QRectF(QPointF(lines[i].p1()), QPointF(lines[i].p2())).normalized(), false);
    }
  }
  void drawPath(const QPainterPath& path) override { shape("path", path.boundingRect(), true); }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    QPolygonF polygon;
    for (int i = 0; i < count; ++i) polygon << points[i];
    shape("polygon", polygon.boundingRect(), mode != PolylineMode);
  }
  void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF&) override {
    image("pixmap", target, pixmap.hasAlphaChannel());
  }
  void drawImage(const QRectF& target, const QImage& picture, const QRectF&,
                 Qt::ImageConversionFlags) override {
    image("image", target, picture.hasAlphaChannel());
  }
  void drawTiledPixmap(const QRectF& target, const QPixmap& pixmap, const QPointF&) override {
    image("tiled pixmap", target, pixmap.hasAlphaChannel());
  }

 private:
  static bool opaqueColour(const QBrush& brush) {
    return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
  }
  bool plain() const {
    return opacity_ >= 1.0 && (mode_ == QPainter::CompositionMode_SourceOver ||
                               mode_ == QPainter::CompositionMode_Source);
  }
  void shape(const char* what, const QRectF& bounds, bool filled) {
    const QRectF device = transform_.mapRect(bounds);
    if (filled && brush_.style() != Qt::NoBrush) {
      shapes.push_back({what, device.height() + 1, plain() && opaqueColour(brush_)});
    }
    if (pen_.style() != Qt::NoPen) {
      shapes.push_back({std::string(what) + " outline",
                        std::max(device.width(), device.height()) + 1,
                        plain() && opaqueColour(pen_.brush())});
    }
  }
  void image(const char* what, const QRectF& target, bool alpha) {
    shapes.push_back({what, transform_.mapRect(target).height(), plain() && !alpha});
  }

  QBrush brush_;
  QPen pen_;
  double opacity_ = 1.0;
  QTransform transform_;
  QPainter::CompositionMode mode_ = QPainter::CompositionMode_SourceOver;
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable ShapeRecorder engine;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      case PdmDepth:
        return 32;
      default:
        return 1;
    }
  }

 private:
  QSize size_;
};

// The shapes `draw` sends to the paint engine on a device of `size` that
// make too many spans for one blend and are not one opaque colour, each
// named with its span count.
inline std::vector<std::string> shapesForThePool(QSize size,
                                                 const std::function<void(QPainter&)>& draw) {
  RecordingDevice device(size);
  {
    QPainter painter(&device);
    draw(painter);
  }
  std::vector<std::string> found;
  for (const auto& shape : device.engine.shapes) {
    if (shape.spans >= kSplitSpans && !shape.opaque) {
      found.push_back(shape.what + " of " + std::to_string(static_cast<int>(shape.spans)));
    }
  }
  return found;
}

}  // namespace tarvel::platform::testing
