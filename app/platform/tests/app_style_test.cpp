#include "app/platform/app_style.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/appearance.h"

namespace tarvel::platform {
namespace {

// Qt's software painter hands a blend of this many spans or more that is
// not one opaque colour to its thread pool in pieces. A fill makes a span
// per row; a line drawn with a pen a span per pixel along its length.
constexpr double kSplitSpans = 96;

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

// Widgets whose style options the test can read.
class Bar final : public QScrollBar {
 public:
  using QScrollBar::initStyleOption;
  using QScrollBar::QScrollBar;
};

class Tools final : public QToolBar {
 public:
  using QToolBar::initStyleOption;
  using QToolBar::QToolBar;
};

// One thing the style draws, drawn by either style.
struct Drawing {
  std::string name;
  QSize size;
  std::function<void(const QStyle&, QPainter&)> draw;
};

// What a comparison window shows: tall and wide scroll bars part way down
// a long document, plain, hovered and pressed, in both palettes; and the
// main window's top tool bar in each position of its line.
class Drawings {
 public:
  Drawings() {
    struct Look {
      const char* name;
      QPalette palette;
      QStyle::State extra;
      QStyle::SubControl active;
    };
    const Look looks[] = {
        {"light", lightPalette(), QStyle::State_None, QStyle::SC_None},
        {"dark", darkPalette(), QStyle::State_None, QStyle::SC_None},
        {"hovered handle", lightPalette(), QStyle::State_MouseOver, QStyle::SC_ScrollBarSlider},
        {"pressed handle", darkPalette(), QStyle::State_Sunken, QStyle::SC_ScrollBarSlider},
        {"pressed arrow", lightPalette(), QStyle::State_Sunken, QStyle::SC_ScrollBarAddLine},
    };
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
      auto& bar = bars_.emplace_back(std::make_unique<Bar>(orientation));
      bar->setRange(0, 100000);
      bar->setPageStep(700);
      bar->setValue(40000);
      const int thickness = bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
      bar->resize(orientation == Qt::Vertical ? QSize(thickness, 700) : QSize(1200, thickness));
      for (const Look& look : looks) {
        bar->setPalette(look.palette);
        QStyleOptionSlider option;
        bar->initStyleOption(&option);
        option.subControls = QStyle::SC_All;  // as the bar's own paintEvent asks
        option.state |= look.extra;
        option.activeSubControls = look.active;
        Bar* const widget = bar.get();
        list.push_back({std::string(orientation == Qt::Vertical ? "vertical" : "horizontal") +
                            " scroll bar, " + look.name,
                        bar->size(), [option, widget](const QStyle& style, QPainter& painter) {
                          style.drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, widget);
                        }});
      }
    }
    auto* tools = new Tools(QStringLiteral("tools"), &window_);
    window_.addToolBar(Qt::TopToolBarArea, tools);
    tools->resize(1200, 38);
    const std::pair<const char*, QStyleOptionToolBar::ToolBarPosition> positions[] = {
        {"only", QStyleOptionToolBar::OnlyOne},
        {"first", QStyleOptionToolBar::Beginning},
        {"middle", QStyleOptionToolBar::Middle},
        {"last", QStyleOptionToolBar::End},
    };
    for (const auto& [name, position] : positions) {
      QStyleOptionToolBar option;
      tools->initStyleOption(&option);
      option.positionOfLine = position;
      list.push_back({std::string("top tool bar, ") + name, tools->size(),
                      [option, tools](const QStyle& style, QPainter& painter) {
                        style.drawControl(QStyle::CE_ToolBar, &option, &painter, tools);
                      }});
    }
  }

  std::vector<Drawing> list;

 private:
  std::vector<std::unique_ptr<Bar>> bars_;
  QMainWindow window_;
};

// The spans of each shape a drawing sends to the paint engine that are too
// many for one blend and not one opaque colour.
std::vector<std::string> piecesForThePool(const QStyle& style, const Drawing& drawing) {
  RecordingDevice device(drawing.size);
  {
    QPainter painter(&device);
    drawing.draw(style, painter);
  }
  std::vector<std::string> found;
  for (const auto& shape : device.engine.shapes) {
    if (shape.spans >= kSplitSpans && !shape.opaque) {
      found.push_back(shape.what + " of " + std::to_string(static_cast<int>(shape.spans)));
    }
  }
  return found;
}

QImage render(const QStyle& style, const Drawing& drawing) {
  QImage image(drawing.size, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  drawing.draw(style, painter);
  return image;
}

// Our style and the Fusion it stands in for, over the same drawings.
class AppStyleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(fusion, nullptr); }

  AppStyle style;
  std::unique_ptr<QStyle> fusion{QStyleFactory::create(QStringLiteral("Fusion"))};
  Drawings drawings;
};

TEST_F(AppStyleTest, LongShapesAreOneOpaqueColourSoThePainterKeepsThemOnItsThread) {
  for (const Drawing& drawing : drawings.list) {
    SCOPED_TRACE(drawing.name);
    EXPECT_EQ(piecesForThePool(style, drawing), std::vector<std::string>{});
  }
  // Fusion's own tall scroll bar and tool bar do make them: what the
  // recording sees is what the painter cuts up.
  EXPECT_FALSE(piecesForThePool(*fusion, drawings.list.front()).empty());
  EXPECT_FALSE(piecesForThePool(*fusion, drawings.list.back()).empty());
}

TEST_F(AppStyleTest, TheFlatDrawingKeepsFusionsGeometryAndColours) {
  for (const Drawing& drawing : drawings.list) {
    SCOPED_TRACE(drawing.name);
    const QImage theirs = render(*fusion, drawing);
    const QImage ours = render(style, drawing);
    int worst = 0;
    QPoint where;
    for (int y = 0; y < ours.height(); ++y) {
      for (int x = 0; x < ours.width(); ++x) {
        const QRgb a = theirs.pixel(x, y);
        const QRgb b = ours.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        if (d > worst) {
          worst = d;
          where = QPoint(x, y);
        }
      }
    }
    // A gradient's ends differ from its middle by a few levels; a handle,
    // an edge or a line out of place, or a colour worked out wrong, by
    // twenty and more.
    EXPECT_LE(worst, 6) << "at " << where.x() << "," << where.y();
  }
}

}  // namespace
}  // namespace tarvel::platform
