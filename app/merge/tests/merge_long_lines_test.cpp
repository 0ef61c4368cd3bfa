// A line of tens of thousands of characters in the merge window, offscreen
// over real files: the output and the columns convert such a line once per
// version and hand the same text to their line caches (a repaint or a caret
// move neither converts it again nor compares it with a cached copy), and
// edits within it are applied to the output's converted copy in place,
// staying in step with the output text through undo and redo and saving
// byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <functional>

#include "app/merge/merge_paint.h"
#include "app/merge/tests/window_support.h"
#include "app/views/editor_metrics.h"
#include "app/views/tests/kept_editor_metrics.h"
#include "app/views/line_layout.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
using testing::Inputs;
using testing::readFile;
using testing::spinUntil;

// A minified object of about 40,000 characters with wide characters, an
// accented letter and an emoji among ASCII; left and right change its
// middle character differently, so the output holds the base's line in a
// conflict.
std::string longLine(std::size_t bytes = 40000) {
  std::string line = "{";
  for (int k = 0; line.size() < bytes; ++k) {
    line += "\"key" + std::to_string(k) + "\":";
    line += k % 50 == 7 ? "\"中文 é \xF0\x9F\x98\x80\"," : "\"value " + std::to_string(k) + "\",";
  }
  line += "\"end\":0}";
  return line;
}

Inputs longLineMerge() {
  const std::string line = longLine();
  std::string left = line;
  std::string right = line;
  left[line.size() / 2] = 'L';
  right[line.size() / 2] = 'R';
  return {"first\n" + line + "\nlast\n", "first\n" + left + "\nlast\n",
          "first\n" + right + "\nlast\n"};
}

class MergeLongLinesTest : public testing::MergeWindowTest {
 public:
  MergeOutputView& out() { return outputView(); }
  std::int64_t lineStart() { return controller().outputText().lines().startOfLine(1); }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&out(), k, modifiers);
  }
  void repaintAll() {
    out().viewport()->repaint();
    for (auto c :
         {models::MergeColumn::left, models::MergeColumn::base, models::MergeColumn::right}) {
      column(c).viewport()->repaint();
    }
  }
  // The x of the caret as a layout of the output's line built afresh
  // measures it.
  double freshCaretX() {
    const auto [line, col] = controller().outputText().lineAndColumn(out().caret());
    const std::u16string_view units = controller().outputText().line(line);
    views::LayoutCounters counters;
    const views::LaidOutLine fresh(
        views::LineKey{QString::fromStdU16String(std::u16string(units)), 0, {}},
        lineLook(out().metrics(), out().palette(), &out()), counters);
    return MergeOutputView::kPadding + fresh.x(col);
  }
};

TEST_F(MergeLongLinesTest, RepaintsAndCaretMovesConvertALongLineOnceAndCompareNoneOfIt) {
  open(longLineMerge(), "out.txt", QSize(900, 700));
  out().setSelection(lineStart(), lineStart());
  repaintAll();
  const std::int64_t converted = out().longLinesConverted();
  const std::int64_t compared = out().lineCacheCounters().longTextsCompared;
  const auto held = out().longText(1);
  for (Qt::Key k : {Qt::Key_Right, Qt::Key_Right, Qt::Key_End, Qt::Key_Left, Qt::Key_Home,
                    Qt::Key_Down, Qt::Key_Up}) {
    key(k);
    repaintAll();
    out().caretPoint(out().caret());
  }
  key(Qt::Key_End, Qt::ShiftModifier);  // a selection across the whole line
  repaintAll();
  EXPECT_EQ(out().longLinesConverted(), converted);
  EXPECT_EQ(out().lineCacheCounters().longTextsCompared, compared);
  EXPECT_EQ(out().longText(1), held);
  const auto length = static_cast<std::int64_t>(controller().outputText().line(1).size());
  EXPECT_EQ(out().selection(), (IndexRange{lineStart(), lineStart() + length}));
  // The columns, repainted and scrolled along, convert their long line once
  // too and compare none of it.
  for (auto c :
       {models::MergeColumn::left, models::MergeColumn::base, models::MergeColumn::right}) {
    SCOPED_TRACE(static_cast<int>(c));
    MergeColumnView& view = column(c);
    const std::int64_t columnConverted = view.longLinesConverted();
    const std::int64_t columnCompared = view.lineCacheCounters().longTextsCompared;
    EXPECT_LE(columnConverted, 1);
    for (int k = 0; k < 3; ++k) view.viewport()->repaint();
    EXPECT_EQ(view.longLinesConverted(), columnConverted);
    EXPECT_EQ(view.lineCacheCounters().longTextsCompared, columnCompared);
    // The same text for every caller, not a copy.
    ASSERT_NE(view.longText(1), nullptr);
    EXPECT_EQ(view.longText(1), view.longText(1));
  }
}

