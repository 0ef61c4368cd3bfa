// Editing the merge output by hand, offscreen over real files: real key and
// input-method events, what an edit does to the conflicts (a conflict
// touched by hand becomes manual), typing joined into one undo step until
// the caret moves, a command runs or the output is saved, undo and redo
// restoring text and resolutions together, pasted line breaks, and the
// saved bytes after hand edits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include "app/merge/tests/window_support.h"
#include "app/platform/testing/removal_ways.h"
#include "app/models/merge/undo_manager.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
using models::MergeResolution;
using testing::Inputs;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;
using testing::threeConflicts;

class MergeEditingTest : public testing::MergeWindowTest {
 public:
  using testing::MergeWindowTest::outputView;
  using testing::MergeWindowTest::perform;
  IndexRange range(std::int64_t region) {
    return tracker().regions()[static_cast<std::size_t>(region)].range;
  }
  void caretAt(std::int64_t offset) { outputView().setSelection(offset, offset); }
  // Keys as typed into the focused output.
  void type(const char* text) { QTest::keyClicks(&outputView(), QString::fromUtf8(text)); }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&outputView(), k, modifiers);
  }
  // The input method's composing text, the caret at its end.
  void compose(const QString& text) {
    QInputMethodEvent event(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor,
                                                                int(text.size()), 1)});
    QApplication::sendEvent(&outputView(), &event);
  }
  std::size_t undoSteps() { return controller().undoManager()->undoCount(); }
  bool saveNow() {
    const bool saved = run(controller().save());
    return saved && spinUntil([&] { return controller().savesInFlight() == 0; });
  }
  // The output at the start of line 3 (conflict 1): "line 3\n".
  std::int64_t conflictStart() { return range(1).lower; }
};

TEST_F(MergeEditingTest, TypingIntoAConflictMakesItManualAndUndoRestoresTextAndResolution) {
  open(threeConflicts());
  const std::u16string fresh = outputText();
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("takeLeft"));
  const std::u16string taken = outputText();
  ASSERT_EQ(resolution(1), MergeResolution::left);

  // At the first line start of the conflict: the text goes into it.
  caretAt(conflictStart());
  type("xy");
  std::u16string typed = taken;
  typed.insert(static_cast<std::size_t>(conflictStart()), u"xy");
  EXPECT_EQ(outputText(), typed);
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_EQ(range(1).count(), 9);  // "xyleft 3\n"
  EXPECT_EQ(outputView().selection(), (IndexRange{conflictStart() + 2, conflictStart() + 2}));
  EXPECT_FALSE(controller().isSaved());
  EXPECT_TRUE(controller().statusLine()->text().startsWith(QStringLiteral("2 处冲突未解决")));
  // Typing is a step of its own without a name: it does not take over the
  // name of the take before it.
  EXPECT_EQ(title("undo"), QStringLiteral("撤销"));
  EXPECT_EQ(title("redo"), QStringLiteral("重做"));

  // Both keys are one step; undoing it brings back the take's text and its
  // resolution, undoing again the unresolved conflict.
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(outputText(), taken);
  EXPECT_EQ(resolution(1), MergeResolution::left);
  EXPECT_EQ(title("undo"), QStringLiteral("撤销 冲突取左侧"));
  EXPECT_EQ(title("redo"), QStringLiteral("重做"));
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(outputText(), fresh);
  EXPECT_FALSE(resolution(1));
  EXPECT_TRUE(controller().statusLine()->text().startsWith(QStringLiteral("3 处冲突未解决")));
  EXPECT_EQ(title("redo"), QStringLiteral("重做 冲突取左侧"));
  ASSERT_TRUE(perform("redo"));
  EXPECT_EQ(resolution(1), MergeResolution::left);
  EXPECT_EQ(title("redo"), QStringLiteral("重做"));
  ASSERT_TRUE(perform("redo"));
  EXPECT_EQ(outputText(), typed);
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_FALSE(enabled("redo"));
  EXPECT_EQ(title("undo"), QStringLiteral("撤销"));
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Keys typed inside a conflict repaint the output; the columns only when
// what they show changes: the conflict turning manual at the first key,
// back to unresolved on undo.
TEST_F(MergeEditingTest, TypingOnInsideAConflictRepaintsTheOutputNotTheColumns) {
  open(threeConflicts());
  controller().selectConflict(1, false);
  caretAt(conflictStart());
  PaintCounter output(outputView().viewport());
  PaintCounter column(controller().column(models::MergeColumn::left)->viewport());
  const auto typeAndPaint = [&](const char* text) {
    const int before = output.paints;
    type(text);
    return spinUntil([&] { return output.paints > before; });
  };
  controller().redisplayAll();
  ASSERT_TRUE(spinUntil([&] { return column.paints > 0 && output.paints > 0; }));

  int columnPaints = column.paints;
  ASSERT_TRUE(typeAndPaint("x"));
  ASSERT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_GT(column.paints, columnPaints);

  columnPaints = column.paints;
  for (const char* text : {"y", "z", " "}) ASSERT_TRUE(typeAndPaint(text));
  EXPECT_EQ(column.paints, columnPaints);

  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_FALSE(resolution(1));
  EXPECT_TRUE(spinUntil([&] { return column.paints > columnPaints; }));
}

