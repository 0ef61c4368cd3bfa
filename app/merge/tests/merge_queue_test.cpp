// Input waits its turn in the merge window too, whichever way it is given:
// a script of keys, commands (moves between conflicts, the takes, undo
// and redo, the clipboard, find, saves) and clicks in the columns played into the output at once
// behind a save held in the background, and played step by step with the
// window idle after each, saves the same bytes, leaves the same caret,
// selection and current conflict, and rings alike (a run of waiting input
// rings at most once; see the text window's test of the same rule).
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/engine-client/tests/support.h"
#include "app/merge/tests/window_support.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/testing/played_bells.h"
#include "app/shell/main_menu.h"
#include "app/views/waiting_input.h"

namespace tarvel::merge {
namespace {

using testing::BeepCounter;
using testing::Inputs;
using testing::MergeWindowTest;
using testing::readFile;
using testing::spinUntil;

struct Step {
  bool command = false;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers;
  const char* action = "";
  std::string name;
  // A click on a row of an input column (none: a key or a command), twice
  // for a double click.
  std::optional<models::MergeColumn> column;
  int row = 0;
  bool twice = false;
};

Step press(Qt::Key k, Qt::KeyboardModifiers m, std::string name) {
  return Step{false, k, m, "", std::move(name)};
}
Step command(const char* action) {
  return Step{true, Qt::Key_unknown, {}, action, std::string("menu ") + action};
}
Step click(models::MergeColumn column, int row, Qt::KeyboardModifiers m = {}, bool twice = false) {
  static const char* const kNames[] = {"left", "base", "right"};
  std::string name = std::string(twice ? "double click " : m ? "shift click " : "click ") +
                     kNames[static_cast<int>(column)] + " row " + std::to_string(row);
  return Step{false, Qt::Key_unknown, m, "", std::move(name), column, row, twice};
}

std::vector<Step> alphabet() {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  const auto alt = Qt::AltModifier;
  return {
      press(Qt::Key_A, {}, "a"),
      press(Qt::Key_B, {}, "b"),
      press(Qt::Key_Return, {}, "Return"),
      press(Qt::Key_Backspace, {}, "Backspace"),
      press(Qt::Key_Delete, {}, "Delete"),
      press(Qt::Key_Up, {}, "Up"),
      press(Qt::Key_Down, {}, "Down"),
      press(Qt::Key_Left, {}, "Left"),
      press(Qt::Key_Right, {}, "Right"),
      press(Qt::Key_Down, shift, "Shift+Down"),
      press(Qt::Key_Home, ctrl, "Ctrl+Home"),
      press(Qt::Key_End, ctrl, "Ctrl+End"),
      press(Qt::Key_End, ctrl | shift, "Ctrl+Shift+End"),
      press(Qt::Key_PageDown, alt, "Alt+PageDown"),
      press(Qt::Key_PageUp, alt, "Alt+PageUp"),
      command("nextConflict"),
      command("previousConflict"),
      command("takeLeft"),
      command("takeRight"),
      command("takeLeftThenRight"),
      command("takeRightThenLeft"),
      command("takeBase"),
      press(Qt::Key_Z, ctrl, "Ctrl+Z"),
      press(Qt::Key_Z, ctrl | shift, "Ctrl+Shift+Z"),
      command("undo"),
      command("redo"),
      press(Qt::Key_C, ctrl, "Ctrl+C"),
      press(Qt::Key_X, ctrl, "Ctrl+X"),
      press(Qt::Key_V, ctrl, "Ctrl+V"),
      press(Qt::Key_A, ctrl, "Ctrl+A"),
      command("selectAll"),
      press(Qt::Key_E, ctrl, "Ctrl+E"),
      press(Qt::Key_G, ctrl, "Ctrl+G"),
      press(Qt::Key_G, ctrl | shift, "Ctrl+Shift+G"),
      press(Qt::Key_S, ctrl, "Ctrl+S"),
      // Clicks in the columns: on each conflict's row (which makes it
      // current), on a change's row, extending, twice.
      click(models::MergeColumn::left, 1),
      click(models::MergeColumn::base, 5),
      click(models::MergeColumn::right, 10),
      click(models::MergeColumn::left, 3),
      click(models::MergeColumn::base, 10, shift),
      click(models::MergeColumn::right, 5, {}, true),
  };
}

// Three conflicts and one change on each side, in a dozen lines.
Inputs smallInputs() {
  Inputs in;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    in.base += "line " + n + "\n";
    const bool conflict = i == 1 || i == 5 || i == 10;
    in.left += (conflict ? "left " + n : i == 3 ? "LEFT " + n : "line " + n) + "\n";
    in.right += (conflict ? "right " + n : i == 7 ? "RIGHT " + n : "line " + n) + "\n";
  }
  return in;
}

struct Outcome {
  std::string saved;
  std::int64_t caret = 0, lower = 0, upper = 0;
  std::optional<std::int64_t> conflict;
  // The rows selected in each column, and the column with the focus (none:
  // the output or elsewhere).
  std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> columnRows;
  std::optional<int> focusedColumn;
  int bells = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << ::testing::PrintToString(o.saved) << " caret " << o.caret << " selection " << o.lower
      << "-" << o.upper << " conflict "
      << (o.conflict ? std::to_string(*o.conflict) : std::string("none")) << " column rows";
  for (const auto& rows : o.columnRows) {
    out << " " << (rows ? std::to_string(rows->first) + "-" + std::to_string(rows->second)
                        : std::string("none"));
  }
  return out << " focus "
             << (o.focusedColumn ? "column " + std::to_string(*o.focusedColumn)
                                 : std::string("elsewhere"))
             << ", " << o.bells << " bells";
}

class MergeQueueTest : public MergeWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  void openFresh() {
    if (window_) delete window_.data();
    open(smallInputs());
    menu_.refresh(window_.data());
    outputView().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
    QApplication::clipboard()->setText(QStringLiteral("clip\n"));
    // Find looks for "e": with no query it would open its bar, and what is
    // typed after would go there.
    outputView().setSelection(3, 4);
    perform("useSelectionForFind");
    outputView().setSelection(0, 0);
  }

