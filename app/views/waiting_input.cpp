#include "app/views/waiting_input.h"

#include <qcoro/qcorotimer.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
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
    lastPlaced_ = placed_++;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(lastPlaced_), std::move(entry));
  } else {
    lastPlaced_ = entries_.size();
    entries_.push_back(std::move(entry));
  }
}

void WaitingInput::defer(QWidget* target, std::function<void(QWidget&)> apply, bool command,
                         bool follows, bool intoSheets) {
  place(Entry{target, std::move(apply), 0, command, follows, nullptr, intoSheets});
  // What waits goes on at the next turn when nothing blocks it (it waited
  // behind a save that has taken its text, say), else once that ends.
  schedule();
}

void WaitingInput::addView(QWidget* view) {
  views_.emplace_back(view);
  holdKeysOf(view);
}

namespace {

// Keeps the keys of one widget in its window's line while input waits.
class KeyHold final : public QObject {
 public:
  KeyHold(QWidget* widget, std::weak_ptr<WaitingInput> line,
          std::function<void(QWidget*, const QEvent&)> keep)
      : QObject(widget), widget_(widget), line_(std::move(line)), keep_(std::move(keep)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != widget_) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress &&
        type != QEvent::InputMethod) {
      return false;
    }
    const std::shared_ptr<WaitingInput> line = line_.lock();
    if (!line || !line->mustWait()) return false;
    if (type == QEvent::ShortcutOverride) {
      // An item's key waits as a key, and is taken as the item's in its
      // turn, where it then lands.
      event->accept();
      return true;
    }
    keep_(widget_, *event);
    event->accept();
    return true;
  }

 private:
  QWidget* widget_;
  std::weak_ptr<WaitingInput> line_;
  std::function<void(QWidget*, const QEvent&)> keep_;
};

}  // namespace

void WaitingInput::holdKeysOf(QWidget* widget) {
  if (widget == nullptr) return;
  new KeyHold(widget, weak_from_this(), [this](QWidget* w, const QEvent& event) {
    keepTyped(w, event);
  });
}

void WaitingInput::setItemKeys(std::function<bool(QWidget*, const QKeyEvent&)> itemKeys) {
  itemKeys_ = std::move(itemKeys);
}

void WaitingInput::setAnswerPending(std::function<bool()> pending) {
  answerPending_ = std::move(pending);
}

bool WaitingInput::isTyping(const QEvent& event) {
  return event.type() == QEvent::KeyPress || event.type() == QEvent::InputMethod;
}

void WaitingInput::keepTyped(QWidget* widget, const QEvent& event) {
  std::shared_ptr<QEvent> kept(event.clone());
  defer(widget, [kept](QWidget& to) { QApplication::sendEvent(&to, kept.get()); }, false, true);
  entries_[lastPlaced_].input = std::move(kept);
}

QWidget* WaitingInput::holder() const {
  const auto* widget = qobject_cast<const QWidget*>(context_.data());
  if (widget == nullptr) return nullptr;
  QWidget* window = widget->window();
  for (QDialog* sheet : platform::sheets(window)) {
    if (sheet->isVisible()) return sheet;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != window && modal->isVisible() &&
      platform::blockedByModalWindow(window->windowHandle())) {
    return modal;
  }
  return nullptr;
}

QWidget* WaitingInput::focusInTurn() const {
  if (QWidget* over = holder()) return over->focusWidget() != nullptr ? over->focusWidget() : over;
  const auto* widget = qobject_cast<const QWidget*>(context_.data());
  return widget != nullptr ? widget->window()->focusWidget() : nullptr;
}

void WaitingInput::give(QWidget& to, QEvent& input) {
  QPointer<QWidget> alive(&to);
  if (input.type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(input);
    // As the system gives a key: the focus may take it for itself (a field
    // keeps its editing keys), else it is a menu item's where it is one.
    QKeyEvent override(QEvent::ShortcutOverride, key.key(), key.modifiers(),
                       key.nativeScanCode(), key.nativeVirtualKey(), key.nativeModifiers(),
                       key.text(), key.isAutoRepeat(), key.count());
    override.ignore();
    QApplication::sendEvent(&to, &override);
    if (!alive) return;
    if (!override.isAccepted() && itemKeys_ && itemKeys_(to.window(), key)) return;
    if (!alive) return;
  }
  input.setAccepted(true);
  QApplication::sendEvent(&to, &input);
}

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
          platform::blockedByModalWindow(widget->window()->windowHandle()) ||
          (answerPending_ && answerPending_()));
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
  while (!entries_.empty() && !blocked(entries_.front())) {
    // A save waits here for its turn; it lets what follows go on.
    if (entries_.front().turn != 0) break;
    // What comes after a command that opened a sheet (go to line) waits
    // until the sheet has ended, as it would have been given after it; keys
    // typed after the command go into the sheet once it shows, and a key
    // given to the window as a whole once the sheet has the focus.
    QWidget* const over = holder();
    if (heldBySheet() && !(over != nullptr && entries_.front().input) &&
        !(entries_.front().intoSheets && sheetHasFocus())) {
      break;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    placed_ = 0;
    if (!entry.target) continue;
    QWidget* before = QApplication::focusWidget();
    if (entry.input) {
      QWidget* to = focusInTurn();
      give(to != nullptr ? *to : *entry.target, *entry.input);
      follow(before, QApplication::focusWidget());
      if (over != nullptr && !heldBySheet()) {
        // The key ended the sheet: what follows goes on once the code that
        // awaited the sheet has run, on a later turn.
        schedule();
        break;
      }
      continue;
    }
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
