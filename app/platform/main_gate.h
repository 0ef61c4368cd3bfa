// "Perform on the main run loop": work for the main thread that runs after
// the event being handled, and never inside the loop of a modal dialog or a
// popup.
//
// Work is posted through the main queue. When its turn comes while an
// application-modal dialog, a popup or a nested loop of ours runs its own
// event loop, it is held back, with everything posted after it, and runs,
// in order, once that loop has closed. Sheets shown through runSheet run no
// loop of their own and hold nothing back.
#pragma once

#include <QObject>
#include <functional>

namespace tarvel::platform {

// Any thread. `work` runs on the main thread, unless `context` (an object of
// the main thread) has been destroyed by then; a null context is never
// skipped. Without an application the work is dropped.
void performOnMainRunLoop(QObject* context, std::function<void()> work);

// Marks a nested event loop of ours (a QEventLoop run by hand) for as long
// as it lives: main-run-loop work waits until it ends. Main thread only.
class ModalLoopScope {
 public:
  ModalLoopScope();
  ~ModalLoopScope();
  ModalLoopScope(const ModalLoopScope&) = delete;
  ModalLoopScope& operator=(const ModalLoopScope&) = delete;
};

}  // namespace tarvel::platform
