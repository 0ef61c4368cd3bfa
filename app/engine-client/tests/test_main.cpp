// The client layer's tests run on a QCoreApplication's main thread, as the
// application does; each test spins the event loop while it waits.
#include <QCoreApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>
#endif

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
#if defined(__SANITIZE_THREAD__)
  // The system's oneTBB hands tasks between its workers out of
  // ThreadSanitizer's sight, so the engine's parallel steps run on the
  // calling thread; the background pool and the main thread still meet in
  // the engine objects and the client layer, which is what these tests check.
  tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
