// Input waits its turn, whichever way it is given: a script of keys,
// commands, clicks on the strip's arrows and go-to-line answers, played into
// the text window at once behind a comparison held in the background, and
// played step by step with the window idle after each, saves the same
// bytes, leaves the same carets, selections and focus, and rings alike.
//
// Bells: what waits is one run, which rings at most once, while steps
// played one by one are runs of their own. So the fast play rings once for
// the steps that waited when any of them rang played slowly, plus what the
// steps given before anything waited rang (keys go on at once while nothing
// waits), and no slow step rings more than once.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine-client/tests/support.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/settings.h"
#include "app/platform/testing/played_bells.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/views/go_to_line_sheet.h"
#include "app/views/waiting_input.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::readFile;
using testing::spinUntil;

// One thing the user gives the window.
struct Step {
  enum class Kind { key, command, arrow, goToLine };
  Kind kind = Kind::key;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers;
  const char* action = "";  // a command given through the menu
  int number = 0;           // the arrow's place, or the line to go to
  std::string name;
};

Step press(Qt::Key k, Qt::KeyboardModifiers m, std::string name) {
  return Step{Step::Kind::key, k, m, "", 0, std::move(name)};
}
Step command(const char* action) {
  return Step{Step::Kind::command, Qt::Key_unknown, {}, action, 0, std::string("menu ") + action};
}
Step goToLine(int line) {
  return Step{Step::Kind::goToLine, Qt::Key_L, Qt::ControlModifier, "", line,
              "go to line " + std::to_string(line)};
}

// Every key and command of the window a script draws from, with the
// strip's arrows and go to line. Page moves are left out: they move by the
// rows of the comparison, which keys (unlike commands) do not wait for.
std::vector<Step> alphabet() {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  const auto alt = Qt::AltModifier;
  std::vector<Step> all{
      press(Qt::Key_A, {}, "a"),
      press(Qt::Key_B, {}, "b"),
      press(Qt::Key_Z, {}, "z"),
      press(Qt::Key_Return, {}, "Return"),
      press(Qt::Key_Backspace, {}, "Backspace"),
      press(Qt::Key_Delete, {}, "Delete"),
      press(Qt::Key_Up, {}, "Up"),
      press(Qt::Key_Down, {}, "Down"),
      press(Qt::Key_Left, {}, "Left"),
      press(Qt::Key_Right, {}, "Right"),
      press(Qt::Key_Down, shift, "Shift+Down"),
      press(Qt::Key_End, shift, "Shift+End"),
      press(Qt::Key_Home, ctrl, "Ctrl+Home"),
      press(Qt::Key_End, ctrl | shift, "Ctrl+Shift+End"),
      press(Qt::Key_Tab, ctrl, "Ctrl+Tab"),
      press(Qt::Key_Backtab, shift, "Shift+Tab"),
      press(Qt::Key_Down, alt, "Alt+Down"),
      press(Qt::Key_Up, alt, "Alt+Up"),
      command("firstDifference"),
      command("lastDifference"),
      command("switchToOtherSide"),
      press(Qt::Key_Left, alt, "Alt+Left"),
      press(Qt::Key_Right, alt, "Alt+Right"),
      command("copyToLeft"),
      press(Qt::Key_A, ctrl, "Ctrl+A"),
      command("selectAll"),
      press(Qt::Key_Z, ctrl, "Ctrl+Z"),
      press(Qt::Key_Z, ctrl | shift, "Ctrl+Shift+Z"),
      command("undo"),
      press(Qt::Key_C, ctrl, "Ctrl+C"),
      press(Qt::Key_X, ctrl, "Ctrl+X"),
      press(Qt::Key_V, ctrl, "Ctrl+V"),
      command("paste"),
      press(Qt::Key_E, ctrl, "Ctrl+E"),
      press(Qt::Key_G, ctrl, "Ctrl+G"),
      press(Qt::Key_G, ctrl | shift, "Ctrl+Shift+G"),
      press(Qt::Key_S, ctrl, "Ctrl+S"),
      press(Qt::Key_S, ctrl | alt, "Ctrl+Alt+S"),
      command("saveAllDocuments"),
  };
  for (int place = 0; place < 4; ++place) {
    all.push_back(Step{Step::Kind::arrow, Qt::Key_unknown, {}, "", place,
                       "arrow " + std::to_string(place)});
  }
  for (int line : {1, 4, 9}) all.push_back(goToLine(line));
  return all;
}

