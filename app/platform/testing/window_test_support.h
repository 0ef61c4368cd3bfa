// What the window tests of every kind share: beeps counted while a test
// runs, files that cannot be watched, an alert's button pressed by its text, a control worked as a screen
// reader works it or found as a screen reader finds it, the texts of an alert's buttons as they
// stand, and text typed the way the X keyboard delivers it.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/beep.h"
#include "app/platform/file_watch.h"

namespace tarvel::platform::testing {

// Counts the beeps while it lives; the hook before it comes back after.
class BeepCounter {
 public:
  BeepCounter() {
    previous_ = platform::setBeepHook([this] { ++beeps; });
  }
  ~BeepCounter() { platform::setBeepHook(previous_); }
  BeepCounter(const BeepCounter&) = delete;
  BeepCounter& operator=(const BeepCounter&) = delete;
  int beeps = 0;

 private:
  std::function<void()> previous_;
};

// While it lives, no file can be watched, as when the system's limit of
// watches is reached, until allowWatches(); a service without a limit comes
// back after.
class WatchLimitReached {
 public:
  WatchLimitReached() {
    auto owned = std::make_unique<FileWatchService>(FileWatchService::Options{.watchLimit = 0});
    service_ = owned.get();
    installFileWatchService(std::move(owned));
  }
  ~WatchLimitReached() { installFileWatchService(std::make_unique<FileWatchService>()); }
  WatchLimitReached(const WatchLimitReached&) = delete;
  WatchLimitReached& operator=(const WatchLimitReached&) = delete;
  void allowWatches() { service_->setWatchLimit(std::nullopt); }

 private:
  FileWatchService* service_ = nullptr;
};

// Types `text` as the X keyboard delivers characters it has no key for: a
// press and a release per code point, the event's text the whole code point
// (a surrogate pair stays together; QTest's key clicks would split it).
inline void typeCodePoints(QWidget* target, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString unit = text.mid(i, length);
    i += length - 1;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, unit);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, unit);
    QApplication::sendEvent(target, &release);
  }
}

// One character as the reader sees it that is more than one UTF-16 unit or
// more than one code point, each typed key by key.
struct TypedCharacter {
  const char* name;
  const char* utf8;
};
inline constexpr TypedCharacter kTypedCharacters[] = {
    {"an emoji", "\U0001F600"},
    {"a joined emoji sequence", "\U0001F469\u200D\U0001F4BB"},
    {"a flag", "\U0001F1E8\U0001F1F3"},
    {"a CJK Extension B character", "\U00020000"},
    {"a letter with combining marks", "e\u0301\u0323"},
};

// Clicks the button of `box` whose text is `text`; false when there is no
// box or no such button.
inline bool clickButton(QMessageBox* box, const QString& text) {
  if (!box) return false;
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) {
      button->click();
      return true;
    }
  }
  return false;
}

// Runs the accessibility action `name` (QAccessibleActionInterface's
// toggleAction(), pressAction(), ...) on `widget`, as assistive tools do;
// false when the widget offers no such action.
inline bool accessibleAction(QWidget* widget, const QString& name) {
  QAccessibleInterface* iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  if (!actions || !actions->actionNames().contains(name)) return false;
  actions->doAction(name);
  return true;
}

// Presses the item of `menu` whose accessible name is `text` through its
// accessible interface, as a screen reader chooses it; false when there is
// no such item.
inline bool pressMenuItem(QWidget* menu, const QString& text) {
  QAccessibleInterface* accessible = menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
  for (int i = 0; accessible && i < accessible->childCount(); ++i) {
    QAccessibleInterface* item = accessible->child(i);
    if (item && item->text(QAccessible::Name) == text && item->actionInterface()) {
      item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      return true;
    }
  }
  return false;
}

// Whether `target` is found walking down from `from`, and each step of the
// way back up names it as its child (as a screen reader finds its path).
inline bool accessiblyReachable(QAccessibleInterface* from, QObject* target, int depth = 0) {
  if (from == nullptr || depth > 16) return false;
  if (from->object() == target) return true;
  for (int i = 0; i < from->childCount(); ++i) {
    QAccessibleInterface* child = from->child(i);
    if (child == nullptr || !accessiblyReachable(child, target, depth + 1)) continue;
    return child->parent() != nullptr && child->parent()->indexOfChild(child) == i;
  }
  return false;
}

// What keeps a screen reader from `control`: empty when it is reachable
// from the application down, has `role` and carries `name` (as its own name
// or, as Qt on Linux names a picker by its choice, as the name of a label
// related to it); else what is wrong.
inline std::string accessibilityFault(QWidget* control, QAccessible::Role role,
                                      const QString& name) {
  QAccessibleInterface* iface = control ? QAccessible::queryAccessibleInterface(control) : nullptr;
  if (iface == nullptr) return "no accessible interface";
  std::string fault;
  if (!accessiblyReachable(QAccessible::queryAccessibleInterface(qApp), control))
    fault += "not reachable from the application; ";
  if (iface->role() != role) fault += "role " + std::to_string(iface->role()) + "; ";
  bool named = iface->text(QAccessible::Name) == name;
  for (const auto& [label, relation] : iface->relations(QAccessible::Label))
    named = named || label->text(QAccessible::Name) == name;
  if (!named) fault += "named '" + iface->text(QAccessible::Name).toStdString() + "'";
  return fault;
}

// The texts of the visible buttons of `box`, left to right as drawn.
inline QStringList buttonTextsLeftToRight(const QMessageBox* box) {
  std::vector<QAbstractButton*> shown;
  for (QAbstractButton* button : box->buttons())
    if (button->isVisible()) shown.push_back(button);
  std::ranges::sort(shown, [](const QAbstractButton* a, const QAbstractButton* b) {
    return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
  });
  QStringList texts;
  for (const QAbstractButton* button : shown) texts << button->text();
  return texts;
}

// A text edited, undone and redone step by step as a model: what an
// editor's text must hold after the same steps, to compare it with.
class EditedText {
 public:
  explicit EditedText(QString text) : text_(std::move(text)) {}
  const QString& text() const noexcept { return text_; }
  // A new step: the units [from, to) become `inserted`; nothing is left to
  // redo.
  void replace(qsizetype from, qsizetype to, const QString& inserted) {
    undo_.push_back(text_);
    redo_.clear();
    text_.replace(from, to - from, inserted);
  }
  void undo() { step(undo_, redo_); }
  void redo() { step(redo_, undo_); }

 private:
  void step(std::vector<QString>& from, std::vector<QString>& to) {
    if (from.empty()) return;
    to.push_back(std::move(text_));
    text_ = std::move(from.back());
    from.pop_back();
  }
  QString text_;
  std::vector<QString> undo_;  // the text before each step, newest last
  std::vector<QString> redo_;  // the text after each step undone, newest last
};

}  // namespace tarvel::platform::testing