// A new font size moves the x of a caret far into a long line: a caret in
// view stays in view (the lines alone kept their place, the caret went off
// to the side).
TEST_F(MergeLongLinesTest, ACaretFarIntoALongLineStaysInViewWhenTheFontSizeChanges) {
  open(longLineMerge(), "out.txt", QSize(900, 700));
  out().setSelection(lineStart(), lineStart());
  key(Qt::Key_End);
  const auto inView = [&]() -> ::testing::AssertionResult {
    const QPointF at = out().caretPoint(out().caret()) - out().scrollOrigin();
    const double lh = out().metrics().lineHeight;
    if (at.x() >= 0 && at.x() <= out().viewport()->width() && at.y() >= 0 &&
        at.y() + lh <= out().viewport()->height()) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the caret at " << at.x() << ", " << at.y()
                                         << " in a view of " << out().viewport()->width()
                                         << " × " << out().viewport()->height();
  };
  ASSERT_GT(out().scrollOrigin().x(), 100'000);
  ASSERT_TRUE(inView());
  const views::testing::KeptEditorMetrics kept;
  const views::EditorMetrics& old = kept.kept();
  for (const std::int64_t size : {static_cast<std::int64_t>(old.font.pixelSize()) + 4,
                                  static_cast<std::int64_t>(old.font.pixelSize()) - 2}) {
    SCOPED_TRACE(size);
    views::EditorMetrics::replaceCurrent(views::EditorMetrics::make(std::nullopt, size, 4));
    views::testing::announceEditorTextChange();
    ASSERT_EQ(out().metrics(), views::EditorMetrics::current());
    EXPECT_TRUE(inView());
  }
}

// A line of megabytes in the output has its pieces counted in the
// background: once they are, End, the band of the conflict painted in the
// middle of the line, counts the line's columns within a few pieces only (it
// counted them across half the line), and the caret stands where a layout of
// the line built afresh puts it; so after a key typed at the end.
TEST_F(MergeLongLinesTest, EndInALineOfMegabytesCountsItsColumnsWithinAFewPieces) {
  std::string line = "{";
  for (int k = 0; line.size() < 3'000'000; ++k) {
    line += "\"key" + std::to_string(k) + "\":\"中文 " + std::to_string(k) + "\",";
  }
  std::string left = line;
  std::string right = line;
  left[line.size() / 2] = 'L';
  right[line.size() / 2] = 'R';
  open({"first\n" + line + "\nlast\n", "first\n" + left + "\nlast\n",
        "first\n" + right + "\nlast\n"},
       "out.txt", QSize(900, 700));
  out().setSelection(lineStart(), lineStart());
  repaintAll();
  ASSERT_TRUE(spinUntil([&] {
    const auto text = out().longText(1);
    return text && text->countedCells(out().metrics().tabWidth).has_value();
  }));
  const std::int64_t counted = out().laidOut(1)->unitsCounted();
  key(Qt::Key_End);
  repaintAll();
  EXPECT_LT(out().laidOut(1)->unitsCounted() - counted, 4 * views::LongText::pieceBytes);
  EXPECT_EQ(out().caretPoint(out().caret()).x(), freshCaretX());
  QTest::keyClicks(&out(), QStringLiteral("z"));
  repaintAll();
  EXPECT_LT(out().laidOut(1)->unitsCounted(), 4 * views::LongText::pieceBytes);
  EXPECT_EQ(out().caretPoint(out().caret()).x(), freshCaretX());
}

TEST_F(MergeLongLinesTest, EditsInALongLineKeepTheConvertedTextInStepAndSaveByteExact) {
  open(longLineMerge(), "out.txt", QSize(900, 700));
  const MergeOutputText& text = controller().outputText();
  const auto length = [&] { return static_cast<std::int64_t>(text.line(1).size()); };
  const std::int64_t emoji = [&] {
    const std::u16string_view line = text.line(1);
    return static_cast<std::int64_t>(line.find(u"\U0001F600", line.size() / 2));
  }();
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const auto caret = [&](std::int64_t column) {
    out().setSelection(lineStart() + column, lineStart() + column);
  };
  const Step steps[] = {
      {"typed at the start",
       [&] {
         caret(0);
         platform::testing::typeCodePoints(&out(), QStringLiteral("ab"));
       }},
      {"typed in the middle",
       [&] {
         caret(length() / 2);
         platform::testing::typeCodePoints(&out(), QStringLiteral("中x"));
       }},
      {"typed at the end",
       [&] {
         caret(length());
         platform::testing::typeCodePoints(&out(), QStringLiteral("yz"));
       }},
      {"typed inside a surrogate pair",
       [&] {
         caret(emoji + 3);
         out().insertText(QStringLiteral("q"));
       }},
      {"and taken out again", [&] { key(Qt::Key_Backspace); }},
      {"deleted forward",
       [&] {
         caret(10);
         key(Qt::Key_Delete);
       }},
      {"a selection typed over",
       [&] {
         out().setSelection(lineStart() + 100, lineStart() + 5000);
         platform::testing::typeCodePoints(&out(), QStringLiteral("w"));
       }},
      {"a selection deleted",
       [&] {
         out().setSelection(lineStart() + 200, lineStart() + 300);
         key(Qt::Key_Backspace);
       }},
      {"pasted over a selection",
       [&] {
         QApplication::clipboard()->setText(QString::fromUtf8("p\xF0\x9F\x98\x81"));
         out().setSelection(lineStart() + 50, lineStart() + 60);
         out().paste();
       }},
      {"undone", [&] { ASSERT_TRUE(perform("undo")); }},
      {"undone again", [&] { ASSERT_TRUE(perform("undo")); }},
      {"redone", [&] { ASSERT_TRUE(perform("redo")); }},
  };
  out().setSelection(lineStart(), lineStart());
  repaintAll();
  const std::int64_t converted = out().longLinesConverted();
  const std::int64_t compared = out().lineCacheCounters().longTextsCompared;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    repaintAll();
    ASSERT_EQ(out().lineText(1).toStdU16String(), std::u16string(text.line(1)));
    // Edited in place: no conversion of the new version, no comparison.
    EXPECT_EQ(out().longLinesConverted(), converted);
    EXPECT_EQ(out().lineCacheCounters().longTextsCompared, compared);
    // The caret stands where a fresh layout of the line puts it.
    EXPECT_EQ(out().caretPoint(out().caret()).x(), freshCaretX());
  }
  ASSERT_TRUE(run(controller().save()));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_EQ(readFile(output_), QString::fromStdU16String(text.text()).toStdString());
}