std::string describe(const std::vector<Step>& steps) {
  std::ostringstream out;
  for (const Step& s : steps) out << s.name << ", ";
  return out.str();
}

// Scattered differences: changed, left-only and right-only runs.
const char* const kLeft =
    "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\ntwelve\n";
const char* const kRight =
    "one\nTWO\nthree\nfour\nfive and more\nsix\nnew line\nseven\neight\nten\neleven\nTWELVE\n";

// What a play leaves.
struct Outcome {
  std::string left, right;
  models::TextPosition leftCaret, leftAnchor, rightCaret, rightAnchor;
  bool rightFocused = false;
  int bells = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  const auto at = [](models::TextPosition p) {
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  return out << "left " << ::testing::PrintToString(o.left) << " right "
             << ::testing::PrintToString(o.right) << " carets " << at(o.leftCaret) << "-"
             << at(o.leftAnchor) << " " << at(o.rightCaret) << "-" << at(o.rightAnchor)
             << (o.rightFocused ? " right" : " left") << " focused, " << o.bells << " bells";
}

class TextWindowQueueTest : public EditingWindowTest {
 protected:
  static std::unique_ptr<shell::MainMenu> mainMenu() {
    std::vector<QString> languages;
    for (const api::SyntaxLanguage& language : TextCompareModel::knownLanguages()) {
      languages.push_back(QString::fromStdString(language.name));
    }
    return std::make_unique<shell::MainMenu>(std::move(languages));
  }

  void openFresh(const std::string& left, const std::string& right) {
    if (window_) delete window_.data();
    if (model_) testing::settle(*model_);
    leftPath_ = dir_.file("l.txt", left);
    rightPath_ = dir_.file("r.txt", right);
    TextCompareModel::Environment everyDiffInTheBackground;
    everyDiffInTheBackground.schedule.lineLimit = 0;
    everyDiffInTheBackground.schedule.largeInputDelay = std::chrono::milliseconds(0);
    open(leftPath_, rightPath_, everyDiffInTheBackground);
    menu_->refresh(window_.data());
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    QApplication::clipboard()->setText(QStringLiteral("clip\n"));
    focus(Side::left);
    // Find looks for "e": with no query it would open its bar, and what is
    // typed after would go there.
    const models::TextPosition caret = pane(Side::left)->caret;
    pane(Side::left)->moveCaret({0, 2}, false);
    QTest::keyClick(pane(Side::left), Qt::Key_Right, Qt::ShiftModifier);
    shell::CommandRouter::perform(window_.data(),
                                  shell::Command{QStringLiteral("useSelectionForFind"), 0});
    ASSERT_EQ(controller().find().query().text, "e");
    pane(Side::left)->moveCaret(caret, false);
  }

  bool idle() {
    return !controller().isBusy() && !controller().workUnderWay() &&
           !platform::clipboardCopyPending() && platform::sheets(window_.data()).isEmpty() &&
           controller().goToLineSheet() == nullptr;
  }

  views::GoToLineSheet* goToLineSheet() {
    views::GoToLineSheet* sheet = controller().goToLineSheet();
    return sheet != nullptr && sheet->dialog() != nullptr && sheet->dialog()->isVisible() ? sheet
                                                                                         : nullptr;
  }
  void answer(views::GoToLineSheet& sheet, int line) {
    sheet.field()->setText(QString::number(line));
    sheet.goButton()->click();
  }

  // The places of the strip's arrows as the window first shows them.
  std::vector<QPoint> arrowPlaces() {
    controller().updateMergeGutter();
    std::vector<QPoint> places;
    for (const auto& [k, button] : controller().mergeGutter()->buttons()) {
      places.push_back(button->geometry().center());
    }
    return places;
  }

