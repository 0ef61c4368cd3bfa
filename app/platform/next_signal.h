// Awaiting the next emission of one signal, safely: the waiting coroutine
// is resumed whether the signal comes or its sender is destroyed first.
// (A signal awaited directly is never resumed when the sender goes, and the
// coroutine's frame is then lost with everything it holds.)
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/platform/one_shot.h"

namespace tarvel::platform {

// True when `signal` was emitted, false when `sender` was destroyed (or null)
// first. Resumes on a later turn than the emission, never inside it.
template <typename Sender, typename Signal>
QCoro::Task<bool> nextSignal(Sender* sender, Signal signal) {
  if (sender == nullptr) co_return false;
  QPointer<Sender> alive(sender);
  OneShot<bool> done;
  const QMetaObject::Connection emitted =
      QObject::connect(sender, signal, sender, [done] { done.complete(true); });
  const QMetaObject::Connection gone =
      QObject::connect(sender, &QObject::destroyed, [done] { done.complete(false); });
  const bool result = co_await done;
  // A sender that is gone took its connections with it.
  if (alive) {
    QObject::disconnect(emitted);
    QObject::disconnect(gone);
  }
  co_return result;
}

}  // namespace tarvel::platform
