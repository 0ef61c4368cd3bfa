#include "app/platform/sheet.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "app/engine-client/main_queue.h"
#include "app/platform/alert_width.h"
#include "app/platform/backing_store.h"
#include "app/platform/internal/sheet_marker.h"
#include "app/platform/one_shot.h"

namespace tarvel::platform {
namespace {

class SheetHost;

// Each window's host, found by the window. A host is a child of its window
// and takes itself out when it is destroyed, so no entry outlives its window.
QHash<const QWidget*, SheetHost*>& hosts() {
  static QHash<const QWidget*, SheetHost*> table;
  return table;
}

struct Entry {
  // Compared, never looked through, once the dialog is destroyed.
  QDialog* dialog = nullptr;
  OneShot<SheetResult> done;
  bool shown = false;
  std::vector<QMetaObject::Connection> connections;
};

// The queue of sheets of one window: the front entry is showing, the rest
// wait for it.
class SheetHost final : public QObject {
 public:
  // The window-less host belongs to the application, which ends it last.
  explicit SheetHost(QWidget* window)
      : QObject(window ? static_cast<QObject*>(window) : QCoreApplication::instance()),
        window_(window) {
    hosts().insert(window, this);
  }

  ~SheetHost() override {
    hosts().remove(window_);
    // The window is going: what is still attached ends unfinished (the
    // dialogs themselves go with the window).
    std::deque<std::shared_ptr<Entry>> left = std::exchange(entries_, {});
    for (const std::shared_ptr<Entry>& entry : left) {
      for (const QMetaObject::Connection& c : entry->connections) disconnect(c);
      SheetResult unfinished;
      entry->done.complete(unfinished);
    }
  }

  static SheetHost& of(QWidget* window) {
    if (SheetHost* host = hosts().value(window)) return *host;
    // Window-less sheets share one host that lives as long as the process.
    return *new SheetHost(window);
  }

  void enqueue(QDialog* dialog, const OneShot<SheetResult>& done) {
    const bool attached = std::ranges::any_of(
        entries_, [dialog](const std::shared_ptr<Entry>& e) { return e->dialog == dialog; });
    if (attached) {
      SheetResult unfinished;
      done.complete(unfinished);
      return;
    }
    auto entry = std::make_shared<Entry>();
    entry->dialog = dialog;
    entry->done = done;
    if (window_ != nullptr && dialog->parentWidget() != window_) {
      // setParent(QWidget*) alone would drop the Dialog window flag and
      // embed the dialog in the window.
      dialog->setParent(window_, dialog->windowFlags());
    }
    dialog->setProperty(internal::kSheetProperty, true);
    std::weak_ptr<Entry> weak = entry;
    entry->connections.push_back(connect(dialog, &QDialog::finished, this, [this, weak](int code) {
      if (std::shared_ptr<Entry> e = weak.lock()) end(e, SheetResult{code, true}, true);
    }));
    entry->connections.push_back(connect(dialog, &QObject::destroyed, this, [this, weak] {
      if (std::shared_ptr<Entry> e = weak.lock()) end(e, SheetResult{}, false);
    }));
    entries_.push_back(entry);
    if (entries_.size() == 1) show(*entry);
  }

  bool empty() const { return entries_.empty(); }

  QList<QDialog*> dialogs() const {
    QList<QDialog*> list;
    for (const std::shared_ptr<Entry>& entry : entries_) list.append(entry->dialog);
    return list;
  }

 private:
  void show(Entry& entry) {
    entry.shown = true;
    if (auto* box = qobject_cast<QMessageBox*>(entry.dialog)) fitAlertWidth(box);
    entry.dialog->open();
    // Its memory, in the next turn: before the window manager has mapped
    // the sheet, and so out of the turn of its first expose, which also
    // activates it and repaints the window below.
    // Skipped when the dialog is gone by then.
    client::postToMain(QPointer<QObject>(entry.dialog),
                       [dialog = entry.dialog] { prepareBackingStore(dialog); });
  }