  // What keeps the strip from being the one drawn for the rows now, or
  // nothing: every button shown answers for a run of the current
  // generation, enabled as its side can be edited, and the strip is not
  // left cleared while the rows it would show differ.
  std::string stripState() {
    TextMergeGutterView* strip = controller().mergeGutter();
    const std::int64_t generation = controller().viewState().generation;
    std::ostringstream out;
    for (auto* button : strip->findChildren<TextMergeGutterView::ArrowButton*>()) {
      if (!button->isVisible()) continue;
      const TextMergeGutterView::Key& k = button->key();
      if (!strip->answers(button) && button->isEnabled()) out << "deaf button at row " << k.row << "; ";
      if (k.generation != generation) out << "button of generation " << k.generation << "; ";
      if (button->isEnabled() != controller().canEdit(k.target)) {
        out << "button at row " << k.row << (button->isEnabled() ? " enabled" : " disabled") << "; ";
      }
    }
    for (const auto& [k, button] : strip->buttons()) {
      if (!button->isVisible()) out << "hidden button at row " << k.row << "; ";
    }
    if (model_->rowMapIsCurrent() && strip->bands().empty()) {
      const models::RowMap& rows = model_->rowMap();
      for (std::int64_t r = 0; r < rows.rowCount(); ++r) {
        if (rows.row(r).kind != models::RowKind::same) {
          out << "no bands for differing rows; ";
          break;
        }
      }
    }
    return out.str();
  }

  // A click where the user would click: the button there, or the strip.
  void click(QPoint at) {
    TextMergeGutterView* strip = controller().mergeGutter();
    QWidget* target = strip->childAt(at);
    if (target != nullptr && target->isEnabled()) {
      QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(strip, at));
    } else {
      QTest::mouseClick(strip, Qt::LeftButton, {}, at);
    }
  }

  void give(const Step& step, const std::vector<QPoint>& arrows) {
    switch (step.kind) {
      case Step::Kind::key:
      case Step::Kind::goToLine:
        // As the system does: to the widget that has the focus now, else
        // to the window.
        QTest::keyClick(QApplication::focusWidget() != nullptr
                            ? QApplication::focusWidget()
                            : static_cast<QWidget*>(window_.data()),
                        step.key, step.modifiers);
        break;
      case Step::Kind::command:
        shell::CommandRouter::perform(window_.data(),
                                      shell::Command{QString::fromLatin1(step.action), 0});
        break;
      case Step::Kind::arrow:
        if (!arrows.empty()) click(arrows[static_cast<std::size_t>(step.number) % arrows.size()]);
        break;
    }
  }

  // Waits until the window has done everything, answering the go-to-line
  // sheets with `lines` in order.
  ::testing::AssertionResult finish(std::vector<int>& lines) {
    for (;;) {
      if (!spinUntil([&] { return idle() || goToLineSheet() != nullptr; })) {
        return ::testing::AssertionFailure() << "the window stays busy";
      }
      views::GoToLineSheet* sheet = goToLineSheet();
      if (sheet == nullptr) return ::testing::AssertionSuccess();
      if (lines.empty()) return ::testing::AssertionFailure() << "a go-to-line sheet nobody asked for";
      const int line = lines.front();
      lines.erase(lines.begin());
      answer(*sheet, line);
      // Offscreen, nothing activates the window again once its sheet has
      // ended, as a window manager does.
      EXPECT_TRUE(spinUntil([&] { return goToLineSheet() == nullptr; }));
      window_->activateWindow();
      QApplication::setActiveWindow(window_.data());
    }
  }

  Outcome outcome(int bells) {
    if (model_->hasUnsavedChanges()) {
      shell::CommandRouter::perform(window_.data(),
                                    shell::Command{QStringLiteral("saveAllDocuments"), 0});
      std::vector<int> none;
      EXPECT_TRUE(finish(none));
    }
    EXPECT_FALSE(model_->hasUnsavedChanges());
    return Outcome{readFile(leftPath_),
                   readFile(rightPath_),
                   pane(Side::left)->caret,
                   pane(Side::left)->anchor,
                   pane(Side::right)->caret,
                   pane(Side::right)->anchor,
                   pane(Side::right)->hasFocus(),
                   bells};
  }