TEST_F(MergeEditingTest, WhereTypedTextGoesAtTheBoundaryBeforeAConflict) {
  open(threeConflicts());
  // At the end of the line before the conflict (not a line start): the
  // unchanged region grows, the conflict keeps its text and stays open.
  const std::int64_t before = conflictStart() - 1;  // before the LF of line 2
  caretAt(before);
  type("z");
  EXPECT_FALSE(resolution(1));
  EXPECT_EQ(range(0).upper, conflictStart());
  EXPECT_EQ(outputText().substr(static_cast<std::size_t>(range(1).lower), 7), u"line 3\n");

  // Deleting from inside line 2 into the conflict: the conflict is manual
  // and begins where the deletion began.
  const std::int64_t from = range(0).upper - 3;
  outputView().setSelection(from, range(1).lower + 2);
  key(Qt::Key_Backspace);
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_EQ(range(0).upper, from);
  EXPECT_EQ(range(1).lower, from);
  EXPECT_EQ(outputText().substr(static_cast<std::size_t>(from - 5), 9), u"line ne 3");
}

TEST_F(MergeEditingTest, ReplacingARegionsLineBreakAndTypingOnKeepsExtendingIt) {
  open(threeConflicts());
  const std::int64_t lineBreak = conflictStart() - 1;  // the LF that ends region 0
  outputView().setSelection(lineBreak, conflictStart());
  key(Qt::Key_Return);
  type("more");
  // The caret stands at a line start where the conflict begins, yet the
  // typing goes on in region 0.
  EXPECT_FALSE(resolution(1));
  EXPECT_EQ(outputText().substr(static_cast<std::size_t>(lineBreak), 12), u"\nmoreline 3\n");
  EXPECT_EQ(range(0).upper, lineBreak + 5);

  // With the caret moved away and back after the Return, the same typing
  // goes into the conflict.
  while (controller().undoManager()->canUndo()) ASSERT_TRUE(perform("undo"));
  ASSERT_FALSE(resolution(1));
  outputView().setSelection(lineBreak, conflictStart());
  key(Qt::Key_Return);
  key(Qt::Key_Left);
  key(Qt::Key_Right);
  type("more");
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_EQ(range(0).upper, lineBreak + 1);
  EXPECT_EQ(range(1).lower, lineBreak + 1);
}

TEST_F(MergeEditingTest, TypingIntoAnEmptyConflictFillsIt) {
  // Base has nothing between a and c; left and right each add a line.
  open(Inputs{"a\nc\n", "a\nL\nc\n", "a\nR\nc\n"});
  ASSERT_EQ(tracker().conflictIndices(), (std::vector<std::int64_t>{1}));
  ASSERT_TRUE(range(1).isEmpty());
  caretAt(range(1).lower);
  type("M");
  key(Qt::Key_Return);
  EXPECT_EQ(outputText(), u"a\nM\nc\n");
  EXPECT_EQ(range(1), (IndexRange{2, 4}));
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_EQ(range(2), (IndexRange{4, 6}));
}

TEST_F(MergeEditingTest, TheOutputHeaderCountsTheLinesASaveWrites) {
  // Emptied, the output saves as no bytes: the header says no lines, as a
  // reload of the file would, while the ruler keeps the caret's line.
  open(Inputs{"a\nb\n", "a\nb\n", "a\nb\n"});
  const auto header = [&] { return controller().outputHeader()->text(); };
  EXPECT_TRUE(header().contains(QStringLiteral("2 行"))) << header().toStdString();
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Delete);
  ASSERT_EQ(outputText(), u"");
  EXPECT_TRUE(header().contains(QStringLiteral("0 行"))) << header().toStdString();
  type("x");
  EXPECT_TRUE(header().contains(QStringLiteral("1 行"))) << header().toStdString();
}

