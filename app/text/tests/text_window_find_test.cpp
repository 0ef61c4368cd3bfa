// Find in the text window over real files, offscreen, driven by real keys
// through the window's menu bar: the bar, search as you type from the
// origin, next and previous with wrap-around, the count beside the field,
// the selection as the find text, the focused side, edits and the view
// filter, and the match marks on screen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "app/models/text/view_state.h"
#include "app/shell/main_menu.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_find.h"
#include "app/views/find_bar.h"
#include "app/views/internal/elided_label.h"
#include "app/views/theme.h"

namespace tarvel::text {
namespace {

using api::Side;
using models::TextPosition;
using models::TextRange;
using testing::spinFor;
using testing::spinUntil;

// Reports whether one pixel of the rectangle has exactly this colour, so a mark drawn behind
// glyphs is still found. The rectangle is clipped to the image first, and when nothing of it is
// left the answer is false. rgb() leaves out alpha, so only red, green and blue are compared.
bool hasColour(const QImage& image, QRect rect, QColor colour) {
  rect &= image.rect();
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    }
  }
  return false;
}

// Twelve lines holding "match" once each, between lines without it.
std::string twelveMatches() {
  std::string text;
  for (int i = 0; i < 24; ++i) text += i % 2 ? "one match here\n" : "filler line\n";
  return text;
}

// The helpers ask controller() anew on each call, so they follow the window that is open now.
// bar() is null until find has first opened the bar; field() and counter() go through it and need
// it to exist.
class TextWindowFindTest : public testing::EditingWindowTest {
 protected:
  void SetUp() override {
    EditingWindowTest::SetUp();
    // The menu bar gives the window its keys (Ctrl+F, Ctrl+G, Ctrl+E).
    menu_ = testing::mainMenu();
  }
  // The reverse of SetUp: the base teardown runs while the menu bar still exists, and the menu
  // goes last.
  void TearDown() override {
    EditingWindowTest::TearDown();
    menu_.reset();
  }

  TextFindController& finder() { return controller().find(); }
  views::FindBar* bar() { return finder().bar(); }
  QLineEdit* field() { return bar()->field(); }
  QString counter() { return bar()->counterText(); }
  QString status() { return controller().statusLabel()->text(); }
  TextRange selection(Side side) { return pane(side)->selection(); }
  // Spins the event loop until the counter shows the text, because a count can end after the key
  // that caused it. Tests read counter() directly where the number must be right, or empty, at
  // once.
  bool counterReads(const QString& text) {
    return spinUntil([&] { return counter() == text; });
  }
  // Keys sent to whatever has the focus, as a user types them.
  void press(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget();
    // A failed ASSERT here leaves only press(): the failure is recorded and no key is sent, but
    // the test that called it goes on.
    ASSERT_TRUE(target);
    QTest::keyClick(target, k, modifiers);
  }
  // Goes to the field whatever has the focus, unlike press(). The letters arrive one by one, each
  // changing the query, and they replace what is selected in the field, which is why some tests
  // call selectAll() first.
  void typeInField(const QString& text) { QTest::keyClicks(field(), text); }

  std::unique_ptr<shell::MainMenu> menu_;
};

