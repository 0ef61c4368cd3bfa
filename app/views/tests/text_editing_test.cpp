// The editing core shared by the text pane and the merge output: what each
// key means, what an input-method event brings, and the word rules.
#include "app/views/text_editing.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "app/views/long_line.h"

namespace tarvel::views {
namespace {

struct KeyCase {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QString text;
  EditKey expected;
  bool forward = false;
  bool extend = false;
};

TEST(TextEditing, KeysMeanTheSameEditsEverywhere) {
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const KeyCase cases[] = {
      {Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), EditKey::copy},
      {Qt::Key_X, Qt::ControlModifier, {}, EditKey::cut},
      {Qt::Key_V, Qt::ControlModifier, {}, EditKey::paste},
      {Qt::Key_Z, Qt::ControlModifier, {}, EditKey::undo},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, {}, EditKey::redo},
      {Qt::Key_A, Qt::ControlModifier, {}, EditKey::selectAll},
      {Qt::Key_Return, none, QStringLiteral("\r"), EditKey::newline},
      {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), EditKey::newline},
      {Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"), EditKey::newline},
      {Qt::Key_Tab, none, QStringLiteral("\t"), EditKey::tab},
      {Qt::Key_Backtab, Qt::ShiftModifier, {}, EditKey::backtab},
      {Qt::Key_Backspace, none, QStringLiteral("\b"), EditKey::deleteBackward},
      {Qt::Key_Backspace, Qt::ControlModifier, {}, EditKey::deleteToLineStart},
      {Qt::Key_Delete, none, {}, EditKey::deleteForward},
      {Qt::Key_Left, none, {}, EditKey::moveCharacter, false, false},
      {Qt::Key_Right, Qt::ShiftModifier, {}, EditKey::moveCharacter, true, true},
      {Qt::Key_Left, Qt::ControlModifier, {}, EditKey::moveWord, false, false},
      {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, {}, EditKey::moveWord, true, true},
      {Qt::Key_Down, none, {}, EditKey::moveLine, true, false},
      {Qt::Key_Up, Qt::ShiftModifier, {}, EditKey::moveLine, false, true},
      {Qt::Key_PageDown, none, {}, EditKey::movePage, true, false},
      {Qt::Key_Home, none, {}, EditKey::moveLineEdge, false, false},
      {Qt::Key_End, Qt::ShiftModifier, {}, EditKey::moveLineEdge, true, true},
      {Qt::Key_End, Qt::ControlModifier, {}, EditKey::moveDocumentEdge, true, false},
      {Qt::Key_Home,
       Qt::ControlModifier | Qt::ShiftModifier,
       {},
       EditKey::moveDocumentEdge,
       false,
       true},
      {Qt::Key_A, none, QStringLiteral("a"), EditKey::text},
      {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), EditKey::text},
      // Characters beyond the basic plane arrive as one key's surrogate
      // pair; the joiners of emoji sequences come as keys of their own.
      {Qt::Key_unknown, none, QString::fromUtf8("\U0001F600"), EditKey::text},
      {Qt::Key_unknown, none, QString::fromUtf8("\U00020000"), EditKey::text},
      {Qt::Key_unknown, none, QStringLiteral("\u200D"), EditKey::text},
      {Qt::Key_unknown, none, QStringLiteral("\u0301"), EditKey::text},
      {Qt::Key_unknown, none, QString(QChar(0xD83D)), EditKey::none},
      // Chords with Alt or Ctrl type nothing; a control character neither.
      {Qt::Key_A, Qt::AltModifier, QStringLiteral("a"), EditKey::none},
      {Qt::Key_Escape, none, QStringLiteral("\x1b"), EditKey::none},
      {Qt::Key_F5, none, {}, EditKey::none},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
    const KeyAction action = keyAction(event);
    EXPECT_EQ(action.key, c.expected);
    if (c.expected >= EditKey::moveCharacter && c.expected <= EditKey::moveDocumentEdge) {
      EXPECT_EQ(action.forward, c.forward);
      EXPECT_EQ(action.extend, c.extend);
    }
    if (c.expected == EditKey::text) {
      EXPECT_EQ(action.text, c.text);
    }
  }
}

TEST(TextEditing, InputMethodEventsDecodeIntoCommitReplacementAndComposition) {
  QInputMethodEvent compose(QStringLiteral("zhong"),
                            {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 3, 1)});
  InputMethodInput input = decodeInputMethod(compose);
  EXPECT_FALSE(input.commits);
  EXPECT_EQ(input.preedit, QStringLiteral("zhong"));
  EXPECT_EQ(input.preeditCursor, 3);

  QInputMethodEvent commit(QString(), {});
  commit.setCommitString(QStringLiteral("中"), -2, 2);
  input = decodeInputMethod(commit);
  EXPECT_TRUE(input.commits);
  EXPECT_EQ(input.commit, QStringLiteral("中"));
  ASSERT_TRUE(input.replacement);
  EXPECT_EQ(*input.replacement, (models::IndexRange{-2, 0}));
  EXPECT_TRUE(input.preedit.isEmpty());

  // A plain commit replaces the selection; an empty event ends a
  // composition without committing.
  QInputMethodEvent plain(QString(), {});
  plain.setCommitString(QStringLiteral("a"));
  EXPECT_FALSE(decodeInputMethod(plain).replacement);
  const QInputMethodEvent empty(QString(), {});
  input = decodeInputMethod(empty);
  EXPECT_FALSE(input.commits);
  EXPECT_TRUE(input.preedit.isEmpty());
}