// A paste too large to make on the main thread that leaves a long line at
// either end of it: that line was converted where the paste was made, so
// neither the edit nor drawing the line after it copies it here (the
// output's converted line is the one made there); undo gives the old text
// back.
TEST_F(MergeLongLinesTest, ALargePastedLongLineIsDrawnWithoutConvertingItHere) {
  struct Case {
    const char* name;
    std::int64_t line;  // pasted over
    std::string pasted;
    std::int64_t longLine;  // of the output after the paste
  };
  const std::string line = longLine(300000);
  const Case cases[] = {
      {"over a short line", 0, line, 0},
      {"lines before it", 0, "one\ntwo\n" + line, 2},
      {"lines after it", 0, line + "\nthree\nfour", 0},
      {"over the long line", 1, line, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(longLineMerge(), "out.txt", QSize(900, 700));
    const MergeOutputText& text = controller().outputText();
    const std::u16string before = text.text();
    const std::int64_t start = text.lines().startOfLine(c.line);
    QApplication::clipboard()->setText(QString::fromStdString(c.pasted));
    out().setSelection(start, start + static_cast<std::int64_t>(text.line(c.line).size()));
    repaintAll();
    const std::int64_t converted = out().longLinesConverted();
    const std::int64_t rebuilt = out().longLineTally().unitsRebuilt;
    out().paste();
    ASSERT_TRUE(spinUntil([&] { return !out().preparingPaste(); }));
    repaintAll();
    EXPECT_EQ(out().lineText(c.longLine), QString::fromStdString(line));
    EXPECT_EQ(out().longLinesConverted(), converted);
    EXPECT_EQ(out().longLineTally().unitsRebuilt, rebuilt);
    ASSERT_TRUE(perform("undo"));
    EXPECT_TRUE(controller().outputText().text() == before);
    delete window_.data();
  }
}

// Long lines of several pieces in each kind of region (unchanged, taken from
// the right, in a conflict), below a line that U+2028 cuts in two in the
// output: the window shown reads of each line, in the output and in every
// column, only the pieces it draws, copying none whole; the output's lines
// are those of the output text, and keys typed into them save byte-exact.
TEST_F(MergeLongLinesTest, ShowingLongLinesReadsOnlyThePiecesDrawn) {
  const std::string unchanged = "u" + longLine(600000);
  const std::string taken = "t" + longLine(600000);
  const std::string conflicted = "c" + longLine(600000);
  const auto changed = [](std::string line, char c) {
    line[line.size() / 2] = c;
    return line;
  };
  const std::string head = "first\ncut \xE2\x80\xA8 in two\n" + unchanged + "\nmiddle\n";
  Inputs in{head + taken + "\nmore\n" + conflicted + "\nlast\n",
            head + taken + "\nmore\n" + changed(conflicted, 'L') + "\nlast\n",
            head + changed(taken, 'R') + "\nmore\n" + changed(conflicted, 'R') + "\nlast\n"};
  open(in, "out.txt", QSize(900, 700));
  // The window took the output its load built.
  EXPECT_EQ(model_->initialOutput(), nullptr);
  const MergeOutputText& text = controller().outputText();
  out().setSelection(0, 0);
  repaintAll();
  std::vector<std::int64_t> longLines;
  for (std::int64_t l = 0; l < text.lines().lineCount(); ++l) {
    if (text.line(l).size() > 8192) longLines.push_back(l);
  }
  ASSERT_EQ(longLines, (std::vector<std::int64_t>{3, 5, 7}));
  // Each line drawn from its start reads a piece or two of it.
  const std::int64_t limit = 3 * 2 * views::LongText::pieceBytes;
  EXPECT_EQ(out().longLinesConverted(), 0);
  EXPECT_EQ(out().longLineTally().wholeCopies, 0);
  EXPECT_GT(out().longLineTally().unitsConverted, 0);
  EXPECT_LE(out().longLineTally().unitsConverted, limit);
  for (auto c :
       {models::MergeColumn::left, models::MergeColumn::base, models::MergeColumn::right}) {
    SCOPED_TRACE(static_cast<int>(c));
    const MergeColumnView& view = column(c);
    EXPECT_EQ(view.longLinesConverted(), 0);
    EXPECT_EQ(view.longLineTally().wholeCopies, 0);
    EXPECT_GT(view.longLineTally().unitsConverted, 0);
    EXPECT_LE(view.longLineTally().unitsConverted, limit);
  }
  // Keys at the start, in the middle and at the end of each.
  for (const std::int64_t l : longLines) {
    for (const std::int64_t column : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{-1}}) {
      const auto length = static_cast<std::int64_t>(text.line(l).size());
      const std::int64_t at = text.lines().startOfLine(l) + (column < 0 ? length : column);
      out().setSelection(at, at);
      platform::testing::typeCodePoints(&out(), QStringLiteral("k中"));
      repaintAll();
    }
  }
  for (std::int64_t l = 0; l < text.lines().lineCount(); ++l) {
    // Compared whole without printing hundreds of kilobytes.
    ASSERT_TRUE(out().lineText(l).toStdU16String() == text.line(l)) << l;
  }
  EXPECT_EQ(out().longLinesConverted(), 0);
  ASSERT_TRUE(run(controller().save()));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_TRUE(readFile(output_) == QString::fromStdU16String(text.text()).toStdString());
}

