#include "app/platform/appearance.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarvel::platform {
namespace {

using models::AppearanceSetting;

// Counts the palette changes a widget is told about (what makes it repaint).
class PaletteWatcher final : public QWidget {
 public:
  int changes = 0;

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) ++changes;
    QWidget::changeEvent(event);
  }
};

TEST(AppearanceTest, SwitchingChangesTheApplicationAndWidgetPalettes) {
  const QPalette atStart = QApplication::palette();
  captureSystemPalette();
  const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
  ASSERT_FALSE(isDark(atStart));  // the offscreen theme is light
  // Nothing fixed at start: every role comes from the platform theme.
  ASSERT_EQ(atStart.resolveMask(), QPalette::ResolveMask{0});

  PaletteWatcher widget;
  widget.show();
  struct Step {
    AppearanceSetting setting;
    QColor window;
    bool dark;
  };
  const Step steps[] = {
      {AppearanceSetting::dark, darkPalette().color(QPalette::Window), true},
      {AppearanceSetting::light, lightPalette().color(QPalette::Window), false},
      {AppearanceSetting::dark, darkPalette().color(QPalette::Window), true},
      {AppearanceSetting::system, atStart.color(QPalette::Window), false},
  };
  int changes = widget.changes;
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.setting));
    applyAppearance(step.setting);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), step.window);
    // Widgets hear of it on the event loop's next turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(currentAppearance(), step.setting);
    EXPECT_EQ(widget.palette().color(QPalette::Window), step.window);
    EXPECT_GT(widget.changes, changes);
    changes = widget.changes;
    EXPECT_EQ(isDark(QApplication::palette()), step.dark);
    EXPECT_EQ(isDark(&widget), step.dark);
    EXPECT_EQ(isDark(static_cast<const QWidget*>(nullptr)), step.dark);
  }
  // Following the system leaves the theme's roles unfixed, so a theme
  // change reaches them.
  EXPECT_EQ(QApplication::palette().resolveMask(), atStart.resolveMask());
}

TEST(AppearanceTest, DarknessComesFromTheWindowColour) {
  struct Case {
    QColor window;
    bool dark;
  };
  const Case cases[] = {
      {Qt::black, true},           {Qt::white, false},          {QColor(0x2B, 0x2B, 0x2D), true},
      {QColor(0xEC, 0xEC, 0xEC), false}, {QColor(127, 127, 127), true}, {QColor(128, 128, 128), false},
  };
  for (const Case& c : cases) {
    QPalette palette;
    palette.setColor(QPalette::Window, c.window);
    EXPECT_EQ(isDark(palette), c.dark) << c.window.name().toStdString();
  }
  EXPECT_TRUE(isDark(darkPalette()));
  EXPECT_FALSE(isDark(lightPalette()));
}

}  // namespace
}  // namespace tarvel::platform
