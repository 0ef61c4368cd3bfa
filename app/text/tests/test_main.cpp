// The text model's tests run on a QApplication's main thread, as the window
// does (the editor metrics need fonts), offscreen, and never touch the
// user's settings.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/models/settings_store.h"
#include "app/platform/settings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tarvel::platform::installSettingsStore(std::make_unique<tarvel::models::MemorySettingsStore>());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
