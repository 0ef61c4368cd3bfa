// Syntax colours of the merge window read back as pixels (columns and
// output, the setting turned off and on, the output coloured again a moment
// after an edit), and find in the output with its bar, counter and the
// commands.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <cmath>

#include "app/engine-client/engine.h"
#include "app/merge/merge_syntax.h"
#include "app/merge/tests/window_support.h"
#include "app/shell/app_settings.h"
#include "app/shell/main_menu.h"
#include "app/views/find_bar.h"
#include "app/views/theme.h"

namespace tarvel::merge {
namespace {

using client::testing::HeldPool;
using models::IndexRange;
using models::MergeColumn;
using testing::BeepCounter;
using testing::Inputs;
using testing::spinFor;
using testing::spinUntil;
using views::ThemeColor;

// C source; both sides change the returned value (a conflict on line 1).
Inputs cSource() {
  const auto text = [](const char* value) {
    return std::string("int main(void) {\n  return ") + value + ";\n}\nchar *s = \"note\";\n";
  };
  return Inputs{text("0"), text("1"), text("2")};
}

// Pixels of a band of an image whose colour is within a small distance of
// `colour` (the colours checked are far from the greys of plain text).
int pixelsNear(const QImage& image, int top, int height, int left, const QColor& colour) {
  int count = 0;
  for (int y = std::max(0, top); y < std::min(image.height(), top + height); ++y) {
    for (int x = left; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 16 && std::abs(c.green() - colour.green()) <= 16 &&
          std::abs(c.blue() - colour.blue()) <= 16) {
        ++count;
      }
    }
  }
  return count;
}

class MergeSyntaxTest : public testing::MergeWindowTest {
 protected:
  QColor theme(ThemeColor c) { return views::resolve(c, window_.data()); }
  int columnPixels(MergeColumn c, std::int64_t row, ThemeColor colour) {
    MergeColumnView& view = column(c);
    const double lh = view.metrics().lineHeight;
    const int top = static_cast<int>(lh * static_cast<double>(row) - view.scrollOrigin().y());
    return pixelsNear(view.viewport()->grab().toImage(), top, static_cast<int>(lh),
                      static_cast<int>(view.gutterWidth()), theme(colour));
  }
  int outputPixels(std::int64_t line, ThemeColor colour) {
    MergeOutputView& view = outputView();
    const double lh = view.metrics().lineHeight;
    const int top = static_cast<int>(lh * static_cast<double>(line) - view.scrollOrigin().y());
    return pixelsNear(view.viewport()->grab().toImage(), top, static_cast<int>(lh), 0,
                      theme(colour));
  }
  bool highlighted() {
    return spinUntil(
        [&] {
          const MergeSyntax& s = controller().syntax();
          return s.columns[0].hasSnapshot() && s.columns[1].hasSnapshot() &&
                 s.columns[2].hasSnapshot() && s.output.isCurrent();
        },
        std::chrono::seconds(20));
  }
};

TEST_F(MergeSyntaxTest, ColumnsAndOutputAreColouredAndFollowTheSetting) {
  open(cSource(), "out.c");
  ASSERT_EQ(controller().syntax().language, "c");
  ASSERT_TRUE(highlighted());
  // "return" in the keyword colour on line 1 of every column and of the
  // output; the string on line 3 in the string colour, and not line 1.
  for (const MergeColumn c : models::kMergeColumns) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_GT(columnPixels(c, 1, ThemeColor::syntaxKeyword), 0);
    EXPECT_GT(columnPixels(c, 3, ThemeColor::syntaxString), 0);
    EXPECT_EQ(columnPixels(c, 1, ThemeColor::syntaxString), 0);
  }
  EXPECT_GT(outputPixels(1, ThemeColor::syntaxKeyword), 0);
  EXPECT_GT(outputPixels(3, ThemeColor::syntaxString), 0);
  EXPECT_EQ(outputPixels(1, ThemeColor::syntaxString), 0);

  // Off: every text loses its colours at once; on again: they come back.
  shell::AppSettings::setSyntaxHighlighting(false);
  EXPECT_EQ(columnPixels(MergeColumn::base, 1, ThemeColor::syntaxKeyword), 0);
  EXPECT_EQ(outputPixels(3, ThemeColor::syntaxString), 0);
  shell::AppSettings::setSyntaxHighlighting(true);
  EXPECT_GT(columnPixels(MergeColumn::base, 1, ThemeColor::syntaxKeyword), 0);
  EXPECT_GT(outputPixels(3, ThemeColor::syntaxString), 0);
}

