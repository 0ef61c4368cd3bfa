// A window's frame comes back in the next run, unless it no longer fits.
#include "app/platform/frame_autosave.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/platform/settings.h"

namespace tarvel::platform {
namespace {

// Both tests save and read under this one key, so they rely on the fixture to keep their frames
// apart.
constexpr char kKey[] = "NSWindow Frame Test";

class FrameAutosaveTest : public ::testing::Test {
 protected:
  // A new in-memory store for each test keeps a frame saved by one from being restored in the
  // next.
  void SetUp() override { installSettingsStore(std::make_unique<models::MemorySettingsStore>()); }
  void TearDown() override {
    installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
};

TEST_F(FrameAutosaveTest, AFrameLeftByTheUserComesBack) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect chosen(screen.x() + 30, screen.y() + 40, 420, 310);
  {
    QWidget window;
    new FrameAutosave(&window, QString::fromLatin1(kKey), QSize(200, 100));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(chosen);
    // The window system may apply a geometry later than the call, so hiding at once could save a
    // frame other than the chosen one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == chosen; }));
    window.hide();  // saves now what the pause after moving would have saved
    ASSERT_TRUE(settingsStore().value(kKey).has_value());
  }
  QWidget again;
  again.setGeometry(0, 0, 250, 150);
  // Neither show() nor restore() is called on this window: making the FrameAutosave must itself
  // bring the frame back over the 250 by 150 set above.
  new FrameAutosave(&again, QString::fromLatin1(kKey), QSize(200, 100));
  EXPECT_EQ(again.geometry(), chosen);
}

TEST_F(FrameAutosaveTest, AStoredFrameThatNoLongerFitsIsLeftAlone) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect start(10, 10, 300, 200);
  // A stored text is x, y, width and height. The first case's 50 by 40 is below the minimum of 200
  // by 100 passed below.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"too small", "10 10 50 40"},
      {"on no screen", std::to_string(screen.right() + 5000) + " 0 400 300"},
      {"unreadable", "a b c d"},
      {"three numbers", "1 2 3"},
  };
  for (const auto& c : cases) {
    settingsStore().setValue(kKey, models::JSONValue::string(c.text));
    QWidget window;
    window.setGeometry(start);
    FrameAutosave* frame = new FrameAutosave(&window, QString::fromLatin1(kKey), QSize(200, 100));
    EXPECT_FALSE(frame->restore()) << c.name;
    EXPECT_EQ(window.geometry(), start) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::platform