TEST_F(MergeEditingTest, TypingRunsEndAtLineBreaksCaretMovesSavesAndUndo) {
  struct Case {
    const char* name;
    std::function<void(MergeEditingTest&)> between;
  };
  const Case cases[] = {
      {"nothing: one step", [](MergeEditingTest&) {}},
      {"a line break", [](MergeEditingTest& t) { t.key(Qt::Key_Return); }},
      {"a caret move away and back",
       [](MergeEditingTest& t) {
         t.key(Qt::Key_Left);
         t.key(Qt::Key_Right);
       }},
      {"a save", [](MergeEditingTest& t) { EXPECT_TRUE(t.saveNow()); }},
      {"an undo and a redo",
       [](MergeEditingTest& t) {
         EXPECT_TRUE(t.perform("undo"));
         EXPECT_TRUE(t.perform("redo"));
         t.caretAt(t.outputView().selection().upper);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(threeConflicts());
    const std::u16string fresh = outputText();
    caretAt(range(2).lower + 2);  // inside unchanged text
    type("ab");
    const std::size_t steps = undoSteps();
    c.between(*this);
    type("cd");
    const std::string_view name = c.name;
    const std::size_t added = name == "nothing: one step" ? 0 : name == "a line break" ? 2 : 1;
    EXPECT_EQ(undoSteps(), steps + added);
    // Undoing everything brings back the fresh output.
    while (controller().undoManager()->canUndo()) ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(outputText(), fresh);
    EXPECT_EQ(tracker().unresolvedCount(), 3);
    delete window_.data();
  }
}

TEST_F(MergeEditingTest, CharactersOfSeveralUnitsAreTypedWholeAndSavedByteExact) {
  for (const platform::testing::TypedCharacter& c : platform::testing::kTypedCharacters) {
    SCOPED_TRACE(c.name);
    open(threeConflicts());
    const std::u16string fresh = outputText();
    const std::u16string typed = QString::fromUtf8(c.utf8).toStdU16String();
    std::u16string expected = fresh;
    expected.insert(2, typed);  // "li" + typed + "ne 0"
    const auto after = static_cast<std::int64_t>(2 + typed.size());
    caretAt(2);
    platform::testing::typeCodePoints(&outputView(), QString::fromStdU16String(typed));
    EXPECT_EQ(outputText(), expected);
    EXPECT_EQ(outputView().selection(), (IndexRange{after, after}));
    // The caret steps over the character as one.
    key(Qt::Key_Left);
    EXPECT_EQ(outputView().selection(), (IndexRange{2, 2}));
    key(Qt::Key_Right);
    EXPECT_EQ(outputView().selection(), (IndexRange{after, after}));
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(outputView().selection(), (IndexRange{2, after}));
    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(outputText(), fresh);
    ASSERT_TRUE(perform("redo"));
    EXPECT_EQ(outputText(), expected);
    // Backspace takes the whole character.
    caretAt(after);
    key(Qt::Key_Backspace);
    EXPECT_EQ(outputText(), fresh);
    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(outputText(), expected);
    ASSERT_TRUE(saveNow());
    EXPECT_EQ(readFile(output_), QString::fromStdU16String(expected).toStdString());
    delete window_.data();
  }
}

TEST_F(MergeEditingTest, TypingWhileTheWriteRunsLeavesTheOutputUnsaved) {
  open(threeConflicts());
  caretAt(range(2).lower + 2);
  type("ab");
  ASSERT_TRUE(perform("saveDocument"));
  // The write's answer comes on a later turn of the event loop: these keys
  // land while it runs, and the ones after it continue nothing of before.
  ASSERT_EQ(controller().savesInFlight(), 1);
  type("cd");
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_FALSE(controller().isSaved());
  EXPECT_TRUE(enabled("saveDocument"));
  EXPECT_EQ(readFile(output_).find("cd"), std::string::npos);
  EXPECT_NE(readFile(output_).find("ab"), std::string::npos);
  type("ef");
  EXPECT_FALSE(controller().isSaved());
}

TEST_F(MergeEditingTest, PastedLineBreaksBecomeLFAndTheSavedFileTakesTheOutputsEnding) {
  open(threeConflicts("\r\n"));
  ASSERT_EQ(controller().outputEol(), api::Eol::crLf);
  controller().selectConflict(5, false);
  QApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\rthree\r\n"));
  key(Qt::Key_V, Qt::ControlModifier);
  const std::u16string& text = outputText();
  EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
  EXPECT_EQ(text.substr(static_cast<std::size_t>(range(5).lower),
                        static_cast<std::size_t>(range(5).count())),
            u"one\ntwo\nthree\n");
  EXPECT_EQ(resolution(5), MergeResolution::manual);
  EXPECT_EQ(undoSteps(), 1u);

  // More by hand: a tab, a deleted character, a character outside the
  // BMP typed through the input method.
  caretAt(range(9).lower);
  key(Qt::Key_Tab);
  key(Qt::Key_Delete);
  QInputMethodEvent commit(QString(), {});
  commit.setCommitString(QString::fromUtf8("\xF0\x9F\x98\x80"));
  QApplication::sendEvent(&outputView(), &commit);
  ASSERT_TRUE(saveNow());
  ASSERT_TRUE(controller().isSaved());

  std::string expected;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    if (i == 15) {
      expected += "one\r\ntwo\r\nthree\r\n";
    } else if (i == 25) {
      expected += "\t\xF0\x9F\x98\x80ine " + n + "\r\n";
    } else {
      expected += (i == 10 ? "LEFT " : i == 20 ? "RIGHT " : "line ") + n + "\r\n";
    }
  }
  EXPECT_EQ(readFile(output_), expected);
  EXPECT_EQ(resolution(9), MergeResolution::manual);
}

TEST_F(MergeEditingTest, TheInputMethodComposesAtTheCaretAndCommitsIntoTheConflict) {
  open(threeConflicts());
  const std::u16string fresh = outputText();
  caretAt(conflictStart());

  compose(QStringLiteral("ni"));
  ASSERT_TRUE(outputView().marked());
  EXPECT_EQ(outputView().marked()->text, QStringLiteral("ni"));
  EXPECT_EQ(outputText(), fresh);  // not in the text yet
  EXPECT_FALSE(resolution(1));
  // The input method sees the caret's line and the caret in it.
  EXPECT_EQ(outputView().inputMethodQuery(Qt::ImSurroundingText).toString(),
            QStringLiteral("line 3"));
  EXPECT_EQ(outputView().inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);
  const QRect cursor = outputView().inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_GT(cursor.left(), outputView().ruler()->width());
  EXPECT_GT(cursor.height(), 0);

  QInputMethodEvent commit(QString(), {});
  commit.setCommitString(QStringLiteral("你"));
  QApplication::sendEvent(&outputView(), &commit);
  EXPECT_FALSE(outputView().marked());
  std::u16string expected = fresh;
  expected.insert(static_cast<std::size_t>(conflictStart()), u"你");
  EXPECT_EQ(outputText(), expected);
  EXPECT_EQ(resolution(1), MergeResolution::manual);
  EXPECT_EQ(outputView().caret(), conflictStart() + 1);

  // A commit that replaces text before the caret, as some input methods
  // send: the replaced range is on the caret's line.
  QInputMethodEvent replace(QString(), {});
  replace.setCommitString(QStringLiteral("好"), -1, 1);
  QApplication::sendEvent(&outputView(), &replace);
  expected[static_cast<std::size_t>(conflictStart())] = u'好';
  EXPECT_EQ(outputText(), expected);

  while (controller().undoManager()->canUndo()) ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(outputText(), fresh);
  EXPECT_FALSE(resolution(1));

  // A composition still open when the user clicks elsewhere is committed.
  QInputMethodEvent again(QStringLiteral("x"), {});
  QApplication::sendEvent(&outputView(), &again);
  QTest::mouseClick(outputView().viewport(), Qt::LeftButton, {}, QPoint(40, 5));
  EXPECT_FALSE(outputView().marked());
  EXPECT_EQ(outputText().substr(static_cast<std::size_t>(conflictStart()), 2), u"xl");
}

TEST_F(MergeEditingTest, AWindowDeletedWhileComposingDropsTheComposition) {
  // A window deleted directly (not closed) must not commit the composing
  // text into views that are being destroyed.
  open(threeConflicts());
  caretAt(conflictStart());
  compose(QStringLiteral("ni"));
  ASSERT_TRUE(outputView().marked());
  // Under the sanitizers a commit into the half-destroyed window fails here.
  delete window_.data();
  spinFor(std::chrono::milliseconds(10));
  EXPECT_FALSE(window_);
}

// A large selection of the output is copied to the clipboard from the
// background, and a large paste is converted there: the commands return
// at once, the clipboard or the output takes the text a later turn. A
// paste waits for a copy still being formed; while it is prepared the
// output refuses edits and undo; it lands as one undoable edit, its line
// breaks as LF, and the text goes round unchanged.
TEST_F(MergeEditingTest, LargeCopiesCutsAndPastesOfTheOutputAreFormedInTheBackground) {
  std::string base;
  for (int i = 0; base.size() < 400'000; ++i) base += "line " + std::to_string(i) + "\n";
  // A conflict at the end, whose region the undo history restores.
  open(Inputs{base + "end\n", base + "left end\n", base + "right end\n"});
  const std::u16string original = outputText();
  const std::vector<models::ConflictTracker::Region> regions = controller().outputRegions();
  const QString originalText = QString::fromStdU16String(original);
  QClipboard* clipboard = QApplication::clipboard();
  outputView().setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));

  clipboard->setText(QStringLiteral("before"));
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "formed in the command's turn";
  ASSERT_TRUE(spinUntil([&] { return clipboard->text() == originalText; }));

  // Cut: the output is emptied at once, the clipboard takes the text
  // later; a paste right after waits for it.
  clipboard->setText(QStringLiteral("before"));
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(outputText().empty());
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(outputText().empty());
  EXPECT_TRUE(outputView().preparingPaste());
  {
    // The paste counts as made: keys, undo and paste wait for it, and a
    // save asked for now waits for it too.
    testing::BeepCounter beeps;
    type("x");
    EXPECT_EQ(beeps.beeps, 0);
    EXPECT_TRUE(enabled("undo"));
    EXPECT_TRUE(enabled("paste"));
    EXPECT_TRUE(enabled("saveDocument"));
  }
  ASSERT_TRUE(spinUntil([&] { return !controller().makingEdit(); }));
  EXPECT_TRUE(outputText() == original + u"x") << "the output holds " << outputText().size()
                                               << " units of " << original.size() + 1;
  EXPECT_EQ(clipboard->text(), originalText);
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(outputText() == original) << "the key is a step of its own";
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(outputText().empty()) << "the paste is one undo step";
  // Redoing it puts the whole text back: prepared in the background first,
  // the output busy meanwhile, then taken in as the step.
  ASSERT_TRUE(perform("redo"));
  EXPECT_TRUE(outputView().preparingPaste()) << "the redo was made in the command's turn";
  EXPECT_TRUE(outputText().empty());
  EXPECT_TRUE(enabled("undo")) << "an undo would wait for it";
  ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); }));
  EXPECT_TRUE(outputText() == original);
  // Undone back to before the cut, whose text goes back the same way: the
  // conflict's region is as it was.
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(outputText().empty());
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(outputView().preparingPaste());
  ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); }));
  EXPECT_TRUE(outputText() == original);
  EXPECT_EQ(controller().outputRegions(), regions);
  ASSERT_TRUE(perform("redo"));
  EXPECT_TRUE(outputText().empty()) << "the cut again";
  ASSERT_TRUE(perform("redo"));
  ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); }));
  EXPECT_TRUE(outputText() == original) << "the paste again";

  // Another program's large text with CR LF breaks, pasted over all of it.
  QString lf = originalText;
  lf.replace(QStringLiteral("line"), QStringLiteral("row"));
  QString crlf = lf;
  crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  clipboard->setText(crlf);
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); }));
  EXPECT_TRUE(outputText() == lf.toStdU16String());
}