// Closing the window tells its highlighting runs to stop: none runs on for
// a window that is gone.
TEST_F(MergeSyntaxTest, ClosingTheWindowStopsItsHighlighting) {
  open(cSource(), "out.c");
  ASSERT_EQ(controller().syntax().language, "c");
  const std::shared_ptr<api::CancelToken> cancel = controller().syntax().cancel;
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->isCancelled());
  delete window_.data();
  EXPECT_TRUE(cancel->isCancelled());
  ASSERT_TRUE(spinUntil([] { return client::backgroundSettled(); }));
}

TEST_F(MergeSyntaxTest, AnEditedLineIsColouredAgainAMomentAfterTheTyping) {
  open(cSource(), "out.c");
  ASSERT_TRUE(highlighted());
  const std::uint64_t version = controller().syntax().output.version();
  // On the empty last line: typed text has no colour until the next run.
  outputView().setSelection(controller().outputText().length(), controller().outputText().length());
  QTest::keyClicks(&outputView(), QStringLiteral("return 7;"));
  const std::int64_t line = 4;
  EXPECT_EQ(controller().syntax().output.version(), version + 9);
  EXPECT_FALSE(controller().syntax().output.isCurrent());
  EXPECT_EQ(outputPixels(line, ThemeColor::syntaxKeyword), 0);
  // Lines the edit did not touch keep their colours meanwhile.
  EXPECT_GT(outputPixels(1, ThemeColor::syntaxKeyword), 0);
  ASSERT_TRUE(highlighted());
  EXPECT_GT(outputPixels(line, ThemeColor::syntaxKeyword), 0);
}

// The output's colouring is handed the output's text itself, not a copy
// made on the main thread after each burst of typing: while it waits for a
// thread it holds the window's own text, typing meanwhile changes the
// window's text alone, and the colours that come back are mapped onto the
// typed text and followed by a run over it.
TEST_F(MergeSyntaxTest, TheColouringSharesTheOutputTextAndTypingWhileItWaitsLeavesItAlone) {
  open(cSource(), "out.c");
  ASSERT_TRUE(highlighted());
  const std::int64_t end = controller().outputText().length();
  outputView().setSelection(end, end);
  HeldPool pool;
  QTest::keyClicks(&outputView(), QStringLiteral("return 7;"));
  ASSERT_TRUE(spinUntil([&] { return controller().syntax().outputRunning; }));
  // The window's text, the waiting run's and this one.
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 3);
  const std::u16string given = controller().outputText().text();
  QTest::keyClick(&outputView(), Qt::Key_Return);
  QTest::keyClicks(&outputView(), QStringLiteral("return 8;"));
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 2);
  EXPECT_NE(controller().outputText().text(), given);
  ASSERT_TRUE(pool.release());
  ASSERT_TRUE(highlighted());
  ASSERT_TRUE(spinUntil([&] {
    const MergeSyntax& syntax = controller().syntax();
    return !syntax.outputRunning && !syntax.outputPending && syntax.output.isCurrent();
  }));
  // Every run let go of its text.
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 2);
  EXPECT_GT(outputPixels(4, ThemeColor::syntaxKeyword), 0);
  EXPECT_GT(outputPixels(5, ThemeColor::syntaxKeyword), 0);
}

TEST_F(MergeSyntaxTest, TheOutputsNameChoosesTheLanguage) {
  // A .txt output over C inputs: no language, nothing coloured.
  open(cSource(), "out.txt");
  EXPECT_FALSE(controller().syntax().language);
  EXPECT_EQ(outputPixels(1, ThemeColor::syntaxKeyword), 0);
  EXPECT_EQ(columnPixels(MergeColumn::left, 1, ThemeColor::syntaxKeyword), 0);
}

class MergeFindTest : public testing::MergeWindowTest {
 protected:
  views::FindBar& bar() { return *controller().findBar(); }
  QString counter() { return bar().counterText(); }
  QString selected() {
    const IndexRange s = outputView().selection();
    return QString::fromStdU16String(outputText().substr(static_cast<std::size_t>(s.lower),
                                                         static_cast<std::size_t>(s.count())));
  }
  std::int64_t lineOfSelection() {
    return controller().outputText().lineAndColumn(outputView().selection().lower).first;
  }
};

