// The merge tests run on a QApplication's main thread (the editor metrics
// need fonts, the models' jobs come back to it), offscreen, with settings
// kept in memory so they never touch the user's.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tarvel::platform::installSettingsStore(std::make_unique<tarvel::models::MemorySettingsStore>());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