  // Everything given at once behind a comparison held in the background,
  // begun by "x" typed at the start of the left side. `firstWaiting` is the
  // first step that waited.
  Outcome playFast(const std::string& left, const std::string& right,
                   const std::vector<Step>& steps, std::size_t& firstWaiting) {
    openFresh(left, right);
    const std::vector<QPoint> arrows = arrowPlaces();
    std::vector<int> lines;
    firstWaiting = steps.size();
    BeepCounter bells;
    {
      client::testing::HeldPool pool;
      QTest::keyClick(pane(Side::left), Qt::Key_X);
      EXPECT_TRUE(model_->rediffUnderWay());
      for (std::size_t i = 0; i < steps.size(); ++i) {
        give(steps[i], arrows);
        if (steps[i].kind == Step::Kind::goToLine) lines.push_back(steps[i].number);
        if (firstWaiting == steps.size() && controller().waitingInput()->holds()) firstWaiting = i;
      }
      EXPECT_TRUE(pool.release());
    }
    EXPECT_TRUE(finish(lines));
    return outcome(bells.beeps);
  }

  // The same, each step given once the window is idle. `bells` gets what
  // each step rang.
  Outcome playSlow(const std::string& left, const std::string& right,
                   const std::vector<Step>& steps, std::vector<int>& bells) {
    openFresh(left, right);
    const std::vector<QPoint> arrows = arrowPlaces();
    BeepCounter counter;
    QTest::keyClick(pane(Side::left), Qt::Key_X);
    std::vector<int> none;
    EXPECT_TRUE(finish(none));
    for (const Step& step : steps) {
      const int before = counter.beeps;
      if (step.kind == Step::Kind::arrow) {
        // A user clicks the strip as it is drawn for the rows now.
        EXPECT_TRUE(spinUntil([&] { return stripState().empty(); })) << stripState();
      }
      give(step, arrows);
      std::vector<int> lines;
      if (step.kind == Step::Kind::goToLine) lines.push_back(step.number);
      EXPECT_TRUE(finish(lines));
      bells.push_back(counter.beeps - before);
    }
    return outcome(counter.beeps);
  }

  // Plays `steps` both ways and compares; the fast play's outcome.
  Outcome check(const std::string& left, const std::string& right,
                const std::vector<Step>& steps) {
    SCOPED_TRACE(describe(steps));
    std::vector<int> slowBells;
    const Outcome slow = playSlow(left, right, steps, slowBells);
    std::size_t firstWaiting = 0;
    Outcome fast = playFast(left, right, steps, firstWaiting);
    std::vector<std::string> names;
    for (const Step& s : steps) names.push_back(s.name);
    Outcome expected = slow;
    expected.bells = platform::testing::bellsPlayedAtOnce(slowBells, firstWaiting, names);
    EXPECT_EQ(fast, expected) << "played slowly: " << slow;
    return fast;
  }

  std::unique_ptr<shell::MainMenu> menu_ = mainMenu();
  std::string leftPath_, rightPath_;
};