TEST_F(MergeFindTest, FindsInTheOutputWithWrapCounterAndBeep) {
  open(testing::threeConflicts());
  BeepCounter beeps;
  ASSERT_TRUE(perform("showFindBar"));
  ASSERT_TRUE(bar().isVisible());
  EXPECT_TRUE(bar().field()->hasFocus());

  // Search as you type; "line 1" is on lines 1 and 11 to 19.
  QTest::keyClicks(bar().field(), QStringLiteral("line 1"));
  EXPECT_EQ(lineOfSelection(), 1);
  EXPECT_EQ(selected(), QStringLiteral("line 1"));
  // The count arrives from the background a moment after the typing.
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("第 1 / 共 10 处"); }));
  QTest::keyClick(bar().field(), Qt::Key_Return);
  EXPECT_EQ(lineOfSelection(), 11);
  EXPECT_EQ(counter(), QStringLiteral("第 2 / 共 10 处"));
  ASSERT_TRUE(perform("findPrevious"));
  EXPECT_EQ(lineOfSelection(), 1);
  ASSERT_TRUE(perform("findPrevious"));  // round the start
  EXPECT_EQ(lineOfSelection(), 19);
  ASSERT_TRUE(perform("findNext"));  // round the end
  EXPECT_EQ(lineOfSelection(), 1);
  EXPECT_EQ(beeps.beeps, 0);

  // Case: "left" finds "LEFT 10" only without the check.
  bar().field()->setText(QStringLiteral("left 10"));
  ASSERT_TRUE(perform("findNext"));
  EXPECT_EQ(selected(), QStringLiteral("LEFT 10"));
  const std::int64_t matchStart = outputView().selection().lower;
  bar().caseToggle()->click();
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("无结果"); }));
  // With no match nothing is shown as found: the match became a caret at its start.
  EXPECT_EQ(outputView().selection(), (IndexRange{matchStart, matchStart}));
  ASSERT_TRUE(perform("findNext"));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(outputView().selection(), (IndexRange{matchStart, matchStart}));

  // An edit empties the counter; Escape closes the bar and the output has
  // the focus again.
  outputView().setSelection(0, 0);
  outputView().setFocus();
  QTest::keyClicks(&outputView(), QStringLiteral("x"));
  EXPECT_EQ(counter(), QString());
  bar().field()->setFocus();
  QTest::keyClick(bar().field(), Qt::Key_Escape);
  EXPECT_FALSE(bar().isVisible());
  EXPECT_TRUE(outputView().hasFocus());
}

// Typing on past the last match takes the match away, and only the match:
// a selection the user made stays while the query finds nothing.
TEST_F(MergeFindTest, AQueryThatMatchesNothingLeavesNoMatchSelected) {
  open(testing::threeConflicts());
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("line 1"));
  ASSERT_EQ(selected(), QStringLiteral("line 1"));
  const std::int64_t matchStart = outputView().selection().lower;
  QTest::keyClicks(bar().field(), QStringLiteral("zz"));
  EXPECT_EQ(outputView().selection(), (IndexRange{matchStart, matchStart}));
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("无结果"); }));

  QTest::keyClick(bar().field(), Qt::Key_Escape);
  outputView().setSelection(2, 6);
  ASSERT_TRUE(perform("showFindBar"));
  bar().field()->setText(QStringLiteral("no such text"));
  EXPECT_EQ(outputView().selection(), (IndexRange{2, 6}));
}

TEST_F(MergeFindTest, KeysQueuedForTheOutputBeforeTheBarHadTheFocusGoToTheBar) {
  // The menu bar gives the window its Ctrl+F.
  shell::MainMenu menu(std::vector<QString>{});
  open(testing::threeConflicts());
  outputView().setFocus();
  ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
  outputView().setSelection(0, 0);
  const std::u16string before = outputText();
  const bool edited = window_->isWindowModified();
  // Behind a busy main thread Ctrl+F, a query and Escape all wait in the
  // queue at once, each addressed to the output that had the focus when it
  // was typed.
  const auto post = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QCoreApplication::postEvent(&outputView(), new QKeyEvent(type, key, modifiers, text));
    }
  };
  post(Qt::Key_F, Qt::ControlModifier, QString());
  for (const QChar c : QStringLiteral("line")) {
    post(Qt::Key_A + (c.unicode() - u'a'), Qt::NoModifier, QString(c));
  }
  post(Qt::Key_Escape, Qt::NoModifier, QString());
  ASSERT_TRUE(spinUntil([&] { return bar().field()->text() == QStringLiteral("line"); }))
      << "the query reached the find field";
  EXPECT_TRUE(spinUntil([&] { return !bar().isVisible(); })) << "Escape closed the bar";
  EXPECT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
  EXPECT_EQ(outputText(), before) << "nothing reached the output";
  EXPECT_EQ(window_->isWindowModified(), edited) << "the edited mark as it was";
  EXPECT_EQ(selected(), QStringLiteral("line")) << "found as it was typed";
}

