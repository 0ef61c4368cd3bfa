// Runs the event loop until a condition holds, as the application's own loop
// would (objects deleted with deleteLater() go at their turn). The limit
// only keeps a broken test from hanging; no test depends on how long
// anything takes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace tarvel::platform::testing {

template <typename Condition>
bool spinUntil(Condition condition, int limitMs = 120000) {
  if (condition()) return true;
  QEventLoop loop;
  QElapsedTimer elapsed;
  elapsed.start();
  bool met = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    met = condition();
    if (met || elapsed.elapsed() > limitMs) loop.quit();
  });
  poll.start(0);
  loop.exec();
  return met;
}

// Lets every queued item and posted event run, deleteLater() included.
inline void drainEvents() {
  int turns = 0;
  spinUntil([&] { return ++turns > 20; });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tarvel::platform::testing
