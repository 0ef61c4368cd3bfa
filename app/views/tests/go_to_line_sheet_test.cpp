/*
 * Tests the sheet that asks for a line number, in three stages: the static parser alone, the texts
 * of a sheet that is not presented, then sheets presented on a shown window. Numbers in the field
 * count from 1 while the completion reports lines from 0, so a field reading 10 completes with 9.
 * Stage presents its sheet on construction and records completions in a shared Outcome. A test
 * then ends the sheet, calls settle() to turn the event loop, and reads the outcome.
 */
#include "app/views/go_to_line_sheet.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/platform/tests/spin.h"
#include "app/views/tests/view_fixture.h"

namespace tarvel::views {
namespace {

using api::Side;
using platform::testing::drainEvents;
using platform::testing::spinUntil;
using testing::Appearance;
using testing::kAppearances;
using testing::ScopedAppearance;

// The parsed number still counts from 1 and is clamped to 1 through the line count. A number too
// big for 64 bits is clamped by its sign rather than rejected: 26 nines give 250, a long negative
// gives 1.
TEST(GoToLineSheet, ReadsLineNumbersLeniently) {
  struct Case {
    const char* text;
    std::int64_t lineCount;
    // Empty means the text is refused as no number, which differs from an out-of-range number
    // being clamped.
    std::optional<std::int64_t> line;
  };
  const Case cases[] = {
      {"42", 250, 42},
      {"  42 \n", 250, 42},
      {"1", 250, 1},
      {"0", 250, 1},
      {"999", 250, 250},
      {"99999999999999999999999999", 250, 250},  // past 64 bits
      {"9223372036854775807", 250, 250},
      {"-5", 250, 1},
      {"−5", 250, 1},   // minus sign
      {"－5", 250, 1},  // full-width hyphen-minus
      {"-99999999999999999999999", 250, 1},
      {"+7", 250, 7},
      {"＋7", 250, 7},
      {"１２", 250, 12},  // full-width digits
      {"1,234", 5000, 1234},
      {"1，234", 5000, 1234},
      {"1 234", 5000, 1234},
      {"1\u00A0234", 5000, 1234},
      {"1\u202F234", 5000, 1234},
      {"٣٤", 250, 34},  // Arabic-Indic
      {"۳۴", 250, 34},  // Extended Arabic-Indic
      {"४२", 250, 42},  // Devanagari
      {"๑๒", 250, 12},  // Thai
      {"১০", 250, 10},  // Bengali
      {"𝟏𝟐", 250, 12},  // mathematical bold digits, outside the BMP
      {"5", 0, 1},      // a line count below 1 counts as 1
      {"abc", 250, std::nullopt},
      {"1.5", 250, std::nullopt},
      {"12a", 250, std::nullopt},
      {"-", 250, std::nullopt},
      {"+", 250, std::nullopt},
      {"", 250, std::nullopt},
      {"   ", 250, std::nullopt},
      {",", 250, std::nullopt},
      {"--5", 250, std::nullopt},
      {"5-", 250, std::nullopt},
      {"½", 250, std::nullopt},        // not a whole number
      {"⑩", 250, std::nullopt},        // above 9
      {"1\u0301", 250, std::nullopt},  // a combining mark
  };
  for (const Case& c : cases) {
    // No trace scope names the row here, so the streamed text and count are what identify a
    // failing case.
    EXPECT_EQ(GoToLineSheet::lineNumber(QString::fromUtf8(c.text), c.lineCount), c.line)
        << "\"" << c.text << "\" of " << c.lineCount;
  }
}

TEST(GoToLineSheet, NamesTheSideAndTheRange) {
  struct Case {
    Side side;
    // `current` counts from 0: 9 is shown in the field as "10".
    std::int64_t lineCount, current;
    const char* hint;
    const char* field;
  };
  const Case cases[] = {
      {Side::right, 250, 9, "右侧：第 1 – 250 行", "10"},
      {Side::left, 0, 0, "左侧：第 1 – 1 行", "1"},
  };
  for (const Case& c : cases) {
    // Built but not presented: the texts must already be in place after construction.
    GoToLineSheet sheet(c.side, c.lineCount, c.current);
    EXPECT_EQ(sheet.hintLabel()->text(), QString::fromUtf8(c.hint));
    EXPECT_EQ(sheet.hintLabel()->accessibleName(), QString::fromUtf8(c.hint));
    EXPECT_EQ(sheet.field()->text(), QString::fromUtf8(c.field));
    EXPECT_EQ(sheet.field()->placeholderText(), QString::fromUtf8(c.field));
    // A count of 0 is raised to 1, which is why the second hint reads 1 – 1.
    EXPECT_EQ(sheet.lineCount(), std::max<std::int64_t>(c.lineCount, 1));
  }
  GoToLineSheet sheet(Side::left, 10, 0);
  EXPECT_EQ(sheet.goButton()->accessibleName(), QStringLiteral("跳转"));
  EXPECT_EQ(sheet.cancelButton()->accessibleName(), QStringLiteral("取消"));
  EXPECT_EQ(sheet.field()->accessibleName(), QStringLiteral("行号："));
  EXPECT_EQ(sheet.dialog()->width(), 340);
}

// Types text the way a keyboard of another script delivers it: key events
// that carry the characters.
void typeText(QWidget* widget, const QString& text) {
  // Goes by UTF-16 units, so a character outside the BMP would arrive as two events holding half a
  // pair each.
  for (QChar c : text) {
    // The key code says nothing about the character, so only the event's text can put it in the
    // field.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// `calls` is needed beside `line`: an empty line is both the starting state and the result of a
// cancelled sheet.
struct Outcome {
  int calls = 0;
  std::optional<std::int64_t> line;
};

struct Stage {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  std::unique_ptr<GoToLineSheet> sheet;
  // Shared with the completion, because members are destroyed in reverse order: `out` goes before
  // `sheet`, and a completion run while the sheet is being destroyed still needs somewhere to
  // write.
  std::shared_ptr<Outcome> out = std::make_shared<Outcome>();
  // Becomes null by itself when the dialog is deleted, so a test can check that even after the
  // sheet object is gone.
  QPointer<QDialog> dialog;
  explicit Stage(std::int64_t lineCount = 250, std::int64_t current = 9)
      : sheet(std::make_unique<GoToLineSheet>(Side::right, lineCount, current)) {
    window->resize(500, 400);
    window->show();
    dialog = sheet->dialog();
    auto out_ = out;
    sheet->present(window.get(), [out_](std::optional<std::int64_t> line) {
      ++out_->calls;
      out_->line = line;
    });
  }
  // Waits for the completion, then gives a second call every chance.
  void settle() {
    // A failed assertion here returns from settle() only; the calling test carries on.
    ASSERT_TRUE(spinUntil([&] { return out->calls > 0; }));
    drainEvents();
  }
};

TEST(GoToLineSheet, CompletesExactlyOnceHoweverItEnds) {
  struct Ending {
    const char* name;
    std::function<void(Stage&)> end;
    // Counts from 0; empty for the endings that choose no line.
    std::optional<std::int64_t> line;
  };
  const Ending endings[] = {
      {"go button", [](Stage& s) { QTest::mouseClick(s.sheet->goButton(), Qt::LeftButton); }, 9},
      {"Return", [](Stage& s) { QTest::keyClick(s.sheet->field(), Qt::Key_Return); }, 9},
      {"Enter",
       [](Stage& s) { QTest::keyClick(s.sheet->field(), Qt::Key_Enter, Qt::KeypadModifier); }, 9},
      {"typed digits of another script",
       [](Stage& s) {
         // The typed digits replace the prefilled 10 instead of being added to it.
         s.sheet->field()->selectAll();
         typeText(s.sheet->field(), QStringLiteral("٣٤"));
         EXPECT_EQ(s.sheet->field()->text(), QStringLiteral("٣٤"));
         QTest::keyClick(s.sheet->field(), Qt::Key_Return);
       },
       33},
      {"typed past the end",
       [](Stage& s) {
         // Reads as 1000, is clamped to 250, and completes as 249.
         s.sheet->field()->setText(QStringLiteral("１,０００"));
         QTest::mouseClick(s.sheet->goButton(), Qt::LeftButton);
       },
       249},
      {"cancel button",
       [](Stage& s) { QTest::mouseClick(s.sheet->cancelButton(), Qt::LeftButton); }, std::nullopt},
      {"Escape", [](Stage& s) { QTest::keyClick(s.sheet->field(), Qt::Key_Escape); }, std::nullopt},
      {"closed", [](Stage& s) { s.dialog->close(); }, std::nullopt},
      {"window gone", [](Stage& s) { s.window.reset(); }, std::nullopt},
      {"sheet object gone", [](Stage& s) { s.sheet.reset(); }, std::nullopt},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    // A fresh window and sheet for each ending, since an ended sheet cannot be used again.
    Stage s;
    ASSERT_TRUE(s.dialog);
    ASSERT_TRUE(s.dialog->isVisible());
    EXPECT_EQ(s.dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(platform::hasSheet(s.window.get()));
    EXPECT_EQ(s.dialog->focusWidget(), s.sheet->field());
    // The prefilled number starts out selected, so typing replaces it.
    EXPECT_EQ(s.sheet->field()->selectedText(), QStringLiteral("10"));
    ending.end(s);
    s.settle();
    EXPECT_EQ(s.out->calls, 1);
    EXPECT_EQ(s.out->line, ending.line);
    EXPECT_TRUE(s.dialog.isNull()) << "the sheet is gone";
    // Anything after the end calls nothing.
    if (s.sheet) {
      // One ending destroys the sheet object, and in the others the dialog is already deleted, so
      // both the sheet and its button are checked for null before the click.
      if (QPushButton* go = s.sheet->goButton()) go->click();
      drainEvents();
      EXPECT_EQ(s.out->calls, 1);
    }
  }
}

TEST(GoToLineSheet, ANonNumberBeepsAndKeepsTheSheetOpen) {
  int beeps = 0;
  const auto previous = platform::setBeepHook([&] { ++beeps; });
  Stage s;
  // The last text is a lone minus sign, U+2212, with no digits after it.
  for (const char* text : {"abc", "1.5", "", "−"}) {
    s.sheet->field()->setText(QString::fromUtf8(text));
    QTest::keyClick(s.sheet->field(), Qt::Key_Return);
    QTest::mouseClick(s.sheet->goButton(), Qt::LeftButton);
  }
  drainEvents();
  // Four texts, each tried with Return and with the button: 4 × 2 = 8.
  EXPECT_EQ(beeps, 8);
  EXPECT_EQ(s.out->calls, 0);
  ASSERT_TRUE(s.dialog);
  EXPECT_TRUE(s.dialog->isVisible());
  // A refused text is left in the field for the user to correct.
  EXPECT_EQ(s.sheet->field()->text(), QStringLiteral("−"));
  s.sheet->field()->setText(QStringLiteral("12"));
  QTest::keyClick(s.sheet->field(), Qt::Key_Return);
  s.settle();
  EXPECT_EQ(s.out->line, 11);
  // Still 8: an accepted number does not beep.
  EXPECT_EQ(beeps, 8);
  platform::setBeepHook(previous);
}

TEST(GoToLineSheet, PresentingAgainReplacesTheCompletion) {
  Stage s;
  int second = 0;
  std::optional<std::int64_t> secondLine;
  s.sheet->present(s.window.get(), [&](std::optional<std::int64_t> line) {
    ++second;
    secondLine = line;
  });
  // No events have been processed since present(), so the replaced completion must have been
  // called from within it.
  EXPECT_EQ(s.out->calls, 1) << "the replaced completion ends with none";
  EXPECT_EQ(s.out->line, std::nullopt);
  QTest::mouseClick(s.sheet->goButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return second > 0; }));
  drainEvents();
  EXPECT_EQ(second, 1);
  // The field still holds the prefilled 10, so the new completion gets 9.
  EXPECT_EQ(secondLine, 9);
  EXPECT_EQ(s.out->calls, 1);
  // After the end, presenting again answers none at once.
  int third = 0;
  s.sheet->present(s.window.get(), [&](std::optional<std::int64_t> line) {
    ++third;
    EXPECT_EQ(line, std::nullopt);
  });
  // Checked without turning the event loop: a sheet that has ended answers inside the call.
  EXPECT_EQ(third, 1);
}

TEST(GoToLineSheet, PaintsInTheAppearance) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    // Set before the Stage so the sheet is built under this appearance, and destroyed after it.
    ScopedAppearance look(appearance);
    Stage s;
    const QImage image = testing::grabImage(s.dialog);
    EXPECT_EQ(testing::pixelAt(image, 3, 3), s.dialog->palette().color(QPalette::Window));
    // Relative to the field's parent, so these coordinates fit the dialog's image as long as that
    // parent is the dialog itself.
    const QRect field = s.sheet->field()->geometry();
    // Right-aligned digits: the field's left part is empty base colour.
    EXPECT_EQ(testing::pixelAt(image, field.left() + 8, field.center().y()),
              s.dialog->palette().color(QPalette::Base));
    // Ends the sheet so that its completion has run before the next appearance is set.
    QTest::keyClick(s.sheet->field(), Qt::Key_Escape);
    s.settle();
  }
}

}  // namespace
}  // namespace tarvel::views
