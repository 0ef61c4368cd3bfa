// Editing in the text window over real files, offscreen, with real key and
// input-method events: typing and its undo steps, line breaks in the side's
// ending, deleting, paste, read-only sides, the input method's composition,
// copying differences across (commands and the gutter's arrows), swapping
// the sides, replacing a side with the clipboard, and undo while a side
// loads.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <functional>

#include "app/platform/clipboard_text.h"
#include "app/platform/testing/removal_ways.h"
#include "app/text/tests/faulty_session.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_wrap.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/views/detail_pane_view.h"
#include "app/views/line_layout.h"
#include "app/views/long_line.h"
#include "app/views/text_editing.h"

namespace tarvel::text {
namespace {

using api::Eol;
using api::Side;
using models::TextPosition;
using testing::BeepCounter;
using testing::readFile;
using testing::EditingWindowTest;
using testing::settle;
using testing::spinFor;
using testing::spinUntil;

void sendPreedit(QWidget* target, const QString& preedit, int cursor) {
  QList<QInputMethodEvent::Attribute> attributes{
      {QInputMethodEvent::Cursor, cursor, 1, QVariant()},
      {QInputMethodEvent::TextFormat, 0, int(preedit.size()), QVariant()}};
  QInputMethodEvent event(preedit, attributes);
  QApplication::sendEvent(target, &event);
}

void sendCommit(QWidget* target, const QString& commit, int replaceFrom = 0,
                int replaceLength = 0) {
  QInputMethodEvent event;
  event.setCommitString(commit, replaceFrom, replaceLength);
  QApplication::sendEvent(target, &event);
}

// Ideographs of at least `units` units, a space after every 97.
QString spacedChinese(qsizetype units) {
  QString chinese;
  for (int i = 0; chinese.size() < units; ++i) {
    chinese += QChar(0x4E00 + (i * 7) % 2000);
    if (i % 97 == 96) chinese += QLatin1Char(' ');
  }
  return chinese;
}

std::string shownPair(TextCompareWindow& window, const TextCompareModel& model);

using platform::testing::Stroke;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

class TextWindowEditTest : public EditingWindowTest {
 protected:
  // Presses the keys in the left pane, in order.
  void press(const std::vector<Stroke>& keys) {
    platform::testing::pressStrokes(
        keys, [this](Qt::Key k, Qt::KeyboardModifiers m) { key(Side::left, k, m); },
        [this](const QString& text) { type(Side::left, text); });
  }

  // Saves the left side if it has changes; its file then holds `saved`, and
  // the window shows what a reload of those bytes shows.
  void expectSavedAsShown(TextCompareWindow& window, const std::string& left,
                          const std::string& saved) {
    if (model_->document(Side::left).changes.isDirty()) {
      ASSERT_TRUE(perform("saveDocument"));
      ASSERT_TRUE(spinUntil([&] {
        return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
      }));
    }
    EXPECT_EQ(readFile(left), saved);
    const std::string edited = shownPair(window, *model_);
    ASSERT_TRUE(perform("reloadDocuments"));
    ASSERT_TRUE(spinUntil(
        [&] { return controller().statusLabel()->text() == QStringLiteral("已重新载入"); }));
    EXPECT_EQ(edited, shownPair(window, *model_));
  }

  // Opens a pair whose line 1 is 60,000 units of Chinese, differing in its
  // middle character; returns the left side's line.
  QString openLongChinesePair() {
    QString chinese;
    for (int i = 0; chinese.size() < 60'000; ++i) {
      chinese += QChar(0x4E00 + (i * 7) % 2000);
      if (i % 40 == 39) chinese += QChar(0xFF0C);
    }
    QString other = chinese;
    other[other.size() / 2] = QChar(0x6587);
    openPair("a\n" + chinese.toStdString() + "\nz\n", "a\n" + other.toStdString() + "\nz\n");
    return chinese;
  }
};

TEST_F(TextWindowEditTest, TypingIsOneUndoStepThatPutsTheCaretBack) {
  TextCompareWindow& window = openPair("alpha\nbeta\n", "alpha\nbeta\n");
  pane(Side::left)->moveCaret({0, 5}, false);
  type(Side::left, QStringLiteral("xyz"));
  EXPECT_EQ(text(Side::left), "alphaxyz\nbeta");
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 8}));
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_TRUE(controller().header(Side::left)->text().startsWith(QStringLiteral("\u25CF ")));
  EXPECT_EQ(controller().undoManager()->undoCount(), 1u) << "typed characters join one step";

  key(Side::left, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(text(Side::left), "alpha\nbeta");
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 5}));
  EXPECT_FALSE(pane(Side::left)->hasSelection()) << "undoing typing selects nothing";
  EXPECT_FALSE(model_->document(Side::left).changes.isDirty());
  EXPECT_FALSE(window.isWindowModified());

  key(Side::left, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(text(Side::left), "alphaxyz\nbeta");
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());

  // A caret moved between keys starts a new step.
  pane(Side::left)->moveCaret({0, 8}, false);
  type(Side::left, QStringLiteral("12"));
  key(Side::left, Qt::Key_Left);
  type(Side::left, QStringLiteral("Q"));
  EXPECT_EQ(text(Side::left), "alphaxyz1Q2\nbeta");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "alphaxyz12\nbeta");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "alphaxyz\nbeta");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "alpha\nbeta");
  EXPECT_FALSE(state("undo").enabled);
}

TEST_F(TextWindowEditTest, CharactersOfSeveralUnitsAreTypedWholeAndSavedByteExact) {
  for (const platform::testing::TypedCharacter& c : platform::testing::kTypedCharacters) {
    SCOPED_TRACE(c.name);
    const QString typed = QString::fromUtf8(c.utf8);
    const std::string expected = std::string("a") + c.utf8 + "b";
    const std::int64_t after = 1 + typed.size();
    const std::string left = dir_.file("l.txt", "ab\n");
    open(left, dir_.file("r.txt", "ab\n"));
    pane(Side::left)->moveCaret({0, 1}, false);
    platform::testing::typeCodePoints(pane(Side::left), typed);
    EXPECT_EQ(text(Side::left), expected);
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, after}));
    // The caret steps over the character as one.
    key(Side::left, Qt::Key_Left);
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 1}));
    key(Side::left, Qt::Key_Right);
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, after}));
    key(Side::left, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(pane(Side::left)->anchor, (TextPosition{0, after}));
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 1}));
    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(text(Side::left), "ab");
    ASSERT_TRUE(perform("redo"));
    EXPECT_EQ(text(Side::left), expected);
    // Backspace takes the whole character.
    pane(Side::left)->moveCaret({0, after}, false);
    key(Side::left, Qt::Key_Backspace);
    EXPECT_EQ(text(Side::left), "ab");
    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(text(Side::left), expected);
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
    }));
    EXPECT_EQ(testing::readFile(left), expected + "\n");
    delete window_.data();
  }
}

// A line of hundreds of kilobytes, shown in the detail pane as well, is
// typed into: the pane edits its own text by pieces (no key copies the
// line), the detail pane shows each new version, and the width the pane
// scrolls over stays that of the text.
TEST_F(TextWindowEditTest, TypingIntoALongLineEditsItInPlaceAndKeepsItsWidthExact) {
  std::string line;
  while (line.size() < 300'000) line += "{\"k\":\"v\xE4\xB8\xAD\"},";
  openPair("a\n" + line + "\nz\n", "a\n" + line + "x\nz\n");
  DiffPaneView* left = pane(Side::left);
  left->moveCaret({1, 100}, false);
  settle(*model_);
  const auto* detail = &controller().detailPane()->content();
  ASSERT_TRUE(*detail && (*detail)->left);
  ASSERT_EQ((*detail)->left->number, 1);
  // Compared whole without printing hundreds of kilobytes.
  const auto buffered = [&] { return QString::fromUtf8(buffer(Side::left).line(1)); };
  QTest::keyClicks(left, QStringLiteral("k"));
  QString expected = QString::fromStdString(line);
  expected.insert(100, QStringLiteral("k"));
  qsizetype at = 101;
  for (const QString& typed : {QStringLiteral("中"), QStringLiteral("e\u0301"), QStringLiteral("x"),
                               QStringLiteral("中中")}) {
    SCOPED_TRACE(typed.toStdString());
    const std::int64_t rebuilt = left->longLineTally().unitsRebuilt;
    platform::testing::typeCodePoints(left, typed);
    expected.insert(at, typed);
    at += typed.size();
    EXPECT_TRUE(buffered() == expected);
    EXPECT_LE(left->longLineTally().unitsRebuilt - rebuilt,
              typed.size() * 4 * views::LongText::pieceBytes);
    EXPECT_TRUE(left->lineText(1) == expected);
    ASSERT_TRUE(*detail && (*detail)->left);
    EXPECT_TRUE((*detail)->left->mid(0, (*detail)->left->length()) == expected);
  }
  // The width is that of a window opened on the typed text; then once more
  // after a tab, which moves what follows it.
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab);
    if (tab) {
      // The fresh window above wrote the right side's file again: the
      // window may be reading it back, and the key waits for that.
      key(Side::left, Qt::Key_Tab);
      expected.insert(at, QLatin1Char('\t'));
      ASSERT_TRUE(spinUntil([&] { return buffered() == expected; }));
    }
    auto fresh = testing::openNow(
        dir_.file(tab ? "f2.txt" : "f1.txt", "a\n" + expected.toStdString() + "\nz\n"),
        dir_.file("r.txt", "a\n" + line + "x\nz\n"), {}, client::exactTextRules());
    ASSERT_TRUE(fresh.has_value());
    auto* other = new TextCompareWindow(*fresh);
    other->resize(900, 500);
    other->show();
    EXPECT_EQ(left->documentSize().width(),
              other->content()->pane(Side::left)->documentSize().width());
    delete other;
    settle(**fresh);
  }
}

// Opening a pair over a line of megabytes whose first difference lies in its
// middle counts none of the line on the main thread to show that
// difference in the detail pane: the pane shows the line's start until the
// line's pieces are counted in the background, then the difference. Once
// they are, End and the band of the difference painted in the middle of the
// line count its columns within the pieces they fall in only. (Counting the
// units and the columns of 50 MB up to the middle held the window for a
// tenth of a second or more at every opening and at End.)
TEST_F(TextWindowEditTest, ALineOfMegabytesIsPlacedFromItsPiecesCountedInTheBackground) {
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese" : "JSON");
    std::string half;
    for (int k = 0; std::ssize(half) <= DiffPaneView::backgroundWidthBytes / 2 + 1000; ++k) {
      half += chinese ? "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 " + std::to_string(k % 10)
                      : "\"key" + std::to_string(k) + "\":" + std::to_string(k * 7) + ",";
    }
    const std::string left = half + "L" + half;
    open(dir_.file(chinese ? "lc.txt" : "l.txt", "a\n" + left + "\nz\n"),
         dir_.file(chinese ? "rc.txt" : "r.txt", "a\n" + half + "R" + half + "\nz\n"));
    DiffPaneView* pane = this->pane(Side::left);
    pane->moveCaret({1, 0}, false);
    views::DetailLineView* detail = controller().detailPane()->lineView(Side::left);
    const std::int64_t at = QString::fromStdString(half).size();
    ASSERT_TRUE(spinUntil([&] {
      const auto& shown = detail->stretch();
      return !detail->waitingStretch() && shown && shown->from <= at && at < shown->to;
    }));
    for (const Side side : {Side::left, Side::right}) {
      EXPECT_LE(this->pane(side)->longLineTally().bytesCounted, 12 * views::LongText::pieceBytes);
    }
    // End paints the band in the middle and places the caret at the end,
    // the width the pane scrolls over.
    ASSERT_TRUE(spinUntil([&] {
      return pane->documentSize().width() ==
             pane->metrics().charWidth *
                     static_cast<double>(PaneGeometry::displayColumns(left, pane->metrics().tabWidth)) +
                 pane->gutterWidth() + DiffPaneView::textInset + PaneGeometry::rightMargin;
    }));
    key(Side::left, Qt::Key_End);
    pane->viewport()->repaint();
    EXPECT_LT(pane->plainLine(1)->unitsCounted(), 6 * views::LongText::pieceBytes);
    EXPECT_DOUBLE_EQ(pane->caretRect().left(),
                     pane->documentSize().width() - PaneGeometry::rightMargin);
    EXPECT_LE(pane->longLineTally().bytesCounted, 12 * views::LongText::pieceBytes);
    delete window_.data();
  }
}

