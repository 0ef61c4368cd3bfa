#include "app/platform/app_style.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QPainter>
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
#include "app/platform/testing/shape_recorder.h"

namespace tarvel::platform {
namespace {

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

std::vector<std::string> piecesForThePool(const QStyle& style, const Drawing& drawing) {
  return testing::shapesForThePool(drawing.size,
                                   [&](QPainter& painter) { drawing.draw(style, painter); });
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