// The input method composing in the middle of the output's line of 600,000
// bytes: the line drawn and measured meanwhile is a version of its pieces
// with the composing text in the piece at the caret, not the line copied
// whole; the caret stands inside the composing text where the committed
// text puts it, and the commit saves byte-exact.
TEST_F(MergeLongLinesTest, ComposingInALongLineReadsOnlyPiecesOfIt) {
  const std::string line = longLine(600000);
  open({"first\n" + line + "\nlast\n", "first\n" + line + "\nlast\n",
        "first\n" + line + "x\nlast\n"},
       "out.txt", QSize(900, 700));
  const MergeOutputText& text = controller().outputText();
  const std::int64_t at = lineStart() + static_cast<std::int64_t>(text.line(1).size()) / 2;
  out().setSelection(at, at);
  repaintAll();
  const views::LongText::Tally before = out().longLineTally();
  QString expected = QString::fromStdU16String(text.text());
  expected.insert(at, QStringLiteral("zhong"));
  QList<QInputMethodEvent::Attribute> attributes{
      {QInputMethodEvent::Cursor, 3, 1, QVariant()},
      {QInputMethodEvent::TextFormat, 0, 5, QVariant()}};
  QInputMethodEvent composing(QStringLiteral("zhong"), attributes);
  QApplication::sendEvent(&out(), &composing);
  repaintAll();
  const double composingX = out().caretPoint(out().caret()).x();
  EXPECT_EQ(out().longLineTally().wholeCopies, before.wholeCopies);
  EXPECT_LE(out().longLineTally().unitsConverted - before.unitsConverted,
            4 * views::LongText::pieceBytes);
  EXPECT_EQ(out().longLinesConverted(), 0);
  QInputMethodEvent committing;
  committing.setCommitString(QStringLiteral("zhong"));
  QApplication::sendEvent(&out(), &committing);
  repaintAll();
  EXPECT_EQ(out().caretPoint(at + 3).x(), composingX);
  ASSERT_TRUE(run(controller().save()));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_TRUE(readFile(output_) == expected.toStdString());
}