// A key typed over a large selection of the output moves as much text as a
// paste over it and is made the same way: the output busy and unchanged
// after the key, the edit landing a later turn. Typing that goes on joins
// its undo step; a typed line break is a step of its own.
TEST_F(MergeEditingTest, KeysTypedOverALargeSelectionAreMadeInTheBackground) {
  std::string base;
  for (int i = 0; base.size() < 400'000; ++i) base += "line " + std::to_string(i) + "\n";
  open(Inputs{base, base + "left\n", base});
  const std::u16string original = outputText();
  const auto end = static_cast<std::int64_t>(original.size());
  const std::u16string tail = original.substr(original.rfind(u'\n', original.size() - 2) + 1);
  outputView().setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
  struct Case {
    const char* what;
    IndexRange selected;
    std::function<void()> press;
    std::u16string landed;   // the output once the key, and "k" typed meanwhile, landed
    std::u16string typedOn;  // then with "yz" typed at the caret
    std::size_t undos;       // back to the merge's text from there
  };
  const std::vector<Case> cases{
      {"a letter over everything", {0, end}, [&] { type("x"); }, u"xk", u"xkyz", 1},
      {"Tab up to the last line", {0, end - static_cast<std::int64_t>(tail.size())},
       [&] { key(Qt::Key_Tab); }, u"\tk" + tail, u"\tkyz" + tail, 1},
      {"Return over everything", {0, end}, [&] { key(Qt::Key_Return); }, u"\nk", u"\nkyz", 2},
      {"the input method's commit over everything", {0, end},
       [&] {
         QInputMethodEvent event;
         event.setCommitString(QStringLiteral("中文"));
         QApplication::sendEvent(&outputView(), &event);
       },
       u"中文k", u"中文kyz", 1},
  };
  for (const Case& c : cases) {
    const std::size_t steps = undoSteps();
    outputView().setSelection(c.selected.lower, c.selected.upper);
    c.press();
    EXPECT_TRUE(outputView().preparingPaste()) << c.what;
    EXPECT_TRUE(outputText() == original) << c.what << ": made in the key's turn";
    {
      testing::BeepCounter beeps;
      type("k");
      EXPECT_EQ(beeps.beeps, 0) << c.what << ": a key while it is prepared waits for it";
      EXPECT_TRUE(outputText() == original) << c.what;
    }
    ASSERT_TRUE(spinUntil([&] { return !controller().makingEdit(); })) << c.what;
    EXPECT_TRUE(outputText() == c.landed) << c.what;
    type("yz");
    EXPECT_TRUE(outputText() == c.typedOn) << c.what;
    EXPECT_EQ(undoSteps(), steps + c.undos) << c.what;
    for (std::size_t i = 0; i < c.undos; ++i) {
      ASSERT_TRUE(perform("undo")) << c.what;
      ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); })) << c.what;
    }
    EXPECT_TRUE(outputText() == original) << c.what;
  }
}