// A view full of long lines scrolled to their middle: once their pieces are
// counted in the background, a paint places each line shown from the
// counts, counting within the pieces it shows only, and the paint after a
// key counts and lays out nothing again for the lines not typed into. A
// line split above the view and two joined below it leave the other lines'
// counts with them, moved with them: lines read afresh after the edits are
// placed from them too, and every place measures as counted from the
// line's start. (Each paint counted every long line shown from its start
// up to the view: 62 ms a key or more.)
TEST_F(TextWindowEditTest, AViewFullOfLongLinesCountsOnlyWhatItShows) {
  constexpr std::int64_t kPiece = views::LongText::pieceBytes;
  // Chinese, ASCII words, and both mixed with emoji and tabs: three pieces
  // or more each.
  const auto lineOf = [](int i) {
    std::string line;
    for (int k = 0; std::ssize(line) < 3 * kPiece + 997 * i; ++k) {
      switch (i % 3) {
        case 0:
          line += "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x8C";  // 中文，
          break;
        case 1:
          line += "word" + std::to_string(k) + ' ';
          break;
        default:
          line += std::string(k % 7 == 0 ? "\t" : "") + "ab\xE5\xAD\x97\xF0\x9F\x98\x80 ";
      }
    }
    return line;
  };
  constexpr int kLines = 60;
  std::string left;
  std::string right;
  for (int i = 0; i < kLines; ++i) {
    left += lineOf(i) + '\n';
    right += lineOf(i) + (i % 20 == 12 ? "x\n" : "\n");
  }
  openPair(left, right);
  window_->resize(900, 600);
  for (const Side side : {Side::left, Side::right}) {
    ASSERT_TRUE(spinUntil([&] { return !pane(side)->piecesCounting(); }, std::chrono::seconds(60)));
  }
  DiffPaneView* p = pane(Side::left);
  // What the first paints counted of the lines' starts before their counts
  // landed; nothing more from here on.
  const std::int64_t counted[] = {p->longLineTally().bytesCounted,
                                  pane(Side::right)->longLineTally().bytesCounted};
  const int tab = std::max(p->metrics().tabWidth, 1);
  const double cw = p->metrics().charWidth;
  // The columns before unit `units` of a line, counted afresh from its bytes.
  const auto columnsBefore = [&](std::int64_t line, std::int64_t units) {
    const std::string_view utf8 = buffer(Side::left).line(line);
    std::size_t i = 0;
    for (std::int64_t u = 0; i < utf8.size() && u < units;) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      u += n == 4 ? 2 : 1;
      i += n;
    }
    return PaneGeometry::displayColumns(utf8.substr(0, i), tab);
  };
  // The middle of a line, never inside a pair.
  const auto middleOf = [&](std::int64_t line) {
    std::int64_t at = buffer(Side::left).lengthOfLine(line) / 2;
    if (QChar::isLowSurrogate(p->longText(line)->at(at))) ++at;
    return at;
  };
  // The long lines the left pane shows.
  const auto shownLines = [&] {
    std::vector<std::int64_t> lines;
    for (const auto& entry : p->shownRows().entries) {
      if (entry.line && buffer(Side::left).line(*entry.line).size() > 2 * kPiece) {
        lines.push_back(*entry.line);
      }
    }
    return lines;
  };
  // The caret in the middle of `line`, the view scrolled there and
  // painted: nothing is counted from a line's start, each line shown counts
  // within the pieces it shows, and the lines measure as counted afresh.
  const auto paintedAt = [&](std::int64_t line, const char* what) {
    SCOPED_TRACE(what);
    p->moveCaret({line, middleOf(line)}, true);
    ASSERT_GT(p->scrollOffset().x(), cw * 30'000);
    const std::vector<std::int64_t> lines = shownLines();
    ASSERT_GT(lines.size(), 12u);
    std::vector<std::int64_t> before;
    for (const std::int64_t l : lines) before.push_back(p->plainLine(l)->unitsCounted());
    for (DiffPaneView* shown : {p, pane(Side::right)}) shown->viewport()->repaint();
    EXPECT_EQ(p->longLineTally().bytesCounted, counted[0]);
    EXPECT_EQ(pane(Side::right)->longLineTally().bytesCounted, counted[1]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(p->plainLine(lines[i])->unitsCounted() - before[i], 2 * kPiece) << lines[i];
    }
    for (const std::int64_t l : lines) {
      const std::int64_t at = middleOf(l);
      ASSERT_EQ(p->location(l, at).x, cw * static_cast<double>(columnsBefore(l, at))) << l;
    }
  };

  paintedAt(30, "the view in the middle of the lines");
  // A key in the middle of the line: the paint after it finds every other
  // line shown as the last one left it, counting and laying out nothing.
  std::vector<std::pair<std::shared_ptr<const LaidOutLine>, std::int64_t>> before;
  for (const std::int64_t l : shownLines()) {
    if (l != 30) before.emplace_back(p->plainLine(l), p->plainLine(l)->unitsCounted());
  }
  focus(Side::left);
  type(Side::left, QStringLiteral("x"));
  settle(*model_);
  p->viewport()->repaint();
  std::size_t i = 0;
  for (const std::int64_t l : shownLines()) {
    if (l == 30) continue;
    ASSERT_LT(i, before.size());
    EXPECT_EQ(p->plainLine(l), before[i].first) << l;
    EXPECT_EQ(p->plainLine(l)->unitsCounted(), before[i].second) << l;
    ++i;
  }
  commit(Side::left, QStringLiteral("中") + QString::fromUtf8("\xF0\x9F\x98\x80"));
  paintedAt(30, "typed in the middle of a line");
  // A line above split, the lines below moving down.
  p->moveCaret({4, 100}, true);
  p->viewport()->repaint();
  key(Side::left, Qt::Key_Return);
  paintedAt(31, "a line above split");
  // Two lines joined further down, those after moving up.
  p->moveCaret({48, 0}, true);
  p->viewport()->repaint();
  key(Side::left, Qt::Key_Backspace);
  paintedAt(31, "two lines below joined");
  // Lines not held since the edits, placed from the counts they keep.
  paintedAt(55, "lines further down");
  paintedAt(47, "the joined line");
}

// Opening a pair whose first line is of megabytes places the caret on it,
// draws it and shows it in the detail pane, and keys typed at its start and
// its end edit it: all of that reads the pieces of the line around what is
// shown and typed, never the whole line (converting a line of 100 MB held
// the window for seconds before it was shown). Edits at the start, the end
// and in the middle are saved byte for byte, for text of one and of three
// bytes a character, with LF and CRLF endings.
TEST_F(TextWindowEditTest, OpeningAndTypingIntoALineOfMegabytesReadOnlyPiecesOfIt) {
  std::string json = "{";
  for (int k = 0; json.size() < 2'000'000; ++k) {
    json += "\"key" + std::to_string(k) + "\":" + std::to_string(k * 7) + ",";
  }
  const QString chinese = spacedChinese(700'000);
  struct Case {
    const char* name;
    std::string line;
    std::string eol;
  };
  const Case cases[] = {
      {"JSON, LF", json, "\n"},
      {"Chinese, CRLF", chinese.toStdString(), "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rest = c.eol + "end" + c.eol;
    const std::string left = dir_.file(std::string("l-") + c.name + ".txt", c.line + rest);
    open(left, dir_.file(std::string("r-") + c.name + ".txt", c.line + "x" + rest));
    settle(*model_);
    DiffPaneView* pane = this->pane(Side::left);
    ASSERT_EQ(pane->caret, (TextPosition{0, 0}));
    QString expected = QString::fromStdString(c.line);
    ASSERT_EQ(buffer(Side::left).lengthOfLine(0), expected.size());
    const auto readPieces = [&](const char* when) {
      SCOPED_TRACE(when);
      window_->repaint();
      settle(*model_);
      for (const Side side : {Side::left, Side::right}) {
        const views::LongText::Tally& tally = this->pane(side)->longLineTally();
        EXPECT_LT(tally.unitsConverted, expected.size() / 8);
        EXPECT_EQ(tally.wholeCopies, 0);
      }
    };
    readPieces("opened");
    QTest::keyClicks(pane, QStringLiteral("ab"));
    platform::testing::typeCodePoints(pane, QStringLiteral("中"));
    expected.insert(0, QStringLiteral("ab中"));
    readPieces("typed at the start");
    key(Side::left, Qt::Key_End);
    QTest::keyClicks(pane, QStringLiteral("z"));
    expected.append(QLatin1Char('z'));
    readPieces("typed at the end");
    const std::int64_t middle = expected.size() / 2;
    pane->moveCaret({0, middle}, false);
    platform::testing::typeCodePoints(pane, QStringLiteral("文m"));
    expected.insert(middle, QStringLiteral("文m"));
    ASSERT_TRUE(pane->lineText(0) == expected);
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
    }));
    EXPECT_TRUE(testing::readFile(left) == expected.toStdString() + rest);
    delete window_.data();
    settle(*model_);
  }
}

