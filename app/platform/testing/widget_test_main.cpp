// The main of every widget test program: the tests run on a QApplication's
// main thread, as the application does (fonts, palettes, widgets, the event
// loop of coroutines). They run offscreen unless told otherwise, also when
// CTest lists them at build time without the test environment, and keep
// their settings in memory, never in the user's settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/engine-client/main_queue.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tarvel::platform::installSettingsStore(std::make_unique<tarvel::models::MemorySettingsStore>());
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Background work a test left running (a highlight run of a window it
  // closed) comes back and ends before the program does, so that nothing it
  // holds is reported as leaked.
  QElapsedTimer clock;
  clock.start();
  while (!tarvel::client::backgroundSettled() && clock.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return status;
}
