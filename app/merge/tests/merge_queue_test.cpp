// Input waits its turn in the merge window too, whichever way it is given,
// and goes where the focus is in its turn: a script of keys, commands
// (moves between conflicts, the takes, undo and redo, the clipboard, find,
// saves), the find bar opened by its key and typed into, clicks in the
// columns and the output, the wheel and the scroll bars, played at once
// behind a save held in the background and played step by step with the
// window idle after each, saves the same bytes, leaves the same caret,
// selection, current conflict, column selections, focus and find text, and
// rings alike (a run of waiting input rings at most once; see the text
// window's test of the same rule).
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/engine-client/tests/support.h"
#include "app/merge/tests/window_support.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/testing/played_script.h"
#include "app/shell/main_menu.h"
#include "app/views/find_bar.h"
#include "app/views/waiting_input.h"

namespace tarvel::merge {
namespace {

using platform::testing::command;
using platform::testing::press;
using testing::BeepCounter;
using testing::Inputs;
using testing::MergeWindowTest;
using testing::readFile;
using testing::spinUntil;
using Step = platform::testing::ScriptStep;

// The output, as a step's view after the three columns.
constexpr int kOutput = 3;
const char* const kViewNames[] = {"left", "base", "right", "output"};

Step click(int view, int row, Qt::KeyboardModifiers m = {}, bool twice = false) {
  std::string name = std::string(twice ? "double click " : m ? "shift click " : "click ") +
                     kViewNames[view] + " row " + std::to_string(row);
  return Step{twice ? Step::Kind::doubleClick : Step::Kind::click, Qt::Key_unknown, m, "", row,
              std::move(name), view};
}
Step click(models::MergeColumn column, int row, Qt::KeyboardModifiers m = {}, bool twice = false) {
  return click(static_cast<int>(column), row, m, twice);
}
// `notches` wheel notches (down when positive) over a view.
Step wheel(int view, int notches) {
  return Step{Step::Kind::wheel, Qt::Key_unknown, {}, "", notches,
              std::string(kViewNames[view]) + " wheel " + std::to_string(notches), view};
}

// A view's scroll bar dragged to `percent` of its range.
Step scrollBar(int view, int percent) {
  return Step{Step::Kind::scrollBar, Qt::Key_unknown, {}, "", percent,
              std::string(kViewNames[view]) + " scroll bar to " + std::to_string(percent) + "%",
              view};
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
      press(Qt::Key_4, {}, "4"),
      // The find bar takes the focus in its turn: what is typed after it
      // goes into its field, Return finds, Escape closes it.
      press(Qt::Key_F, ctrl, "Ctrl+F"),
      press(Qt::Key_Escape, {}, "Escape"),
      // Clicks in the columns: on each conflict's row (which makes it
      // current), on a change's row, extending, twice.
      click(models::MergeColumn::left, 1),
      click(models::MergeColumn::base, 5),
      click(models::MergeColumn::right, 10),
      click(models::MergeColumn::left, 3),
      click(models::MergeColumn::base, 10, shift),
      click(models::MergeColumn::right, 5, {}, true),
      // Clicks in the output, kept as the place drawn under them, and the
      // wheel turned or the scroll bar dragged before the keys after them:
      // the caret goes where the click was aimed, whatever scrolled or took
      // the focus meanwhile.
      click(kOutput, 2),
      click(kOutput, 30),
      click(kOutput, 9, shift),
      click(kOutput, 6, {}, true),
      wheel(kOutput, 3),
      wheel(kOutput, -2),
      wheel(static_cast<int>(models::MergeColumn::left), 4),
      scrollBar(kOutput, 100),
      scrollBar(kOutput, 0),
      scrollBar(kOutput, 40),
      scrollBar(static_cast<int>(models::MergeColumn::right), 100),
  };
}

// Three conflicts and one change on each side in the first dozen lines,
// then like lines enough for the views to scroll.
Inputs smallInputs() {
  Inputs in;
  for (int i = 0; i < 48; ++i) {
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
  // What has the focus but a column ("output", "find field", a class
  // name), and the find field's text while the find bar shows.
  std::string focus;
  std::optional<std::string> findText;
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
             << " (" << o.focus << "), find "
             << (o.findText ? ::testing::PrintToString(*o.findText) : std::string("closed")) << ", "
             << o.bells << " bells";
}

class MergeQueuePlay : public MergeWindowTest {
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

  // Where row `row` of `view` is drawn now, `x` into it; a row out of view
  // is first scrolled into view by the scroll bar, as a user would before
  // clicking it.
  template <class View>
  QPoint rowPlace(View& view, double scrolled, int row, double x) {
    const double lineHeight = view.metrics().lineHeight;
    const double height = view.viewport()->height();
    const double top = lineHeight * row - scrolled;
    if (top < 0 || top + lineHeight > height) {
      view.verticalScrollBar()->setValue(static_cast<int>(lineHeight * row - height / 2));
    }
    const double y = lineHeight * (row + 0.5) - view.scrollOrigin().y();
    EXPECT_GT(y, 0);
    EXPECT_LT(y, height);
    return QPoint(static_cast<int>(x), static_cast<int>(y));
  }

  QAbstractScrollArea& viewOf(const Step& step) {
    if (step.view == kOutput) return outputView();
    return column(static_cast<models::MergeColumn>(step.view));
  }

  void give(const Step& step) {
    if (step.kind == Step::Kind::click || step.kind == Step::Kind::doubleClick) {
      // Where the row is drawn now.
      QPoint at;
      if (step.view == kOutput) {
        at = rowPlace(outputView(), outputView().scrollOrigin().y(), step.number, 20);
      } else {
        MergeColumnView& view = column(static_cast<models::MergeColumn>(step.view));
        at = rowPlace(view, view.scrollOrigin().y(), step.number, view.gutterWidth() + 20);
      }
      QWidget* viewport = viewOf(step).viewport();
      if (step.kind == Step::Kind::doubleClick) {
        QTest::mouseDClick(viewport, Qt::LeftButton, step.modifiers, at);
      } else {
        QTest::mouseClick(viewport, Qt::LeftButton, step.modifiers, at);
      }
    } else if (step.kind == Step::Kind::wheel) {
      QWidget* viewport = viewOf(step).viewport();
      const QPoint at = viewport->rect().center();
      QWheelEvent turn(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * step.number),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(viewport, &turn);
    } else if (step.kind == Step::Kind::scrollBar) {
      QScrollBar* bar = viewOf(step).verticalScrollBar();
      bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step.number / 100);
    } else if (step.kind == Step::Kind::command) {
      perform(step.action);
    } else {
      platform::testing::sendKey(window_.data(), step);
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
    const QWidget* focus = window_->focusWidget();
    const views::FindBar* bar = controller().findBar();
    o.focus = focus == &outputView()                       ? "output"
              : bar != nullptr && focus == bar->field()    ? "find field"
              : focus != nullptr                           ? focus->metaObject()->className()
                                                           : "nothing";
    if (bar != nullptr && bar->isVisible()) o.findText = bar->field()->text().toStdString();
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

  // Plays `steps` both ways and compares; the fast play's outcome.
  Outcome check(const std::vector<Step>& steps) {
    return platform::testing::expectPlayedAlike(
        steps, [&](std::vector<int>& bells) { return playSlow(steps, bells); },
        [&](std::size_t& firstWaiting) { return playFast(steps, firstWaiting); });
  }

  shell::MainMenu menu_{std::vector<QString>{}};
};

class MergeQueueTest : public MergeQueuePlay, public ::testing::WithParamInterface<int> {};

TEST_P(MergeQueueTest, PlayedAtOnceOrStepByStepTheyEndAlike) {
  platform::testing::checkRandomScripts(alphabet(), GetParam(),
                                        [&](const std::vector<Step>& script) { check(script); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, MergeQueueTest, ::testing::Range(0, 8));

// Clicks on the output, as fixed rows: one behind a click on a column,
// both waiting, is made on the output in its turn and takes the focus
// there; one given while the find field has the focus leaves it there for
// the keys that wait before it; one followed by a drag of the scroll bar is
// made where it was aimed.
TEST_F(MergeQueuePlay, HeldClicksOnTheOutputLandThereInTheirTurn) {
  const std::vector<std::vector<Step>> scripts{
      {command("takeBase"), merge::click(models::MergeColumn::right, 10), merge::click(kOutput, 2),
       press(Qt::Key_A, {}, "a")},
      {press(Qt::Key_F, Qt::ControlModifier, "Ctrl+F"), command("takeBase"),
       press(Qt::Key_Q, {}, "q"), merge::click(kOutput, 2), press(Qt::Key_A, {}, "a")},
      {command("takeBase"), merge::click(models::MergeColumn::right, 10),
       merge::click(kOutput, 6, {}, true), press(Qt::Key_A, {}, "a")},
      {command("takeBase"), merge::click(kOutput, 2), scrollBar(kOutput, 100),
       press(Qt::Key_A, {}, "a")},
  };
  for (const std::vector<Step>& script : scripts) {
    const Outcome fast = check(script);
    EXPECT_EQ(fast.focus, "output") << platform::testing::describe(script);
  }
}

}  // namespace
}  // namespace tarvel::merge