// A line that is one grapheme cluster of thousands of code points (joiners
// alone, a letter under accents, a heart under variation selectors,
// regional indicators) is drawn in the pieces the grid cuts it into: a paint
// lays out what the view shows, the detail pane writes no run of more than
// a piece without a cluster boundary, the caret steps through it a piece at
// a time, and keys typed after it are saved byte for byte, word wrap on and
// off. Joiners at 40, 3,000 and 10,000 code points (a line the detail
// pane writes in stretches), the other kinds at 3,000. (The whole cluster
// was drawn, stepped over and written as one: a line of 100,000 joiners
// held the window for minutes.)
TEST_F(TextWindowEditTest, ALineOfOneLongClusterIsDrawnInPiecesAndTypedAfter) {
  const auto cluster = [](std::string_view kind, int count) {
    QString out = kind == "marks"       ? QStringLiteral("a")
                  : kind == "selectors" ? QStringLiteral("\u2764")
                                        : QString();
    const QString piece = kind == "joiners"     ? QStringLiteral("\u200D")
                          : kind == "marks"     ? QStringLiteral("\u0301")
                          : kind == "selectors" ? QStringLiteral("\uFE0F")
                                                : QString::fromUtf8("\xF0\x9F\x87\xAF");
    while (out.size() < count * piece.size()) out += piece;
    return out;
  };
  const std::vector<std::pair<std::string_view, int>> cases = {
      {"joiners", 40},  {"joiners", 3'000},   {"joiners", 10'000},
      {"marks", 3'000}, {"selectors", 3'000}, {"indicators", 3'000}};
  for (const auto& [kind, count] : cases) {
    SCOPED_TRACE(std::string(kind) + " " + std::to_string(count));
    const QString line = cluster(kind, count);
    QString other = line;
    other.insert(other.size() / 2 & ~1, QLatin1Char('x'));
    const std::string left = dir_.file("l.txt", "a\n" + line.toStdString() + "\nz\n");
    open(left, dir_.file("r.txt", "a\n" + other.toStdString() + "\nz\n"));
    settle(*model_);
    DiffPaneView* p = pane(Side::left);
    p->moveCaret({1, 0}, false);
    settle(*model_);
    const std::int64_t drawn = p->lineCacheCounters().unitsDrawn;
    window_->repaint();
    EXPECT_LE(p->lineCacheCounters().unitsDrawn - drawn, 2'500) << "a paint";
    // The detail pane's text holds no run of more than a piece without a
    // cluster boundary.
    const QString written =
        controller().detailPane()->lineView(Side::left)->textView()->toPlainText();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, written);
    for (qsizetype at = 0, next = 0; (next = finder.toNextBoundary()) >= 0; at = next) {
      ASSERT_LE(next - at, 2 * views::clusterPiece) << "at " << at;
    }
    for (const bool wrapped : {false, true}) {
      if (wrapped != controller().wrap().wordWrap()) controller().wrap().toggleWordWrap();
      ASSERT_TRUE(spinUntil([&] {
        return !controller().wrap().wrapTaskRunning() && !controller().wrap().heightTaskRunning();
      }));
      settle(*model_);
      p->moveCaret({1, 0}, false);
      for (int k = 0; k < 5; ++k) {
        const std::int64_t before = p->caret.column;
        key(Side::left, Qt::Key_Right);
        ASSERT_GT(p->caret.column, before);
        ASSERT_LE(p->caret.column - before, 2 * views::clusterPiece);
      }
      key(Side::left, Qt::Key_End);
      ASSERT_EQ(p->caret, (TextPosition{1, line.size()}));
      key(Side::left, Qt::Key_Left);
      EXPECT_GE(p->caret.column, line.size() - 2 * views::clusterPiece);
    }
    key(Side::left, Qt::Key_End);
    type(Side::left, QStringLiteral("q"));
    settle(*model_);
    expectSavedAsShown(*window_, left, "a\n" + line.toStdString() + "q\nz\n");
    if (controller().wrap().wordWrap()) controller().wrap().toggleWordWrap();
    delete window_.data();
    settle(*model_);
  }
}

// Counts the resizes of a detail line's text view while it holds more than
// a line's worth of text: each one lays that whole text out again at the
// new width.
class LongTextResizes final : public QObject {
 public:
  explicit LongTextResizes(QTextEdit* view) : view_(view) {
    view->viewport()->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && view_->document()->characterCount() > 1000) ++count;
    return false;
  }

 private:
  QTextEdit* view_;
};

// Keys in a long Chinese line far from its difference (typed at its end,
// Backspace there, typed at its start), and splits and joins there that
// take the detail pane to a short line and back: the pane writes its text
// once a key, lays a long line's stretch out at one width only (its scroll
// bar is not brought in by its first layout) and keeps its glyphs for
// painting. Before, a key at the end wrote the stretch around the new
// difference in the middle and then the one around the caret, each after
// emptying the text, and each laid out again when the scroll bar came back
// (eight layouts of the stretch, about 8 ms a key for a line of a
// megabyte), and painting shaped it again.
TEST_F(TextWindowEditTest, AKeyInALongLineWritesTheDetailPanesStretchOnce) {
  openLongChinesePair();
  DiffPaneView* left = pane(Side::left);
  left->moveCaret({1, 0}, false);
  key(Side::left, Qt::Key_End);
  settle(*model_);
  views::DetailPaneView* detailPane = controller().detailPane();
  views::DetailLineView* detail = detailPane->lineView(Side::left);
  QTextEdit* view = detail->textView();
  ASSERT_TRUE(detail->stretch());
  ASSERT_TRUE(view->verticalScrollBar()->isVisible()) << "the stretch wraps past the view";
  QApplication::clipboard()->setText(QStringLiteral("pasted one\npasted two"));
  struct Case {
    const char* name;
    std::function<void()> before;  // not counted
    std::function<void()> press;
    bool followsCaret;  // the caret stays on the long line: its stretch holds it
  };
  const Case cases[] = {
      {"typed at the end", {},
       [&] { platform::testing::typeCodePoints(left, QStringLiteral("中")); }, true},
      {"typed at the end again", {}, [&] { type(Side::left, QStringLiteral("y")); }, true},
      {"Backspace at the end", {}, [&] { key(Side::left, Qt::Key_Backspace); }, true},
      {"Return at the end", {}, [&] { key(Side::left, Qt::Key_Return); }, false},
      {"Backspace joining", {}, [&] { key(Side::left, Qt::Key_Backspace); }, false},
      {"Return again", {}, [&] { key(Side::left, Qt::Key_Return); }, false},
      {"its undo", {}, [&] { ASSERT_TRUE(perform("undo")); }, false},
      {"lines pasted at the end",
       [&] {
         key(Side::left, Qt::Key_End);
         settle(*model_);
       },
       [&] { key(Side::left, Qt::Key_V, Qt::ControlModifier); }, false},
      {"the paste's undo", {}, [&] { ASSERT_TRUE(perform("undo")); }, false},
      {"typed at the start",
       [&] {
         left->moveCaret({1, 0}, false);
         settle(*model_);
       },
       [&] { type(Side::left, QStringLiteral("x")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    int changes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        view->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    LongTextResizes resized(view);
    c.press();
    spinFor(std::chrono::milliseconds(1));
    QObject::disconnect(counting);
    EXPECT_EQ(changes, 1) << "the text written once";
    EXPECT_EQ(resized.count, 0) << "a long text laid out at one width";
    // What is written is the caret line of the buffer, a long one by its
    // stretch.
    const std::int64_t caretLine = left->caret.line;
    ASSERT_TRUE(detailPane->content() && detailPane->content()->left);
    ASSERT_EQ(detailPane->content()->left->number, caretLine);
    const QString line = left->lineText(caretLine);
    const QString shown = view->document()->toPlainText();
    if (!detail->stretch()) {
      EXPECT_TRUE(shown == line);
      EXPECT_FALSE(c.followsCaret);
      continue;
    }
    const views::DetailLineView::Stretch stretch = *detail->stretch();
    if (c.followsCaret) {
      EXPECT_LE(stretch.from, left->caret.column);
      EXPECT_GE(stretch.to, left->caret.column);
    }
    const qsizetype lead = stretch.from > 0 ? 1 : 0;
    const qsizetype trail = stretch.to < line.size() ? 1 : 0;
    EXPECT_TRUE(shown.mid(lead, shown.size() - lead - trail) ==
                line.mid(stretch.from, stretch.to - stretch.from));
    // Its glyphs stay shaped for painting: painting each visual line shaped
    // the whole stretch again.
    EXPECT_TRUE(view->document()->firstBlock().layout()->cacheEnabled());
  }
}

// Splits and joins at the start of a long Chinese line, and lines pasted
// before it, move the line to another number with its text unchanged: the
// detail pane shows the new number over the stretch it holds without
// writing it again. Before, each wrote the same stretch anew and laid it out
// again (about 70% of an undo's main-thread time on a line of 20 MB).
TEST_F(TextWindowEditTest, ALongLineMovedToAnotherNumberKeepsTheDetailPanesStretch) {
  const QString chinese = openLongChinesePair();
  DiffPaneView* left = pane(Side::left);
  left->moveCaret({1, 0}, false);
  settle(*model_);
  views::DetailPaneView* detailPane = controller().detailPane();
  views::DetailLineView* detail = detailPane->lineView(Side::left);
  QTextEdit* view = detail->textView();
  ASSERT_TRUE(detail->stretch());
  const views::DetailLineView::Stretch stretch = *detail->stretch();
  const QString shown = view->document()->toPlainText();
  QApplication::clipboard()->setText(QStringLiteral("pasted one\npasted two\n"));
  struct Case {
    const char* name;
    std::function<void()> press;
    std::int64_t line;  // where the long line and the caret are after it
  };
  const Case cases[] = {
      {"Return at the start", [&] { key(Side::left, Qt::Key_Return); }, 2},
      {"its undo", [&] { ASSERT_TRUE(perform("undo")); }, 1},
      {"Return again", [&] { key(Side::left, Qt::Key_Return); }, 2},
      {"Backspace joining", [&] { key(Side::left, Qt::Key_Backspace); }, 1},
      {"lines pasted at the start", [&] { key(Side::left, Qt::Key_V, Qt::ControlModifier); }, 3},
      {"the paste's undo", [&] { ASSERT_TRUE(perform("undo")); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int changes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        view->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    c.press();
    settle(*model_);
    QObject::disconnect(counting);
    ASSERT_EQ(left->caret.line, c.line);
    ASSERT_TRUE(detailPane->content() && detailPane->content()->left);
    EXPECT_EQ(detailPane->content()->left->number, c.line);
    EXPECT_EQ(detail->numberLabel()->text(), QString::number(c.line + 1));
    EXPECT_TRUE(left->lineText(c.line) == chinese);
    EXPECT_EQ(changes, 0) << "the same stretch is not written again";
    ASSERT_TRUE(detail->stretch());
    EXPECT_EQ(*detail->stretch(), stretch);
    EXPECT_TRUE(view->document()->toPlainText() == shown);
  }
}

// The input method composing in the middle of a line of Chinese of 700,000
// units, with and without a character of two units before the caret: the
// line drawn and measured while composing is a version of its pieces with
// the composing text in the piece at the caret, not the line copied whole;
// the caret stands inside the composing text where the committed text puts
// it, and the commit saves byte-exact.
TEST_F(TextWindowEditTest, ComposingInALongLineReadsOnlyPiecesOfIt) {
  const QString chinese = spacedChinese(700'000);
  struct Case {
    const char* name;
    QString before;  // put before the caret first
  };
  const Case cases[] = {{"ideographs", {}}, {"after an emoji", QStringLiteral("\U0001F600")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openPair("a\n" + chinese.toStdString() + "\nz\n", "a\n" + chinese.toStdString() + "x\nz\n");
    settle(*model_);
    DiffPaneView* left = pane(Side::left);
    const std::int64_t middle = chinese.size() / 2;
    QString expected = chinese;
    left->moveCaret({1, middle}, false);
    if (!c.before.isEmpty()) {
      commit(Side::left, c.before);
      expected.insert(middle, c.before);
    }
    const std::int64_t at = middle + c.before.size();
    window_->repaint();
    settle(*model_);
    const views::LongText::Tally before = left->longLineTally();
    sendPreedit(left, QStringLiteral("zhong"), 3);
    window_->repaint();
    settle(*model_);
    const DiffPaneView::Location composing = left->location(1, at + 3);
    const views::LongText::Tally& tally = left->longLineTally();
    EXPECT_EQ(tally.wholeCopies, before.wholeCopies);
    EXPECT_LE(tally.unitsConverted - before.unitsConverted, 4 * views::LongText::pieceBytes);
    sendCommit(left, QStringLiteral("zhong"));
    expected.insert(at, QStringLiteral("zhong"));
    window_->repaint();
    settle(*model_);
    EXPECT_EQ(left->location(1, at + 3), composing);
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
    }));
    EXPECT_TRUE(testing::readFile(*model_->document(Side::left).url) ==
                "a\n" + expected.toStdString() + "\nz\n");
    delete window_.data();
    settle(*model_);
  }
}

// Return, joins by Backspace and Delete, pastes of several lines and their
// undo and redo in a line of about a megabyte (CRLF; ASCII, CJK and emoji):
// the lines an edit leaves share the pieces of the lines it started and
// ended in, so neither the edits nor drawing and placing the caret at the
// end of every long line after them read more than the pieces around the
// edit (each new version of the line was read whole again, its columns
// counted from its start); the lines drawn stay those of the buffer, and
// the saved file is byte for byte the text a model of the same edits holds.
TEST_F(TextWindowEditTest, SplitsAndJoinsOfALongLineReadOnlyPiecesAndSaveByteExact) {
  QString line;
  for (int k = 0; line.size() < 600'000; ++k) {
    line += k % 5 == 0 ? QStringLiteral("\"\u4E2D\u6587%1\U0001F600\",").arg(k)
                       : QStringLiteral("\"value %1\",").arg(k);
  }
  const std::string left = dir_.file("l.txt", "a\r\n" + line.toStdString() + "\r\nz\r\n");
  open(left, dir_.file("r.txt", "a\r\n" + line.toStdString() + "x\r\nz\r\n"));
  settle(*model_);
  DiffPaneView* p = pane(Side::left);
  // The model: the text with LF between lines, edited as the steps say.
  platform::testing::EditedText model(QStringLiteral("a\n") + line + QStringLiteral("\nz"));
  const auto offset = [&](TextPosition at) {
    qsizetype start = 0;
    for (std::int64_t l = 0; l < at.line; ++l) start = model.text().indexOf(u'\n', start) + 1;
    return start + at.column;
  };
  const auto lengthOf = [&](std::int64_t l) { return buffer(Side::left).lengthOfLine(l); };
  // A column near `column` that splits no surrogate pair.
  const auto whole = [&](std::int64_t l, std::int64_t column) {
    const QString text = QString::fromUtf8(buffer(Side::left).line(l));
    return text.at(column).isLowSurrogate() ? column + 1 : column;
  };
  const auto edit = [&](TextPosition from, TextPosition to, const QString& text) {
    model.replace(offset(from), offset(to), text);
  };
  const auto keyAt = [&](TextPosition at, Qt::Key k) {
    p->moveCaret(at, false);
    const TextPosition other = k == Qt::Key_Backspace ? p->positionBefore(at, false)
                                                      : p->positionAfter(at, false);
    key(Side::left, k);
    if (k == Qt::Key_Return) {
      edit(at, at, QStringLiteral("\n"));
    } else {
      edit(std::min(at, other), std::max(at, other), {});
    }
  };
  const auto pasteAt = [&](TextPosition from, TextPosition to, const QString& text) {
    QApplication::clipboard()->setText(text);
    p->select(from, to);
    key(Side::left, Qt::Key_V, Qt::ControlModifier);
    edit(from, to, text);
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
      {"Return at the end", [&] { keyAt({1, lengthOf(1)}, Qt::Key_Return); }},
      {"its undo", undo},
      {"its redo", redo},
      {"joined again by Backspace", [&] { keyAt({2, 0}, Qt::Key_Backspace); }},
      {"Return at the end again", [&] { keyAt({1, lengthOf(1)}, Qt::Key_Return); }},
      {"joined by Delete", [&] { keyAt({1, lengthOf(1)}, Qt::Key_Delete); }},
      {"Return in the middle", [&] { keyAt({1, whole(1, lengthOf(1) / 2)}, Qt::Key_Return); }},
      {"the halves joined by Backspace", [&] { keyAt({2, 0}, Qt::Key_Backspace); }},
      {"Return past the first third", [&] { keyAt({1, whole(1, lengthOf(1) / 3)}, Qt::Key_Return); }},
      {"its undo after the split", undo},
      {"Return at the start", [&] { keyAt({1, 0}, Qt::Key_Return); }},
      {"the empty line joined on by Delete", [&] { keyAt({1, 0}, Qt::Key_Delete); }},
      {"the short line before joined on by Delete", [&] { keyAt({0, 1}, Qt::Key_Delete); }},
      {"that join undone", undo},
      {"lines pasted in the middle",
       [&] {
         const TextPosition at{1, whole(1, 1000)};
         pasteAt(at, at, pasted);
       }},
      {"the paste undone", undo},
      {"the paste redone", redo},
      {"lines pasted at the end",
       [&] {
         const TextPosition end{3, lengthOf(3)};
         pasteAt(end, end, pasted);
       }},
      {"a selection across a break typed over",
       [&] {
         const TextPosition from{3, whole(3, lengthOf(3) - 50)};
         p->select(from, {4, 1});
         type(Side::left, QStringLiteral("Q"));
         edit(from, {4, 1}, QStringLiteral("Q"));
       }},
      {"undone", undo},
      {"undone again", undo},
      {"redone", redo},
  };
  const views::LongText::Tally& tally = p->longLineTally();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::int64_t converted = tally.unitsConverted;
    const std::int64_t copies = tally.wholeCopies;
    step.act();
    window_->repaint();
    for (std::int64_t l = 0; l < buffer(Side::left).lineCount(); ++l) {
      if (lengthOf(l) <= views::LaidOutLine::windowThreshold) continue;
      p->moveCaret({l, lengthOf(l)}, false);
      window_->repaint();
    }
    EXPECT_LT(tally.unitsConverted - converted, line.size() / 8);
    EXPECT_EQ(tally.wholeCopies, copies);
    // Compared whole without printing a megabyte.
    ASSERT_TRUE(text(Side::left) == model.text().toStdString());
    for (std::int64_t l = 0; l < buffer(Side::left).lineCount(); ++l) {
      ASSERT_TRUE(p->lineText(l) == QString::fromUtf8(buffer(Side::left).line(l))) << l;
    }
  }
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(spinUntil([&] {
    return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
  }));
  QString saved = model.text() + QStringLiteral("\n");
  saved.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  EXPECT_TRUE(testing::readFile(left) == saved.toStdString());
}

// A split in the middle of a line of megabytes and the joins that undo it,
// the caret left where each key left it (in the middle of the joined line,
// drawn there): the joined line takes the columns counted of the part
// before the caret, whether or not the caret was on that part since. The
// old code counted them again from the line's start after every join whose
// first line the caret had not been on.
TEST_F(TextWindowEditTest, JoinsInTheMiddleOfALongLineCountNoColumnsFromItsStart) {
  QString line;
  for (int k = 0; line.size() < 600'000; ++k) {
    line += k % 5 == 0 ? QStringLiteral("\u4E2D\u6587%1\U0001F600,").arg(k)
                       : QStringLiteral("\u6587value %1,").arg(k);
  }
  open(dir_.file("l.txt", "a\n" + line.toStdString() + "\nz\n"),
       dir_.file("r.txt", "a\n" + line.toStdString() + "x\nz\n"));
  settle(*model_);
  DiffPaneView* p = pane(Side::left);
  QString middle = QString::fromUtf8(buffer(Side::left).line(1));
  std::int64_t half = middle.size() / 2;
  if (middle.at(half).isLowSurrogate()) ++half;
  // The caret in the middle, drawn there.
  p->moveCaret({1, half}, true);
  window_->repaint();
  struct Step {
    const char* name;
    std::function<void()> act;
    TextPosition caret;  // where the step leaves it
  };
  const Step steps[] = {
      {"Return in the middle", [&] { key(Side::left, Qt::Key_Return); }, {2, 0}},
      {"its undo", [&] { ASSERT_TRUE(perform("undo")); }, {1, half}},
      {"its redo", [&] { ASSERT_TRUE(perform("redo")); }, {2, 0}},
      {"joined by Backspace", [&] { key(Side::left, Qt::Key_Backspace); }, {1, half}},
      {"Return again", [&] { key(Side::left, Qt::Key_Return); }, {2, 0}},
      {"Left to the first half's end", [&] { key(Side::left, Qt::Key_Left); }, {1, half}},
      {"joined by Delete", [&] { key(Side::left, Qt::Key_Delete); }, {1, half}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    window_->repaint();
    ASSERT_EQ(p->caret, step.caret);
    EXPECT_LT(p->plainLine(p->caret.line)->unitsCounted(), line.size() / 8);
  }
  EXPECT_TRUE(QString::fromUtf8(buffer(Side::left).line(1)) == middle);
}

// Counts the window's changes of its edited mark: each one writes the
// window's titles to the X server and has the window manager redraw them.
struct ModifiedChanges : QObject {
  explicit ModifiedChanges(QWidget& window) { window.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ModifiedChange) ++count;
    return false;
  }
  int count = 0;
};

TEST_F(TextWindowEditTest, TheEditedMarkChangesOnlyWhenTheStateDoes) {
  TextCompareWindow& window = openPair("alpha\nbeta\n", "alpha\nbeta\n");
  ModifiedChanges changes(window);
  pane(Side::left)->moveCaret({0, 5}, false);
  type(Side::left, QStringLiteral("xyz"));
  settle(*model_);
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_EQ(changes.count, 1) << "keys and the comparison after them leave the mark as it is";
  ASSERT_TRUE(perform("undo"));
  settle(*model_);
  EXPECT_FALSE(window.isWindowModified());
  EXPECT_EQ(changes.count, 2);
}

TEST_F(TextWindowEditTest, ReturnBreaksTheLineWithTheSidesOwnEnding) {
  struct Case {
    const char* name;
    const char* text;
    Eol first;
    Eol second;
  };
  const Case cases[] = {
      {"mostly CRLF, last line without ending", "ab\r\ncd\r\nef", Eol::crLf, Eol::none},
      {"mostly LF", "ab\ncd\r\nef\n", Eol::lf, Eol::lf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openPair(c.text, "x\n");
    const std::int64_t last = buffer(Side::left).lineCount() - 1;
    pane(Side::left)->moveCaret({last, 1}, false);
    key(Side::left, Qt::Key_Return);
    EXPECT_EQ(buffer(Side::left).line(last), "e");
    EXPECT_EQ(buffer(Side::left).line(last + 1), "f");
    EXPECT_EQ(buffer(Side::left).eol(last), c.first);
    EXPECT_EQ(buffer(Side::left).eol(last + 1), c.second) << "the line keeps its ending";
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{last + 1, 0}));
    delete window_.data();
  }
}

TEST_F(TextWindowEditTest, DeletingAndTheUndoThatSelectsTheTextAgain) {
  openPair(
      "one\nbeta two\na\xF0\x9F\x98\x80"
      "b\n",
      "x\n");
  BeepCounter beeps;
  DiffPaneView* p = pane(Side::left);
  p->select({1, 0}, {1, 5});
  key(Side::left, Qt::Key_Backspace);
  EXPECT_EQ(text(Side::left),
            "one\ntwo\na\xF0\x9F\x98\x80"
            "b");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left),
            "one\nbeta two\na\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(p->selection(), (models::TextRange{{1, 0}, {1, 5}})) << "restored text is selected";
  ASSERT_TRUE(perform("redo"));
  EXPECT_EQ(text(Side::left),
            "one\ntwo\na\xF0\x9F\x98\x80"
            "b");

  // Backspace at a line's start joins it to the line above; a character
  // outside the basic plane goes whole.
  p->moveCaret({1, 0}, false);
  key(Side::left, Qt::Key_Backspace);
  EXPECT_EQ(text(Side::left),
            "onetwo\na\xF0\x9F\x98\x80"
            "b");
  p->moveCaret({1, 3}, false);
  key(Side::left, Qt::Key_Backspace);
  EXPECT_EQ(text(Side::left), "onetwo\nab");
  key(Side::left, Qt::Key_Delete);
  EXPECT_EQ(text(Side::left), "onetwo\na");
  // Nothing before the start and nothing after the end: no change, no beep.
  p->moveCaret({0, 0}, false);
  key(Side::left, Qt::Key_Backspace);
  p->moveCaret(buffer(Side::left).endPosition(), false);
  key(Side::left, Qt::Key_Delete);
  EXPECT_EQ(text(Side::left), "onetwo\na");
  EXPECT_EQ(beeps.beeps, 0);
  // Control+Backspace deletes to the start of the line.
  p->moveCaret({0, 3}, false);
  key(Side::left, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(text(Side::left), "two\na");
}

TEST_F(TextWindowEditTest, PasteTakesTheSidesEndingAndAWholeSidePasteItsLastEnding) {
  openPair("a\r\nb\r\n", "x\n");
  DiffPaneView* p = pane(Side::left);
  QApplication::clipboard()->setText(QStringLiteral("x\ny\r\nz"));
  p->moveCaret({0, 1}, false);
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(text(Side::left), "ax\ny\nz\nb");
  for (std::int64_t line = 0; line < 4; ++line) {
    EXPECT_EQ(buffer(Side::left).eol(line), Eol::crLf) << line;
  }
  // Over the whole side, text without a final break leaves the last line
  // without an ending; one undo brings the text and its ending back.
  QApplication::clipboard()->setText(QStringLiteral("p\nq"));
  ASSERT_TRUE(perform("selectAll"));
  ASSERT_TRUE(perform("paste"));
  EXPECT_EQ(text(Side::left), "p\nq");
  EXPECT_EQ(buffer(Side::left).eol(1), Eol::none);
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "ax\ny\nz\nb");
  EXPECT_EQ(buffer(Side::left).eol(3), Eol::crLf);
  // Cut and copy need a selection.
  p->moveCaret({0, 0}, false);
  EXPECT_FALSE(state("cut").enabled);
  EXPECT_FALSE(state("copy").enabled);
  QApplication::clipboard()->setText(QStringLiteral("kept"));
  p->cut();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
  p->select({0, 0}, {0, 2});
  ASSERT_TRUE(perform("cut"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ax"));
  EXPECT_EQ(text(Side::left), "\ny\nz\nb");
}

// A whole side copied or cut and pasted back over the whole side, then
// saved, leaves the file's bytes as they were: the final line ending goes to
// the clipboard with the text and comes back as the last line's ending.
TEST_F(TextWindowEditTest, AWholeSideCopiedOrCutAndPastedBackSavesTheSameBytes) {
  std::string crlf;
  for (int i = 0; i < 2000; ++i) crlf += "line " + std::to_string(i) + "\r\n";
  const std::string longLine = std::string(1 << 20, 'x') + "\r\ntail\r\n";
  struct Case {
    const char* name;
    std::string content;
    Qt::Key take;  // C copies, X cuts
  };
  const Case cases[] = {
      {"LF, copied", "abc\ntail\n", Qt::Key_C},
      {"LF, cut", "abc\ntail\n", Qt::Key_X},
      {"CRLF, copied", crlf, Qt::Key_C},
      {"CRLF, cut", crlf, Qt::Key_X},
      {"CR, cut", "abc\rtail\r", Qt::Key_X},
      {"a line of a megabyte, CRLF, copied", longLine, Qt::Key_C},
      {"no final ending, copied", "abc\ntail", Qt::Key_C},
      {"no final ending, cut", "abc\ntail", Qt::Key_X},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("s1.txt", c.content);
    open(left, dir_.file("r.txt", "other\n"));
    key(Side::left, Qt::Key_A, Qt::ControlModifier);
    key(Side::left, c.take, Qt::ControlModifier);
    // A large text reaches the clipboard from the background.
    ASSERT_TRUE(spinUntil([] { return !platform::clipboardCopyPending(); }));
    EXPECT_TRUE(QApplication::clipboard()->text().toStdString() == c.content)
        << "the clipboard holds " << QApplication::clipboard()->text().toUtf8().size() << " bytes";
    key(Side::left, Qt::Key_A, Qt::ControlModifier);
    key(Side::left, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
    }));
    EXPECT_TRUE(readFile(left) == c.content) << "the file holds " << readFile(left).size()
                                             << " bytes of " << c.content.size();
    delete window_.data();
  }
}

// A large selection is joined and converted for the clipboard in the
// background, and a large paste is split there: the commands return at
// once, the clipboard or the side takes the text a later turn. The newest
// copy wins; a paste waits for a copy still being formed, and while it is
// prepared the window is busy and refuses edits of that side; it lands as
// one undoable edit, and the bytes go round unchanged.
TEST_F(TextWindowEditTest, LargeCopiesCutsAndPastesAreFormedInTheBackground) {
  std::string big;
  for (int i = 0; big.size() < 400'000; ++i) big += "line " + std::to_string(i) + "\r\n";
  const std::string left = dir_.file("big.txt", big);
  const std::string right = dir_.file("other.txt", "other\n");
  open(left, right);
  QClipboard* clipboard = QApplication::clipboard();
  const auto whole = [&](Side side) {
    return buffer(side).copiedText({{0, 0}, buffer(side).endPosition()});
  };
  const auto clipboardHolds = [&](const std::string& bytes) {
    return clipboard->text().toStdString() == bytes;
  };

  // Copy: the command returns before the text is formed.
  clipboard->setText(QStringLiteral("before"));
  key(Side::left, Qt::Key_A, Qt::ControlModifier);
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
  EXPECT_TRUE(platform::clipboardCopyPending());
  EXPECT_FALSE(state("replaceRightWithClipboard").enabled) << "it would take the text before";
  ASSERT_TRUE(spinUntil([&] { return clipboardHolds(big); }));
  EXPECT_TRUE(state("replaceRightWithClipboard").enabled);

  // A copy made after one still being formed wins, small or large.
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  pane(Side::left)->select({0, 0}, {0, 6});
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("line 0"));
  ASSERT_TRUE(spinUntil([] { return !platform::clipboardCopyPending(); }));
  settle(*model_);
  EXPECT_EQ(clipboard->text(), QStringLiteral("line 0"));
  pane(Side::left)->select({0, 0}, {25'000, 0});
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  key(Side::left, Qt::Key_A, Qt::ControlModifier);
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([] { return !platform::clipboardCopyPending(); }));
  settle(*model_);
  EXPECT_TRUE(clipboardHolds(big)) << "the earlier copy's text reached the clipboard last";

  // Paste over the other side, right after a copy still being formed: it
  // waits for that copy, and is applied a later turn.
  clipboard->setText(QStringLiteral("stale"));
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  focus(Side::right);
  key(Side::right, Qt::Key_A, Qt::ControlModifier);
  key(Side::right, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(whole(Side::right), "other\n");
  EXPECT_TRUE(pane(Side::right)->preparingEdit());
  EXPECT_TRUE(controller().isBusy());
  {
    // Meanwhile keys, paste, cut and a swap wait for it, beeping not; the
    // sides are not swapped under it.
    BeepCounter beeps;
    type(Side::right, QStringLiteral("x"));
    EXPECT_EQ(beeps.beeps, 0);
    EXPECT_TRUE(state("paste").enabled);
    EXPECT_TRUE(state("cut").enabled);
    EXPECT_TRUE(state("swapSides").enabled);
  }
  ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
  EXPECT_FALSE(controller().isBusy());
  // Its breaks take the side's own ending; the key went on after it.
  std::string bigLF = big;
  std::erase(bigLF, '\r');
  EXPECT_TRUE(whole(Side::right) == bigLF + "x")
      << "the right side holds " << whole(Side::right).size() << " bytes of " << bigLF.size() + 1;
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(whole(Side::right) == bigLF) << "the key is a step of its own";
  // Undo and redo of so large a step are made in the background too; they
  // count as the undo and redo they are (the side is back to its saved
  // state, then edited again).
  ASSERT_TRUE(perform("undo"));
  EXPECT_TRUE(pane(Side::right)->preparingEdit()) << "the undo was made in the command's turn";
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_EQ(whole(Side::right), "other\n") << "the paste is one undo step";
  EXPECT_FALSE(model_->document(Side::right).changes.isDirty());
  ASSERT_TRUE(perform("redo"));
  EXPECT_TRUE(pane(Side::right)->preparingEdit());
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_TRUE(whole(Side::right) == bigLF);
  EXPECT_TRUE(model_->document(Side::right).changes.isDirty());
  ASSERT_TRUE(perform("undo"));
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_EQ(whole(Side::right), "other\n") << "the redone paste is one undo step again";
  ASSERT_TRUE(perform("redo"));
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_TRUE(whole(Side::right) == bigLF);

  // Delete over a large selection: the removal too is made in the
  // background, the pane busy until it lands; one undo step.
  key(Side::right, Qt::Key_A, Qt::ControlModifier);
  key(Side::right, Qt::Key_Delete);
  EXPECT_TRUE(pane(Side::right)->preparingEdit());
  EXPECT_TRUE(whole(Side::right) == bigLF) << "the side was emptied in the command's turn";
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_EQ(whole(Side::right), "");
  ASSERT_TRUE(perform("undo"));
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
  EXPECT_TRUE(whole(Side::right) == bigLF);

  // Cut: the side is emptied a later turn, and the clipboard takes the text
  // later still; pasted back and saved, the file's bytes are as they were.
  clipboard->setText(QStringLiteral("before"));
  focus(Side::left);
  key(Side::left, Qt::Key_A, Qt::ControlModifier);
  key(Side::left, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(pane(Side::left)->preparingEdit());
  EXPECT_TRUE(whole(Side::left) == big) << "the side was emptied in the command's turn";
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
  EXPECT_EQ(whole(Side::left), "");
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(whole(Side::left), "");
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
  EXPECT_TRUE(clipboardHolds(big));
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(spinUntil([&] {
    return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
  }));
  EXPECT_TRUE(readFile(left) == big) << "the file holds " << readFile(left).size() << " bytes";
}

// A key typed over a large selection moves as much text as a paste over
// it and is made the same way: the pane busy and the side unchanged after
// the key, the edit landing a later turn as the same key over a small
// selection makes it. Typing that goes on joins its undo step, as after
// any typed text; a typed line break is a step of its own.
TEST_F(TextWindowEditTest, KeysTypedOverALargeSelectionAreMadeInTheBackground) {
  std::string big;
  for (int i = 0; big.size() < 400'000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::int64_t lastLine = std::count(big.begin(), big.end(), '\n') - 1;
  const std::string last = big.substr(big.rfind('\n', big.size() - 2) + 1);
  openPair(big, "other\n");
  const auto whole = [&] {
    return buffer(Side::left).copiedText({{0, 0}, buffer(Side::left).endPosition()});
  };
  const auto selectAll = [&] { key(Side::left, Qt::Key_A, Qt::ControlModifier); };
  struct Case {
    const char* what;
    std::function<void()> select;
    std::function<void()> press;
    std::string landed;   // the side once the key, and "k" typed meanwhile, landed
    std::string typedOn;  // then with "yz" typed at the caret
    int undos;            // back to the file from there
  };
  const std::vector<Case> cases{
      {"a letter over everything", selectAll, [&] { type(Side::left, QStringLiteral("x")); },
       "xk", "xkyz", 1},
      {"Tab from the first line to the last",
       [&] { pane(Side::left)->select({0, 0}, {lastLine, 0}); },
       [&] { key(Side::left, Qt::Key_Tab); }, "\tk" + last, "\tkyz" + last, 1},
      {"Return inside the first and the last line",
       [&] { pane(Side::left)->select({0, 3}, {lastLine, 2}); },
       [&] { key(Side::left, Qt::Key_Return); }, "lin\nk" + last.substr(2),
       "lin\nkyz" + last.substr(2), 2},
      {"the input method's commit over everything", selectAll,
       [&] { commit(Side::left, QStringLiteral("中文")); }, "中文k", "中文kyz", 1},
  };
  for (const Case& c : cases) {
    focus(Side::left);
    c.select();
    c.press();
    EXPECT_TRUE(pane(Side::left)->preparingEdit()) << c.what;
    EXPECT_TRUE(whole() == big) << c.what << ": made in the key's turn";
    {
      BeepCounter beeps;
      type(Side::left, QStringLiteral("k"));
      EXPECT_EQ(beeps.beeps, 0) << c.what << ": a key while it is prepared waits for it";
      EXPECT_TRUE(whole() == big) << c.what;
    }
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); })) << c.what;
    EXPECT_EQ(whole(), c.landed) << c.what;
    type(Side::left, QStringLiteral("yz"));
    EXPECT_EQ(whole(), c.typedOn) << c.what;
    for (int i = 0; i < c.undos; ++i) {
      ASSERT_TRUE(perform("undo")) << c.what;
      ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); })) << c.what;
    }
    EXPECT_TRUE(whole() == big) << c.what << ": " << c.undos << " undo steps hold it all";
    EXPECT_FALSE(model_->document(Side::left).changes.isDirty()) << c.what;
  }
}