  // `alive`: the dialog finished and is still whole; else it is being
  // destroyed.
  void end(const std::shared_ptr<Entry>& entry, SheetResult result, bool alive) {
    auto it = std::ranges::find(entries_, entry);
    if (it == entries_.end()) return;
    entries_.erase(it);
    for (const QMetaObject::Connection& c : entry->connections) disconnect(c);
    entry->done.complete(result);
    if (alive) {
      // Queued behind the resumption, so that the awaiting code still finds
      // the dialog (its fields, the clicked button).
      QPointer<QObject> dialog(entry->dialog);
      client::postToMain(dialog, [dialog] { dialog->deleteLater(); });
    }
    if (entry->shown) scheduleAdvance();
    if (entries_.empty() && window_ != nullptr) {
      QCoreApplication::postEvent(window_, new QEvent(sheetsEndedEvent()));
    }
  }

  // The next sheet is shown after the event that ended the previous one,
  // and after its awaiting code has run.
  void scheduleAdvance() {
    if (advancePosted_) return;
    advancePosted_ = true;
    client::postToMain(QPointer<QObject>(this), [this] {
      advancePosted_ = false;
      if (!entries_.empty() && !entries_.front()->shown) show(*entries_.front());
    });
  }

  QWidget* window_;
  std::deque<std::shared_ptr<Entry>> entries_;
  bool advancePosted_ = false;
};

// Tells a click the user made on a message box from the click the box makes
// of its escape button when Escape is pressed.
class EscapeWatch final : public QObject {
 public:
  explicit EscapeWatch(QMessageBox* box) : QObject(box), box_(box) {
    box->installEventFilter(this);
  }

  bool escaping() const { return escaping_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_ || escaping_ || event->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) return false;
    // Delivered again with the flag raised: the box handles Escape
    // synchronously, so a click seen meanwhile is its own.
    QPointer<EscapeWatch> self(this);
    escaping_ = true;
    QCoreApplication::sendEvent(box_, event);
    if (self) escaping_ = false;
    return true;
  }

 private:
  QMessageBox* box_;
  bool escaping_ = false;
};

}  // namespace

QCoro::Task<SheetResult> runSheet(QWidget* window, QDialog* dialog) {
  OneShot<SheetResult> done;
  if (dialog == nullptr) {
    SheetResult unfinished;
    co_return unfinished;
  }
  SheetHost::of(window).enqueue(dialog, done);
  SheetResult result = co_await done;
  co_return result;
}

QCoro::Task<QAbstractButton*> runAlertSheet(QWidget* window, QMessageBox* box) {
  if (box == nullptr) co_return nullptr;
  auto clicked = std::make_shared<QPointer<QAbstractButton>>();
  auto* watch = new EscapeWatch(box);
  QObject::connect(box, &QMessageBox::buttonClicked, watch,
                   [watch, clicked](QAbstractButton* button) {
                     if (!watch->escaping()) *clicked = button;
                   });
  OneShot<SheetResult> done;
  SheetHost::of(window).enqueue(box, done);
  SheetResult result = co_await done;
  co_return result.finished ? clicked->data() : nullptr;
}

QEvent::Type sheetsEndedEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool hasSheet(const QWidget* window) {
  SheetHost* host = hosts().value(window);
  return host != nullptr && !host->empty();
}

bool hasSheetOrDialog(const QWidget* window) {
  if (!window) return false;
  if (hasSheet(window)) return true;
  for (const QWidget* child : window->findChildren<QWidget*>()) {
    if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) {
      return true;
    }
  }
  return false;
}

QList<QDialog*> sheets(const QWidget* window) {
  SheetHost* host = hosts().value(window);
  return host != nullptr ? host->dialogs() : QList<QDialog*>{};
}

}  // namespace tarvel::platform

namespace tarvel::platform {

QList<QPushButton*> addButtonsInOrder(QMessageBox* box, const QStringList& titles) {
  // One role for all: every layout keeps buttons of one role in the order
  // they were added.
  QList<QPushButton*> buttons;
  for (const QString& title : titles) {
    QPushButton* button = box->addButton(title, QMessageBox::ActionRole);
    button->setAccessibleName(title);
    buttons << button;
  }
  if (!buttons.isEmpty()) box->setDefaultButton(buttons.front());
  return buttons;
}

}  // namespace tarvel::platform
