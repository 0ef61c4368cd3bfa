// Keys as a table of cases holds them: a script of steps sent to a widget
// one after another, as a user types them, without waiting in between.
#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QString>
#include <QTest>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

namespace tarvel::platform::testing {

using KeyScript = std::function<void(QWidget*)>;

// Each character of `utf8` as a key.
inline KeyScript typing(const char* utf8) {
  return [utf8](QWidget* to) { QTest::keyClicks(to, QString::fromUtf8(utf8)); };
}

inline KeyScript pressing(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  return [key, modifiers](QWidget* to) { QTest::keyClick(to, key, modifiers); };
}

// `text` as the input method commits it.
inline KeyScript committing(QString text) {
  return [text = std::move(text)](QWidget* to) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(to, &event);
  };
}

inline KeyScript inTurn(std::vector<KeyScript> steps) {
  return [steps = std::move(steps)](QWidget* to) {
    for (const KeyScript& step : steps) step(to);
  };
}

}  // namespace tarvel::platform::testing