// A long line that a paste made in the background brings was counted
// there: placing the caret at its end and measuring the pane's width count
// nothing of it here, also once its ending is set; and an input method's
// questions about a selection along it read only the text around the caret.
TEST_F(TextWindowEditTest, ALongLinePastedInTheBackgroundIsCountedThere) {
  std::string line;
  for (int i = 0; line.size() < 2'000'000; ++i) line += "word" + std::to_string(i) + " 字 ";
  openPair("left\n", "right\n");
  for (const std::string ending : {"", "\n"}) {
    SCOPED_TRACE(ending.size());
    focus(Side::right);
    QApplication::clipboard()->setText(QString::fromStdString(line + ending));
    key(Side::right, Qt::Key_A, Qt::ControlModifier);
    const views::LongText::Tally before = pane(Side::right)->longLineTally();
    const std::int64_t scanned = pane(Side::right)->widthBytesScanned();
    key(Side::right, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(pane(Side::right)->preparingEdit());
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
    ASSERT_EQ(buffer(Side::right).countedLineCount(), 1);
    const auto units = QString::fromStdString(line).size();
    // After the line, or after its break on the place below it.
    EXPECT_EQ(pane(Side::right)->caret,
              ending.empty() ? (TextPosition{0, units}) : (TextPosition{1, 0}));
    EXPECT_GT(pane(Side::right)->caretRect().x(), 0.0);
    QApplication::processEvents();
    const views::LongText::Tally& after = pane(Side::right)->longLineTally();
    EXPECT_EQ(after.bytesCounted, before.bytesCounted) << "the line was counted here";
    EXPECT_EQ(pane(Side::right)->widthBytesScanned(), scanned) << "its width was measured here";

    // The whole line selected: the input method sees a window of it.
    pane(Side::right)->select({0, 0}, {0, units});
    const std::int64_t converted = after.unitsConverted;
    const QString around = pane(Side::right)->inputMethodQuery(Qt::ImSurroundingText).toString();
    EXPECT_LE(around.size(), 2 * views::kSurroundingLimit);
    EXPECT_LE(pane(Side::right)->inputMethodQuery(Qt::ImCurrentSelection).toString().size(),
              2 * views::kSurroundingLimit);
    EXPECT_LE(pane(Side::right)->longLineTally().unitsConverted - converted,
              4 * views::LongText::pieceBytes)
        << "the selection was converted whole";
  }
}

// The width scrolled over takes the lines a large edit brings measured off
// the main thread (a paste of a million lines held the window a fifth of a
// second): until they land the width is the longest line's bytes taken as
// columns. A small edit's lines are measured at once.
TEST_F(TextWindowEditTest, TheLinesOfALargeEditAreMeasuredInTheBackground) {
  std::string ideographs;
  for (int i = 0; i < 60; ++i) ideographs += "\xE4\xB8\xAD";
  std::string pasted;
  for (int i = 0; i < 30'000; ++i) {
    pasted += ideographs + "\n";
    if (i == 20'000) pasted += std::string(150, 'a') + "\n";
  }
  ASSERT_GT(static_cast<std::int64_t>(pasted.size()), DiffPaneView::syncWidthBytes);
  open(dir_.file("l.txt", "short\n"), dir_.file("r.txt", "other\n"));
  DiffPaneView& pane = *this->pane(Side::left);
  const auto widthOf = [&](std::int64_t columns) {
    return pane.metrics().charWidth * static_cast<double>(columns) + pane.gutterWidth() +
           DiffPaneView::textInset + PaneGeometry::rightMargin;
  };
  pane.documentSize();
  ASSERT_FALSE(pane.widthMeasuring());
  const std::int64_t scanned = pane.widthBytesScanned();

  pane.replace({0, 0}, {0, 0}, models::TextSlice::fromText(pasted, api::Eol::lf));
  EXPECT_TRUE(pane.widthMeasuring()) << "the pasted lines were measured in the edit's turn";
  EXPECT_EQ(pane.documentSize().width(), widthOf(180));
  ASSERT_TRUE(spinUntil([&] { return !pane.widthMeasuring(); }));
  EXPECT_EQ(pane.documentSize().width(), widthOf(150));
  EXPECT_LT(pane.widthBytesScanned() - scanned, 1000) << "lines read on the main thread";

  const std::string wide(200, 'b');
  pane.replace({1, 0}, {1, 0}, models::TextSlice::fromText(wide + "\n", api::Eol::lf));
  EXPECT_FALSE(pane.widthMeasuring());
  EXPECT_EQ(pane.documentSize().width(), widthOf(200));
  EXPECT_EQ(model_->document(Side::left).buffer.line(1), wide);
}

// Only the whole side holds its final line ending (see above): a selection
// that reaches the end from anywhere else copies, cuts and is replaced
// without it, the last line keeping its ending, so a cut pasted back gives
// the bytes back; undo takes each step back, the endings with it.
TEST_F(TextWindowEditTest, ASelectionToTheEndLeavesTheFinalEndingToTheLastLine) {
  const std::string left = dir_.file("l.txt", "abc\r\ntail\r\n");
  open(left, dir_.file("r.txt", "x\n"));
  DiffPaneView* p = pane(Side::left);
  const auto saveAndRead = [&] {
    EXPECT_TRUE(perform("saveDocument"));
    EXPECT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
    }));
    return readFile(left);
  };
  p->select({1, 0}, {1, 4});
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("tail"));
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(buffer(Side::left).countedLineCount(), 2);
  EXPECT_EQ(p->caret, (TextPosition{1, 4})) << "after the pasted text";
  EXPECT_EQ(saveAndRead(), "abc\r\ntail\r\n");
  QApplication::clipboard()->setText(QStringLiteral("end"));
  p->select({1, 0}, {1, 4});
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(saveAndRead(), "abc\r\nend\r\n");
  p->select({0, 0}, {1, 2});
  key(Side::left, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc\r\nen"));
  // The last line cut from its start leaves it empty, with its ending, and
  // the paste there brings it back.
  p->select({1, 0}, buffer(Side::left).endPosition());
  key(Side::left, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("end"));
  EXPECT_EQ(saveAndRead(), "abc\r\n\r\n");
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(saveAndRead(), "abc\r\nend\r\n");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(saveAndRead(), "abc\r\n\r\n");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(saveAndRead(), "abc\r\nend\r\n");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(saveAndRead(), "abc\r\ntail\r\n");
}