TEST_F(MergeEditingTest, CutCopyPasteAndDeleteKeys) {
  open(threeConflicts());
  const std::u16string fresh = outputText();
  // "line 0" selected by a double click on its word "line".
  QTest::mouseDClick(outputView().viewport(), Qt::LeftButton, {},
                     QPoint(static_cast<int>(MergeOutputView::kPadding + 4), 3));
  EXPECT_EQ(outputView().selection(), (IndexRange{0, 4}));
  EXPECT_TRUE(enabled("cut"));
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line"));
  EXPECT_EQ(outputText().substr(0, 3), u" 0\n");
  EXPECT_FALSE(enabled("cut"));
  key(Qt::Key_End);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(outputText().substr(0, 7), u" 0line\n");
  // Ctrl+Backspace deletes to the line's start, Backspace one character.
  key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(outputText().substr(0, 7), u"\nline 1");
  key(Qt::Key_Backspace);  // at the text's start: nothing
  EXPECT_EQ(outputText().substr(0, 7), u"\nline 1");
  key(Qt::Key_Delete);
  EXPECT_EQ(outputText().substr(0, 6), u"line 1");
  while (controller().undoManager()->canUndo()) ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(outputText(), fresh);
}

// Every key that removes a selection removes the same text: the last line
// selected to the end goes with its line break, everything selected leaves
// an empty file.
TEST_F(MergeEditingTest, DeleteBackspaceAndCutRemoveTheSameTextAtTheEnd) {
  struct Case {
    const char* name;
    bool everything;
    Qt::Key remove;
    Qt::KeyboardModifiers modifiers;
    std::string saved;
  };
  const Case cases[] = {
      {"the last line, Delete", false, Qt::Key_Delete, Qt::NoModifier, "line one\n"},
      {"the last line, Backspace", false, Qt::Key_Backspace, Qt::NoModifier, "line one\n"},
      {"the last line, cut", false, Qt::Key_X, Qt::ControlModifier, "line one\n"},
      {"everything, Delete", true, Qt::Key_Delete, Qt::NoModifier, ""},
      {"everything, Backspace", true, Qt::Key_Backspace, Qt::NoModifier, ""},
      {"everything, cut", true, Qt::Key_X, Qt::ControlModifier, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "line one\nline 2\n";
    open(Inputs{text, text, text});
    if (c.everything) {
      key(Qt::Key_A, Qt::ControlModifier);
    } else {
      caretAt(9);  // the start of "line 2"
      key(Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    }
    key(c.remove, c.modifiers);
    ASSERT_TRUE(saveNow());
    EXPECT_EQ(readFile(output_), c.saved);
    delete window_.data();
  }
}

// Removing a selection at the end of the output removes what was selected
// and no more, whichever way it goes (Delete, Backspace, cut, typing or
// pasting over it, the typed text then taken back), with LF and CRLF inputs
// and without a final break; a paste goes in at the caret. The output keeps
// the place after a final break as a line of its own, so Ctrl+End there is
// past the last break.
TEST_F(MergeEditingTest, RemovingASelectionAtTheEndRemovesWhatWasSelected) {
  using platform::testing::Stroke;
  const auto press = [this](const std::vector<Stroke>& keys) {
    platform::testing::pressStrokes(
        keys, [this](Qt::Key k, Qt::KeyboardModifiers m) { key(k, m); },
        [this](const QString& text) { type(text.toUtf8().constData()); });
  };
  constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const std::vector<Stroke> lastTwo = {{Qt::Key_End, ctrl}, {Qt::Key_Left, shift},
                                       {Qt::Key_Left, shift}};
  const std::vector<Stroke> lastText = {{Qt::Key_End, ctrl}, {Qt::Key_Left}, {Qt::Key_Home, shift}};
  const std::vector<Stroke> fromSecond = {{Qt::Key_Down}, {Qt::Key_End, shift | ctrl}};
  const std::vector<Stroke> everything = {{Qt::Key_A, ctrl}};
  struct Selection {
    const char* name;
    std::string content;
    std::vector<Stroke> select;
    std::string removed;  // the saved bytes once the selection is removed
  };
  const Selection selections[] = {
      {"the last line and its break, LF", "a\nb\nc\n", lastTwo, "a\nb\n"},
      {"the last line's text, LF", "a\nb\nc\n", lastText, "a\nb\n\n"},
      {"the last two lines with the final break, LF", "a\nb\nc\n", fromSecond, "a\n"},
      {"the last line and its break, CRLF", "a\r\nb\r\nc\r\n", lastTwo, "a\r\nb\r\n"},
      {"the last line's text, CRLF", "a\r\nb\r\nc\r\n", lastText, "a\r\nb\r\n\r\n"},
      {"the break and the last line, no final break", "a\nb\nc", lastTwo, "a\nb"},
      {"the last two lines, no final break", "a\nb\nc", fromSecond, "a\n"},
      {"everything, CRLF", "a\r\nb\r\n", everything, ""},
  };
  for (const Selection& selection : selections) {
    for (const platform::testing::RemovalWay& way : platform::testing::removalWays()) {
      SCOPED_TRACE(std::string(selection.name) + ", " + way.name);
      open(Inputs{selection.content, selection.content, selection.content});
      platform::testing::prepareClipboard(way);
      caretAt(0);
      press(selection.select);
      press(way.keys);
      ASSERT_TRUE(saveNow());
      EXPECT_EQ(readFile(output_), selection.removed);
      delete window_.data();
    }
  }

  struct Paste {
    const char* name;
    std::string content;
    std::vector<Stroke> keys;
    std::string saved;  // "one\ntwo\n" pasted
  };
  const Paste pastes[] = {
      {"after the final break", "first\nlast\n", {{Qt::Key_End, ctrl}},
       "first\nlast\none\ntwo\n"},
      {"at the end of the last line", "first\nlast\n", {{Qt::Key_End, ctrl}, {Qt::Key_Left}},
       "first\nlastone\ntwo\n\n"},
      {"at the end of the last line, CRLF", "first\r\nlast\r\n",
       {{Qt::Key_End, ctrl}, {Qt::Key_Left}}, "first\r\nlastone\r\ntwo\r\n\r\n"},
      {"at the end, no final break", "first\nlast", {{Qt::Key_End, ctrl}},
       "first\nlastone\ntwo\n"},
  };
  for (const Paste& p : pastes) {
    SCOPED_TRACE(p.name);
    open(Inputs{p.content, p.content, p.content});
    QApplication::clipboard()->setText(QStringLiteral("one\ntwo\n"));
    caretAt(0);
    press(p.keys);
    key(Qt::Key_V, ctrl);
    ASSERT_TRUE(saveNow());
    EXPECT_EQ(readFile(output_), p.saved);
    delete window_.data();
  }
}

// Text put over a selection that reaches the end of the output leaves the
// caret after itself: after a line break it ends with, so that what is
// typed next goes after that break. A large output is replaced in the
// background and lands the same way.
TEST_F(MergeEditingTest, TextOverASelectionToTheEndLeavesTheCaretAfterIt) {
  const std::string small = "a\nb\nc\n";
  // Large enough to be replaced in the background.
  std::string large;
  for (int i = 0; large.size() < 400'000; ++i) large += "line " + std::to_string(i) + "\n";
  const auto press = [this](Qt::Key k) { return [this, k] { key(k); }; };
  const auto typeText = [this](const char* keys) { return [this, keys] { type(keys); }; };
  const auto paste = [this](const char* text) {
    return [this, text] {
      QApplication::clipboard()->setText(QString::fromUtf8(text));
      key(Qt::Key_V, Qt::ControlModifier);
    };
  };
  const auto commit = [this](const char* text) {
    return [this, text] {
      QInputMethodEvent event;
      event.setCommitString(QString::fromUtf8(text));
      QApplication::sendEvent(&outputView(), &event);
    };
  };
  struct Case {
    const char* name;
    const std::string& content;
    std::int64_t from;  // the selection runs from here to the end
    std::function<void()> input;
    std::int64_t caret;  // once the input is in
    std::string saved;   // with "q" typed then
  };
  const Case cases[] = {
      {"everything, Return", small, 0, press(Qt::Key_Return), 1, "\nq"},
      {"everything, Tab", small, 0, press(Qt::Key_Tab), 1, "\tq"},
      {"everything, a letter", small, 0, typeText("x"), 1, "xq"},
      {"everything, a paste ending with a break", small, 0, paste("x\r\ny\n"), 4, "x\ny\nq"},
      {"everything, the input method's commit", small, 0, commit("中文"), 2, "中文q"},
      {"everything, a commit ending with a break", small, 0, commit("中\n"), 2, "中\nq"},
      {"the last lines, Return", small, 2, press(Qt::Key_Return), 3, "a\n\nq"},
      {"the last lines, a paste ending with a break", small, 2, paste("x\n"), 4, "a\nx\nq"},
      {"from inside the first line, Return", small, 1, press(Qt::Key_Return), 2, "a\nq"},
      {"a large output, Return", large, 0, press(Qt::Key_Return), 1, "\nq"},
      {"a large output but its first line, a paste ending with a break", large, 7, paste("p\n"), 9,
       "line 0\np\nq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(Inputs{c.content, c.content, c.content});
    outputView().setSelection(c.from, static_cast<std::int64_t>(outputText().size()));
    c.input();
    if (&c.content == &large) {
      EXPECT_TRUE(outputView().preparingPaste());
    }
    ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); }));
    EXPECT_EQ(outputView().selection(), (IndexRange{c.caret, c.caret}));
    // The status line names the line and column where the "q" is saved.
    const QString saved = QString::fromUtf8(c.saved);
    const auto at = saved.indexOf(u'q');
    const auto line = saved.left(at).count(u'\n');
    const auto column = at - saved.lastIndexOf(u'\n', at) - 1;
    const QString shown = QStringLiteral("行 %1，列 %2").arg(line + 1).arg(column + 1);
    EXPECT_TRUE(spinUntil([&] { return controller().statusLine()->text().contains(shown); }))
        << controller().statusLine()->text().toStdString();
    type("q");
    ASSERT_TRUE(saveNow());
    EXPECT_EQ(readFile(output_), c.saved);
    delete window_.data();
  }
}