// Return, joins by Backspace and Delete, pastes of several lines and their
// undo and redo in the output's long line: the parts of a split or joined
// line are taken from its converted text (or the output's units) instead of
// copying either line whole again, the lines drawn stay those of the output,
// and the saved output is the text a model of the same edits holds.
TEST_F(MergeLongLinesTest, SplitsAndJoinsOfALongLineCopyItNoMoreAndSaveByteExact) {
  open(longLineMerge(), "out.txt", QSize(900, 700));
  const MergeOutputText& text = controller().outputText();
  platform::testing::EditedText model(QString::fromStdU16String(text.text()));
  const auto at = [&](std::int64_t line, std::int64_t column) {
    return text.lines().startOfLine(line) + column;
  };
  const auto lengthOf = [&](std::int64_t line) {
    return static_cast<std::int64_t>(text.line(line).size());
  };
  // A column near `column` that splits no surrogate pair.
  const auto whole = [&](std::int64_t line, std::int64_t column) {
    return QChar::isLowSurrogate(text.line(line)[static_cast<std::size_t>(column)]) ? column + 1
                                                                                     : column;
  };
  const auto edit = [&](std::int64_t from, std::int64_t to, const QString& inserted) {
    model.replace(from, to, inserted);
  };
  const auto keyAt = [&](std::int64_t offset, Qt::Key k) {
    out().setSelection(offset, offset);
    key(k);
    if (k == Qt::Key_Return) {
      edit(offset, offset, QStringLiteral("\n"));
    } else if (k == Qt::Key_Backspace) {
      edit(offset - 1, offset, {});
    } else {
      edit(offset, offset + 1, {});
    }
  };
  const auto pasteOver = [&](std::int64_t from, std::int64_t to, const QString& inserted) {
    QApplication::clipboard()->setText(inserted);
    out().setSelection(from, to);
    out().paste();
    edit(from, to, inserted);
  };
  const auto undo = [&] {
    ASSERT_TRUE(perform("undo"));
    model.undo();
  };
  const auto redo = [&] {
    ASSERT_TRUE(perform("redo"));
    model.redo();
  };
  const QString pasted = QStringLiteral("p1\n\u4E2Dp2\n\U0001F601p3");
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"Return at the end", [&] { keyAt(at(1, lengthOf(1)), Qt::Key_Return); }},
      {"its undo", undo},
      {"its redo", redo},
      {"joined again by Backspace", [&] { keyAt(at(2, 0), Qt::Key_Backspace); }},
      {"Return at the end again", [&] { keyAt(at(1, lengthOf(1)), Qt::Key_Return); }},
      {"joined by Delete", [&] { keyAt(at(1, lengthOf(1)), Qt::Key_Delete); }},
      {"Return in the middle", [&] { keyAt(at(1, whole(1, lengthOf(1) / 2)), Qt::Key_Return); }},
      {"the halves joined by Backspace", [&] { keyAt(at(2, 0), Qt::Key_Backspace); }},
      {"Return past the first third",
       [&] { keyAt(at(1, whole(1, lengthOf(1) / 3)), Qt::Key_Return); }},
      {"its undo after the split", undo},
      {"Return at the start", [&] { keyAt(at(1, 0), Qt::Key_Return); }},
      {"the empty line joined on by Delete", [&] { keyAt(at(1, 0), Qt::Key_Delete); }},
      {"the short line before joined on by Delete",
       [&] { keyAt(at(0, lengthOf(0)), Qt::Key_Delete); }},
      {"that join undone", undo},
      {"lines pasted in the middle",
       [&] {
         const std::int64_t middle = at(1, whole(1, 1000));
         pasteOver(middle, middle, pasted);
       }},
      {"the paste undone", undo},
      {"the paste redone", redo},
      {"lines pasted at the end",
       [&] {
         const std::int64_t end = at(3, lengthOf(3));
         pasteOver(end, end, pasted);
       }},
      {"a selection across a break typed over",
       [&] {
         const std::int64_t from = at(3, whole(3, lengthOf(3) - 50));
         const std::int64_t to = at(4, 1);
         out().setSelection(from, to);
         platform::testing::typeCodePoints(&out(), QStringLiteral("Q"));
         edit(from, to, QStringLiteral("Q"));
       }},
      {"undone", undo},
      {"undone again", undo},
      {"redone", redo},
  };
  out().setSelection(lineStart(), lineStart());
  repaintAll();
  const std::int64_t converted = out().longLinesConverted();
  ASSERT_NE(out().longText(1), nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    repaintAll();
    const auto [line, column] = text.lineAndColumn(out().caret());
    out().setSelection(at(line, lengthOf(line)), at(line, lengthOf(line)));
    repaintAll();
    // Compared whole without printing tens of kilobytes.
    ASSERT_TRUE(QString::fromStdU16String(text.text()) == model.text());
    for (std::int64_t l = 0; l < text.lines().lineCount(); ++l) {
      ASSERT_TRUE(out().lineText(l).toStdU16String() == text.line(l)) << l;
    }
    EXPECT_EQ(out().longLinesConverted(), converted);
    EXPECT_EQ(out().caretPoint(out().caret()).x(), freshCaretX());
  }
  ASSERT_TRUE(run(controller().save()));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_TRUE(readFile(output_) == model.text().toStdString());
}

