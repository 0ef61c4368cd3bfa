// What the window tests of every kind share: beeps counted while a test
// runs, and an alert's button pressed by its text.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <functional>

#include "app/platform/beep.h"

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

}  // namespace tarvel::platform::testing
