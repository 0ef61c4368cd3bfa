#include "app/shell/quit_review.h"

#include "app/shell/comparison_window.h"

namespace tarvel::shell {
namespace {

// Takes its state by value: the review may be destroyed by `finish`.
QCoro::Task<> runReview(std::vector<QPointer<QWidget>> controllers,
                        std::function<void(bool)> finish) {
  for (const QPointer<QWidget>& controller : controllers) {
    // A window that went away meanwhile has closed.
    if (!controller) continue;
    auto* session = dynamic_cast<ClosableSession*>(controller.data());
    if (!session) continue;
    QCoro::Task<bool> request = session->requestClose();
    const bool closed = co_await request;
    if (!closed) {
      finish(false);
      co_return;
    }
  }
  finish(true);
}

}  // namespace

QuitReview::QuitReview(std::vector<QPointer<QWidget>> controllers, std::function<void(bool)> finish)
    : controllers_(std::move(controllers)), finish_(std::move(finish)) {}

void QuitReview::start() {
  if (task_) return;
  task_.emplace(runReview(controllers_, finish_));
}

}  // namespace tarvel::shell
