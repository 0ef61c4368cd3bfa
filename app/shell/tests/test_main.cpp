// The shell's tests need a QApplication: alerts, windows, menus and the event
// loop of coroutines. They run offscreen unless told otherwise, also when
// CTest lists them at build time without the test environment, and never
// touch the user's settings file.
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