// What the window shows of a pair once its comparison is current: each
// side's header (its line count among the file's facts), every row with its
// lines and kind, and the status line's counts.
std::string shownPair(TextCompareWindow& window, const TextCompareModel& model) {
  EXPECT_TRUE(spinUntil([&] { return model.rowMapIsCurrent() && !model.diffRunning(); }));
  settle(model);
  std::string out;
  for (const Side side : {Side::left, Side::right})
    out += window.content()->header(side)->text().toStdString() + "\n";
  const models::RowMap& map = model.rowMap();
  const auto line = [](const std::optional<std::int64_t>& l) {
    return l ? std::to_string(*l + 1) : std::string("-");
  };
  for (std::int64_t r = 0; r < map.rowCount(); ++r) {
    const models::Row row = map.row(r);
    out += line(row.left) + " " + line(row.right) + " kind " +
           std::to_string(static_cast<int>(row.kind)) + "\n";
  }
  const api::DiffStats& stats = map.stats();
  out += "changed " + std::to_string(stats.changedRows) + ", left only " +
         std::to_string(stats.leftOnlyRows) + ", right only " +
         std::to_string(stats.rightOnlyRows) + "\n";
  return out;
}

// Text put over a selection that reaches the end of a side leaves the caret
// after itself: after a line break it ends with, on the line below, so that
// what is typed next goes after that break. Over the whole side that is the
// place below the last line, as in an emptied side; over less, the line the
// selection ended on keeps its ending. A large side is replaced in the
// background and lands the same way.
TEST_F(TextWindowEditTest, TextOverASelectionToTheEndLeavesTheCaretAfterIt) {
  const std::string small = "a\nb\nc\n";
  // Large enough to be replaced in the background.
  std::string large;
  for (int i = 0; large.size() < 400'000; ++i) large += "line " + std::to_string(i) + "\n";
  const auto all = [&] { key(Side::left, Qt::Key_A, Qt::ControlModifier); };
  const auto toEndFrom = [&](TextPosition from) {
    return [this, from] { pane(Side::left)->select(from, buffer(Side::left).endPosition()); };
  };
  const auto press = [&](Qt::Key k) { return [this, k] { key(Side::left, k); }; };
  const auto typeText = [&](const char* keys) {
    return [this, keys] { type(Side::left, QString::fromLatin1(keys)); };
  };
  const auto paste = [&](const char* text) {
    return [this, text] {
      QApplication::clipboard()->setText(QString::fromUtf8(text));
      key(Side::left, Qt::Key_V, Qt::ControlModifier);
    };
  };
  const auto commitText = [&](const char* text) {
    return [this, text] { commit(Side::left, QString::fromUtf8(text)); };
  };
  struct Case {
    const char* name;
    const std::string& content;
    std::function<void()> select;
    std::function<void()> input;
    TextPosition caret;  // once the input is in
    std::string saved;   // with "q" typed then
  };
  const Case cases[] = {
      {"everything, Return", small, all, press(Qt::Key_Return), {1, 0}, "\nq"},
      {"everything, Tab", small, all, press(Qt::Key_Tab), {0, 1}, "\tq"},
      {"everything, a letter", small, all, typeText("x"), {0, 1}, "xq"},
      {"everything, a paste ending with a break", small, all, paste("x\r\ny\n"), {2, 0}, "x\ny\nq"},
      {"everything, a paste without a final break", small, all, paste("x\ny"), {1, 1}, "x\nyq"},
      {"everything, the input method's commit", small, all, commitText("中文"), {0, 2}, "中文q"},
      {"everything, a commit ending with a break", small, all, commitText("中\n"), {1, 0}, "中\nq"},
      {"the last lines, Return", small, toEndFrom({1, 0}), press(Qt::Key_Return), {2, 0},
       "a\n\nq\n"},
      {"the last lines, a paste ending with a break",
       small,
       toEndFrom({1, 0}),
       paste("x\n"),
       {2, 0},
       "a\nx\nq\n"},
      {"the last lines, a letter (the ending stays)",
       small,
       toEndFrom({1, 0}),
       typeText("x"),
       {1, 1},
       "a\nxq\n"},
      {"from inside the first line, Return",
       small,
       toEndFrom({0, 1}),
       press(Qt::Key_Return),
       {1, 0},
       "a\nq\n"},
      {"the last lines cut and pasted back at the end",
       small,
       [&] {
         toEndFrom({1, 0})();
         key(Side::left, Qt::Key_X, Qt::ControlModifier);
       },
       [&] { key(Side::left, Qt::Key_V, Qt::ControlModifier); },
       {2, 1},
       "a\nb\ncq\n"},
      {"a large side, Return", large, all, press(Qt::Key_Return), {1, 0}, "\nq"},
      {"a large side but its first line, a paste ending with a break",
       large,
       toEndFrom({1, 0}),
       paste("p\n"),
       {2, 0},
       "line 0\np\nq\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("s.txt", c.content);
    TextCompareWindow& window = open(left, dir_.file("r.txt", c.content));
    c.select();
    c.input();
    if (&c.content == &large) {
      EXPECT_TRUE(pane(Side::left)->preparingEdit());
    }
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
    EXPECT_EQ(pane(Side::left)->caret, c.caret);
    const QString shown =
        QStringLiteral("行 %1，列 %2").arg(c.caret.line + 1).arg(c.caret.column + 1);
    EXPECT_TRUE(spinUntil([&] { return controller().statusLabel()->text().contains(shown); }))
        << controller().statusLabel()->text().toStdString();
    type(Side::left, QStringLiteral("q"));
    ASSERT_TRUE(model_->document(Side::left).changes.isDirty());
    expectSavedAsShown(window, left, c.saved);
    delete window_.data();
  }
}

// An edit, saved, shows what its bytes show when they are read again: no
// edit leaves a line behind that the file does not hold (a cut of the last
// lines left an empty last line without an ending, shown and compared as a
// line, which a reload of the same bytes does not have).
TEST_F(TextWindowEditTest, AnEditShowsWhatItsSavedBytesShowWhenReadAgain) {
  const auto cutToEnd = [this](TextPosition from) {
    pane(Side::left)->moveCaret(from, false);
    key(Side::left, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    key(Side::left, Qt::Key_X, Qt::ControlModifier);
  };
  // Delete and Backspace remove what a cut removes.
  const auto removeToEnd = [this](TextPosition from, Qt::Key remove) {
    pane(Side::left)->moveCaret(from, false);
    key(Side::left, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    key(Side::left, remove);
  };
  struct Case {
    const char* name;
    std::string content;
    std::function<void()> edit;
    std::string saved;
  };
  const Case cases[] = {
      {"the last line cut from its start", "line one\nline 2\n", [&] { cutToEnd({1, 0}); },
       "line one\n\n"},
      {"the last lines cut, the line above ending in CRLF", "a\r\nb\nc\n",
       [&] { cutToEnd({1, 0}); }, "a\r\n\n"},
      {"the last line cut and pasted back at the end", "line one\nline 2\n",
       [&] {
         cutToEnd({1, 0});
         key(Side::left, Qt::Key_V, Qt::ControlModifier);
       },
       "line one\nline 2\n"},
      {"the last line cut and typed on", "line one\nline 2\n",
       [&] {
         cutToEnd({1, 0});
         type(Side::left, QStringLiteral("x"));
       },
       "line one\nx\n"},
      {"the cut undone", "line one\nline 2\n",
       [&] {
         cutToEnd({1, 0});
         ASSERT_TRUE(perform("undo"));
       },
       "line one\nline 2\n"},
      {"the cut undone and redone", "line one\nline 2\n",
       [&] {
         cutToEnd({1, 0});
         ASSERT_TRUE(perform("undo"));
         ASSERT_TRUE(perform("redo"));
       },
       "line one\n\n"},
      {"the end of the last line cut", "line one\nline 2\n", [&] { cutToEnd({1, 2}); },
       "line one\nli\n"},
      {"everything cut", "line one\nline 2\n", [&] { cutToEnd({0, 0}); }, ""},
      {"everything deleted", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         key(Side::left, Qt::Key_Delete);
       },
       ""},
      {"everything deleted by Backspace", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         key(Side::left, Qt::Key_Backspace);
       },
       ""},
      {"everything deleted, then typed on", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         key(Side::left, Qt::Key_Delete);
         type(Side::left, QStringLiteral("x"));
       },
       "x"},
      {"everything typed over", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         type(Side::left, QStringLiteral("x"));
       },
       "x"},
      {"everything typed over, then undone in one step", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         type(Side::left, QStringLiteral("xyz"));
         ASSERT_TRUE(perform("undo"));
       },
       "line one\nline 2\n"},
      {"everything composed over by the input method", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         sendPreedit(pane(Side::left), QStringLiteral("ni"), 2);
         sendCommit(pane(Side::left), QStringLiteral("你"));
       },
       "你"},
      {"the last line composed over by the input method", "line one\nline 2\n",
       [&] {
         pane(Side::left)->moveCaret({1, 0}, false);
         key(Side::left, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
         sendPreedit(pane(Side::left), QStringLiteral("ni"), 2);
         sendCommit(pane(Side::left), QStringLiteral("你"));
       },
       "line one\n你\n"},
      {"everything pasted over", "line one\nline 2\n",
       [&] {
         QApplication::clipboard()->setText(QStringLiteral("x"));
         key(Side::left, Qt::Key_A, Qt::ControlModifier);
         key(Side::left, Qt::Key_V, Qt::ControlModifier);
       },
       "x"},
      {"the last line's text deleted by Backspace", "line one\nline 2\n",
       [&] {
         key(Side::left, Qt::Key_End, Qt::ControlModifier);
         for (int i = 0; i < 6; ++i) key(Side::left, Qt::Key_Backspace);
       },
       "line one\n\n"},
      {"the last line selected and deleted", "line one\nline 2\n",
       [&] { removeToEnd({1, 0}, Qt::Key_Delete); }, "line one\n\n"},
      {"the last line selected and deleted by Backspace", "line one\nline 2\n",
       [&] { removeToEnd({1, 0}, Qt::Key_Backspace); }, "line one\n\n"},
      {"the last lines selected and deleted, the line above ending in CRLF", "a\r\nb\nc\n",
       [&] { removeToEnd({1, 0}, Qt::Key_Delete); }, "a\r\n\n"},
      {"the end of the last line selected and deleted", "line one\nline 2\n",
       [&] { removeToEnd({1, 2}, Qt::Key_Backspace); }, "line one\nli\n"},
      {"the last line deleted and the delete undone", "line one\nline 2\n",
       [&] {
         removeToEnd({1, 0}, Qt::Key_Delete);
         ASSERT_TRUE(perform("undo"));
       },
       "line one\nline 2\n"},
      {"the last line selected and typed over", "line one\nline 2\n",
       [&] {
         pane(Side::left)->moveCaret({1, 0}, false);
         key(Side::left, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
         type(Side::left, QStringLiteral("x"));
       },
       "line one\nx\n"},
      {"the last line selected and pasted over", "line one\nline 2\n",
       [&] {
         QApplication::clipboard()->setText(QStringLiteral("x"));
         pane(Side::left)->moveCaret({1, 0}, false);
         key(Side::left, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
         key(Side::left, Qt::Key_V, Qt::ControlModifier);
       },
       "line one\nx\n"},
      {"an empty last line joined to the line above by Backspace", "line one\n\n",
       [&] {
         key(Side::left, Qt::Key_End, Qt::ControlModifier);
         key(Side::left, Qt::Key_Backspace);
       },
       "line one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("shown.txt", c.content);
    TextCompareWindow& window = open(left, dir_.file("r.txt", "line one\n"));
    c.edit();
    expectSavedAsShown(window, left, c.saved);
    delete window_.data();
  }
}

// Removing a selection that ends at the end of the last line removes what
// was selected and no more: the line it ends on keeps its ending, as in the
// middle of a side, whichever way the selection goes (Delete, Backspace,
// cut, typing or pasting over it, the typed text then taken back); only the
// whole side takes the final ending with it. The pane then shows what a
// reload of the saved bytes shows.
TEST_F(TextWindowEditTest, RemovingASelectionAtTheEndRemovesWhatWasSelected) {
  const std::vector<Stroke> lastTwo = {{Qt::Key_End, kCtrl}, {Qt::Key_Left, kShift},
                                       {Qt::Key_Left, kShift}};
  const std::vector<Stroke> lastLine = {{Qt::Key_End, kCtrl}, {Qt::Key_Home, kShift}};
  // The window opens with the caret on the first difference.
  const std::vector<Stroke> fromSecond = {
      {Qt::Key_Home, kCtrl}, {Qt::Key_Down}, {Qt::Key_End, kShift | kCtrl}};
  const std::vector<Stroke> everything = {{Qt::Key_A, kCtrl}};
  struct Selection {
    const char* name;
    std::string content;
    std::vector<Stroke> select;
    std::string removed;  // the saved bytes once the selection is removed
  };
  const Selection selections[] = {
      {"the break and the last line, LF", "a\nb\nc\n", lastTwo, "a\nb\n"},
      {"the last line's text, LF", "a\nb\nc\n", lastLine, "a\nb\n\n"},
      {"the last two lines, LF", "a\nb\nc\n", fromSecond, "a\n\n"},
      {"the break and the last line, CRLF", "a\r\nb\r\nc\r\n", lastTwo, "a\r\nb\r\n"},
      {"the last line's text, CRLF", "a\r\nb\r\nc\r\n", lastLine, "a\r\nb\r\n\r\n"},
      {"the last two lines, CRLF", "a\r\nb\r\nc\r\n", fromSecond, "a\r\n\r\n"},
      {"the break and the last line, no final break", "a\nb\nc", lastTwo, "a\nb"},
      {"the last line's text, no final break", "a\nb\nc", lastLine, "a\nb\n"},
      {"the last two lines, no final break", "a\nb\nc", fromSecond, "a\n"},
      {"everything, LF", "a\nb\nc\n", everything, ""},
      {"everything, CRLF", "a\r\nb\r\n", everything, ""},
  };
  for (const Selection& selection : selections) {
    for (const platform::testing::RemovalWay& way : platform::testing::removalWays()) {
      SCOPED_TRACE(std::string(selection.name) + ", " + way.name);
      const std::string left = dir_.file("end.txt", selection.content);
      TextCompareWindow& window = open(left, dir_.file("r.txt", "a\n"));
      platform::testing::prepareClipboard(way);
      press(selection.select);
      press(way.keys);
      expectSavedAsShown(window, left, selection.removed);
      delete window_.data();
    }
  }
}

// A paste goes in at the caret wherever the caret is, at the end of the
// last line too, before that line's ending; text put over a selection keeps
// the ending of the line the selection ends on. A cut then pasted back
// brings the bytes back.
TEST_F(TextWindowEditTest, APasteAtTheEndOfTheLastLineGoesInAtTheCaret) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<Stroke> keys;
    const char* clipboard;
    std::string saved;
  };
  const Case cases[] = {
      {"at the end, LF", "first\nlast\n", {{Qt::Key_End, kCtrl}, {Qt::Key_V, kCtrl}},
       "one\ntwo\n", "first\nlastone\ntwo\n\n"},
      {"at the end, CRLF", "first\r\nlast\r\n", {{Qt::Key_End, kCtrl}, {Qt::Key_V, kCtrl}},
       "one\ntwo\n", "first\r\nlastone\r\ntwo\r\n\r\n"},
      {"at the end, no final break", "first\nlast", {{Qt::Key_End, kCtrl}, {Qt::Key_V, kCtrl}},
       "one\ntwo\n", "first\nlastone\ntwo\n"},
      {"at the end, then typed on", "first\nlast\n",
       {{Qt::Key_End, kCtrl}, {Qt::Key_V, kCtrl}, {.typed = "q"}}, "one", "first\nlastoneq\n"},
      {"at the end of another line", "first\nlast\n", {{Qt::Key_End}, {Qt::Key_V, kCtrl}},
       "one\ntwo\n", "firstone\ntwo\n\nlast\n"},
      {"over the last line's text", "first\nlast\n",
       {{Qt::Key_End, kCtrl}, {Qt::Key_Home, kShift}, {Qt::Key_V, kCtrl}}, "one\ntwo\n",
       "first\none\ntwo\n\n"},
      {"the break and the last line cut and pasted back", "a\r\nb\r\nc\r\n",
       {{Qt::Key_End, kCtrl},
        {Qt::Key_Left, kShift},
        {Qt::Key_Left, kShift},
        {Qt::Key_X, kCtrl},
        {Qt::Key_V, kCtrl}},
       nullptr, "a\r\nb\r\nc\r\n"},
      {"the last two lines cut and pasted back", "a\nb\nc\n",
       {{Qt::Key_Down}, {Qt::Key_End, kShift | kCtrl}, {Qt::Key_X, kCtrl}, {Qt::Key_V, kCtrl}},
       nullptr, "a\nb\nc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("paste.txt", c.content);
    TextCompareWindow& window = open(left, dir_.file("r.txt", "a\n"));
    if (c.clipboard) QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    press(c.keys);
    expectSavedAsShown(window, left, c.saved);
    delete window_.data();
  }
}

TEST_F(TextWindowEditTest, TheMissingSideTakesNoTypingAndALoadingSideTakesItOnceRead) {
  auto session = std::make_shared<testing::ScriptedSession>();
  open(dir_.file("l.txt", "a\n"), "/dev/null",
       testing::scripted(session, std::make_shared<testing::ManualClock>()));
  BeepCounter beeps;
  focus(Side::right);
  type(Side::right, QStringLiteral("x"));
  key(Side::right, Qt::Key_Return);
  sendPreedit(pane(Side::right), QStringLiteral("ni"), 2);
  EXPECT_FALSE(pane(Side::right)->marked);
  EXPECT_EQ(beeps.beeps, 3);
  EXPECT_EQ(text(Side::right), "");
  EXPECT_FALSE(state("paste").enabled);
  QApplication::clipboard()->setText(QStringLiteral("clip"));
  EXPECT_FALSE(state("paste").enabled);
  EXPECT_FALSE(state("replaceRightWithClipboard").enabled);
  EXPECT_TRUE(state("replaceLeftWithClipboard").enabled);

  // While the left side reloads, keys wait for the text read and go into
  // it at the caret the reload keeps; none beeps.
  session->loadGates[0].hold(1);
  testing::Pending<client::Outcome<bool>> reload(
      model_->reload(Side::left, std::nullopt, TextCompareModel::EncodingRequest::keep()));
  ASSERT_TRUE(model_->isLoading(Side::left));
  focus(Side::left);
  const int before = beeps.beeps;
  type(Side::left, QStringLiteral("zz"));
  EXPECT_EQ(text(Side::left), "a") << "nothing goes ahead of the load";
  session->loadGates[0].open();
  ASSERT_TRUE(reload.wait());
  ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
  EXPECT_EQ(beeps.beeps, before);
  EXPECT_EQ(text(Side::left), "zza");
  type(Side::left, QStringLiteral("b"));
  EXPECT_EQ(text(Side::left), "zzba");
}

TEST_F(TextWindowEditTest, AnUndoWaitsWhileItsSideLoadsAndKeepsItsStep) {
  auto session = std::make_shared<testing::ScriptedSession>();
  const std::string left = dir_.file("l.txt", "one\n");
  open(left, dir_.file("r.txt", "two\n"),
       testing::scripted(session, std::make_shared<testing::ManualClock>()));
  BeepCounter beeps;
  type(Side::left, QStringLiteral("A"));
  ASSERT_EQ(text(Side::left), "Aone");
  // A reload from a file that is gone: it fails, and the side keeps its
  // text and its history.
  session->loadGates[0].hold(1);
  testing::Pending<client::Outcome<bool>> reload(
      model_->reload(Side::left, dir_.path("gone.txt"), TextCompareModel::EncodingRequest::keep()));
  ASSERT_TRUE(model_->isLoading(Side::left));
  // Asked for meanwhile, the undo waits for the load to end.
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(controller().undoManager()->undoCount(), 1u) << "the step is kept";
  EXPECT_EQ(text(Side::left), "Aone");
  session->loadGates[0].open();
  EXPECT_FALSE(reload.wait()) << "the load failed";
  ASSERT_TRUE(spinUntil([&] { return text(Side::left) == "one"; }));
  EXPECT_EQ(beeps.beeps, 0);
}

TEST_F(TextWindowEditTest, AWindowDeletedWhileComposingDropsTheComposition) {
  // Not the application's way of closing, but a window may be deleted
  // directly (its owner going away): the composing text must not be
  // committed into views that are being destroyed.
  openPair("one\n", "two\n");
  DiffPaneView* p = pane(Side::left);
  sendPreedit(p, QStringLiteral("ni"), 2);
  ASSERT_TRUE(p->marked);
  delete window_.data();
  spinFor(std::chrono::milliseconds(10));
  EXPECT_EQ(text(Side::left), "one") << "nothing was committed into the model";
}

TEST_F(TextWindowEditTest, ACompositionOverASelectionCommitsAsOneEdit) {
  openPair("say beta now\n", "x\n");
  DiffPaneView* p = pane(Side::left);
  p->select({0, 4}, {0, 8});
  sendPreedit(p, QStringLiteral("n"), 1);
  EXPECT_EQ(text(Side::left), "say  now") << "the composition replaces the selection";
  ASSERT_TRUE(p->marked);
  sendPreedit(p, QStringLiteral("nih"), 3);
  EXPECT_EQ(p->marked->text, QStringLiteral("nih"));
  EXPECT_EQ(p->composedLine(), QStringLiteral("say nih now"));
  EXPECT_EQ(text(Side::left), "say  now") << "composing changes no text";
  EXPECT_EQ(p->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("say  now"));
  EXPECT_EQ(p->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  const QRect cursor = p->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_TRUE(p->rect().contains(cursor.center()));
  EXPECT_GT(cursor.left(), int(p->gutterWidth()));

  sendCommit(p, QStringLiteral("你好"));
  EXPECT_FALSE(p->marked);
  EXPECT_EQ(text(Side::left), "say 你好 now");
  EXPECT_EQ(p->caret, (TextPosition{0, 6}));
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "say  now") << "the commit is one step";
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "say beta now");

  // An empty composition ends it without an edit.
  p->moveCaret({0, 0}, false);
  const std::int64_t version = buffer(Side::left).version();
  sendPreedit(p, QStringLiteral("ab"), 2);
  sendPreedit(p, QString(), 0);
  EXPECT_FALSE(p->marked);
  EXPECT_EQ(buffer(Side::left).version(), version);

  // A commit with a replacement range replaces columns of the caret line.
  p->moveCaret({0, 3}, false);
  sendCommit(p, QStringLiteral("S"), -3, 3);
  EXPECT_EQ(text(Side::left), "S beta now");

  // A selection across lines reports the caret's column and no text.
  delete window_.data();
  openPair("ab\ncd\n", "x\n");
  pane(Side::left)->select({0, 1}, {1, 1});
  EXPECT_EQ(pane(Side::left)->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
  EXPECT_EQ(pane(Side::left)->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 1);
  EXPECT_EQ(pane(Side::left)->inputMethodQuery(Qt::ImCurrentSelection).toString(), QString());
}

TEST_F(TextWindowEditTest, AClickOrASwapCommitsTheComposition) {
  openPair("left\n", "right\n");
  DiffPaneView* p = pane(Side::left);
  p->moveCaret({0, 4}, false);
  sendPreedit(p, QStringLiteral("zi"), 2);
  QTest::mouseClick(p->viewport(), Qt::LeftButton, {}, QPoint(int(p->gutterWidth()) + 8, 5));
  EXPECT_FALSE(p->marked);
  EXPECT_EQ(text(Side::left), "leftzi");

  focus(Side::right);
  pane(Side::right)->moveCaret({0, 0}, false);
  sendPreedit(pane(Side::right), QStringLiteral("ma"), 2);
  ASSERT_TRUE(perform("swapSides"));
  EXPECT_FALSE(pane(Side::right)->marked);
  EXPECT_FALSE(pane(Side::left)->marked);
  EXPECT_EQ(text(Side::left), "maright") << "committed into its document, now on the left";
  EXPECT_EQ(text(Side::right), "leftzi");
}

TEST_F(TextWindowEditTest, ShiftTabMovesToTheOtherPaneWithoutEditing) {
  openPair("a\n", "b\n");
  key(Side::left, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(spinUntil([&] { return pane(Side::right)->hasFocus(); }));
  EXPECT_EQ(text(Side::left), "a");
  EXPECT_EQ(text(Side::right), "b");
  // A plain tab is typed.
  key(Side::right, Qt::Key_Tab);
  EXPECT_EQ(text(Side::right), "\tb");
}

// 20 lines; the right has line 3 changed, line 8 missing, a line after 12
// and line 19 changed.
std::pair<std::string, std::string> scatteredPair() {
  std::string left;
  std::string right;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    left += line;
    if (i == 8) continue;
    right += (i == 3 || i == 19) ? "LINE " + std::to_string(i) + " changed\n" : line;
    if (i == 12) right += "inserted\n";
  }
  return {left, right};
}

TEST_F(TextWindowEditTest, CopyToRightTakesTheDifferenceAtTheCaretAsOneNamedStep) {
  const auto [left, right] = scatteredPair();
  openPair(left, right);
  pane(Side::left)->moveCaret({3, 2}, false);
  EXPECT_TRUE(state("copyToRight").enabled);
  const std::string before = text(Side::right);
  ASSERT_TRUE(perform("copyToRight"));
  EXPECT_EQ(buffer(Side::right).line(3), "line 3");
  EXPECT_EQ(text(Side::left), left.substr(0, left.size() - 1)) << "the source stays";
  EXPECT_EQ(controller().undoMenuTitle(), QStringLiteral("撤销 复制到右侧"));
  // The Edit menu's items carry the step's name, asked through the router.
  EXPECT_EQ(state("undo").title, QStringLiteral("撤销 复制到右侧"));
  EXPECT_EQ(state("redo").title, QStringLiteral("重做"));
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{3, 0}));
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::right), before);
  EXPECT_EQ(controller().redoMenuTitle(), QStringLiteral("重做 复制到右侧"));
  EXPECT_EQ(state("redo").title, QStringLiteral("重做 复制到右侧"));
  // The differences at the caret are known once the comparison after the
  // undo is in (on a busy machine it runs in the background).
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  // On a row without a difference there is nothing to copy.
  pane(Side::left)->moveCaret({0, 0}, false);
  BeepCounter beeps;
  EXPECT_FALSE(state("copyToLeft").enabled);
  controller().copyAcross(Side::left);
  EXPECT_EQ(beeps.beeps, 1);
  // The toolbar follows.
  window_->toolbar()->refresh();
  EXPECT_FALSE(window_->toolbar()->item(QStringLiteral("copyToLeft"))->isEnabled());
  pane(Side::left)->moveCaret({3, 0}, false);
  window_->toolbar()->refresh();
  EXPECT_TRUE(window_->toolbar()->item(QStringLiteral("copyToLeft"))->isEnabled());
}