TEST_F(MergeEditingTest, CaretMovesInASavedOutputLeaveTheFileUnreadUntilTheWindowComesBack) {
  // The menu bar follows caret moves too: its refresh must not read the
  // file either.
  shell::MainMenu menu(std::vector<QString>{});
  open(threeConflicts());
  const auto item = [&](const char* action) {
    return shell::testing::menuBarItem(*window_, action);
  };
  caretAt(conflictStart());
  ASSERT_TRUE(saveNow());
  ASSERT_TRUE(spinUntil([&] { return !item("saveDocument")->isEnabled(); }));
  int looks = 0;
  controller().readFileStamp = [&looks](const std::string& path) {
    ++looks;
    return api::fileStamp(path);
  };

  for (const Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up, Qt::Key_Home,
                          Qt::Key_PageDown, Qt::Key_Right}) {
    key(k);
  }
  caretAt(range(5).lower);
  key(Qt::Key_Right, Qt::ShiftModifier);  // a selection turns Copy on
  QCoreApplication::processEvents();
  EXPECT_NE(outputView().selection().lower, conflictStart()) << "the caret moved";
  EXPECT_EQ(looks, 0);
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已保存")));

  // Another program rewrites the output; coming back to the window looks.
  dir_.file("out.txt", "written by another program\n");
  QEvent activation(QEvent::WindowActivate);
  QApplication::sendEvent(window_.data(), &activation);
  EXPECT_GE(looks, 1);
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已修改")));
  EXPECT_TRUE(spinUntil([&] { return item("saveDocument")->isEnabled(); }));
}