TEST_F(TextWindowFindTest, TypingFindsFromTheOriginAndTheCountFollowsTheSelection) {
  openPair(twelveMatches(), "x\n");
  // Opening the bar takes the caret as the origin of the search, so it is put at the very start.
  pane(Side::left)->moveCaret({0, 0}, false);
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(bar() && bar()->isVisible());
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(bar()->height(), TextFindController::kBarHeight);
  EXPECT_EQ(finder().origin(), (TextPosition{0, 0}));

  typeInField(QStringLiteral("m"));
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 4}, {1, 5}})) << "the first m after the origin";
  typeInField(QStringLiteral("atch"));
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 4}, {1, 9}})) << "the same place, grown";
  EXPECT_EQ(finder().origin(), (TextPosition{0, 0})) << "typing never moves the origin";
  EXPECT_TRUE(field()->hasFocus()) << "the focus stays in the field";
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 12 处")));
  ASSERT_TRUE(controller().viewState().highlightNeedle);
  EXPECT_EQ(controller().viewState().highlightSide, Side::left);

  press(Qt::Key_Return);  // next
  EXPECT_EQ(selection(Side::left), (TextRange{{3, 4}, {3, 9}}));
  EXPECT_EQ(counter(), QStringLiteral("第 2 / 共 12 处"));
  press(Qt::Key_G, Qt::ControlModifier);  // next, from the menu
  press(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(counter(), QStringLiteral("第 4 / 共 12 处"));
  press(Qt::Key_Return, Qt::ShiftModifier);  // previous
  EXPECT_EQ(selection(Side::left), (TextRange{{5, 4}, {5, 9}}));
  EXPECT_EQ(counter(), QStringLiteral("第 3 / 共 12 处"));
  press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(counter(), QStringLiteral("第 2 / 共 12 处"));

  // Stepping moved the origin to the match found last; deleting letters
  // searches again from there.
  EXPECT_EQ(finder().origin(), (TextPosition{3, 4}));
  press(Qt::Key_Backspace);
  EXPECT_EQ(selection(Side::left), (TextRange{{3, 4}, {3, 8}}));
  EXPECT_EQ(finder().origin(), (TextPosition{3, 4}));

  // A caret elsewhere: only the total.
  pane(Side::left)->moveCaret({4, 2}, false);
  EXPECT_TRUE(counterReads(QStringLiteral("共 12 处")));
}

TEST_F(TextWindowFindTest, KeysQueuedForThePaneBeforeTheBarHadTheFocusGoToTheBar) {
  openPair("alpha\nbeta gamma\n", "x\n");
  pane(Side::left)->moveCaret({1, 10}, false);
  // Text, change count and buffer version are all recorded, since equal text alone would not tell
  // an untouched side from one edited and put back.
  const std::string before = text(Side::left);
  const models::ChangeCount::Snapshot changes = model_->document(Side::left).changes.snapshot();
  const std::int64_t version = buffer(Side::left).version();
  // Behind a busy main thread Ctrl+F, a query and Escape all wait in the
  // queue at once, each addressed to the pane that had the focus when it
  // was typed.
  const auto post = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      // postEvent only queues the event and takes ownership of it, so it must be made with new.
      // Nothing is delivered until spinUntil runs the event loop, whereas QTest::keyClick would
      // deliver each key at once.
      QCoreApplication::postEvent(pane(Side::left), new QKeyEvent(type, key, modifiers, text));
    }
  };
  post(Qt::Key_F, Qt::ControlModifier, QString());
  for (const QChar c : QStringLiteral("gamma")) {
    // Works for lower-case ASCII letters only: 'g' is 6 past 'a', which gives Key_G.
    post(Qt::Key_A + (c.unicode() - u'a'), Qt::NoModifier, QString(c));
  }
  post(Qt::Key_Escape, Qt::NoModifier, QString());
  // The bar may not exist on the first turns, hence the test of bar() before field(). Escape may
  // already have closed it when this holds; the field keeps its text while hidden.
  ASSERT_TRUE(spinUntil([&] { return bar() && field()->text() == QStringLiteral("gamma"); }))
      << "the query reached the find field";
  EXPECT_TRUE(spinUntil([&] { return !bar()->isVisible(); })) << "Escape closed the bar";
  EXPECT_EQ(finder().query().text, "gamma");
  EXPECT_TRUE(spinUntil([&] { return pane(Side::left)->hasFocus(); }));
  // Nothing reached the text.
  EXPECT_EQ(text(Side::left), before);
  EXPECT_EQ(buffer(Side::left).version(), version);
  EXPECT_EQ(model_->document(Side::left).changes.snapshot(), changes);
  EXPECT_FALSE(model_->document(Side::left).changes.isDirty());
  EXPECT_FALSE(window_->isWindowModified()) << "no edited mark";
  // The search found the query before the bar closed; the caret stands on it.
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 5}, {1, 10}}));
}