TEST_F(MergeFindTest, TheSelectionBecomesTheQuery) {
  open(testing::threeConflicts());
  BeepCounter beeps;
  // Without the bar: the query is kept for the next find.
  const std::int64_t right = controller().outputText().lines().startOfLine(20);
  outputView().setSelection(right, right + 5);  // "RIGHT"
  ASSERT_TRUE(perform("useSelectionForFind"));
  outputView().setSelection(0, 0);
  ASSERT_TRUE(perform("findNext"));
  EXPECT_EQ(lineOfSelection(), 20);
  EXPECT_EQ(controller().findQuery().text, "RIGHT");
  // Over a line break, or empty: a beep and the query stays.
  outputView().setSelection(0, 10);
  ASSERT_TRUE(perform("useSelectionForFind"));
  outputView().setSelection(3, 3);
  ASSERT_TRUE(perform("useSelectionForFind"));
  EXPECT_EQ(beeps.beeps, 2);
  EXPECT_EQ(controller().findQuery().text, "RIGHT");
  // With the bar: the field shows the query.
  ASSERT_TRUE(perform("showFindBar"));
  EXPECT_EQ(bar().field()->text(), QStringLiteral("RIGHT"));
  outputView().setSelection(0, 4);
  ASSERT_TRUE(perform("useSelectionForFind"));
  EXPECT_EQ(bar().field()->text(), QStringLiteral("line"));
}

// 3,000 lines with one needle near the end, and a change on the left.
Inputs haystack() {
  Inputs in;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = i == 2500 ? "the needle\n" : "hay " + std::to_string(i) + "\n";
    in.base += line;
    in.left += i == 7 ? "changed\n" : line;
    in.right += line;
  }
  return in;
}

TEST_F(MergeFindTest, ABackgroundSearchIsAppliedOnlyWhileNothingMoved) {
  open(haystack());
  // No time on the main thread: every search past the first 1024 lines goes
  // on in the background.
  controller().findMainThreadBudget = std::chrono::milliseconds(0);
  const std::int64_t needle = controller().outputText().lines().startOfLine(2500) + 4;
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  EXPECT_TRUE(spinUntil([&] {
    return outputView().selection() == IndexRange{needle, needle + 6};
  })) << "search as you type, finished in the background";
  QTest::keyClick(bar().field(), Qt::Key_Escape);

  // The caret moved before the result came back: dropped.
  outputView().setSelection(0, 0);
  ASSERT_TRUE(perform("findNext"));
  ASSERT_TRUE(controller().findSearchRunning());
  outputView().setSelection(5, 5);
  ASSERT_TRUE(spinUntil([&] { return !controller().findSearchRunning(); }));
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(outputView().selection(), (IndexRange{5, 5})) << "dropped";

  // An edit of the output: dropped.
  ASSERT_TRUE(perform("findNext"));
  ASSERT_TRUE(controller().findSearchRunning());
  QTest::keyClicks(&outputView(), QStringLiteral("x"));
  ASSERT_TRUE(spinUntil([&] { return !controller().findSearchRunning(); }));
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(outputView().selection(), (IndexRange{6, 6})) << "dropped";

  // Nothing moved: the match is selected, and a search without a match
  // beeps once it is back.
  BeepCounter beeps;
  ASSERT_TRUE(perform("findNext"));
  EXPECT_TRUE(spinUntil([&] {
    return outputView().selection() == IndexRange{needle + 1, needle + 7};
  }));
  EXPECT_EQ(beeps.beeps, 0);
  ASSERT_TRUE(perform("showFindBar"));
  bar().field()->setText(QStringLiteral("absent"));
  QTest::keyClick(bar().field(), Qt::Key_Return);
  EXPECT_TRUE(spinUntil([&] { return beeps.beeps == 1; }));
  EXPECT_EQ(outputView().selection(), (IndexRange{needle + 1, needle + 7}));
}

TEST_F(MergeFindTest, TheCounterShowsOnlyTheCountOfTheCurrentText) {
  open(haystack());
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  // Typing waits a moment before counting.
  EXPECT_TRUE(controller().findCountRunning());
  EXPECT_EQ(counter(), QString());
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("第 1 / 共 1 处"); }));

  // An edit that adds a match: the count of the old text is not shown any
  // more, and the recount follows the edit.
  outputView().setSelection(0, 0);
  outputView().setFocus();
  QTest::keyClicks(&outputView(), QStringLiteral("needle "));
  EXPECT_EQ(counter(), QString());
  EXPECT_TRUE(controller().findCountRunning());
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("共 2 处"); }));
  // The selection on a counted match names it, without a recount.
  outputView().setSelection(0, 6);
  EXPECT_FALSE(controller().findCountRunning());
  EXPECT_EQ(counter(), QStringLiteral("第 1 / 共 2 处"));

  // Undo takes the match away again; closing the bar drops the count.
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("共 1 处"); }));
  QTest::keyClick(bar().field(), Qt::Key_Escape);
  EXPECT_FALSE(controller().findCountRunning());
}

