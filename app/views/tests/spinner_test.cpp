// The busy indicator: hidden until started, turning by steps of one spoke
// while shown, hidden again when stopped.
#include "app/views/spinner.h"

#include <gtest/gtest.h>

#include <QTest>

namespace tarvel::views {
namespace {

TEST(Spinner, TurnsWhileStartedAndHidesWhenStopped) {
  QWidget window;
  auto* spinner = new Spinner(&window);
  window.show();
  EXPECT_FALSE(spinner->isVisible()) << "hidden until started";
  EXPECT_FALSE(spinner->isSpinning());

  spinner->start();
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_TRUE(spinner->isSpinning());
  EXPECT_EQ(spinner->size(), QSize(16, 16));
  // It turns by itself.
  const int first = spinner->phase();
  EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->phase() != first; }, 10000));

  // Each step draws the spokes turned; twelve steps come round again.
  const QImage before = spinner->grab().toImage();
  spinner->advance();
  const QImage after = spinner->grab().toImage();
  EXPECT_NE(before, after);
  for (int i = 0; i < 11; ++i) spinner->advance();
  EXPECT_EQ(spinner->grab().toImage(), before);
  // The strongest spoke is in the window text colour.
  const QColor ink = spinner->palette().color(QPalette::WindowText);
  int strong = 0;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      const QColor c = before.pixelColor(x, y);
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
              std::abs(c.blue() - ink.blue()) < 40) {
        ++strong;
      }
    }
  }
  EXPECT_GT(strong, 0);

  spinner->stop();
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_FALSE(spinner->isSpinning());
}

}  // namespace
}  // namespace tarvel::views