TEST_F(TextWindowFindTest, NextAndPreviousWrapAroundAndSayIt) {
  // The matches stand at {0, 6}, {1, 0} and {2, 6}. The first Return goes to the second one, the
  // next to the third, and the one after that has nothing below and starts over.
  openPair("alpha beta\nbeta\ngamma beta\n", "x\n");
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("beta"));
  EXPECT_EQ(selection(Side::left), (TextRange{{0, 6}, {0, 10}}));
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  EXPECT_EQ(selection(Side::left), (TextRange{{2, 6}, {2, 10}}));
  press(Qt::Key_Return);
  EXPECT_EQ(selection(Side::left), (TextRange{{0, 6}, {0, 10}}));
  EXPECT_EQ(status(), QStringLiteral("已从头开始查找"));
  // Alt+Return steps back, as Shift+Return does. From the first match it goes round to the last
  // one.
  press(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(selection(Side::left), (TextRange{{2, 6}, {2, 10}}));
  EXPECT_EQ(status(), QStringLiteral("已从末尾开始查找"));

  // A query found once wraps to itself.
  field()->selectAll();
  typeInField(QStringLiteral("gamma"));
  EXPECT_EQ(selection(Side::left), (TextRange{{2, 0}, {2, 5}}));
  press(Qt::Key_Return);
  EXPECT_EQ(selection(Side::left), (TextRange{{2, 0}, {2, 5}}));
  EXPECT_EQ(status(), QStringLiteral("已从头开始查找"));
}

TEST_F(TextWindowFindTest, NothingFoundBeepsOnlyWhenStepping) {
  openPair("alpha\nbeta\n", "x\n");
  press(Qt::Key_F, Qt::ControlModifier);
  // Made after the bar is open, so only what the query and the steps ring is counted.
  testing::BeepCounter beeps;
  typeInField(QStringLiteral("zz"));
  EXPECT_EQ(beeps.beeps, 0) << "search as you type is silent";
  EXPECT_FALSE(pane(Side::left)->hasSelection());
  EXPECT_TRUE(counterReads(QStringLiteral("无结果")));
  press(Qt::Key_Return);
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(status(), QStringLiteral("未找到“zz”"));
  EXPECT_FALSE(pane(Side::left)->hasSelection());

  // A letter that makes a found query match nothing takes the match away.
  field()->selectAll();
  typeInField(QStringLiteral("beta"));
  ASSERT_EQ(selection(Side::left), (TextRange{{1, 0}, {1, 4}}));
  typeInField(QStringLiteral("x"));
  EXPECT_TRUE(counterReads(QStringLiteral("无结果")));
  // The selection collapses to the start of the lost match, not to its end at column 4.
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 0}, {1, 0}}));
  EXPECT_FALSE(controller().viewState().currentMatch);
  EXPECT_EQ(beeps.beeps, 1);
  press(Qt::Key_Backspace);
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 0}, {1, 4}})) << "found again";
}

TEST_F(TextWindowFindTest, CaseToggleAndClosingTheBar) {
  // "Word", "word" and "WORD" start at columns 0, 5 and 10: three matches without regard to case,
  // one with it.
  openPair("Word word WORD\n", "x\n");
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("word"));
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 3 处")));
  QTest::mouseClick(bar()->caseToggle(), Qt::LeftButton);
  EXPECT_TRUE(finder().query().caseSensitive);
  // Searched again from the origin: "Word" no longer matches.
  EXPECT_EQ(selection(Side::left), (TextRange{{0, 5}, {0, 9}}));
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 1 处")));
  // press() sends to the widget that has the focus, so the field gets it back after the click on
  // the box; Return has to arrive there to step.
  field()->setFocus();
  press(Qt::Key_Return);
  EXPECT_EQ(selection(Side::left), (TextRange{{0, 5}, {0, 9}})) << "the only match, again";
  EXPECT_EQ(status(), QStringLiteral("已从头开始查找"));
  // Column 1 is inside "Word", which no longer matches, so the counter drops the number and keeps
  // the total.
  pane(Side::left)->moveCaret({0, 1}, false);
  EXPECT_TRUE(counterReads(QStringLiteral("共 1 处")));

  press(Qt::Key_Escape);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_FALSE(controller().viewState().highlight);
  EXPECT_FALSE(controller().viewState().highlightSide);
  EXPECT_FALSE(controller().viewState().currentMatch);
  EXPECT_TRUE(spinUntil([&] { return pane(Side::left)->hasFocus(); }));
  EXPECT_FALSE(finder().countRequest());

  // The query survives: find next from the menu works without the bar, and
  // reopening shows it selected.
  pane(Side::left)->moveCaret({0, 0}, false);
  // The case setting outlives the bar together with the query: from {0, 0} the step passes over
  // "Word" and selects "word" at column 5.
  press(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(selection(Side::left), (TextRange{{0, 5}, {0, 9}}));
  EXPECT_FALSE(bar()->isVisible());
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(field()->text(), QStringLiteral("word"));
  EXPECT_EQ(field()->selectedText(), QStringLiteral("word"));
  EXPECT_TRUE(bar()->caseToggle()->isChecked());
}