TEST(TextEditing, WordsAndWordSteps) {
  const QString line = QStringLiteral("  foo_bar(x1, \u4E2D\u6587)  ");
  EXPECT_EQ(wordRange(line, 3), (models::IndexRange{2, 9}));   // foo_bar
  EXPECT_EQ(wordRange(line, 9), (models::IndexRange{9, 10}));  // (
  EXPECT_EQ(wordRange(line, 0), (models::IndexRange{0, 2}));   // the blanks
  EXPECT_EQ(wordRange(line, 15), (models::IndexRange{14, 16}));
  EXPECT_EQ(wordRange(line, 99), (models::IndexRange{99, 99}));

  EXPECT_EQ(wordStep(line, 0, true), 9);     // over the blanks to foo_bar's end
  EXPECT_EQ(wordStep(line, 9, true), 10);    // "("
  EXPECT_EQ(wordStep(line, 9, false), 2);    // back to foo_bar's start
  EXPECT_EQ(wordStep(line, 19, false), 16);  // over trailing blanks to ")"
  EXPECT_EQ(wordStep(line, 17, true), 19);   // only blanks left: the line's end
  EXPECT_FALSE(wordStep(line, 0, false));    // on into the line before
  EXPECT_FALSE(wordStep(line, 19, true));    // on into the line after
}

