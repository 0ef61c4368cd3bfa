// Asks the windows that hold unsaved work, one after the other, whether they
// may close, and tells its creator once: true when every window closed, false
// at the first one the user kept open (the windows after it are not asked;
// the ones already closed stay closed).
//
// Main thread only. The sequence runs on as a coroutine of its own, so the
// review object may be dropped from inside `finish`.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tarvel::shell {

class QuitReview {
 public:
  // `controllers`: windows that adopt ClosableSession, in the order to ask.
  QuitReview(std::vector<QPointer<QWidget>> controllers, std::function<void(bool)> finish);

  // Starts the sequence (once).
  void start();

 private:
  std::vector<QPointer<QWidget>> controllers_;
  std::function<void(bool)> finish_;
  std::optional<QCoro::Task<>> task_;
};

}  // namespace tarvel::shell