// The case box changed by the mouse or by the action a screen reader runs
// searches again; a query that then matches nothing leaves no match
// marked or selected in the pane, whether the search ran on the main
// thread or in the background.
TEST_F(TextWindowFindTest, TheCaseBoxSearchesAgainAndNoMatchLeavesNothingMarked) {
  struct Case {
    const char* name;
    bool accessible;
    bool background;
  };
  const Case cases[] = {
      {"clicked", false, false},
      {"toggled by its accessible action", true, false},
      {"toggled by its accessible action, searched in the background", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    const int lines = c.background ? 3000 : 3;
    for (int i = 0; i < lines; ++i) content += i == lines - 2 ? "a Word here\n" : "hay\n";
    const std::int64_t at = lines - 2;
    openPair(content, "x\n");
    // Set after openPair, as the finder belongs to the window just opened, and before the first
    // letter starts a search.
    if (c.background) finder().mainThreadBudget = std::chrono::milliseconds(0);
    pane(Side::left)->moveCaret({0, 0}, false);
    press(Qt::Key_F, Qt::ControlModifier);
    typeInField(QStringLiteral("word"));
    ASSERT_TRUE(spinUntil([&] { return selection(Side::left) == TextRange{{at, 2}, {at, 6}}; }));
    ASSERT_TRUE(counterReads(QStringLiteral("第 1 / 共 1 处")));
    DiffPaneView* p = pane(Side::left);
    const QColor current = views::resolve(views::ThemeColor::currentFindMatch, p);
    // The pane's selection colour while the focus is elsewhere, here in the bar. It is checked
    // apart from the match colour, because a dropped mark could still leave an ordinary selection
    // drawn.
    const QColor selected = views::unemphasizedSelection(p->palette());
    const auto matchRect = [&] {
      const DiffPaneView::Location from = p->location(at, 2);
      const DiffPaneView::Location to = p->location(at, 6);
      const QPointF scroll = p->scrollOffset();
      const int x = int(p->gutterWidth() + DiffPaneView::textInset - scroll.x());
      return QRect(x + int(from.x) + 1, int(from.y - scroll.y()) + 2, int(to.x - from.x) - 2,
                   int(p->metrics().lineHeight) - 4);
    };
    QApplication::processEvents();
    ASSERT_TRUE(hasColour(p->viewport()->grab().toImage(), matchRect(), current))
        << "the match is marked";

    QCheckBox* box = bar()->caseToggle();
    if (c.accessible) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
      ASSERT_TRUE(accessible && accessible->actionInterface());
      // Toggles the box with no mouse event, so the new search has to come from the change of
      // state and not from a click.
      accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else {
      QTest::mouseClick(box, Qt::LeftButton);
    }
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(finder().query().caseSensitive) << "searched again";
    EXPECT_TRUE(counterReads(QStringLiteral("无结果")));
    // Count and search run separately, so "无结果" can show before the search has ended. The
    // selection is only settled once the search is done too.
    EXPECT_TRUE(spinUntil([&] { return !finder().searchRunning(); }));
    EXPECT_FALSE(p->hasSelection());
    EXPECT_FALSE(controller().viewState().currentMatch);
    QApplication::processEvents();
    const QImage image = p->viewport()->grab().toImage();
    EXPECT_FALSE(hasColour(image, matchRect(), current)) << "no match marked";
    EXPECT_FALSE(hasColour(image, matchRect(), selected)) << "nothing selected";
    // A search that finds nothing leaves the origin alone, which is what lets the next toggle find
    // the match from the top again.
    EXPECT_EQ(finder().origin(), (TextPosition{0, 0}));

    // Off again: the match is found from the origin once more.
    if (c.accessible) {
      QAccessible::queryAccessibleInterface(box)->actionInterface()->doAction(
          QAccessibleActionInterface::toggleAction());
    } else {
      QTest::mouseClick(box, Qt::LeftButton);
    }
    EXPECT_FALSE(finder().query().caseSensitive);
    EXPECT_TRUE(spinUntil([&] { return selection(Side::left) == TextRange{{at, 2}, {at, 6}}; }));
    EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 1 处")));
    // Each case has a window of its own: the next openPair begins with a fresh finder, with no
    // query, the case box off and its usual time budget.
    delete window_.data();
  }
}

TEST_F(TextWindowFindTest, SelectionAsQueryAndAnEmptyQueryOpensTheBar) {
  openPair("red green\nblue green\ntwo\nlines\n", "x\n");
  press(Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(bar());
  EXPECT_TRUE(bar()->isVisible()) << "nothing to find: the bar opens";
  press(Qt::Key_Escape);

  pane(Side::left)->select({0, 4}, {0, 9});
  press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(finder().query().text, "green");
  EXPECT_FALSE(bar()->isVisible());
  press(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(selection(Side::left), (TextRange{{1, 5}, {1, 10}}));

  testing::BeepCounter beeps;
  // This selection is "wo", a line break and "li". A query cannot come from it: the window rings
  // and the query stays "green".
  pane(Side::left)->select({2, 1}, {3, 2});
  press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(beeps.beeps, 1) << "a selection across lines";
  pane(Side::left)->moveCaret({2, 1}, false);
  press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(beeps.beeps, 2) << "no selection";
  EXPECT_EQ(finder().query().text, "green");

  // With the bar shown the field takes it and counts at once.
  press(Qt::Key_F, Qt::ControlModifier);
  pane(Side::left)->select({0, 0}, {0, 3});
  // Ctrl+F left the focus in the field. The pane needs it back, and the wait makes sure of it, for
  // Ctrl+E to be pressed in the pane holding the selection.
  pane(Side::left)->setFocus();
  ASSERT_TRUE(spinUntil([&] { return pane(Side::left)->hasFocus(); }));
  press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(field()->text(), QStringLiteral("red"));
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 1 处")));
}

TEST_F(TextWindowFindTest, TheFocusedSideIsSearchedAndMarked) {
  // Two matches on the left and four on the right, at {0, 4}, {1, 0}, {2, 0} and {2, 4}, so the
  // total alone tells which side was counted.
  openPair("cat\ncat\n", "dog cat\ncat\ncat cat\n");
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("cat"));
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 2 处")));
  focus(Side::right);
  ASSERT_TRUE(spinUntil([&] { return controller().focusedSide() == Side::right; }));
  EXPECT_EQ(controller().viewState().highlightSide, Side::right);
  EXPECT_EQ(finder().countRequest()->target, 1) << "recounted for the right side at once";
  EXPECT_TRUE(counterReads(QStringLiteral("共 4 处")));
  press(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(selection(Side::right), (TextRange{{0, 4}, {0, 7}}));
  EXPECT_TRUE(counterReads(QStringLiteral("第 1 / 共 4 处")));

  // An edit on the searched side empties the counter until the delayed
  // recount ends.
  pane(Side::right)->moveCaret({1, 0}, false);
  type(Side::right, QStringLiteral("cat "));
  // Read without waiting: the old total must be gone as soon as the text has changed.
  EXPECT_EQ(counter(), QString());
  EXPECT_TRUE(finder().countRunning());
  EXPECT_TRUE(counterReads(QStringLiteral("共 5 处")));
}

TEST_F(TextWindowFindTest, AMatchInHiddenRowsShowsEveryRow) {
  std::string left;
  std::string right;
  for (int i = 0; i < 60; ++i) {
    left += (i == 40 ? std::string("needle here") : "same " + std::to_string(i)) + "\n";
    right += (i == 5    ? std::string("changed")
              : i == 40 ? std::string("needle here")
                        : "same " + std::to_string(i)) +
             "\n";
  }
  openPair(left, right);
  ASSERT_TRUE(perform("setViewFilter", int(models::ViewFilter::differences)));
  // Makes sure the row is hidden before the search; otherwise the checks on the filter and the
  // selection would show nothing.
  ASSERT_FALSE(pane(Side::left)->isLineShown(40));
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("needle"));
  EXPECT_EQ(controller().viewState().filter, models::ViewFilter::all);
  EXPECT_EQ(selection(Side::left), (TextRange{{40, 0}, {40, 6}}));
}

TEST_F(TextWindowFindTest, MatchesAndTheCurrentMatchArePainted) {
  openPair("plain\nmark here mark\nplain\n", "x\n");
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("mark"));
  ASSERT_EQ(selection(Side::left), (TextRange{{1, 0}, {1, 4}}));
  DiffPaneView* p = pane(Side::left);
  QApplication::processEvents();
  const QImage image = p->viewport()->grab().toImage();
  const double lh = p->metrics().lineHeight;
  const int left = int(p->gutterWidth() + DiffPaneView::textInset);
  // Gives viewport pixels without taking a scroll offset away, which holds here because three
  // lines leave the pane at its top.
  const auto at = [&](std::int64_t line, std::int64_t column) {
    const DiffPaneView::Location l = p->location(line, column);
    return QPoint(left + int(l.x), int(l.y));
  };
  const QColor match = views::resolve(views::ThemeColor::findMatch, p);
  const QColor current = views::resolve(views::ThemeColor::currentFindMatch, p);
  // The second "mark" is marked; the first one is the selection of the
  // unfocused pane drawn as the current match.
  const QPoint second = at(1, 10);
  // The two matches are at columns 0 and 10. The sample starts 2 pixels inside the word and is 8
  // wide, well within its four letters.
  EXPECT_TRUE(hasColour(image, QRect(second.x() + 2, second.y() + 2, 8, int(lh) - 4), match));
  const QPoint first = at(1, 0);
  EXPECT_TRUE(hasColour(image, QRect(first.x() + 2, first.y() + 2, 8, int(lh) - 4), current));
  const QPoint plain = at(0, 0);
  // A line without the word must not show the match colour, or the two checks above would also
  // pass on a pane filled with it.
  EXPECT_FALSE(hasColour(image, QRect(plain.x(), plain.y() + 2, 30, int(lh) - 4), match));

  // Closed: no marks.
  press(Qt::Key_Escape);
  QApplication::processEvents();
  const QImage after = p->viewport()->grab().toImage();
  EXPECT_FALSE(hasColour(after, QRect(second.x() + 2, second.y() + 2, 8, int(lh) - 4), match));
}

TEST_F(TextWindowFindTest, ABackgroundSearchIsDroppedWhenTheCaretOrTheTextMoved) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i == 2500 ? "the needle\n" : "hay\n";
  openPair(text, "x\n");
  // No time on the main thread: every search past the first 1024 lines goes
  // on in the background.
  finder().mainThreadBudget = std::chrono::milliseconds(0);
  press(Qt::Key_F, Qt::ControlModifier);
  typeInField(QStringLiteral("needle"));
  EXPECT_TRUE(spinUntil([&] { return selection(Side::left) == TextRange{{2500, 4}, {2500, 10}}; }));
  press(Qt::Key_Escape);

  // Back to the top, so that the next search has some 2500 lines to cross and cannot end within
  // its first part.
  pane(Side::left)->moveCaret({0, 0}, false);
  press(Qt::Key_G, Qt::ControlModifier);
  // The caret has to move while the search is still running; without this check a result already
  // applied would go unnoticed.
  ASSERT_TRUE(finder().searchRunning());
  pane(Side::left)->moveCaret({5, 0}, false);  // before the result is back
  ASSERT_TRUE(spinUntil([&] { return !finder().searchRunning(); }));
  // Gives a late result time to arrive, so that the check below does not pass merely because
  // nothing has come back yet.
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(selection(Side::left), (TextRange{{5, 0}, {5, 0}})) << "dropped";

  press(Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(finder().searchRunning());
  type(Side::left, QStringLiteral("x"));  // an edit of the searched side
  ASSERT_TRUE(spinUntil([&] { return !finder().searchRunning(); }));
  spinFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(pane(Side::left)->hasSelection()) << "dropped";

  testing::BeepCounter beeps;
  press(Qt::Key_G, Qt::ControlModifier);
  // Left undisturbed, the same step lands. The two dropped searches did not keep a later one from
  // working, and the origin moves to its match as it does after a search on the main thread.
  ASSERT_TRUE(spinUntil([&] { return selection(Side::left) == TextRange{{2500, 4}, {2500, 10}}; }));
  EXPECT_EQ(finder().origin(), (TextPosition{2500, 4}));
  EXPECT_EQ(beeps.beeps, 0);
}

}  // namespace
}  // namespace tarvel::text
