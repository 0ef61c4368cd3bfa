#include "app/views/waiting_input.h"

#include <qcoro/qcorotimer.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/platform/beep.h"
#include "app/platform/close_requests.h"
#include "app/platform/sheet.h"

namespace tarvel::views {

WaitingInput::WaitingInput(QObject* context, std::function<bool()> making)
    : context_(context), making_(std::move(making)) {}

bool WaitingInput::mustWait() const { return making_() || (!draining_ && !entries_.empty()); }

bool WaitingInput::commandMustWait() const {
  return busy() || (!draining_ && !entries_.empty());
}

bool WaitingInput::saveMustWait() const {
  return writing() || (!draining_ && !entries_.empty());
}

void WaitingInput::setBusy(std::function<bool()> commands, std::function<bool()> saves) {
  busy_ = std::move(commands);
  writing_ = std::move(saves);
}

bool WaitingInput::blocked(const Entry& entry) const {
  if (entry.turn != 0) return writing();
  return entry.command ? busy() : making_();
}

void WaitingInput::place(Entry entry) {
  if (draining_) {
    // Kept by the entry being applied (a key that gives a command that
    // must wait for the work an entry before it began): it takes that
    // entry's place, ahead of what was given after it.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(placed_++), std::move(entry));
  } else {
    entries_.push_back(std::move(entry));
  }
}

void WaitingInput::defer(QWidget* target, std::function<void(QWidget&)> apply, bool command,
                         bool follows, bool intoSheets) {
  place(Entry{target, std::move(apply), 0, command, follows, intoSheets});
  // What waits goes on at the next turn when nothing blocks it (it waited
  // behind a save that has taken its text, say), else once that ends.
  schedule();
}

void WaitingInput::addView(QWidget* view) { views_.emplace_back(view); }

void WaitingInput::editEnded() {
  if (!entries_.empty()) schedule();
}

void WaitingInput::refuse() {
  std::erase_if(entries_, [](const Entry& e) { return e.turn == 0; });
  if (draining_) {
    // The drain's bell rings once for its whole run, and marks it rung.
    platform::beep();
  } else if (!std::exchange(rang_, true)) {
    platform::beep();
  }
  if (draining_) return;  // the drain goes on with what is left
  if (!entries_.empty()) {
    schedule();
  } else {
    rang_ = false;
  }
}

WaitingInput::Turn WaitingInput::takeTurn() {
  place(Entry{nullptr, {}, ++lastTurn_});
  return lastTurn_;
}

void WaitingInput::ring() {
  if (draining_) {
    platform::beep();  // the drain's bell: once for its run
  } else if (!rang_) {
    platform::beep();
    // What still waits belongs to the same run.
    rang_ = !entries_.empty();
  }
}

bool WaitingInput::reached(Turn turn) const {
  return !writing() && !heldBySheet() && !entries_.empty() && entries_.front().turn == turn;
}

void WaitingInput::release(Turn turn) {
  std::erase_if(entries_, [turn](const Entry& e) { return e.turn == turn; });
  if (!entries_.empty()) schedule();
}

QCoro::Task<bool> WaitingInput::waitForTurn(std::shared_ptr<WaitingInput> queue,
                                             QPointer<QObject> owner) {
  const Turn turn = queue->takeTurn();
  while (!queue->reached(turn)) {
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
    co_await pause;
    if (!owner) co_return false;
  }
  queue->release(turn);
  co_return true;
}

void WaitingInput::schedule() {
  if (scheduled_ || !context_) return;
  scheduled_ = true;
  // Never at once: the code that ended the edit (or released a save) goes
  // on first, taking the edit in (or the text to write).
  QTimer::singleShot(0, context_.data(), [weak = weak_from_this()] {
    if (const std::shared_ptr<WaitingInput> queue = weak.lock()) {
      queue->scheduled_ = false;
      queue->drain();
    }
  });
}

void WaitingInput::scheduleRetry() {
  if (retrying_ || !context_) return;
  retrying_ = true;
  QTimer::singleShot(std::chrono::milliseconds(20), context_.data(),
                     [weak = weak_from_this()] {
                       if (const std::shared_ptr<WaitingInput> queue = weak.lock()) {
                         queue->retrying_ = false;
                         queue->drain();
                       }
                     });
}

void WaitingInput::drain() {
  if (draining_) return;
  // An entry may close what holds the queue.
  const std::shared_ptr<WaitingInput> keep = shared_from_this();
  draining_ = true;
  {
    // What waited and is refused now beeps once for the whole run, and not
    // at all after a refused edit has beeped for it.
    std::function<void()> outer;
    outer = platform::setBeepHook([this, &outer] {
      if (std::exchange(rang_, true)) return;
      if (outer) {
        outer();
      } else {
        QApplication::beep();
      }
    });
    drainEntries();
    platform::setBeepHook(std::move(outer));
  }
  draining_ = false;
  if (entries_.empty()) {
    rang_ = false;
  } else if (entries_.front().turn == 0) {
    // A save polls for its own turn.
    scheduleRetry();
  }
}

bool WaitingInput::heldBySheet() const {
  // Shown or still waiting to show: a sheet a command has just asked for
  // holds what comes after it from that moment.
  const auto* widget = qobject_cast<const QWidget*>(context_.data());
  return widget != nullptr &&
         (platform::hasSheet(widget->window()) ||
          platform::blockedByModalWindow(widget->window()->windowHandle()));
}

bool WaitingInput::sheetHasFocus() const {
  const auto* widget = qobject_cast<const QWidget*>(context_.data());
  const QWidget* focus = QApplication::focusWidget();
  if (widget == nullptr || focus == nullptr || !focus->isVisible()) return false;
  const QList<QDialog*> shown = platform::sheets(widget->window());
  return std::ranges::any_of(shown, [top = focus->window()](const QDialog* sheet) {
    return sheet == top && sheet->isVisible();
  });
}

void WaitingInput::drainEntries() {
  // What comes after a command that opened a sheet (go to line) waits until
  // the sheet has ended, as it would have been given after it; a key given
  // to the window as a whole goes to the sheet once the sheet has the focus.
  while (!entries_.empty() && !blocked(entries_.front()) &&
         (!heldBySheet() || (entries_.front().intoSheets && sheetHasFocus()))) {
    // A save waits here for its turn; it lets what follows go on.
    if (entries_.front().turn != 0) break;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    placed_ = 0;
    if (!entry.target) continue;
    QWidget* before = QApplication::focusWidget();
    entry.apply(*entry.target);
    follow(before, QApplication::focusWidget());
  }
}

void WaitingInput::follow(QWidget* from, QWidget* to) {
  if (from == to || !from || !to) return;
  const auto isView = [this](QWidget* w) {
    return std::ranges::any_of(views_, [w](const QPointer<QWidget>& v) { return v == w; });
  };
  if (!isView(from) || !isView(to)) return;
  // A click stays where it was given.
  for (Entry& entry : entries_) {
    if (entry.follows && entry.target == from) entry.target = to;
  }
}

namespace {

// The view's own interface but for its focus action and busy state.
class FocusInTurnAccessible final : public QAccessibleWidget {
 public:
  explicit FocusInTurnAccessible(QWidget* view) : QAccessibleWidget(view, QAccessible::Client) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (const auto* owner = dynamic_cast<const FocusInTurn*>(widget())) {
      state.busy = owner->busyForUser();
    }
    return state;
  }

  void doAction(const QString& name) override {
    QWidget* view = widget();
    auto* owner = dynamic_cast<FocusInTurn*>(view);
    if (name != setFocusAction() || !view->isEnabled() || owner == nullptr) {
      QAccessibleWidget::doAction(name);
      return;
    }
    const std::shared_ptr<WaitingInput> line = owner->focusLine();
    if (line && line->keepCommandOn(view, [](QWidget& in) {
          if (auto* target = dynamic_cast<FocusInTurn*>(&in)) target->takeFocus();
        })) {
      return;
    }
    owner->takeFocus();
  }
};

QAccessibleInterface* focusInTurnAccessible(const QString& /*className*/, QObject* object) {
  auto* view = qobject_cast<QWidget*>(object);
  return view != nullptr && dynamic_cast<FocusInTurn*>(view) != nullptr
             ? new FocusInTurnAccessible(view)
             : nullptr;
}

}  // namespace

void FocusInTurn::expose() {
  // Qt keeps one copy of a factory.
  QAccessible::installFactory(&focusInTurnAccessible);
}

}  // namespace tarvel::views
