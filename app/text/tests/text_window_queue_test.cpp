// Input waits its turn, whichever way it is given, and goes where the
// focus is in its turn: a script of keys, commands, clicks on the strip's
// arrows (drawn, or blank on a strip just cleared), clicks, double clicks
// and drags in the panes, wheel and scroll bar moves, a screen reader's
// focus action, the find bar opened by its key and typed into, the
// go-to-line sheet answered by keys and the changed-on-disk notice's
// buttons, played into the text window at once behind a comparison held in
// the background, and played step by step with the window idle after each,
// saves the same bytes, leaves the same carets, selections, focus and find
// text, and rings alike.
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
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/engine-client/tests/support.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/settings.h"
#include "app/platform/testing/played_script.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/views/external_change_notice.h"
#include "app/views/find_bar.h"
#include "app/views/go_to_line_sheet.h"
#include "app/views/waiting_input.h"

namespace tarvel::text {
namespace {

using api::Side;
using platform::testing::command;
using platform::testing::press;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::readFile;
using testing::spinUntil;
using Step = platform::testing::ScriptStep;

Step paneClick(Step::Kind kind, Side side, int row, Qt::KeyboardModifiers m = {}, int to = 0) {
  const char* const what = kind == Step::Kind::doubleClick ? "double click"
                           : kind == Step::Kind::drag      ? "drag"
                                                           : "click";
  std::string name = std::string(m ? "shift " : "") + what +
                     (side == Side::left ? " left row " : " right row ") + std::to_string(row);
  if (kind == Step::Kind::drag) name += " to " + std::to_string(to);
  return Step{kind, Qt::Key_unknown, m, "", row, std::move(name), static_cast<int>(side), to};
}
Step sheetByKeys(int line) {
  return Step{Step::Kind::sheetByKeys, Qt::Key_L, Qt::ControlModifier, "", line,
              line == 0 ? std::string("go to line, Escape")
                        : "go to line, " + std::to_string(line) + " Return"};
}
Step wheel(Side side, int notches) {
  return Step{Step::Kind::wheel, Qt::Key_unknown, {}, "", notches,
              std::string(side == Side::left ? "left" : "right") + " wheel " +
                  std::to_string(notches),
              static_cast<int>(side)};
}
Step scrollBar(Side side, int percent) {
  return Step{Step::Kind::scrollBar, Qt::Key_unknown, {}, "", percent,
              std::string(side == Side::left ? "left" : "right") + " scroll bar to " +
                  std::to_string(percent) + "%",
              static_cast<int>(side)};
}
// The changed-on-disk notice's keep button, or its reload button with the
// question it asks (the edits are lost) answered by Return.
Step noticeButton(bool reload) {
  return Step{Step::Kind::notice, Qt::Key_unknown, {}, "", reload ? 1 : 0,
              reload ? "notice: 重新载入, Return" : "notice: 保留我的修改"};
}
Step dropOnto(Side side) {
  return Step{Step::Kind::drop, Qt::Key_unknown, {}, "", 0,
              side == Side::left ? "drop on left" : "drop on right", static_cast<int>(side)};
}

// Every key and command of the window a script draws from, with the
// strip's arrows and go to line.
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
      press(Qt::Key_PageUp, {}, "PageUp"),
      press(Qt::Key_PageDown, shift, "Shift+PageDown"),
      press(Qt::Key_Down, shift, "Shift+Down"),
      press(Qt::Key_End, shift, "Shift+End"),
      press(Qt::Key_Home, ctrl, "Ctrl+Home"),
      press(Qt::Key_End, ctrl | shift, "Ctrl+Shift+End"),
      press(Qt::Key_Tab, ctrl, "Ctrl+Tab"),
      press(Qt::Key_Tab, {}, "Tab"),
      press(Qt::Key_Backtab, shift, "Shift+Tab"),
      press(Qt::Key_4, {}, "4"),
      // The find bar takes the focus in its turn: what is typed after it
      // goes into its field, Return finds, Escape closes it.
      press(Qt::Key_F, ctrl, "Ctrl+F"),
      press(Qt::Key_Escape, {}, "Escape"),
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
  for (int place : {0, 3}) {
    all.push_back(Step{Step::Kind::blankArrow, Qt::Key_unknown, {}, "", place,
                       "blank arrow " + std::to_string(place)});
  }
  // What is typed after the go-to-line key goes into its sheet.
  for (int line : {0, 3, 9, 20}) all.push_back(sheetByKeys(line));
  // Clicks find their line through the rows: they wait for them, aimed at
  // the line drawn where they were given, whatever scrolls meanwhile.
  all.push_back(paneClick(Step::Kind::click, Side::left, 2));
  all.push_back(paneClick(Step::Kind::click, Side::right, 6));
  all.push_back(paneClick(Step::Kind::click, Side::left, 30));
  all.push_back(wheel(Side::left, 3));
  all.push_back(wheel(Side::right, -2));
  all.push_back(scrollBar(Side::right, 100));
  all.push_back(scrollBar(Side::left, 0));
  all.push_back(paneClick(Step::Kind::click, Side::right, 9, shift));
  all.push_back(paneClick(Step::Kind::doubleClick, Side::left, 4));
  all.push_back(paneClick(Step::Kind::drag, Side::left, 1, {}, 3));
  // The right file changed on disk under unsaved edits: the notice's
  // buttons, clicked while what came before waits (see noticeFirst).
  all.push_back(noticeButton(false));
  all.push_back(noticeButton(true));
  for (const Side side : {Side::left, Side::right}) {
    all.push_back(Step{Step::Kind::accessibleFocus, Qt::Key_unknown, {}, "", 0,
                       side == Side::left ? "focus left by its action" : "focus right by its action",
                       static_cast<int>(side)});
  }
  return all;
}

bool isSave(const Step& step) {
  return (step.key == Qt::Key_S && (step.modifiers & Qt::ControlModifier)) ||
         std::string_view(step.action) == "saveAllDocuments";
}

// A drawn script as the user plays it with the changed-on-disk notice: it is
// answered as soon as it shows, ahead of the rest of the script; once
// answered it is gone, and slowly nobody clicks a button no longer shown, so
// the script's later notice steps fall out. Edits kept over the newer file
// make every save of that side ask whether to overwrite it, a question left
// open across steps: such scripts save only at their end (see outcome).
std::vector<Step> noticeFirst(const std::vector<Step>& drawn) {
  const auto notice = std::ranges::find(drawn, Step::Kind::notice, &Step::kind);
  if (notice == drawn.end()) return drawn;
  std::vector<Step> script{*notice};
  for (const Step& step : drawn) {
    if (step.kind == Step::Kind::notice || (notice->number == 0 && isSave(step))) continue;
    script.push_back(step);
  }
  return script;
}

// Scattered differences: changed, left-only and right-only runs, then
// like lines enough for the panes to scroll.
const std::string kTail = [] {
  std::string tail;
  for (int i = 13; i <= 48; ++i) tail += "like " + std::to_string(i) + "\n";
  return tail;
}();
const std::string kLeft =
    "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\ntwelve\n" + kTail;
const std::string kRight =
    "one\nTWO\nthree\nfour\nfive and more\nsix\nnew line\nseven\neight\nten\neleven\nTWELVE\n" +
    kTail;

// What a drop puts on a side.
const char* const kDropped = "dropped one\nTWO\ndropped three\n";

// What a play leaves.
struct Outcome {
  std::string left, right;
  models::TextPosition leftCaret, leftAnchor, rightCaret, rightAnchor;
  bool rightFocused = false;
  // What has the focus ("left", "right", "find field" or a class name),
  // and the find field's text while the find bar shows.
  std::string focus;
  std::optional<std::string> findText;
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
             << (o.rightFocused ? " right" : " left") << " focused, focus " << o.focus
             << ", find " << (o.findText ? ::testing::PrintToString(*o.findText) : "closed")
             << ", " << o.bells << " bells";
}

class TextWindowQueueTest : public EditingWindowTest {
 protected:
  void openFresh(const std::string& left, const std::string& right) {
    if (window_) delete window_.data();
    if (model_) testing::settle(*model_);
    leftPath_ = dir_.file("l.txt", left);
    rightPath_ = dir_.file("r.txt", right);
    dropPath_ = dir_.file("d.txt", kDropped);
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

  // The right side typed into and its file changed on disk meanwhile: the
  // notice shows, offering to keep the edits or to reload. The left pane
  // has the focus again.
  views::ExternalChangeNotice* showNotice() {
    focus(Side::right);
    type(Side::right, QStringLiteral("r"));
    std::ofstream(rightPath_, std::ios::binary | std::ios::trunc) << "changed on disk\n";
    views::ExternalChangeNotice* notice = controller().externalNotice();
    EXPECT_TRUE(spinUntil([&] {
      if (!controller().lookingAtDisk()) controller().requestDiskCheck();
      return notice->isVisible() && idle();
    }));
    focus(Side::left);
    return notice;
  }
  // Opens the window afresh; with the notice shown first when the script
  // begins by answering it.
  void openFor(const std::string& left, const std::string& right, const std::vector<Step>& steps) {
    openFresh(left, right);
    if (!steps.empty() && steps.front().kind == Step::Kind::notice) showNotice();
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

  // The place of the arrow of the run at `row` towards `target` as the
  // strip is drawn now; none when there is none.
  QPoint arrowPlace(std::int64_t row, Side target) {
    controller().updateMergeGutter();
    for (const auto& [k, button] : controller().mergeGutter()->buttons()) {
      if (k.row == row && k.target == target) return button->geometry().center();
    }
    return {};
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

  // The panes scrolled to their top, where the strip's arrows were taken
  // (the panes scroll together).
  void showTop() { pane(Side::left)->verticalScrollBar()->setValue(0); }

  // The place of row `row`, a little into its text, in a pane as drawn now;
  // a row out of view is first scrolled into view by the scroll bar, as a
  // user would before clicking it.
  QPoint panePlace(Side side, int row) {
    DiffPaneView* p = pane(side);
    const double lineHeight = p->metrics().lineHeight;
    const double height = p->viewport()->height();
    const double top = lineHeight * row - p->scrollOffset().y();
    if (top < 0 || top + lineHeight > height) {
      p->verticalScrollBar()->setValue(static_cast<int>(lineHeight * row - height / 2));
    }
    const double y = lineHeight * (row + 0.5) - p->scrollOffset().y();
    EXPECT_GT(y, 0);
    EXPECT_LT(y, height);
    return QPoint(static_cast<int>(p->gutterWidth() + DiffPaneView::textInset +
                                   p->metrics().charWidth * 2.3),
                  static_cast<int>(y));
  }

  // `atRest`: each step is given once the window has done all before it.
  void give(const Step& step, const std::vector<QPoint>& arrows, bool atRest) {
    const Side side = static_cast<Side>(step.view);
    QWidget* viewport = pane(side)->viewport();
    switch (step.kind) {
      case Step::Kind::key:
      case Step::Kind::goToLine:
        platform::testing::sendKey(window_.data(), step);
        break;
      case Step::Kind::sheetByKeys:
        platform::testing::sendKey(window_.data(), step);
        // At rest the keys are typed once the sheet shows; at once they
        // are typed into the pane, ahead of it.
        if (atRest) {
          EXPECT_TRUE(spinUntil([&] { return goToLineSheet() != nullptr || idle(); }));
        }
        for (const Qt::Key k : platform::testing::sheetAnswer(step.number)) {
          QTest::keyClick(platform::testing::keyTarget(window_.data()), k);
        }
        break;
      case Step::Kind::wheel: {
        const QPoint at = viewport->rect().center();
        QWheelEvent turn(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * step.number),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &turn);
        break;
      }
      case Step::Kind::scrollBar: {
        QScrollBar* bar = pane(side)->verticalScrollBar();
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step.number / 100);
        break;
      }
      case Step::Kind::command:
        shell::CommandRouter::perform(window_.data(),
                                      shell::Command{QString::fromLatin1(step.action), 0});
        break;
      case Step::Kind::blankArrow: {
        // As when a side's text just changed: the strip is cleared, its
        // buttons still shown blank until the update the window makes on
        // the next turn of the event loop.
        showTop();
        controller().mergeGutter()->clear();
        QPointer<TextCompareViewController> redraw(&controller());
        QTimer::singleShot(0, redraw, [redraw] {
          if (redraw) redraw->updateMergeGutter();
        });
        [[fallthrough]];
      }
      case Step::Kind::arrow:
        showTop();
        if (!arrows.empty()) click(arrows[static_cast<std::size_t>(step.number) % arrows.size()]);
        break;
      case Step::Kind::click:
        QTest::mouseClick(viewport, Qt::LeftButton, step.modifiers,
                          panePlace(side, step.number));
        break;
      case Step::Kind::doubleClick:
        QTest::mouseDClick(viewport, Qt::LeftButton, step.modifiers,
                           panePlace(side, step.number));
        break;
      case Step::Kind::drag: {
        const QPoint from = panePlace(side, step.number);
        const QPoint to = panePlace(side, step.to);
        QTest::mousePress(viewport, Qt::LeftButton, step.modifiers, from);
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, step.modifiers);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, step.modifiers, to);
        break;
      }
      case Step::Kind::drop:
        drop(side, {dropPath_});
        break;
      case Step::Kind::notice: {
        views::ExternalChangeNotice* notice = controller().externalNotice();
        QPushButton* button = step.number == 1 ? notice->reloadButton() : notice->keepButton();
        ASSERT_TRUE(button->isVisible()) << step.name;
        QTest::mouseClick(button, Qt::LeftButton);
        if (step.number != 1) break;
        // The reload asks first, the edits being lost: at rest the key is
        // typed once the question shows; at once it waits behind the click.
        if (atRest) {
          EXPECT_TRUE(spinUntil([&] { return !platform::sheets(window_.data()).isEmpty(); }));
        }
        QTest::keyClick(platform::testing::keyTarget(window_.data()), Qt::Key_Return);
        // The reload starts once the code that asked has its answer, a turn
        // later: at rest it has been made.
        if (atRest) {
          EXPECT_TRUE(spinUntil([&] { return !notice->isVisible(); })) << step.name;
        }
        break;
      }
      case Step::Kind::accessibleFocus: {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pane(side));
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::setFocusAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        break;
      }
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
      if (sheet == nullptr) {
        // Offscreen, nothing activates the window again once a sheet
        // answered by keys has ended.
        if (QApplication::activeWindow() != window_.data()) {
          window_->activateWindow();
          QApplication::setActiveWindow(window_.data());
        }
        return ::testing::AssertionSuccess();
      }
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
      // A side whose edits were kept over a newer file asks whether to
      // overwrite it.
      const auto overwrite = [&]() -> QPushButton* {
        for (QDialog* sheet : platform::sheets(window_.data())) {
          for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (sheet->isVisible() && button->text() == QStringLiteral("覆盖")) return button;
          }
        }
        return nullptr;
      };
      // Saved once at rest with nothing left unsaved (the save goes on a
      // turn after the answer).
      const auto saved = [&] { return idle() && !model_->hasUnsavedChanges(); };
      while (spinUntil([&] { return saved() || overwrite() != nullptr; }) && !saved()) {
        overwrite()->click();
      }
      std::vector<int> none;
      EXPECT_TRUE(finish(none));
    }
    EXPECT_FALSE(model_->hasUnsavedChanges());
    // The files the sides hold now (a drop puts another on its side).
    const auto saved = [&](Side side) {
      const std::optional<std::string>& url = model_->document(side).url;
      return url ? readFile(*url) + " (" + url->substr(url->rfind('/') + 1) + ")" : std::string();
    };
    QWidget* focus = window_->focusWidget();
    const views::FindBar* bar = controller().find().bar();
    const bool findShown = controller().find().isShown();
    return Outcome{saved(Side::left),
                   saved(Side::right),
                   pane(Side::left)->caret,
                   pane(Side::left)->anchor,
                   pane(Side::right)->caret,
                   pane(Side::right)->anchor,
                   pane(Side::right)->hasFocus(),
                   focus == pane(Side::left)                     ? "left"
                   : focus == pane(Side::right)                  ? "right"
                   : bar != nullptr && focus == bar->field()     ? "find field"
                   : focus != nullptr                            ? focus->metaObject()->className()
                                                                 : "nothing",
                   findShown ? std::optional<std::string>(bar->field()->text().toStdString())
                             : std::nullopt,
                   bells};
  }

  // Everything given at once behind a comparison held in the background,
  // begun by "x" typed at the start of the left side. `firstWaiting` is the
  // first step that waited.
  Outcome playFast(const std::string& left, const std::string& right,
                   const std::vector<Step>& steps, std::size_t& firstWaiting) {
    openFor(left, right, steps);
    const std::vector<QPoint> arrows = arrowPlaces();
    std::vector<int> lines;
    firstWaiting = steps.size();
    BeepCounter bells;
    {
      client::testing::HeldPool pool;
      QTest::keyClick(pane(Side::left), Qt::Key_X);
      EXPECT_TRUE(model_->rediffUnderWay());
      for (std::size_t i = 0; i < steps.size(); ++i) {
        give(steps[i], arrows, false);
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
    openFor(left, right, steps);
    const std::vector<QPoint> arrows = arrowPlaces();
    BeepCounter counter;
    QTest::keyClick(pane(Side::left), Qt::Key_X);
    std::vector<int> none;
    EXPECT_TRUE(finish(none));
    for (const Step& step : steps) {
      const int before = counter.beeps;
      if (step.kind == Step::Kind::arrow || step.kind == Step::Kind::blankArrow) {
        // A user clicks the strip as it is drawn for the rows now.
        showTop();
        EXPECT_TRUE(spinUntil([&] { return stripState().empty(); })) << stripState();
      }
      give(step, arrows, true);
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
    return platform::testing::expectPlayedAlike(
        steps, [&](std::vector<int>& bells) { return playSlow(left, right, steps, bells); },
        [&](std::size_t& firstWaiting) { return playFast(left, right, steps, firstWaiting); });
  }

  std::unique_ptr<shell::MainMenu> menu_ = testing::mainMenu();
  std::string leftPath_, rightPath_, dropPath_;
};

// Cases kept as fixed rows: the switch to the other side by its key after
// keys that wait does not overtake them; the arrow clicked while a key's
// comparison is redone copies its run, also when the rows scrolled before
// its turn so far that the strip no longer draws it.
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
    const QPoint place = arrowPlace(1, Side::left);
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
  {
    // Going to line 9 scrolls the first run's arrow partly out of view
    // before the click's turn.
    const Outcome fast =
        check(kLeft, kRight,
              {sheetByKeys(9), Step{Step::Kind::arrow, Qt::Key_unknown, {}, "", 0, "arrow 0"},
               scrollBar(Side::right, 100)});
    EXPECT_TRUE(fast.left.starts_with("one\nTWO\n")) << fast.left;
  }
}

// The other ways of giving input, as fixed rows: a drop behind a command
// that waits replaces its side in turn, and the keys after it go into the
// file it put there; a click on the left pane behind a switch to the right
// one stays on the left pane; an arrow clicked on a strip just cleared,
// with nothing to wait for, copies its run at once and rings not.
TEST_F(TextWindowQueueTest, DropsClicksAndBlankArrowsTakeTheirTurn) {
  {
    const Outcome fast = check(kLeft, kRight,
                               {command("switchToOtherSide"), dropOnto(Side::right),
                                press(Qt::Key_K, {}, "k"), press(Qt::Key_J, {}, "j")});
    EXPECT_TRUE(fast.right.starts_with("kjdropped one\n")) << fast.right;
    EXPECT_EQ(fast.bells, 0);
  }
  {
    const Outcome fast =
        check(kLeft, kRight,
              {command("switchToOtherSide"), paneClick(Step::Kind::click, Side::left, 2),
               press(Qt::Key_K, {}, "k")});
    EXPECT_FALSE(fast.rightFocused);
    EXPECT_TRUE(fast.left.find("thkree\n") != std::string::npos) << fast.left;
  }
  {
    openFresh(kLeft, kRight);
    const QPoint place = arrowPlace(1, Side::left);
    ASSERT_FALSE(place.isNull());
    BeepCounter bells;
    controller().mergeGutter()->clear();
    ASSERT_FALSE(controller().waitingInput()->holds());
    click(place);
    EXPECT_EQ(buffer(Side::left).line(1), "TWO");
    EXPECT_EQ(bells.beeps, 0);
  }
}

// Where held input lands, as fixed rows: keys typed after the find key go
// into the find field once it has the focus, not into the text, also
// behind an undo that selected the whole side again; keys typed after the
// go-to-line key answer its sheet; a click stays on the line it was aimed
// at though the wheel scrolls before its turn.
TEST_F(TextWindowQueueTest, HeldKeysGoWhereTheFocusIsInTheirTurnAndClicksWhereAimed) {
  const auto ctrl = Qt::ControlModifier;
  const std::vector<Step> query{press(Qt::Key_0, {}, "0"), press(Qt::Key_0, {}, "0"),
                                press(Qt::Key_5, {}, "5"), press(Qt::Key_0, {}, "0")};
  // The play's own "x", typed where the caret stands: the first difference.
  const std::string typed = "one\nx" + kLeft.substr(4) + " (l.txt)";
  const auto with = [](std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  {
    const Outcome fast =
        check(kLeft, kRight,
              with(with({press(Qt::Key_F, ctrl, "Ctrl+F")}, query),
                   {press(Qt::Key_Escape, {}, "Escape"), press(Qt::Key_S, ctrl, "Ctrl+S")}));
    EXPECT_EQ(fast.left, typed);
    EXPECT_EQ(fast.focus, "left");
    EXPECT_EQ(fast.findText, std::nullopt);
  }
  {
    const Outcome fast = check(
        kLeft, kRight,
        with(with({press(Qt::Key_A, ctrl, "Ctrl+A"), press(Qt::Key_Y, {}, "y"),
                   press(Qt::Key_Z, ctrl, "Ctrl+Z"), press(Qt::Key_F, ctrl, "Ctrl+F")},
                  query),
             {press(Qt::Key_Return, {}, "Return"), press(Qt::Key_S, ctrl, "Ctrl+S")}));
    EXPECT_EQ(fast.left, typed);
    EXPECT_EQ(fast.focus, "find field");
    EXPECT_EQ(fast.findText, "0050");
  }
  {
    // What is typed after the go-to-line key goes into its sheet; what
    // follows the key that answered it goes on from the line it went to.
    const Outcome fast =
        check(kLeft, kRight,
              {command("switchToOtherSide"), sheetByKeys(9), press(Qt::Key_B, {}, "b"),
               sheetByKeys(0), press(Qt::Key_C, {}, "c"), sheetByKeys(20)});
    EXPECT_NE(fast.right.find("\nbceight\n"), std::string::npos) << fast.right;
    EXPECT_EQ(fast.rightCaret, (models::TextPosition{19, 0}));
  }
  {
    std::vector<Step> steps{paneClick(Step::Kind::click, Side::left, 2), wheel(Side::left, 3)};
    for (const char c : std::string("click")) {
      steps.push_back(press(static_cast<Qt::Key>(Qt::Key_A + (c - 'a')), {}, std::string(1, c)));
    }
    const Outcome fast = check(kLeft, kRight, steps);
    EXPECT_NE(fast.left.find("\nthclickree\n"), std::string::npos) << fast.left;
  }
}

// The changed-on-disk notice's keep button, clicked while the window is
// busy, and the keys typed after it keep their order: the click leaves the
// focus in the pane, and the keys wait behind it there.
TEST_F(TextWindowQueueTest, TheNoticesButtonAndTheKeysAfterItKeepTheirOrder) {
  const auto play = [&](bool atOnce) {
    openFresh(kLeft, kRight);
    views::ExternalChangeNotice* notice = showNotice();
    {
      std::optional<client::testing::HeldPool> pool;
      if (atOnce) pool.emplace();
      QTest::keyClick(pane(Side::left), Qt::Key_X);
      if (atOnce) {
        EXPECT_TRUE(model_->rediffUnderWay());
      }
      if (!atOnce) {
        EXPECT_TRUE(spinUntil([&] { return idle(); }));
      }
      QTest::mouseClick(notice->keepButton(), Qt::LeftButton);
      if (!atOnce) {
        EXPECT_TRUE(spinUntil([&] { return idle(); }));
      }
      for (const Qt::Key k : {Qt::Key_A, Qt::Key_F, Qt::Key_T, Qt::Key_E, Qt::Key_R}) {
        QTest::keyClick(platform::testing::keyTarget(window_.data()), k);
      }
      if (atOnce) {
        EXPECT_TRUE(pool->release());
      }
    }
    std::vector<int> none;
    EXPECT_TRUE(finish(none));
    EXPECT_FALSE(notice->isVisible());
    // Saving the kept side would ask before overwriting the newer file:
    // the texts as the window holds them.
    return std::make_tuple(text(Side::left), text(Side::right), pane(Side::left)->caret.column,
                           pane(Side::left)->hasFocus());
  };
  const auto slow = play(false);
  const auto fast = play(true);
  EXPECT_EQ(fast, slow);
  EXPECT_TRUE(std::get<0>(fast).starts_with("one\nxaftertwo\n")) << std::get<0>(fast);
  EXPECT_TRUE(std::get<1>(fast).starts_with("rone\n")) << std::get<1>(fast);
  EXPECT_TRUE(std::get<3>(fast));
}

// Page keys move by the rows of the comparison: behind pastes that made
// the side pages longer, they wait for the rows of the new text instead of
// paging through the rows of the old one (which put the caret on the first
// line).
TEST_F(TextWindowQueueTest, APageKeyAfterPastesWaitsForTheRowsOfTheNewText) {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  std::vector<Step> steps{press(Qt::Key_Home, ctrl, "Ctrl+Home"),
                          press(Qt::Key_End, ctrl | shift, "Ctrl+Shift+End"),
                          press(Qt::Key_C, ctrl, "Ctrl+C"), press(Qt::Key_End, ctrl, "Ctrl+End")};
  for (int i = 0; i < 6; ++i) steps.push_back(press(Qt::Key_V, ctrl, "Ctrl+V"));
  steps.push_back(press(Qt::Key_PageUp, {}, "PageUp"));
  steps.push_back(press(Qt::Key_A, {}, "a"));
  const Outcome fast = check(kLeft, kRight, steps);
  // One page above the end of 7 x 12 lines, well past the first page.
  EXPECT_GT(fast.leftCaret.line, 40) << fast;
}

// Typing within lines leaves every line its row: a page key behind it
// goes on at once rather than waiting for the comparison to be redone.
TEST_F(TextWindowQueueTest, APageKeyAfterTypingWithinALineGoesOnAtOnce) {
  openFresh(kLeft, kRight);
  const std::int64_t before = pane(Side::left)->caret.line;
  {
    client::testing::HeldPool pool;
    type(Side::left, QStringLiteral("x"));
    ASSERT_TRUE(model_->rediffUnderWay());
    ASSERT_FALSE(model_->rowMapIsCurrent());
    key(Side::left, Qt::Key_PageDown);
    EXPECT_FALSE(controller().waitingInput()->holds());
    EXPECT_GT(pane(Side::left)->caret.line, before);
    ASSERT_TRUE(pool.release());
  }
  std::vector<int> none;
  EXPECT_TRUE(finish(none));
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
                                 "eleven\ntwelve\n" + kTail);
}

class TextWindowQueueScripts : public TextWindowQueueTest,
                               public ::testing::WithParamInterface<int> {};

// Seeded random scripts; each parameter plays its own block of seeds.
TEST_P(TextWindowQueueScripts, PlayedAtOnceOrStepByStepTheyEndAlike) {
  platform::testing::checkRandomScripts(
      alphabet(), GetParam(),
      [&](const std::vector<Step>& script) { check(kLeft, kRight, noticeFirst(script)); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, TextWindowQueueScripts, ::testing::Range(0, 8));

}  // namespace
}  // namespace tarvel::text