// Copying so much across that planning the copy alone would hold the
// window: planned and made in the background, the target busy meanwhile;
// the same one named step as a small copy, undone and redone as one.
TEST_F(TextWindowEditTest, ALargeCopyAcrossIsPlannedAndMadeInTheBackground) {
  std::string manyLines;
  std::string otherLines;
  for (int i = 0; i < 30'000; ++i) {
    manyLines += "line " + std::to_string(i) + " 中文\n";
    otherLines += "other " + std::to_string(i) + "\n";
  }
  std::string longLine;
  while (longLine.size() < 600'000) longLine += "中文 word ";
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  const Case cases[] = {
      {"many lines", manyLines, otherLines},
      {"one long line", longLine + "\n", "short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) {
      delete window_.data();
      settle(*model_);
    }
    openPair(c.left, c.right);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    const std::string before = text(Side::right);
    focus(Side::left);
    key(Side::left, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(perform("copyToRight"));
    EXPECT_TRUE(pane(Side::right)->preparingEdit()) << "the copy was made in the command's turn";
    EXPECT_EQ(text(Side::right), before);
    EXPECT_TRUE(state("copyToRight").enabled) << "a second copy waits for the first";
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
    EXPECT_TRUE(text(Side::right) == text(Side::left));
    EXPECT_EQ(controller().undoMenuTitle(), QStringLiteral("撤销 复制到右侧"));
    EXPECT_EQ(pane(Side::right)->caret, (TextPosition{0, 0}));
    ASSERT_TRUE(perform("undo"));
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
    EXPECT_TRUE(text(Side::right) == before);
    EXPECT_FALSE(model_->document(Side::right).changes.isDirty());
    ASSERT_TRUE(perform("redo"));
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::right)->preparingEdit(); }));
    EXPECT_TRUE(text(Side::right) == text(Side::left));
  }
}

