/*
 * Checks how window frames are placed. The clamping and centring arithmetic is run over tables of
 * made-up screen layouts, so those results do not depend on the machine. The functions that move a
 * real widget are then checked against the primary screen of the session, with widgets that are
 * never shown, so no window manager takes part.
 */
#include "app/platform/window_frame.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tarvel::platform {
namespace {

TEST(ClampedFrame, StoredFramesLandOnAScreen) {
  const QRect laptop(0, 0, 1920, 1080);
  const QRect right(1920, 0, 1280, 1024);
  const QSize minimum(560, 420);
  struct Case {
    const char* name;
    QRect frame;
    std::optional<QRect> restored;
  } cases[] = {
      {"fits: as stored", QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
      {"huge: cut to the screen", QRect(10, 10, 99999, 99999), QRect(0, 0, 1920, 1080)},
      {"beyond the bottom right: moved in", QRect(1500, 900, 800, 600), QRect(1120, 480, 800, 600)},
      {"mostly on the second screen: lands there", QRect(2000, 100, 2000, 2000),
       QRect(1920, 0, 1280, 1024)},
      {"above and left of the screens: moved in", QRect(-50, -30, 800, 600), QRect(0, 0, 800, 600)},
      {"below the minimum: grown to it", QRect(10, 10, 100, 100), QRect(10, 10, 560, 420)},
      {"on no screen: not restored", QRect(5000, 5000, 800, 600), std::nullopt},
      {"empty: not restored", QRect(10, 10, 0, 0), std::nullopt},
  };
  // For the frame at 1500,900 the laptop wins with an overlap of 420 x 180 against 380 x 124 on
  // the right screen. The frame then moves to x = 1920 - 800 = 1120 and y = 1080 - 600 = 480.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clampedFrame(c.frame, {laptop, right}, minimum), c.restored);
  }
  EXPECT_EQ(clampedFrame(QRect(0, 0, 800, 600), {}, minimum), std::nullopt);
}

TEST(CentredFrame, NewWindowsSitInTheMiddleOfTheirScreen) {
  const QRect area(0, 30, 1920, 1050);  // under a top panel
  const QRect second(1920, 0, 1280, 1024);
  const struct {
    const char* name;
    QSize size;
    QRect screen;
    QRect frame;
  } cases[] = {
      {"fits: centred", QSize(1280, 820), area, QRect(320, 145, 1280, 820)},
      {"on a screen right of another", QSize(800, 600), second, QRect(2160, 212, 800, 600)},
      {"taller than the area: past it above and below", QSize(800, 1200), area,
       QRect(560, -45, 800, 1200)},
      {"odd sizes", QSize(801, 601), second, QRect(2159, 211, 801, 601)},
  };
  // QRect::center() rounds down, which decides the odd case: the second screen's middle is x 2559,
  // and a frame 801 wide starts 400 before it, at 2159.
  for (const auto& c : cases) EXPECT_EQ(centredFrame(c.size, c.screen), c.frame) << c.name;
}

TEST(CentredFrame, AWindowIsMovedToTheMiddleOfThePrimaryScreen) {
  QWidget window;
  window.resize(400, 300);
  centreOnScreen(&window);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.pos(), centredFrame(QSize(400, 300), screen).topLeft());
  EXPECT_LE((QRect(window.pos(), window.size()).center() - screen.center()).manhattanLength(), 1);
}

TEST(RestoreFrame, AWindowNeverOutgrowsItsScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  QWidget window;
  ASSERT_TRUE(restoreFrame(&window, QRect(available.topLeft() + QPoint(10, 10), QSize(99999, 99999))));
  EXPECT_TRUE(available.contains(window.geometry())) << window.geometry().width();
  // Starts 5000 pixels past the primary screen's right edge; the check needs a session with no
  // screen out there.
  EXPECT_FALSE(restoreFrame(&window, QRect(available.right() + 5000, 0, 400, 300)));
}

}  // namespace
}  // namespace tarvel::platform