TEST_F(MergeEditingTest, TheMenuBarsSaveAndUndoFollowTheFirstKey) {
  // The items' enabling gates their keys: Save and Undo must be on right
  // after the first key, though the menus are validated again only when a
  // command the output can change changed state.
  shell::MainMenu menu(std::vector<QString>{});
  open(threeConflicts());
  const auto item = [&](const char* action) {
    return shell::testing::menuBarItem(*window_, action);
  };
  ASSERT_TRUE(item("saveDocument"));
  menu.refresh(window_.data());
  EXPECT_FALSE(item("undo")->isEnabled());
  EXPECT_FALSE(item("takeLeft")->isEnabled());
  caretAt(conflictStart());
  ASSERT_TRUE(spinUntil([&] { return item("takeLeft")->isEnabled(); }));
  type("x");
  ASSERT_TRUE(spinUntil([&] { return item("undo")->isEnabled(); }));
  EXPECT_TRUE(item("saveDocument")->isEnabled());
  key(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return controller().isSaved(); }));
  ASSERT_TRUE(spinUntil([&] { return !item("saveDocument")->isEnabled(); }));
  EXPECT_NE(readFile(output_).find("line 2\nxline 3\nline 4\n"), std::string::npos);

  // The Undo item names the step it would undo.
  EXPECT_EQ(item("undo")->text(), QStringLiteral("撤销"));
  caretAt(range(5).lower);
  ASSERT_TRUE(perform("takeLeft"));
  EXPECT_TRUE(spinUntil([&] { return item("undo")->text() == QStringLiteral("撤销 冲突取左侧"); }))
      << item("undo")->text().toStdString();
}

}  // namespace
}  // namespace tarvel::merge