// Word steps and words in a line of megabytes read by pieces: within words
// of the usual length they are those of the line as one text; a run without
// a break (of one letter, of ideographs, of emoji, of blanks) is crossed
// kLongWordLimit units at a time, never between the halves of a pair, and
// only the pieces around the caret are read.
TEST(TextEditing, WordStepsInALongLineReadOnlyAroundTheCaret) {
  struct Case {
    const char* name;
    std::string unit;  // repeated to 600,000 bytes or more
  };
  const Case cases[] = {
      {"words", "  foo_bar(x1, \xE4\xB8\xAD\xE6\x96\x87)  "},
      {"one letter", "x"},
      {"ideographs", "\xE4\xB8\xAD"},
      {"emoji", "\xF0\x9F\x98\x80"},
      {"blanks", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = std::make_shared<std::string>();
    while (bytes->size() < 600000) *bytes += c.unit;
    const QString whole = QString::fromStdString(*bytes);
    const auto tally = std::make_shared<LongText::Tally>();
    const LongText text(bytes, *bytes, whole.size(), tally);
    const std::int64_t middle = whole.size() / 2;
    for (const std::int64_t at : {middle, middle + 1, middle + 7}) {
      SCOPED_TRACE(at);
      const models::IndexRange expected = wordRange(whole, at);
      const models::IndexRange range = wordRange(text, at);
      EXPECT_LE(at - range.lower, kLongWordLimit + 1);
      EXPECT_LE(range.upper - at, kLongWordLimit + 1);
      const auto insidePair = [&](std::int64_t i) {
        return i < whole.size() && whole[i].isLowSurrogate();
      };
      EXPECT_FALSE(insidePair(range.lower));
      EXPECT_FALSE(insidePair(range.upper));
      for (const bool forward : {true, false}) {
        const std::optional<std::int64_t> step = wordStep(text, at, forward);
        ASSERT_TRUE(step);
        EXPECT_NE(*step, at);
        EXPECT_LE(std::abs(*step - at), kLongWordLimit + 2);
        EXPECT_FALSE(insidePair(*step));
        // Within words of the usual length, the steps of the line as one text.
        if (expected.upper - expected.lower < kLongWordLimit) {
          EXPECT_EQ(range, expected);
          EXPECT_EQ(step, wordStep(whole, at, forward));
        }
      }
    }
    EXPECT_EQ(tally->wholeCopies, 0);
    EXPECT_LE(tally->unitsConverted, 3 * LongText::pieceBytes);
  }
}

TEST(TextEditing, CharacterStepsGoOverWholeGraphemeClusters) {
  // "a", then each character, then "b": one step from "a" lands after the
  // character, one step back from there lands after "a".
  const char* characters[] = {"\U0001F600",                     // emoji
                              "\U0001F469\u200D\U0001F4BB",     // joined sequence
                              "\U0001F1E8\U0001F1F3",           // flag
                              "\U0001F44D\U0001F3FD",           // skin tone
                              "\U00020000",                     // CJK Extension B
                              "e\u0301\u0323"};                  // combining marks
  for (const char* c : characters) {
    const QString character = QString::fromUtf8(c);
    SCOPED_TRACE(character.toStdString());
    const QString line = QStringLiteral("a") + character + QStringLiteral("b");
    const std::int64_t after = 1 + character.size();
    EXPECT_EQ(characterStep(line, 1, true), after);
    EXPECT_EQ(characterStep(line, after, false), 1);
    EXPECT_EQ(characterStep(line, after, true), after + 1);
  }
  EXPECT_EQ(characterStep(u"ab", 0, false), 0);
  EXPECT_EQ(characterStep(u"ab", 2, true), 2);
  // Two flags in a row are two characters, however far into the line.
  const QString flags = QString(100, u'x') + QString::fromUtf8("\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5");
  EXPECT_EQ(characterStep(flags, 108, false), 104);
  EXPECT_EQ(characterStep(flags, 104, false), 100);
}

TEST(TextEditing, TheInputMethodSeesAWindowOfTheCaretsLine) {
  const auto ask = [](Qt::InputMethodQuery query, const CaretLine& line) {
    return caretLineQuery(query, line).value_or(QVariant(QStringLiteral("<none>")));
  };
  // A short line: all of it, positions as they are; the selection runs
  // either way from the anchor.
  const CaretLine shortLine{QStringLiteral("say beta now"), 8, 4};
  EXPECT_EQ(ask(Qt::ImSurroundingText, shortLine).toString(), QStringLiteral("say beta now"));
  EXPECT_EQ(ask(Qt::ImCursorPosition, shortLine).toInt(), 8);
  EXPECT_EQ(ask(Qt::ImAnchorPosition, shortLine).toInt(), 4);
  EXPECT_EQ(ask(Qt::ImCurrentSelection, shortLine).toString(), QStringLiteral("beta"));
  EXPECT_EQ(ask(Qt::ImTextBeforeCursor, shortLine).toString(), QStringLiteral("say beta"));
  EXPECT_EQ(ask(Qt::ImTextAfterCursor, shortLine).toString(), QStringLiteral(" now"));
  // The anchor on another line: no selection, the anchor at the caret.
  const CaretLine alone{QStringLiteral("say beta now"), 4, std::nullopt};
  EXPECT_EQ(ask(Qt::ImAnchorPosition, alone).toInt(), 4);
  EXPECT_EQ(ask(Qt::ImCurrentSelection, alone).toString(), QString());

  // A very long line: a window around the caret, positions inside it.
  QString text(3 * kSurroundingLimit, QLatin1Char('a'));
  text[2 * kSurroundingLimit] = QLatin1Char('X');
  const CaretLine longLine{text, 2 * kSurroundingLimit, 2 * kSurroundingLimit + 1};
  const QString window = ask(Qt::ImSurroundingText, longLine).toString();
  EXPECT_EQ(window.size(), 2 * kSurroundingLimit);
  EXPECT_EQ(ask(Qt::ImCursorPosition, longLine).toInt(), kSurroundingLimit);
  EXPECT_EQ(window[kSurroundingLimit], QLatin1Char('X'));
  EXPECT_EQ(ask(Qt::ImAnchorPosition, longLine).toInt(), kSurroundingLimit + 1);
  EXPECT_EQ(ask(Qt::ImTextBeforeCursor, longLine).toString().size(), kSurroundingLimit);
  EXPECT_EQ(ask(Qt::ImTextAfterCursor, longLine).toString().size(), kSurroundingLimit);
  // A selection along most of a line of pieces: the window around the
  // caret holds the part of it near the caret, the anchor at its edge;
  // the rest of the line is not copied.
  const LongText pieces(QString(40 * kSurroundingLimit, QLatin1Char('b')));
  for (const auto& [caret, anchor, selected] :
       {std::tuple{std::int64_t{40} * kSurroundingLimit, std::int64_t{0}, kSurroundingLimit},
        std::tuple{std::int64_t{5}, std::int64_t{30} * kSurroundingLimit, kSurroundingLimit},
        std::tuple{std::int64_t{100}, std::int64_t{90}, std::int64_t{10}}}) {
    SCOPED_TRACE(caret);
    const CaretLine around = caretLineAround(pieces, caret, anchor);
    EXPECT_LE(around.text.size(), 4 * kSurroundingLimit);
    EXPECT_EQ(ask(Qt::ImCurrentSelection, around).toString().size(), selected);
    const int cursor = ask(Qt::ImCursorPosition, around).toInt();
    const int anchorAt = ask(Qt::ImAnchorPosition, around).toInt();
    EXPECT_EQ(std::abs(anchorAt - cursor), selected);
    EXPECT_EQ(anchorAt < cursor, anchor < caret) << "the selection keeps its direction";
  }
  // A caret past the line's end (a stale one) stays inside it.
  EXPECT_EQ(ask(Qt::ImCursorPosition, CaretLine{QStringLiteral("ab"), 9, std::nullopt}).toInt(), 2);
  // Other queries are the view's.
  EXPECT_FALSE(caretLineQuery(Qt::ImCursorRectangle, shortLine).has_value());
  EXPECT_FALSE(caretLineQuery(Qt::ImEnabled, shortLine).has_value());
}

}  // namespace
}  // namespace tarvel::views
