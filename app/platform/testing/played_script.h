// Scripts of what a user gives a window, played two ways: all at once
// behind work held in the background, and step by step with the window idle
// after each. The queue tests of every kind of window draw their scripts,
// send their keys and weigh the two plays here.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/sheet.h"

namespace tarvel::platform::testing {

// One thing the user gives the window.
struct ScriptStep {
  enum class Kind {
    key,              // a key, sent to what has the focus
    command,          // a command given through the menu
    arrow,            // a click on the strip's arrow at place `number`
    blankArrow,       // the same on a strip just cleared, its buttons blank
    goToLine,         // the go-to-line key, its sheet answered with line `number`
    click,            // a click (with the modifiers) on row `number` of view `view`
    doubleClick,      // the same, twice
    drag,             // in view `view`, from row `number` to row `to`
    drop,             // files dropped onto view `view`
    accessibleFocus,  // a screen reader's focus action on view `view`
    sheetByKeys,      // the key, then its sheet answered by typing line `number`
                      // and Return, or by Escape when `number` is 0
    wheel,            // `number` wheel notches (down when positive) over view `view`
    scrollBar,        // view `view`'s scroll bar dragged to `number` percent
    notice,           // a button of a notice shown over the window clicked: `number`
                      // picks it; a question it asks answered by Return
  };
  Kind kind = Kind::key;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers;
  const char* action = "";  // the command's name
  int number = 0;           // the arrow's place, the line to go to, a view's row
  std::string name;
  int view = 0;  // which of the window's views: a side, a column
  int to = 0;    // the row a drag ends on
};

inline ScriptStep press(Qt::Key k, Qt::KeyboardModifiers m, std::string name) {
  return ScriptStep{ScriptStep::Kind::key, k, m, "", 0, std::move(name)};
}
inline ScriptStep command(const char* action) {
  return ScriptStep{ScriptStep::Kind::command, Qt::Key_unknown, {}, action, 0,
                    std::string("menu ") + action};
}

inline std::string describe(const std::vector<ScriptStep>& steps) {
  std::ostringstream out;
  for (const ScriptStep& s : steps) out << s.name << ", ";
  return out.str();
}

// What a key typed now reaches: the focus of a sheet shown over the
// window, else the window's focus widget, else the window.
inline QWidget* keyTarget(QWidget* window) {
  for (QDialog* sheet : sheets(window)) {
    if (sheet->isVisible()) return sheet->focusWidget() != nullptr ? sheet->focusWidget() : sheet;
  }
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus->window() == window) return focus;
  return window->focusWidget() != nullptr ? window->focusWidget() : window;
}

// The step's key as the system sends it: to what has the focus now.
inline void sendKey(QWidget* window, const ScriptStep& step) {
  QTest::keyClick(keyTarget(window), step.key, step.modifiers);
}

// The keys that answer a sheet with line `line` (Escape for 0): the
// digits and Return.
inline std::vector<Qt::Key> sheetAnswer(int line) {
  if (line == 0) return {Qt::Key_Escape};
  std::vector<Qt::Key> keys;
  for (const QChar digit : QString::number(line)) {
    keys.push_back(static_cast<Qt::Key>(Qt::Key_0 + digit.digitValue()));
  }
  keys.push_back(Qt::Key_Return);
  return keys;
}

// The bells a script should ring played at once behind held work, from
// what each step rang played one by one with the window idle. What waits
// is one run, which rings at most once; steps given before anything waited
// went on at once and ring as they did one by one. Adds a failure for a
// step that rang more than once by itself.
inline int bellsPlayedAtOnce(const std::vector<int>& stepBells, std::size_t firstWaiting,
                             const std::vector<std::string>& names) {
  int bells = 0;
  bool waitingRang = false;
  for (std::size_t i = 0; i < stepBells.size(); ++i) {
    EXPECT_LE(stepBells[i], 1) << (i < names.size() ? names[i] : "") << " rang more than once";
    if (i < firstWaiting) {
      bells += stepBells[i];
    } else {
      waitingRang = waitingRang || stepBells[i] > 0;
    }
  }
  return bells + (waitingRang ? 1 : 0);
}

// Plays `steps` slowly (`playSlow(bells)` fills in what each step rang) and
// fast (`playFast(firstWaiting)` sets the first step that waited) and
// expects the fast play to end as the slow one did, with the bells the slow
// one's steps make played at once. `Outcome` has `bells`, == and <<.
// Returns the fast play's outcome.
template <class PlaySlow, class PlayFast>
auto expectPlayedAlike(const std::vector<ScriptStep>& steps, PlaySlow playSlow,
                       PlayFast playFast) {
  SCOPED_TRACE(describe(steps));
  std::vector<int> slowBells;
  const auto slow = playSlow(slowBells);
  std::size_t firstWaiting = 0;
  auto fast = playFast(firstWaiting);
  std::vector<std::string> names;
  for (const ScriptStep& s : steps) names.push_back(s.name);
  auto expected = slow;
  expected.bells = bellsPlayedAtOnce(slowBells, firstWaiting, names);
  EXPECT_EQ(fast, expected) << "played slowly: " << slow;
  return fast;
}

// Gives `check` 25 seeded random scripts of 4 to 12 steps drawn from
// `alphabet`, the block of seeds `block`; stops at the first that fails.
template <class Check>
void checkRandomScripts(const std::vector<ScriptStep>& alphabet, int block, Check check) {
  constexpr int kScripts = 25;
  for (int n = 0; n < kScripts; ++n) {
    const unsigned seed = static_cast<unsigned>(block * kScripts + n);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(4, 12);
    std::vector<ScriptStep> script;
    for (int i = length(random); i > 0; --i) script.push_back(alphabet[pick(random)]);
    check(script);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace tarvel::platform::testing
