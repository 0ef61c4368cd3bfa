// What the application benchmarks share: the peak-memory counter, waiting
// on a task with the event loop running, the median of timed runs and the
// offscreen main of the Google Benchmark ones (only where the library's
// header is included first: including it alone needs the library linked).
#pragma once

#include <qcoro/qcorotask.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/settings.h"

namespace tarvel::bench {

// The process's peak resident memory so far, in MiB.
inline double peakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the event loop until the task is done. The loop sleeps meanwhile, as
// the application's does: polling it would take a core from the background
// work being timed.
template <class T>
T await(QCoro::Task<T> task) {
  std::optional<T> result;
  QEventLoop loop;
  auto drive = [&]() -> QCoro::Task<> {
    result.emplace(co_await task);
    loop.quit();
  };
  QCoro::Task<> driving = drive();
  if (!result) loop.exec();
  return std::move(*result);
}

// Runs the event loop for `duration` (typing benchmarks pace their keys).
inline void runFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// Handles what is posted until nothing is left (timers due later excepted).
inline void drain() {
  for (int i = 0; i < 4; ++i) {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

// The value at fraction `p` of the sorted values (nearest rank); 0 for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The middle value (the upper one of an even count); `values` is not empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

#ifdef BENCHMARK_BENCHMARK_H_
// main() of a Google Benchmark binary that shows widgets: offscreen unless
// the environment names a platform, settings kept in memory, the
// application's style.
inline int runOffscreenBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  // The application's style, as main() sets it: what a frame paints
  // depends on it.
  platform::captureSystemPalette();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
#endif

}  // namespace tarvel::bench