  bool idle() {
    return !controller().makingEdit() && controller().savesInFlight() == 0 &&
           !outputView().waitingInput()->holds() && !platform::clipboardCopyPending() &&
           !platform::hasSheet(window_.data());
  }

  void give(const Step& step) {
    if (step.column) {
      // Where the row is drawn now; all of them are in view.
      MergeColumnView& view = column(*step.column);
      const double y = view.metrics().lineHeight * (step.row + 0.5) - view.scrollOrigin().y();
      ASSERT_LT(y, view.viewport()->height());
      const QPoint at(static_cast<int>(view.gutterWidth()) + 20, static_cast<int>(y));
      if (step.twice) {
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, step.modifiers, at);
      } else {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, step.modifiers, at);
      }
    } else if (step.command) {
      perform(step.action);
    } else {
      QTest::keyClick(QApplication::focusWidget() != nullptr
                          ? QApplication::focusWidget()
                          : static_cast<QWidget*>(window_.data()),
                      step.key, step.modifiers);
    }
  }

  // "D" typed at the start and saved: the save the fast play holds.
  void begin() {
    QTest::keyClick(&outputView(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&outputView(), QStringLiteral("D"));
    ASSERT_TRUE(spinUntil([&] { return enabled("saveDocument"); }));
    QTest::keyClick(&outputView(), Qt::Key_S, Qt::ControlModifier);
  }

  Outcome outcome(int bells) {
    EXPECT_TRUE(spinUntil([&] { return idle(); }));
    if (window_->isWindowModified()) {
      perform("saveDocument");
      EXPECT_TRUE(spinUntil([&] { return idle(); }));
    }
    EXPECT_FALSE(window_->isWindowModified());
    const models::IndexRange selection = outputView().selection();
    Outcome o{readFile(output_), outputView().caret(), selection.lower, selection.upper,
              controller().currentConflict()};
    for (int c = 0; c < 3; ++c) {
      MergeColumnView& view = column(static_cast<models::MergeColumn>(c));
      o.columnRows.push_back(view.selectedRows());
      if (view.hasFocus()) o.focusedColumn = c;
    }
    o.bells = bells;
    return o;
  }

  Outcome playFast(const std::vector<Step>& steps, std::size_t& firstWaiting) {
    openFresh();
    firstWaiting = steps.size();
    BeepCounter bells;
    {
      client::testing::HeldPool pool;
      begin();
      EXPECT_TRUE(spinUntil([&] { return controller().savesInFlight() > 0; }));
      for (std::size_t i = 0; i < steps.size(); ++i) {
        give(steps[i]);
        if (firstWaiting == steps.size() && outputView().waitingInput()->holds()) firstWaiting = i;
      }
      EXPECT_TRUE(pool.release());
    }
    EXPECT_TRUE(spinUntil([&] { return idle(); }));
    return outcome(bells.beeps);
  }

  Outcome playSlow(const std::vector<Step>& steps, std::vector<int>& bells) {
    openFresh();
    BeepCounter counter;
    begin();
    EXPECT_TRUE(spinUntil([&] { return idle(); }));
    for (const Step& step : steps) {
      const int before = counter.beeps;
      give(step);
      EXPECT_TRUE(spinUntil([&] { return idle(); }));
      bells.push_back(counter.beeps - before);
    }
    return outcome(counter.beeps);
  }

  void check(const std::vector<Step>& steps) {
    std::ostringstream names;
    for (const Step& s : steps) names << s.name << ", ";
    SCOPED_TRACE(names.str());
    std::vector<int> slowBells;
    const Outcome slow = playSlow(steps, slowBells);
    std::size_t firstWaiting = 0;
    const Outcome fast = playFast(steps, firstWaiting);
    std::vector<std::string> stepNames;
    for (const Step& s : steps) stepNames.push_back(s.name);
    Outcome expected = slow;
    expected.bells = platform::testing::bellsPlayedAtOnce(slowBells, firstWaiting, stepNames);
    EXPECT_EQ(fast, expected) << "played slowly: " << slow;
  }

  shell::MainMenu menu_{std::vector<QString>{}};
};

TEST_P(MergeQueueTest, PlayedAtOnceOrStepByStepTheyEndAlike) {
  constexpr int kScripts = 25;
  const std::vector<Step> steps = alphabet();
  for (int n = 0; n < kScripts; ++n) {
    const unsigned seed = static_cast<unsigned>(GetParam() * kScripts + n);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, steps.size() - 1);
    std::uniform_int_distribution<int> length(4, 12);
    std::vector<Step> script;
    for (int i = length(random); i > 0; --i) script.push_back(steps[pick(random)]);
    check(script);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MergeQueueTest, ::testing::Range(0, 8));

}  // namespace
}  // namespace tarvel::merge

