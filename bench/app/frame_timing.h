// What the application benchmarks share: the peak-memory counter, waiting
// on a task or a condition with the event loop running, counting paints,
// the longest stall of the main thread, the median of timed runs and the
// offscreen main of the Google Benchmark ones (only where the library's
// header is included first: including it alone needs the library linked).
#pragma once

#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/settings.h"

namespace tarvel::bench {

// The process's peak resident memory so far, in MiB.
// What the figures were taken under: "active" once a client of the
// accessibility bridge asked for the tree, "bridge on" when the bridge was
// asked for (bench/app/accessibility.py) but no client has asked yet,
// "off" otherwise.
inline const char* accessibilityState() {
  if (QAccessible::isActive()) return "active";
  return qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != 0 ? "bridge on" : "off";
}

inline double peakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The process's resident memory now, in MiB.
inline double residentMiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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

// Runs the event loop until `done()` holds; false when `limitMs` passed
// first.
inline bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 600'000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// Counts the paints of the widgets it is installed on as an event filter.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Largest gap between ticks of a 1 ms timer while it runs: the longest the
// main thread stayed away from its event loop; and the CPU time the main
// thread used in that gap (on a loaded machine a gap is also the time the
// thread waited for a core).
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 cpu = threadCpuNs();
      if (now - last_ > longest_) {
        longest_ = now - last_;
        longestCpu_ = cpu - lastCpu_;
      }
      last_ = now;
      lastCpu_ = cpu;
    });
  }
  void start() {
    longest_ = 0;
    longestCpu_ = 0;
    clock_.start();
    last_ = 0;
    lastCpu_ = threadCpuNs();
    timer_.start();
  }
  // The longest gap in ms. The stretch since the last tick counts too: a
  // stall that ends what is measured has no tick after it.
  double stop() {
    timer_.stop();
    if (const qint64 now = clock_.nsecsElapsed(); now - last_ > longest_) {
      longest_ = now - last_;
      longestCpu_ = threadCpuNs() - lastCpu_;
    }
    return static_cast<double>(longest_) / 1e6;
  }
  // The main thread's CPU time in the longest gap, in ms.
  double longestBusy() const { return static_cast<double>(longestCpu_) / 1e6; }

 private:
  static qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 lastCpu_ = 0;
  qint64 longestCpu_ = 0;
};

// One timed step of a benchmark: its time to done, the longest main-thread
// stall in it and that stall's CPU time, in ms.
struct TimedStep {
  std::string name;
  double ms = 0;
  double stall = 0;
  double cpu = 0;
  bool ok = false;
};

// Times `action` until `done` holds (false in `ok` when `limitMs` passed
// first), then with `settleMs` on for that long, stalls counted.
inline TimedStep timeStep(std::string name, const std::function<void()>& action,
                          const std::function<bool()>& done, qint64 limitMs,
                          int settleMs = 0) {
  drain();
  TimedStep step{std::move(name)};
  StallMeter meter;
  QElapsedTimer clock;
  meter.start();
  clock.start();
  action();
  step.ok = spinUntil(done, limitMs);
  step.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  if (settleMs > 0) runFor(std::chrono::milliseconds(settleMs));
  step.stall = meter.stop();
  step.cpu = meter.longestBusy();
  return step;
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