TEST_F(MergeFindTest, TheLinesOfALongOutputAreMadeInTheBackground) {
  open(haystack());
  controller().findLinesInBackgroundFrom = 0;
  // Once the lines are there, a search ends on the spot whatever the load.
  controller().findMainThreadBudget = std::chrono::hours(1);
  const std::int64_t needle = controller().outputText().lines().startOfLine(2500) + 4;
  ASSERT_TRUE(perform("showFindBar"));
  ASSERT_TRUE(controller().findLinesPending());
  // Typed before the lines are back: the search and the count wait, and an
  // edit meanwhile (one more match) is applied to them when they arrive.
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  EXPECT_EQ(outputView().selection(), (IndexRange{0, 0}));
  EXPECT_TRUE(controller().findCountRunning());
  controller().editOutput({0, 0}, u"needle ", false);
  const std::int64_t caret = outputView().selection().lower;
  ASSERT_TRUE(controller().findLinesPending());
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("共 2 处"); }));
  EXPECT_EQ(outputView().selection(), (IndexRange{caret, caret}))
      << "the selection moved before the lines were back: no search as you type";
  ASSERT_TRUE(perform("findNext"));
  EXPECT_EQ(outputView().selection(), (IndexRange{needle + 7, needle + 13}));
  EXPECT_EQ(counter(), QStringLiteral("第 2 / 共 2 处"));
}

// The lines for find are made from the output's text itself, not from a
// copy made on the main thread when the bar opens: while the job waits for
// a thread it holds the window's own text, an edit meanwhile changes the
// window's text alone and is applied to the lines when they are back, and
// the job lets go of the text.
TEST_F(MergeFindTest, TheLinesShareTheOutputTextAndAnEditWhileTheyWaitLeavesItAlone) {
  open(haystack());
  controller().findLinesInBackgroundFrom = 0;
  HeldPool pool;
  ASSERT_TRUE(perform("showFindBar"));
  ASSERT_TRUE(controller().findLinesPending());
  // The window's text, the waiting job's and this one.
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 3);
  const std::u16string given = controller().outputText().text();
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  controller().editOutput({0, 0}, u"needle ", false);
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 2);
  EXPECT_EQ(controller().outputText().text(), u"needle " + given);
  ASSERT_TRUE(pool.release());
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("共 2 处"); }));
  EXPECT_FALSE(controller().findLinesPending());
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 2);
}

TEST_F(MergeFindTest, SearchAsYouTypeWaitsForTheLinesOfALongOutput) {
  open(haystack());
  controller().findLinesInBackgroundFrom = 0;
  const std::int64_t needle = controller().outputText().lines().startOfLine(2500) + 4;
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  ASSERT_TRUE(controller().findLinesPending());
  EXPECT_TRUE(spinUntil([&] {
    return outputView().selection() == IndexRange{needle, needle + 6};
  }));
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("第 1 / 共 1 处"); }));
}

TEST_F(MergeFindTest, FindNextBeforeTheLinesAreBackMakesThemAndCounts) {
  open(haystack());
  controller().findLinesInBackgroundFrom = 0;
  // Made on the spot, the lines are searched on the spot whatever the load.
  controller().findMainThreadBudget = std::chrono::hours(1);
  const std::int64_t needle = controller().outputText().lines().startOfLine(2500) + 4;
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  ASSERT_TRUE(controller().findLinesPending());
  QTest::keyClick(bar().field(), Qt::Key_Return);
  EXPECT_FALSE(controller().findLinesPending());
  EXPECT_EQ(outputView().selection(), (IndexRange{needle, needle + 6}));
  EXPECT_TRUE(spinUntil([&] { return counter() == QStringLiteral("第 1 / 共 1 处"); }));
}

TEST_F(MergeFindTest, AWindowClosedWhileTheLinesAreMadeTakesNothingBack) {
  open(haystack());
  controller().findLinesInBackgroundFrom = 0;
  ASSERT_TRUE(perform("showFindBar"));
  QTest::keyClicks(bar().field(), QStringLiteral("needle"));
  ASSERT_TRUE(controller().findLinesPending());
  delete window_.data();
  spinFor(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace tarvel::merge
