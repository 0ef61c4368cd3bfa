#include "app/platform/main_gate.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <utility>

#include "app/engine-client/main_queue.h"
#include "app/platform/internal/sheet_marker.h"

namespace tarvel::platform {
namespace {

struct Held {
  bool hasContext = false;
  QPointer<QObject> context;
  std::function<void()> work;
};

// Whether some loop other than the application's own is running on the
// main thread. A visible modal widget that is not one of our sheets was
// shown with exec() (or runs like it); menus and other popups block the
// rest of the interface while they are open.
bool gateClosed(int nestedLoops) {
  if (nestedLoops > 0) return true;
  if (QApplication::activePopupWidget() != nullptr) return true;
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (const QWidget* w : windows) {
    if (w->isVisible() && w->isModal() && !w->property(internal::kSheetProperty).toBool()) {
      return true;
    }
  }
  return false;
}

// The held work and the watch for the end of the loop that holds it.
// Lives on the main thread.
class Gate final : public QObject {
 public:
  static Gate& shared() {
    static Gate* const gate = new Gate;
    return *gate;
  }

  void arrive(Held item) {
    if (item.hasContext && item.context.isNull()) return;
    if (held_.empty() && !gateClosed(nestedLoops_)) {
      item.work();
      return;
    }
    // Once anything is held, later work queues behind it to keep the order.
    held_.push_back(std::move(item));
    watch();
    if (!gateClosed(nestedLoops_)) scheduleCheck();
  }

  void enterLoop() { ++nestedLoops_; }
  void leaveLoop() {
    --nestedLoops_;
    if (!held_.empty()) scheduleCheck();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A window or popup that hides may be the end of the loop that holds us.
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      scheduleCheck();
    }
    return false;
  }

 private:
  Gate() = default;

  void watch() {
    if (watching_ || QCoreApplication::instance() == nullptr) return;
    watching_ = true;
    QCoreApplication::instance()->installEventFilter(this);
  }

  void unwatch() {
    if (!watching_) return;
    watching_ = false;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

  // Two hops through the main queue: the first may still run inside the
  // closing loop's last round of events, the second comes after it.
  void scheduleCheck() {
    if (checkPosted_) return;
    checkPosted_ = true;
    client::postToMain([] {
      client::postToMain([] {
        Gate& gate = Gate::shared();
        gate.checkPosted_ = false;
        gate.releaseOne();
      });
    });
  }

  // One held item per main-queue turn, so each runs after the event before
  // it, and one that opens a modal loop holds back the ones after it.
  void releaseOne() {
    if (held_.empty()) {
      unwatch();
      return;
    }
    if (gateClosed(nestedLoops_)) return;  // the watch brings us back
    Held item = std::move(held_.front());
    held_.pop_front();
    if (held_.empty()) {
      unwatch();
    } else {
      scheduleCheck();
    }
    if (!item.hasContext || !item.context.isNull()) item.work();
  }

  std::deque<Held> held_;
  int nestedLoops_ = 0;
  bool watching_ = false;
  bool checkPosted_ = false;
};

}  // namespace

void performOnMainRunLoop(QObject* context, std::function<void()> work) {
  Held item{context != nullptr, context, std::move(work)};
  client::postToMain([item = std::move(item)]() mutable { Gate::shared().arrive(std::move(item)); });
}

ModalLoopScope::ModalLoopScope() { Gate::shared().enterLoop(); }

ModalLoopScope::~ModalLoopScope() { Gate::shared().leaveLoop(); }

}  // namespace tarvel::platform