// While a large copy across is made, a key typed into the side it reads
// from waits for it, as one typed into the target does: the copy takes the
// side as it was when asked for, the key goes on after it, and Ctrl+Z takes
// back the key first, then the copy. Nor is a side copied from while an
// edit of its own is still being made.
TEST_F(TextWindowEditTest, KeysInTheSideALargeCopyReadsFromWaitUntilTheCopyIsIn) {
  std::string many;
  for (int i = 0; many.size() < 400'000; ++i) many += "line " + std::to_string(i) + "\n";
  for (const Side target : {Side::right, Side::left}) {
    SCOPED_TRACE(target == Side::right ? "to the right" : "to the left");
    const Side source = api::other(target);
    const char* copy = target == Side::right ? "copyToRight" : "copyToLeft";
    if (window_) {
      delete window_.data();
      settle(*model_);
    }
    openPair(target == Side::right ? many : "a\nb\n", target == Side::right ? "a\nb\n" : many);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    const std::string sourceText = text(source);
    const std::string targetText = text(target);
    focus(source);
    key(source, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(perform(copy));
    ASSERT_TRUE(pane(target)->preparingEdit());
    {
      BeepCounter beeps;
      type(source, QStringLiteral("K"));
      EXPECT_EQ(beeps.beeps, 0) << "the key waits for the copy";
      EXPECT_TRUE(pane(source)->preparingEdit()) << "it shows it is busy";
      EXPECT_TRUE(text(source) == sourceText);
    }
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
    EXPECT_TRUE(text(target) == sourceText) << "the copy took the side before the key";
    EXPECT_EQ(text(source), "K") << "the key went on after it, over the selection";
    ASSERT_TRUE(perform("undo"));
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
    EXPECT_TRUE(text(source) == sourceText) << "the first undo takes the key back";
    EXPECT_TRUE(text(target) == sourceText);
    ASSERT_TRUE(perform("undo"));
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
    EXPECT_TRUE(text(target) == targetText) << "the second takes the copy back";
    EXPECT_TRUE(text(source) == sourceText);
    EXPECT_FALSE(state("undo").enabled) << "the copy and the key were the only steps";

    // The source's own large paste still being made: a copy from it waits
    // for it.
    QApplication::clipboard()->setText(QString::fromStdString("pasted\n" + many));
    key(source, Qt::Key_A, Qt::ControlModifier);
    key(source, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(pane(source)->preparingEdit());
    EXPECT_TRUE(state(copy).enabled) << "a copy waits for the side's paste";
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
    // Its final break is a break, the caret after it.
    EXPECT_TRUE(text(source) == "pasted\n" + many);
    EXPECT_TRUE(state(copy).enabled);
  }
}

TEST_F(TextWindowEditTest, CopyingEveryChangeToOneSideAndSavingMakesTheFilesEqual) {
  const auto [left, right] = scatteredPair();
  const std::string leftPath = dir_.file("l.txt", left);
  const std::string rightPath = dir_.file("r.txt", right);
  open(leftPath, rightPath);
  int guard = 0;
  while (!model_->rowMap().sections().empty() && guard++ < 10) {
    ASSERT_TRUE(perform("firstDifference"));
    ASSERT_TRUE(perform("copyToRight"));
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  }
  EXPECT_TRUE(model_->rowMap().sections().empty());
  focus(Side::right);
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(spinUntil([&] { return !model_->document(Side::right).changes.isDirty(); }));
  QProcess cmp;
  cmp.start(QStringLiteral("cmp"),
            {QString::fromStdString(leftPath), QString::fromStdString(rightPath)});
  ASSERT_TRUE(cmp.waitForFinished(30000));
  EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().toStdString();
}

// A copy across makes what it copies equal and adds nothing, whatever
// either side held: an empty file, one empty line, no final break, CRLF
// endings, a byte-order mark (the target keeps its own). A whole side
// copied (all selected, 复制到左侧 or 复制到右侧) or a run copied by its gutter
// arrow (复制此差异块到左侧), saved, gives the bytes below and leaves the
// differences counted; large sides take the background path.
TEST_F(TextWindowEditTest, ACopyAcrossAddsNothingWhateverEitherSideHeld) {
  enum class Copy { whole, run };
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    Copy copy;
    Side target;
    bool compareEol;
    std::string saved;  // the target's file then
    std::size_t differences;
  };
  std::string big;
  for (int i = 0; big.size() < 400'000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::string bom = "\xEF\xBB\xBF";
  std::vector<Case> cases{
      {"into an empty left", "", "a\nb\n", Copy::whole, Side::left, false, "a\nb\n", 0},
      {"its run into an empty left", "", "a\nb\n", Copy::run, Side::left, false, "a\nb\n", 0},
      {"into an empty right", "a\nb\n", "", Copy::whole, Side::right, false, "a\nb\n", 0},
      {"no final break into an empty side", "", "a\nb", Copy::whole, Side::left, false, "a\nb",
       0},
      {"its run", "", "a\nb", Copy::run, Side::left, false, "a\nb", 0},
      {"one line into an empty side", "", "a\n", Copy::run, Side::left, false, "a\n", 0},
      {"one empty line into an empty side", "\n", "", Copy::whole, Side::right, false, "\n", 0},
      {"CRLF into an empty side", "a\r\nb\r\n", "", Copy::whole, Side::right, false,
       "a\r\nb\r\n", 0},
      {"into a side of a byte-order mark alone", "a\nb\n", bom, Copy::whole, Side::right, false,
       bom + "a\nb\n", 0},
      {"into a side that holds a line", "x\n", "a\nb\n", Copy::whole, Side::left, false,
       "a\nb\n", 0},
      {"an empty side over a full one", "a\nb", "", Copy::whole, Side::left, false, "", 0},
      {"a run at the end after the last line", "x\n", "x\ny\n", Copy::run, Side::left, false,
       "x\ny\n", 0},
      {"a run with other differences left", "x\nA\nz\nQ\n", "x\nB\nz\nR\n", Copy::run,
       Side::right, false, "x\nA\nz\nR\n", 1},
      {"without a final break, endings compared", "x\n", "x\ny", Copy::run, Side::left, true,
       "x\ny", 0},
      {"large, into an empty side", "", big, Copy::whole, Side::left, false, big, 0},
      {"large, its run into an empty side", big, "", Copy::run, Side::right, false, big, 0},
  };
  // With line endings compared, a whole copy makes the target's bytes the
  // source's, whichever two of these the sides hold, either way round.
  const std::string sides[] = {"", "\n", "a\nb", "a\r\nb\r\n", bom};
  const auto text = [&](const std::string& bytes) {
    return bytes.starts_with(bom) ? bytes.substr(bom.size()) : bytes;
  };
  int round = 0;
  for (const std::string& source : sides) {
    for (const std::string& target : sides) {
      if (text(source) == text(target)) continue;
      const bool toLeft = ++round % 2 == 0;
      cases.push_back({"every pair, endings compared", toLeft ? target : source,
                       toLeft ? source : target, Copy::whole, toLeft ? Side::left : Side::right,
                       true, (target.starts_with(bom) ? bom : "") + text(source), 0});
    }
  }
  const auto shown = [](const std::string& bytes) {
    return ::testing::PrintToString(bytes.substr(0, 16)) + (bytes.size() > 16 ? "..." : "");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + shown(c.left) + " and " + shown(c.right));
    if (window_) {
      delete window_.data();
      settle(*model_);
    }
    api::TextRules rules = client::exactTextRules();
    rules.compareEol = c.compareEol;
    const std::string left = dir_.file("l.txt", c.left);
    const std::string right = dir_.file("r.txt", c.right);
    open(left, right, {}, rules);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    const Side source = api::other(c.target);
    if (c.copy == Copy::whole) {
      focus(source);
      key(source, Qt::Key_A, Qt::ControlModifier);
      ASSERT_TRUE(perform(c.target == Side::left ? "copyToLeft" : "copyToRight"));
    } else {
      ASSERT_FALSE(model_->rowMap().sections().empty());
      BeepCounter beeps;
      controller().copyBlock(model_->rowMap().sections().front().lower, c.target,
                             controller().viewState().generation);
      ASSERT_EQ(beeps.beeps, 0);
    }
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    EXPECT_EQ(model_->rowMap().sections().size(), c.differences);
    focus(c.target);
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(c.target).changes.isDirty();
    }));
    const std::string saved = readFile(c.target == Side::left ? left : right);
    EXPECT_TRUE(saved == c.saved) << shown(saved) << " (" << saved.size() << " bytes of "
                                  << c.saved.size() << ")";
  }
}

