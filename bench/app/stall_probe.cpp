// Loaded into the application by LD_PRELOAD: the stretches its main thread
// stays away from its event loop, read from outside while keys and clicks
// are played into the real windows on a display (app/e2e/harness.py), the
// figure the offscreen benchmarks take with StallMeter (frame_timing.h).
// From the moment the application object exists a 1 ms timer runs on the
// main thread; each gap between its ticks of 4 ms or more is appended to
// the file named by TARVEL_STALL_PROBE as a line "start end", in seconds of
// CLOCK_MONOTONIC (Python's time.monotonic()), so that a reader takes the
// longest gap within the time of each action it played.
#include <time.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kShortest = 0.004;

double monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void startProbe() {
  const char* path = std::getenv("TARVEL_STALL_PROBE");
  if (path == nullptr) return;
  FILE* out = std::fopen(path, "we");
  if (out == nullptr) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [out, last = monotonic()]() mutable {
    const double now = monotonic();
    if (now - last >= kShortest) {
      std::fprintf(out, "%.6f %.6f\n", last, now);
      std::fflush(out);
    }
    last = now;
  });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
