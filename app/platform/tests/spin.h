// Runs the event loop until a condition holds. The deadline only keeps a
// broken test from hanging; no test depends on how long anything takes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

namespace tarvel::platform::testing {

template <typename Condition>
bool spinUntil(Condition condition, int limitMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::yieldCurrentThread();
  }
  return true;
}

// Lets every queued item and posted event run, deleteLater() included.
inline void drainEvents() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace tarvel::platform::testing