// Two cases kept as fixed rows: the switch to the other side
// by its key after keys that wait does not overtake them, and the arrow
// clicked while a key's comparison is redone copies its run.
TEST_F(TextWindowQueueTest, TheSwitchByItsKeyAndTheStripsArrowWaitTheirTurn) {
  const auto ctrl = Qt::ControlModifier;
  const auto alt = Qt::AltModifier;
  {
    const std::vector<Step> steps{
        press(Qt::Key_Tab, ctrl, "Ctrl+Tab"),         press(Qt::Key_End, ctrl | Qt::ShiftModifier, "Ctrl+Shift+End"),
        press(Qt::Key_C, {}, "c"),                     press(Qt::Key_Z, {}, "z"),
        press(Qt::Key_Return, {}, "Return"),           press(Qt::Key_Y, {}, "y"),
        press(Qt::Key_Y, {}, "y"),                     press(Qt::Key_X, {}, "x"),
        press(Qt::Key_Up, alt, "Alt+Up"),              press(Qt::Key_Z, {}, "z"),
        press(Qt::Key_Y, {}, "y"),                     press(Qt::Key_Tab, ctrl, "Ctrl+Tab"),
        press(Qt::Key_S, ctrl | alt, "Ctrl+Alt+S")};
    const Outcome fast = check(kLeft, kRight, steps);
    EXPECT_TRUE(fast.right.starts_with("zycz\nyyx")) << fast.right;
    EXPECT_FALSE(fast.rightFocused);
  }
  {
    // A letter on the right's last line, then the arrow of the run of
    // "TWO" towards the left, clicked while the comparison the letter began
    // is held.
    openFresh(kLeft, kRight);
    controller().updateMergeGutter();
    QPoint place;
    for (const auto& [k, button] : controller().mergeGutter()->buttons()) {
      if (k.row == 1 && k.target == Side::left) place = button->geometry().center();
    }
    ASSERT_FALSE(place.isNull());
    focus(Side::right);
    pane(Side::right)->moveCaret({11, 0}, false);
    BeepCounter bells;
    {
      client::testing::HeldPool pool;
      type(Side::right, QStringLiteral("q"));
      ASSERT_TRUE(model_->rediffUnderWay());
      click(place);
      ASSERT_TRUE(pool.release());
    }
    std::vector<int> none;
    ASSERT_TRUE(finish(none));
    EXPECT_EQ(buffer(Side::left).line(1), "TWO");
    EXPECT_EQ(buffer(Side::right).line(11), "qTWELVE") << text(Side::right);
    EXPECT_EQ(bells.beeps, 0);
  }
}

// Assistive technology reads the panes as busy while what is given now
// would wait, and from the end of a save until the window has looked at the
// file it wrote, which its watch reports a moment later: a script waiting
// for the window at rest starts nothing too soon.
TEST_F(TextWindowQueueTest, ThePanesAreBusyWhileInputWouldWaitAndUntilASavesLookAtTheDisk) {
  auto store = std::make_unique<models::MemorySettingsStore>();
  store->setValue("autoRefresh", models::JSONValue::boolean(true));
  platform::installSettingsStore(std::move(store));
  openFresh(kLeft, kRight);
  const auto busy = [&](Side side) {
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(pane(side));
    return shown != nullptr && shown->state().busy;
  };
  const auto rested = [&] { return !busy(Side::left) && !busy(Side::right); };
  ASSERT_TRUE(spinUntil(rested));
  {
    client::testing::HeldPool pool;
    QTest::keyClick(pane(Side::left), Qt::Key_X);
    ASSERT_TRUE(model_->rediffUnderWay());
    EXPECT_TRUE(busy(Side::left) && busy(Side::right));
    // A command waits now, and says so while it does.
    shell::CommandRouter::perform(window_.data(), shell::Command{QStringLiteral("undo"), 0});
    EXPECT_TRUE(controller().waitingInput()->holds());
    EXPECT_TRUE(pool.release());
  }
  ASSERT_TRUE(spinUntil(rested));
  EXPECT_EQ(buffer(Side::left).line(1), "two");

  QTest::keyClick(pane(Side::left), Qt::Key_Y);
  ASSERT_TRUE(spinUntil(rested));
  shell::CommandRouter::perform(window_.data(),
                                shell::Command{QStringLiteral("saveAllDocuments"), 0});
  ASSERT_TRUE(spinUntil([&] { return !model_->hasUnsavedChanges(); }));
  EXPECT_TRUE(busy(Side::left) && busy(Side::right)) << "at rest before the look at the disk";
  ASSERT_TRUE(spinUntil(rested));
  // The caret stayed on the first difference, where the undone key was.
  EXPECT_EQ(readFile(leftPath_), "one\nytwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n"
                                 "eleven\ntwelve\n");
}

class TextWindowQueueScripts : public TextWindowQueueTest,
                               public ::testing::WithParamInterface<int> {};

// Seeded random scripts; each parameter plays its own block of seeds.
TEST_P(TextWindowQueueScripts, PlayedAtOnceOrStepByStepTheyEndAlike) {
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
    check(kLeft, kRight, script);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TextWindowQueueScripts, ::testing::Range(0, 8));

}  // namespace
}  // namespace tarvel::text