// A line of wide characters longer than a layout window, the same in all
// three inputs: the output draws its last character where the caret stands
// before it, and a click on that character, a typed X and a save put the X
// there in the file.
TEST_F(MergeLongLinesTest, AWideCharacterIsDrawnAndClickedWhereItsColumnIs) {
  QString wide;
  while (wide.size() < views::LaidOutLine::windowThreshold + 100) {
    wide += QStringLiteral("中文字体汉");
  }
  const std::string line = wide.toStdString() + "W";
  const std::string text = "first\n" + line + "\nlast\n";
  open({text, text, text}, "out.txt", QSize(900, 700));
  const std::int64_t w = wide.size();  // the W's column
  out().setSelection(lineStart() + w + 1, lineStart() + w + 1);
  out().revealCaret();
  repaintAll();
  const QPointF origin = out().scrollOrigin();
  const double before = out().caretPoint(lineStart() + w).x() - origin.x();
  const double after = out().caretPoint(lineStart() + w + 1).x() - origin.x();
  const double top = out().caretPoint(lineStart() + w).y() - origin.y();
  const double lh = out().metrics().lineHeight;
  const QImage image = out().viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double ratio = image.devicePixelRatio();
  // The columns with ink on the line, the caret (a bar at `after`) left out.
  std::vector<int> ink;
  for (int x = 0; x < image.width(); ++x) {
    if (std::abs(x / ratio - after) < 3) continue;
    for (int y = static_cast<int>((top + 2) * ratio); y < static_cast<int>((top + lh - 2) * ratio);
         ++y) {
      if (qGray(image.pixel(x, y)) < 100) {
        ink.push_back(x);
        break;
      }
    }
  }
  ASSERT_FALSE(ink.empty()) << "nothing is drawn on the line";
  // The W is the rightmost ink: the run of columns ending there.
  int left = ink.back();
  for (auto it = ink.rbegin() + 1; it != ink.rend() && *it == left - 1; ++it) left = *it;
  EXPECT_GE(left / ratio, before - 1);
  EXPECT_LE(ink.back() / ratio, after + 1);
  const QPointF click(left / ratio + (ink.back() - left) / ratio / 4, top + lh / 2);
  QTest::mouseClick(out().viewport(), Qt::LeftButton, Qt::NoModifier, click.toPoint());
  EXPECT_EQ(out().caret(), lineStart() + w);
  platform::testing::typeCodePoints(&out(), QStringLiteral("X"));
  ASSERT_TRUE(run(controller().save()));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_TRUE(readFile(output_) == "first\n" + wide.toStdString() + "XW\nlast\n");
}

}  // namespace
}  // namespace tarvel::merge
