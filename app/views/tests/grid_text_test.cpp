// Text on the grid: every character of a line, short or long, is drawn
// where the line's columns place it, read back as pixels, for the scripts a
// file holds (wide characters whose font draws them narrower than two cells,
// emoji, marks, tabs, right-to-left and joining text).
#include "app/views/grid_text.h"
#include "app/views/line_layout.h"
#include "app/views/tests/line_look.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string>

namespace tarvel::views {
namespace {

// Columns as wide as the font's digits, as the editor's are.
LineLook gridLook() {
  LineLook look = testing::monospacedLook();
  look.charWidth = QFontMetricsF(look.editorFont).horizontalAdvance(QLatin1Char('0'));
  look.tabWidth = 4;
  return look;
}

constexpr int kImageWidth = 400;
constexpr double kMarkX = 120;  // where the cell of the character looked at is drawn

// The line drawn with `x` of the image at `originX`, only the columns
// between `clipLeft` and `clipRight` asked for, as a visual line of a
// wrapped line is.
QImage drawn(const LaidOutLine& line, double originX, double clipLeft, double clipRight,
             LayoutCounters& counters) {
  QImage image(kImageWidth, 30, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  line.draw(painter, originX, 20, clipLeft, clipRight, counters);
  return image;
}

// The columns of pixels in which two images differ: first and last, or
// none (last < first).
std::pair<int, int> differingColumns(const QImage& a, const QImage& b) {
  int first = a.width();
  int last = -1;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

// `piece` repeated to at least `length` units, never cut inside a
// character (a pair or a base with its marks).
QString repeated(const QString& piece, std::int64_t length) {
  QString text;
  while (text.size() < length) text += piece;
  return text;
}

struct Script {
  const char* name;
  QString piece;
  // Laid out in one go (the characters keep their advances in context);
  // others are checked and laid out in parts where they stray.
  bool oneLayout;
};

const Script kScripts[] = {
    {"ASCII", QStringLiteral("abc xyz "), true},
    {"CJK", QStringLiteral("中文字体汉"), true},
    {"CJK beside ASCII", QStringLiteral("中文 abc "), true},
    {"CJK punctuation and digits", QStringLiteral("中，文。1、「字」"), true},
    {"Hangul with spaces", QStringLiteral("한국어 텍스트 "), true},
    {"kana", QStringLiteral("ひらがなカタカナ"), true},
    {"fullwidth forms", QStringLiteral("ＡＢＣ１２"), true},
    {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80x\xF0\x9F\x8E\x89 "), true},
    {"combining marks", QStringLiteral("e\u0301a\u0308o\u0302\u0323 "), true},
    {"tabs", QStringLiteral("ab\t中\tc\t\t"), true},
    {"Arabic", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 "), false},
    {"Hebrew beside ASCII", QStringLiteral("\u05E9\u05DC\u05D5\u05DD ab "), false},
    {"Hangul jamo", QStringLiteral("\u1100\u1161\u11A8\u1102\u1162 "), false},
    {"emoji sequences", QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
                                          "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
                                          "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3 "),
     false},
};

// Just under and just over the length above which a line is measured by
// checkpoints and drawn by windows around what is shown.
const std::int64_t kLengths[] = {LaidOutLine::windowThreshold - 40,
                                 LaidOutLine::windowThreshold + 40};

TEST(GridText, EveryCharacterIsDrawnWhereTheColumnsPlaceIt) {
  const LineLook look = gridLook();
  const double cw = look.charWidth;
  for (const Script& script : kScripts) {
    for (const std::int64_t length : kLengths) {
      SCOPED_TRACE(std::string(script.name) + ", " + std::to_string(length) + " units");
      // A W after the script's text, and the same line with a space there:
      // the pixels in which the two differ are the W's glyph.
      const QString before = repeated(script.piece, length);
      const auto at = before.size();
      const QString text = before + QStringLiteral("W   ");
      QString blank = text;
      blank[at] = QLatin1Char(' ');
      LayoutCounters counters;
      LayoutCounters otherCounters;
      const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
      const LaidOutLine other(LineKey{blank, 0, {}}, look, otherCounters);
      ASSERT_EQ(line.x(at), other.x(at));
      ASSERT_EQ(line.x(at + 1) - line.x(at), cw);
      const double originX = kMarkX - line.x(at);

      // The whole width asked for, and only a visual line's worth around
      // the W, as a wrapped line draws it.
      const double rowStart = kMarkX - 30 * cw;
      for (const auto& [clipLeft, clipRight] : {std::pair<double, double>{0, kImageWidth},
                                                 {rowStart, kMarkX + 2 * cw}}) {
        SCOPED_TRACE(clipLeft);
        const QImage image = drawn(line, originX, clipLeft, clipRight, counters);
        const auto [first, last] =
            differingColumns(image, drawn(other, originX, clipLeft, clipRight, otherCounters));
        ASSERT_LE(first, last) << "the W is not drawn near its columns";
        EXPECT_GE(first, kMarkX - 1);
        EXPECT_LE(last, kMarkX + cw + 1);
      }
      // One layout a window drawn: the characters keep their advances in
      // context.
      if (script.oneLayout) {
        EXPECT_EQ(counters.layoutsBuilt, counters.windowsBuilt);
      }
      // A point on the W's left half hits its column, on its right half
      // the one after.
      EXPECT_EQ(line.index(line.x(at) + cw / 4), at);
      EXPECT_EQ(line.index(line.x(at) + 3 * cw / 4), at + 1);
    }
  }
}

// A long line far from its start is drawn only around what its clip meets,
// and looks there as the same characters laid out whole: a view full of
// long lines rendered the glyphs of hundreds of units beyond its edges on
// each line. Whatever the script (joining ones included) and wherever the
// clip falls, as a sideways scroll leaves it: the whole view or a strip.
TEST(GridText, ALongLineIsDrawnOnlyAroundItsClipAndAsTheStretchLaidOutWhole) {
  const LineLook look = gridLook();
  const double cw = look.charWidth;
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    const auto piece = script.piece.size();
    const QString text = repeated(script.piece, 40 * LaidOutLine::windowThreshold);
    // A stretch in the middle, from a piece's start (a tab stop): short
    // enough to be laid out in one go.
    const std::int64_t start = text.size() / 2 / piece * piece;
    const QString stretch = text.mid(start, LaidOutLine::wholeWindow / piece * piece);
    LayoutCounters counters;
    const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
    LayoutCounters wholeCounters;
    const LaidOutLine whole(LineKey{stretch, 0, {}}, look, wholeCounters);
    ASSERT_FALSE(whole.isWindowed());
    const double stretchX = line.x(start);
    ASSERT_EQ(line.x(start + stretch.size()) - stretchX, whole.width());
    // How far into the stretch the image's left edge lies (its right edge
    // still within it, a few columns short of its end), and the clip.
    for (const double into : {40 * cw, 97.0, 1234.0, whole.width() - kImageWidth - 3 * cw - 0.5}) {
      for (const auto& [clipLeft, clipRight] :
           {std::pair<double, double>{0, kImageWidth}, {173, 173 + 3 * cw}, {7, 61.5}}) {
        SCOPED_TRACE(std::to_string(into) + " in, clip from " + std::to_string(clipLeft));
        const auto paint = [&](const LaidOutLine& l, double originX, LayoutCounters& c) {
          QImage image(kImageWidth, 30, QImage::Format_ARGB32);
          image.fill(Qt::white);
          QPainter painter(&image);
          painter.setClipRect(QRectF(clipLeft, 0, clipRight - clipLeft, 30));
          l.draw(painter, originX, 20, clipLeft, clipRight, c);
          return image;
        };
        const std::int64_t drawnBefore = counters.unitsDrawn;
        const QImage image = paint(line, -stretchX - into, counters);
        EXPECT_EQ(image, paint(whole, -into, wholeCounters));
        const std::int64_t shown =
            line.index(stretchX + into + clipRight) - line.index(stretchX + into + clipLeft);
        EXPECT_LE(counters.unitsDrawn - drawnBefore, shown + 160);
      }
    }
  }
}

// Seeded random lines of what a hostile file may hold (marks without a
// base, joiners, direction controls, right-to-left letters, lone halves of
// pairs, control characters, emoji sequences): a W after any of it is still
// drawn in its cell, and positions only grow along the line.
TEST(GridText, AnythingBeforeACharacterLeavesItInItsCell) {
  const LineLook look = gridLook();
  const double cw = look.charWidth;
  const std::u32string alphabet = U"a \t中ü\u0301\u0308\u200D\u200B\u202E\u0627\u05D0\u0915\u094D"
                                  U"\u1100\u1161\U0001F600\U0001F3FD\U0001F1E8\uFE0F\x01\u00AD\u3001";
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    QString text;
    const std::int64_t length = round % 2 == 0 ? 300 : LaidOutLine::windowThreshold + 300;
    while (text.size() < length) {
      const char32_t cp = alphabet[next() % alphabet.size()];
      if (cp == U'\x01' && next() % 2 == 0) {
        text += QChar(static_cast<char16_t>(0xD800 + next() % 0x800));  // a lone half of a pair
      } else {
        text += QString::fromUcs4(&cp, 1);
      }
    }
    const auto at = text.size();
    text += QStringLiteral("W ");
    QString blank = text;
    blank[at] = QLatin1Char(' ');
    LayoutCounters counters;
    const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
    const LaidOutLine other(LineKey{blank, 0, {}}, look, counters);
    for (std::int64_t i = 1; i <= text.size(); ++i) ASSERT_GE(line.x(i), line.x(i - 1)) << i;
    const double originX = kMarkX - line.x(at);
    const auto [first, last] = differingColumns(drawn(line, originX, 0, kImageWidth, counters),
                                                drawn(other, originX, 0, kImageWidth, counters));
    ASSERT_LE(first, last) << "the W is not drawn near its columns";
    EXPECT_GE(first, kMarkX - 1);
    EXPECT_LE(last, kMarkX + cw + 1);
  }
}

TEST(GridText, ALineKeepsItsColumnsWhenItGrowsPastTheWindowThreshold) {
  const LineLook look = gridLook();
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    const QString shorter = repeated(script.piece, LaidOutLine::windowThreshold - 40);
    const QString longer = shorter + repeated(script.piece, 200);
    LayoutCounters counters;
    const LaidOutLine a(LineKey{shorter, 0, {}}, look, counters);
    const LaidOutLine b(LineKey{longer, 0, {}}, look, counters);
    ASSERT_FALSE(a.isWindowed());
    ASSERT_TRUE(b.isWindowed());
    for (std::int64_t i = 0; i <= shorter.size(); i += 97) {
      EXPECT_EQ(a.x(i), b.x(i)) << i;
      EXPECT_EQ(a.index(a.x(i) + 1), b.index(b.x(i) + 1)) << i;
    }
    EXPECT_EQ(a.x(shorter.size()), b.x(shorter.size()));
    EXPECT_EQ(a.width(), b.x(shorter.size()));
  }
}

// The colours of a line's tokens stay on their characters where letter
// spacing moves them onto the grid, and where a character is drawn alone.
TEST(GridText, ColouredRunsStayOnTheirCharacters) {
  LineLook look = gridLook();
  look.syntaxColors[2] = QColor(Qt::red);
  for (const QString& piece : {QStringLiteral("中文"), QStringLiteral("\u0645\u0631\u062D")}) {
    SCOPED_TRACE(piece.toStdString());
    const QString text = repeated(piece, 1200) + piece.left(1) + piece;
    const auto at = text.size() - piece.size() - 1;
    const models::SyntaxRuns tokens({models::SyntaxToken{at, 1, 2}});
    LayoutCounters counters;
    const LaidOutLine line(LineKey{text, 0, tokens}, look, counters);
    const QImage image = drawn(line, kMarkX - line.x(at), 0, kImageWidth, counters);
    int first = kImageWidth;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    ASSERT_LE(first, last) << "nothing is drawn in the token's colour";
    EXPECT_GE(first, kMarkX - 2);
    EXPECT_LE(last, kMarkX + line.x(at + 1) - line.x(at) + 2);
  }
}

TEST(GridText, CharactersThatStrayInContextAreCheckedAndOthersAreNot) {
  for (const char32_t cp : {U'a', U' ', U'é', U'中', U'、', U'한', U'Ａ', U'\U0001F600', U'→'}) {
    EXPECT_TRUE(keepsItsAdvance(cp)) << std::uint32_t(cp);
  }
  for (const char32_t cp : {U'\t', U'\x01', U'\u00AD', U'\u0627', U'\u05D0', U'\u0915', U'\u1161',
                            U'\u200D', U'\u202E', U'\uFE0F', U'\U0001F1E8', U'\U0001F3FD'}) {
    EXPECT_FALSE(keepsItsAdvance(cp)) << std::uint32_t(cp);
  }
}

}  // namespace
}  // namespace tarvel::views