TEST_F(TextWindowEditTest, TheGuttersArrowsCopyTheirRunAndStaleOnesBeep) {
  const auto [left, right] = scatteredPair();
  openPair(left, right);
  controller().updateMergeGutter();
  TextMergeGutterView* gutter = controller().mergeGutter();
  // Changed row 3: both ways; left-only row 8: to the right; right-only
  // row 13: to the left.
  std::map<std::pair<std::int64_t, Side>, TextMergeGutterView::ArrowButton*> byRow;
  for (const auto& [key, button] : gutter->buttons()) byRow[{key.row, key.target}] = button;
  ASSERT_TRUE(byRow.count({3, Side::left}) && byRow.count({3, Side::right}));
  ASSERT_TRUE(byRow.count({8, Side::right}) && !byRow.count({8, Side::left}));
  ASSERT_TRUE(byRow.count({13, Side::left}) && !byRow.count({13, Side::right}));
  EXPECT_EQ((byRow[{3, Side::left}]->geometry().x()), 2);
  EXPECT_EQ((byRow[{3, Side::right}]->geometry().x()), 24);
  EXPECT_EQ((byRow[{8, Side::right}]->geometry().x()), 13);
  EXPECT_EQ((byRow[{3, Side::right}]->accessibleName()), QStringLiteral("复制此差异块到右侧"));

  QTest::mouseClick(byRow[{8, Side::right}], Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return buffer(Side::right).lineCount() == 21; }));
  EXPECT_EQ(buffer(Side::right).line(8), "line 8");
  EXPECT_EQ(controller().undoMenuTitle(), QStringLiteral("撤销 复制到右侧"));

  BeepCounter beeps;
  const std::string now = text(Side::right);
  controller().copyBlock(3, Side::right, controller().viewState().generation - 1);
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(text(Side::right), now);
  controller().copyBlock(3, Side::left, controller().viewState().generation);
  EXPECT_EQ(buffer(Side::left).line(3), "LINE 3 changed");
  EXPECT_EQ(beeps.beeps, 1);
}

// A row made equal by a copy onto the other side, or by a key typed into
// it, loses its colours on both panes. The pane that was not edited must be
// painted again: before, the window compared the rows in view with the
// rows already rebuilt from the new diff, found nothing changed and left
// that pane showing the row as changed.
TEST_F(TextWindowEditTest, ARowMadeEqualIsPaintedAgainOnThePaneThatWasNotEdited) {
  struct Case {
    const char* name;
    Side edited;
    std::function<void()> edit;
  };
  const Case cases[] = {
      {"copied onto the right", Side::right,
       [&] {
         controller().copyBlock(1, Side::right, controller().viewState().generation);
       }},
      {"typed on the left", Side::left,
       [&] {
         focus(Side::left);
         pane(Side::left)->moveCaret({1, 2}, false);
         type(Side::left, QStringLiteral("o"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openPair("one\ntw\nthree\n", "one\ntwo\nthree\n");
    ASSERT_EQ(model_->rowMap().row(1).kind, models::RowKind::changed);
    window_->repaint();
    DiffPaneView* other = pane(api::other(c.edited));
    ASSERT_TRUE(other->showsWhatItPainted());
    const std::int64_t before = other->drawCounters().paints;
    c.edit();
    ASSERT_TRUE(spinUntil([&] {
      return text(Side::left) == text(Side::right) && model_->rowMapIsCurrent() &&
             !model_->diffRunning();
    }));
    EXPECT_EQ(model_->rowMap().row(1).kind, models::RowKind::same);
    EXPECT_FALSE(other->showsWhatItPainted());
    EXPECT_TRUE(spinUntil([&] { return other->drawCounters().paints > before; }));
    EXPECT_TRUE(other->showsWhatItPainted());
  }
}

TEST_F(TextWindowEditTest, FilterRoundTripsMakeNoNewArrowsAndStaleOnesBeep) {
  const auto [left, right] = scatteredPair();
  openPair(left, right);
  controller().updateMergeGutter();
  TextMergeGutterView* gutter = controller().mergeGutter();
  const auto arrows = [&] {
    std::vector<QPointer<TextMergeGutterView::ArrowButton>> out;
    for (auto* button : gutter->findChildren<TextMergeGutterView::ArrowButton*>())
      out.emplace_back(button);
    return out;
  };
  const std::size_t shown = gutter->buttons().size();
  ASSERT_EQ(shown, 6u);
  const std::int64_t before = controller().viewState().generation;
  controller().applyViewFilter(models::ViewFilter::differences);
  controller().applyViewFilter(models::ViewFilter::all);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto made = arrows();
  for (int trip = 0; trip < 3; ++trip) {
    controller().applyViewFilter(models::ViewFilter::differences);
    controller().applyViewFilter(models::ViewFilter::all);
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The same widgets, none deleted and none added, and the same arrows shown.
  EXPECT_EQ(arrows().size(), made.size());
  for (const auto& button : made) EXPECT_TRUE(button);
  ASSERT_EQ(gutter->buttons().size(), shown);

  // A key from before the filter changes is stale.
  BeepCounter beeps;
  const std::string now = text(Side::right);
  controller().copyBlock(8, Side::right, before);
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(text(Side::right), now);
  // A run the filter hides is refused though its key is current.
  controller().applyViewFilter(models::ViewFilter::same);
  EXPECT_TRUE(gutter->buttons().empty());
  controller().copyBlock(3, Side::right, controller().viewState().generation);
  EXPECT_EQ(beeps.beeps, 2);
  EXPECT_EQ(text(Side::right), now);

  // Back to every row, the shown arrow copies its run.
  controller().applyViewFilter(models::ViewFilter::all);
  TextMergeGutterView::ArrowButton* toRight = nullptr;
  for (const auto& [key, button] : gutter->buttons()) {
    if (key.row == 8 && key.target == Side::right) toRight = button;
  }
  ASSERT_NE(toRight, nullptr);
  EXPECT_EQ(toRight->accessibleName(), QStringLiteral("复制此差异块到右侧"));
  QTest::mouseClick(toRight, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return buffer(Side::right).lineCount() == 21; }));
  EXPECT_EQ(buffer(Side::right).line(8), "line 8");
  EXPECT_EQ(beeps.beeps, 2);
}

TEST_F(TextWindowEditTest, ArrowsOntoTheMissingSideAreDisabled) {
  open(dir_.file("l.txt", "a\nb\n"), "/dev/null");
  controller().updateMergeGutter();
  ASSERT_FALSE(controller().mergeGutter()->buttons().empty());
  int ontoMissing = 0;
  for (const auto& [key, button] : controller().mergeGutter()->buttons()) {
    EXPECT_EQ(button->isEnabled(), key.target == Side::left);
    ontoMissing += key.target == Side::right ? 1 : 0;
  }
  EXPECT_GT(ontoMissing, 0);
  EXPECT_FALSE(state("copyToRight").enabled);
}

TEST_F(TextWindowEditTest, UnderTheDifferencesFilterCopiedLinesStayInView) {
  const auto [left, right] = scatteredPair();
  openPair(left, right);
  controller().applyViewFilter(models::ViewFilter::differences);
  pane(Side::left)->moveCaret({3, 0}, false);
  ASSERT_TRUE(perform("copyToRight"));
  ASSERT_TRUE(controller().viewState().editPin);
  EXPECT_EQ(controller().viewState().editPin->line, 3);
  EXPECT_TRUE(pane(Side::right)->isLineShown(3)) << "the pinned line is shown though now equal";
  // An edit that would join a shown line with a hidden one beeps.
  BeepCounter beeps;
  focus(Side::left);
  pane(Side::left)->moveCaret({8, 0}, false);
  key(Side::left, Qt::Key_Backspace);
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(buffer(Side::left).line(8), "line 8");
}

TEST_F(TextWindowEditTest, SwappingExchangesDocumentsCaretsTitleAndEmptiesTheHistory) {
  TextCompareWindow& window = openPair("left 1\nsame\n", "right 1\nsame\n");
  type(Side::left, QStringLiteral("L"));
  pane(Side::right)->moveCaret({1, 2}, false);
  pane(Side::left)->moveCaret({0, 3}, false);
  ASSERT_TRUE(controller().undoManager()->canUndo());
  ASSERT_TRUE(perform("swapSides"));
  EXPECT_EQ(text(Side::left), "right 1\nsame");
  EXPECT_EQ(text(Side::right), "Lleft 1\nsame");
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{1, 2}));
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{0, 3}));
  EXPECT_EQ(window.windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("r.txt ↔ l.txt"));
  EXPECT_FALSE(state("undo").enabled);
  EXPECT_TRUE(model_->document(Side::right).changes.isDirty());
  EXPECT_TRUE(controller().header(Side::right)->text().startsWith(QStringLiteral("\u25CF ")));
  EXPECT_EQ(controller().focusedSide(), Side::left) << "the focused position stays";
}

TEST_F(TextWindowEditTest, ReplacingASideWithTheClipboardIsOneNamedStep) {
  // A large text is split and applied in the background, the pane busy
  // meanwhile; the step is the same.
  std::string large = "a\r\n";
  for (int i = 0; large.size() < 600'000; ++i) large += "b " + std::to_string(i) + "\n";
  std::string largeShown = large;
  std::erase(largeShown, '\r');
  largeShown.pop_back();
  struct Case {
    const char* name;
    std::string clipboard;
    std::string shown;
    bool background;
  };
  const Case cases[] = {
      {"small", "a\r\nb\n", "a\nb", false},
      {"large", large, largeShown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) {
      delete window_.data();
      settle(*model_);
    }
    openPair("old 1\nold 2\nold 3\r\n", "x\n");
    QApplication::clipboard()->setText(QString::fromStdString(c.clipboard));
    ASSERT_TRUE(perform("replaceLeftWithClipboard"));
    EXPECT_EQ(pane(Side::left)->preparingEdit(), c.background);
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
    EXPECT_TRUE(text(Side::left) == c.shown) << "a final break is no empty last line";
    EXPECT_EQ(buffer(Side::left).eol(0), Eol::lf) << "breaks take the side's own ending";
    EXPECT_EQ(buffer(Side::left).eol(1), Eol::lf);
    EXPECT_EQ(buffer(Side::left).eol(buffer(Side::left).lineCount() - 1), Eol::lf);
    EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 0}));
    EXPECT_EQ(controller().undoMenuTitle(), QStringLiteral("撤销 用剪贴板替换左侧"));
    ASSERT_TRUE(perform("undo"));
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
    EXPECT_EQ(text(Side::left), "old 1\nold 2\nold 3");
    EXPECT_EQ(buffer(Side::left).eol(2), Eol::crLf) << "the old last ending comes back";
    EXPECT_FALSE(model_->document(Side::left).changes.isDirty());
    ASSERT_TRUE(perform("redo"));
    ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
    EXPECT_TRUE(text(Side::left) == c.shown);
    EXPECT_EQ(buffer(Side::left).eol(buffer(Side::left).lineCount() - 1), Eol::lf);
  }

  QApplication::clipboard()->clear();
  BeepCounter beeps;
  EXPECT_FALSE(state("replaceRightWithClipboard").enabled);
  controller().replaceWithClipboard(Side::right);
  EXPECT_EQ(beeps.beeps, 1);
}

TEST_F(TextWindowEditTest, ASideTheEngineLostSaysSoAndCopiesNothingUntilItIsBack) {
  auto session = std::make_shared<testing::FaultySession>();
  openPair("a\nb\n", "a\nc\n", testing::faulty(session));
  session->refusedReplaces = 1000;
  type(Side::left, QStringLiteral("x"));
  ASSERT_TRUE(model_->isOutOfSync(Side::left));
  const QString status = controller().statusLabel()->text();
  EXPECT_TRUE(status.startsWith(QStringLiteral("左侧的修改未能交给比较引擎")))
      << status.toStdString();
  pane(Side::left)->moveCaret({1, 0}, false);
  EXPECT_FALSE(state("copyToRight").enabled);
  controller().updateMergeGutter();
  EXPECT_TRUE(controller().mergeGutter()->bands().empty()) << "no bands over rows of another text";
  session->refusedReplaces = 0;
  type(Side::left, QStringLiteral("y"));
  EXPECT_FALSE(model_->isOutOfSync(Side::left));
  EXPECT_TRUE(model_->rowMapIsCurrent());
  EXPECT_FALSE(controller().statusLabel()->text().contains(QStringLiteral("比较引擎")));
  EXPECT_TRUE(state("copyToRight").enabled);
}

TEST_F(TextWindowEditTest, TheSyntaxChoiceAndItsMarks) {
  open(dir_.file("a.rs", "fn main() {}\n"), dir_.file("b.txt", "plain\n"));
  EXPECT_EQ(state("setSyntaxLanguage", -1).checked, true);
  const QString automatic = controller().automaticSyntaxTitle();
  EXPECT_TRUE(automatic.startsWith(QStringLiteral("自动识别（")));
  EXPECT_TRUE(automatic.endsWith(QStringLiteral(" / 纯文本）"))) << automatic.toStdString();
  EXPECT_EQ(state("setSyntaxLanguage", -1).title, automatic) << "the menu item names them";
  EXPECT_EQ(state("setSyntaxLanguage", -2).title, std::nullopt);
  ASSERT_TRUE(perform("setSyntaxLanguage", -2));
  EXPECT_EQ(model_->syntaxChoice(), std::optional<std::string>(""));
  EXPECT_EQ(state("setSyntaxLanguage", -2).checked, true);
  EXPECT_EQ(state("setSyntaxLanguage", -1).checked, false);
  const int beyond = int(TextCompareModel::knownLanguages().size());
  controller().selectSyntax(beyond);
  EXPECT_EQ(model_->syntaxChoice(), std::optional<std::string>(""))
      << "an unknown tag does nothing";
  ASSERT_TRUE(perform("setSyntaxLanguage", 0));
  EXPECT_EQ(model_->syntaxChoice(), TextCompareModel::knownLanguages()[0].id);
  EXPECT_EQ(state("setSyntaxLanguage", 0).checked, true);
  EXPECT_TRUE(state("openAsHexComparison").enabled) << "both sides have files";
  EXPECT_TRUE(state("openAsTableComparison").enabled) << "both sides have files";
}

}  // namespace
}  // namespace tarvel::text
