/*
 * Checks the theme's fixed light and dark colour values and the rules that pick among them. A
 * table of expected values drives the first test, which goes through every way of reading a
 * colour: by name, as single values, as a packed pair and resolved against a palette. The other
 * tests build palettes or widgets and see which half of a pair comes back, then cover the
 * selection colour, the row fills and the syntax kinds. The application palette is state shared by
 * all tests in the process, so the one test that replaces it puts it back.
 */
#include "app/views/theme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <cstdint>
#include <string>

#include "app/platform/appearance.h"

namespace tarvel::views {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stand outside it. With it, a failed comparison shows the colour's
// name.
void PrintTo(ThemeColor color, std::ostream* os) { *os << name(color); }

namespace {

using models::RowKind;

// Sets the window colour for the active, inactive and disabled groups alike, as no group is given.
// The other roles are left as the default palette has them, so a test using this can only tell
// light from dark by the window colour.
QPalette paletteWithWindow(QColor window) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  return palette;
}

// Made once the application exists.
QPalette light() { return paletteWithWindow(QColor(0xEF, 0xEF, 0xEF)); }
// 0x35 is a lightness of 53, well under the 128 at which a palette starts to count as light.
QPalette dark() { return paletteWithWindow(QColor(0x35, 0x35, 0x35)); }

// The digits carry no "#", so the same text serves hex() and, with a "#" put in front, QColor's
// own parsing.
struct ColorRow {
  ThemeColor color;
  const char* name;
  const char* light;  // RRGGBB
  const char* dark;
};

// The designed values, copied as text so that a slip in the source table
// cannot hide behind the same slip here.
constexpr ColorRow kColors[] = {
    {ThemeColor::changedRowBackground, "changedRowBackground", "FFECEC", "40262A"},
    {ThemeColor::insertedRowBackground, "insertedRowBackground", "F1EAFF", "30284A"},
    {ThemeColor::fillerRowBackground, "fillerRowBackground", "EFEFEF", "2A2A2A"},
    {ThemeColor::changedSpanBackground, "changedSpanBackground", "FFB8B8", "7D343C"},
    {ThemeColor::unimportantSpanBackground, "unimportantSpanBackground", "D9E6FF", "2D3E62"},
    {ThemeColor::unimportantText, "unimportantText", "2F5FD0", "8AB4FF"},
    {ThemeColor::gutterBackground, "gutterBackground", "F6F6F6", "1F1F1F"},
    {ThemeColor::gutterSeparator, "gutterSeparator", "E2E2E2", "333333"},
    {ThemeColor::foldBandBackground, "foldBandBackground", "F2F3F6", "25272B"},
    {ThemeColor::foldBandBorder, "foldBandBorder", "DADCE2", "3A3D43"},
    {ThemeColor::findMatch, "findMatch", "FFE680", "6E5A14"},
    {ThemeColor::currentFindMatch, "currentFindMatch", "FFB340", "B7791F"},
    {ThemeColor::rulerChanged, "rulerChanged", "E5484D", "E5585D"},
    {ThemeColor::rulerInserted, "rulerInserted", "8E5CE6", "A07CF0"},
    {ThemeColor::rulerUnimportant, "rulerUnimportant", "5B8DEF", "6C9BF2"},
    {ThemeColor::rulerFiller, "rulerFiller", "D4D4D4", "4A4A4A"},
    {ThemeColor::rulerMark, "rulerMark", "B9BDC6", "5A5E66"},
    {ThemeColor::folderDifferent, "folderDifferent", "D1242F", "FF6B6B"},
    {ThemeColor::folderDifferentMuted, "folderDifferentMuted", "A2595E", "B4878A"},
    {ThemeColor::folderOneSided, "folderOneSided", "7B3FD6", "B794F6"},
    {ThemeColor::folderError, "folderError", "A06000", "F0B429"},
    {ThemeColor::absentCellFill, "absentCellFill", "F3F3F5", "262629"},
    {ThemeColor::absentCellHatch, "absentCellHatch", "E0E0E4", "333338"},
    {ThemeColor::mergeFillBlue, "mergeFillBlue", "E3EDFF", "1F3050"},
    {ThemeColor::mergeFillPurple, "mergeFillPurple", "F0E6FF", "352850"},
    {ThemeColor::mergeFillTeal, "mergeFillTeal", "DDF3EF", "1C3B37"},
    {ThemeColor::mergeFillRed, "mergeFillRed", "FFDEDE", "50242A"},
    {ThemeColor::mergeFillRedStrong, "mergeFillRedStrong", "FFC2C2", "733039"},
    {ThemeColor::mergeFillGreen, "mergeFillGreen", "E3F4E0", "213A29"},
    {ThemeColor::mergeFillGreenStrong, "mergeFillGreenStrong", "C9EBC3", "2C5238"},
    {ThemeColor::mergeAccentRed, "mergeAccentRed", "E5484D", "FF6B6B"},
    {ThemeColor::mergeAccentGreen, "mergeAccentGreen", "30A46C", "4CC38A"},
    {ThemeColor::mergeAccentBlue, "mergeAccentBlue", "3E7BFA", "6C9BF2"},
    {ThemeColor::mergeAccentPurple, "mergeAccentPurple", "8E5CE6", "A07CF0"},
    {ThemeColor::mergeAccentTeal, "mergeAccentTeal", "12A594", "3DD6C0"},
    {ThemeColor::syntaxComment, "syntaxComment", "6E7781", "8B96A1"},
    {ThemeColor::syntaxString, "syntaxString", "C41A16", "FC6A5D"},
    {ThemeColor::syntaxNumber, "syntaxNumber", "1C00CF", "D0BF69"},
    {ThemeColor::syntaxKeyword, "syntaxKeyword", "9B2393", "FC5FA3"},
    {ThemeColor::syntaxType, "syntaxType", "0B4F79", "5DD8FF"},
    {ThemeColor::syntaxFunction, "syntaxFunction", "326D74", "67B7A4"},
    {ThemeColor::syntaxConstant, "syntaxConstant", "0F68A0", "41A1C0"},
    {ThemeColor::syntaxAttribute, "syntaxAttribute", "815F03", "BF8555"},
    {ThemeColor::syntaxTag, "syntaxTag", "116329", "7EE787"},
    {ThemeColor::syntaxPreprocessor, "syntaxPreprocessor", "643820", "FD8F3F"},
    {ThemeColor::syntaxEscape, "syntaxEscape", "8A3B00", "F2A65A"},
    {ThemeColor::syntaxLink, "syntaxLink", "0E58D0", "6CA0FF"},
    {ThemeColor::imageBackground, "imageBackground", "E8E8EA", "1B1B1D"},
    {ThemeColor::imageCanvasBackground, "imageCanvasBackground", "E6E6E6", "2E2E30"},
    {ThemeColor::imageDiffRed, "imageDiffRed", "E5484D", "FF6B6B"},
    {ThemeColor::imageDiffAmber, "imageDiffAmber", "F59E0B", "FBBF24"},
};

// Gives the 24-bit value with the top byte zero: "FFECEC" becomes 0x00FFECEC. std::stoul throws
// when the text does not begin with a number, and otherwise stops at the first character that is
// not a hex digit, so a mistyped row could be cut short without an exception.
std::uint32_t hex(const char* text) {
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

TEST(Theme, EveryColourHasItsDesignedPairInTableOrder) {
  // A colour added to the enum needs a row here too. The count is asserted first, so a table of
  // the wrong length stops the test before any row is compared.
  ASSERT_EQ(std::size(kColors), kThemeColorCount);
  for (std::size_t i = 0; i < std::size(kColors); ++i) {
    const ColorRow& row = kColors[i];
    SCOPED_TRACE(row.name);
    // The enum value has to equal the row's position, so both the order of the enumerators and
    // that of the rows matter. Inserting a colour in the middle means inserting its row at the
    // same place.
    EXPECT_EQ(static_cast<std::size_t>(row.color), i);
    EXPECT_EQ(name(row.color), row.name);
    EXPECT_EQ(lightValue(row.color), hex(row.light));
    EXPECT_EQ(darkValue(row.color), hex(row.dark));
    // The light value fills the upper 32 bits and the dark one the lower: changedRowBackground
    // packs to 0x00FFECEC0040262A. The widening to 64 bits must come before the shift, because
    // shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(packedPair(row.color), (std::uint64_t{hex(row.light)} << 32) | hex(row.dark));
    // QColor parses the text by itself here, so swapped red and blue channels would show even if
    // the packed numbers agree.
    EXPECT_EQ(resolve(row.color, light()), QColor(QString("#") + row.light));
    EXPECT_EQ(resolve(row.color, dark()), QColor(QString("#") + row.dark));
    EXPECT_EQ(resolve(row.color, dark()).alpha(), 255);
  }
}

// Colours may have equal values and still be distinct enumerators. rulerInserted and
// mergeAccentPurple agree in both halves, while rulerChanged and imageDiffRed share E5484D in
// light but part in dark, E5585D against FF6B6B. Merging two enumerators because one half matches
// would therefore change what is drawn.
TEST(Theme, SharedValuesStaySeparateColours) {
  EXPECT_NE(ThemeColor::rulerInserted, ThemeColor::mergeAccentPurple);
  EXPECT_EQ(packedPair(ThemeColor::rulerInserted), packedPair(ThemeColor::mergeAccentPurple));
  EXPECT_EQ(lightValue(ThemeColor::rulerChanged), lightValue(ThemeColor::imageDiffRed));
  EXPECT_NE(darkValue(ThemeColor::rulerChanged), darkValue(ThemeColor::imageDiffRed));
}

// findMatch serves as the probe, as its halves FFE680 and 6E5A14 are easily told apart. QColor's
// lightness is the mean of the largest and smallest channel, so 0x80 grey gives 128 and 0x7F gives
// 127, either side of the switch. The dark blue gives (0x60 + 0x20) / 2 = 64 and counts as dark
// despite its stronger blue channel.
TEST(Theme, AppearanceComesFromTheWindowColour) {
  struct Case {
    QColor window;
    std::uint32_t expected;
  } cases[] = {
      {QColor(Qt::white), 0xFFE680},        {QColor(0xEF, 0xEF, 0xEF), 0xFFE680},
      {QColor(0x80, 0x80, 0x80), 0xFFE680},  // lightness 128: the first light grey
      {QColor(0x7F, 0x7F, 0x7F), 0x6E5A14}, {QColor(0x35, 0x35, 0x35), 0x6E5A14},
      {QColor(Qt::black), 0x6E5A14},        {QColor(0x20, 0x30, 0x60), 0x6E5A14},  // a dark blue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.name().toStdString());
    // rgb() has the alpha in its top byte, 0xFF for an opaque colour. The mask removes it so that
    // the 24-bit expected value can match.
    EXPECT_EQ(resolve(ThemeColor::findMatch, paletteWithWindow(c.window)).rgb() & 0xFFFFFF,
              c.expected);
  }
}

TEST(Theme, TheUnemphasizedSelectionIsAFaintStepFromTheBaseTowardTheText) {
  // The tinted palette has a warm base and a bluish text, so the selection must be worked out from
  // the palette's own colours and not from a fixed grey.
  QPalette tinted = platform::lightPalette();
  tinted.setColor(QPalette::Base, QColor(0xFF, 0xF8, 0xE8));
  tinted.setColor(QPalette::Text, QColor(0x20, 0x20, 0x40));
  struct Case {
    const char* name;
    QPalette palette;
  } cases[] = {{"light", platform::lightPalette()},
               {"dark", platform::darkPalette()},
               {"tinted", tinted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor base = c.palette.color(QPalette::Active, QPalette::Base);
    const QColor text = c.palette.color(QPalette::Active, QPalette::Text);
    const QColor selection = unemphasizedSelection(c.palette);
    EXPECT_EQ(selection.alpha(), 255);
    // Seen against the base, yet much nearer it than the text, and not the
    // accent.
    const int fromBase = std::abs(selection.lightness() - base.lightness());
    // For a selection between the two, these bounds keep it within the first quarter of the way.
    // In the tinted palette the base has a lightness of about 243 and the text 48, 195 apart, so
    // the step must be at least 20 and less than 49.
    const int fromText = std::abs(selection.lightness() - text.lightness());
    EXPECT_GE(fromBase, 20);
    EXPECT_GT(fromText, 3 * fromBase);
    EXPECT_NE(selection, c.palette.color(QPalette::Active, QPalette::Highlight));
    // Grey palettes give a grey: no channel leads.
    if (base.saturation() == 0 && text.saturation() == 0) {
      // One unit of difference is allowed for rounding. The tinted palette does not get here, as
      // its base and text are saturated.
      EXPECT_LE(std::abs(selection.red() - selection.blue()), 1);
      EXPECT_LE(std::abs(selection.green() - selection.blue()), 1);
    }
  }
}

// The colour must follow the palette the widget has at the time of the call. A result remembered
// from the first resolve would fail after the second setPalette.
TEST(Theme, WidgetResolvesFromItsCurrentPaletteEachTime) {
  QWidget widget;
  widget.setPalette(light());
  EXPECT_EQ(resolve(ThemeColor::changedRowBackground, &widget), QColor(0xFF, 0xEC, 0xEC));
  widget.setPalette(dark());
  EXPECT_EQ(resolve(ThemeColor::changedRowBackground, &widget), QColor(0x40, 0x26, 0x2A));
  // The same colour drawn by a light and a dark view in one pass.
  QWidget other;
  // The first widget stays dark while this one is light, so the answer has to depend on the widget
  // passed in and not on the palette set last.
  other.setPalette(light());
  EXPECT_EQ(resolve(ThemeColor::syntaxKeyword, &widget), QColor(0xFC, 0x5F, 0xA3));
  EXPECT_EQ(resolve(ThemeColor::syntaxKeyword, &other), QColor(0x9B, 0x23, 0x93));
}

TEST(Theme, ApplicationPaletteChangeReachesWidgetsAndTheNullWidget) {
  // Kept for the last line of the test. The checks in between are EXPECTs, which carry on after a
  // failure, so the palette is restored even then; an ASSERT would return early and leave later
  // tests with the wrong one.
  const QPalette saved = QApplication::palette();
  QWidget widget;  // no palette of its own: follows the application
  QApplication::setPalette(light());
  QCoreApplication::processEvents();
  EXPECT_EQ(resolve(ThemeColor::gutterBackground, &widget), QColor(0xF6, 0xF6, 0xF6));
  // A null widget resolves against the application palette, and so changes with it below. The cast
  // gives the null the widget pointer type that the call is meant for.
  EXPECT_EQ(resolve(ThemeColor::gutterBackground, static_cast<const QWidget*>(nullptr)),
            QColor(0xF6, 0xF6, 0xF6));
  QApplication::setPalette(dark());
  QCoreApplication::processEvents();  // the widgets learn of it by event, before any repaint
  EXPECT_EQ(resolve(ThemeColor::gutterBackground, &widget), QColor(0x1F, 0x1F, 0x1F));
  EXPECT_EQ(resolve(ThemeColor::gutterBackground, static_cast<const QWidget*>(nullptr)),
            QColor(0x1F, 0x1F, 0x1F));
  QApplication::setPalette(saved);
}

// The 20 rows are every combination of the five kinds with the two flags. A same row has no fill
// at all, and an unimportant one only where the line is absent. A changed line is filled whatever
// its importance, but a one-sided line gets the inserted colour only when it is both present and
// important; otherwise it looks like filler.
TEST(Theme, RowBackgroundRule) {
  constexpr auto none = std::nullopt;
  constexpr auto changed = ThemeColor::changedRowBackground;
  constexpr auto inserted = ThemeColor::insertedRowBackground;
  constexpr auto filler = ThemeColor::fillerRowBackground;
  struct Case {
    RowKind kind;
    bool present;
    bool important;
    // Empty means that the row gets no fill of its own, which is a different answer from the
    // filler colour.
    std::optional<ThemeColor> fill;
  } cases[] = {
      // A side with a line.
      {RowKind::same, true, false, none},
      {RowKind::same, true, true, none},
      {RowKind::unimportant, true, false, none},
      {RowKind::unimportant, true, true, none},
      {RowKind::changed, true, false, changed},
      {RowKind::changed, true, true, changed},
      {RowKind::leftOnly, true, true, inserted},
      {RowKind::rightOnly, true, true, inserted},
      {RowKind::leftOnly, true, false, filler},
      {RowKind::rightOnly, true, false, filler},
      // A side without a line.
      {RowKind::same, false, false, none},
      {RowKind::same, false, true, none},
      {RowKind::unimportant, false, false, filler},
      {RowKind::unimportant, false, true, filler},
      {RowKind::changed, false, false, filler},
      {RowKind::changed, false, true, filler},
      {RowKind::leftOnly, false, true, filler},
      {RowKind::rightOnly, false, true, filler},
      {RowKind::leftOnly, false, false, filler},
      {RowKind::rightOnly, false, false, filler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " present " << c.present
                                    << " important " << c.important);
    EXPECT_EQ(rowBackground(c.kind, c.present, c.important), c.fill);
  }
}

// The position in the array is the kind's number, so entries cannot be reordered. Kind 0 has no
// colour, and two colours are used twice: kinds 6 and 11 share one, kinds 5 and 13 the other.
TEST(Theme, SyntaxColourOfEveryKind) {
  const std::optional<ThemeColor> expected[] = {
      std::nullopt,                    // 0 plain
      ThemeColor::syntaxComment,       // 1
      ThemeColor::syntaxString,        // 2
      ThemeColor::syntaxNumber,        // 3
      ThemeColor::syntaxKeyword,       // 4
      ThemeColor::syntaxType,          // 5
      ThemeColor::syntaxFunction,      // 6
      ThemeColor::syntaxConstant,      // 7
      ThemeColor::syntaxAttribute,     // 8
      ThemeColor::syntaxTag,           // 9
      ThemeColor::syntaxPreprocessor,  // 10
      ThemeColor::syntaxFunction,      // 11 properties borrow the function colour
      ThemeColor::syntaxEscape,        // 12
      ThemeColor::syntaxType,          // 13 headings borrow the type colour
      ThemeColor::syntaxLink,          // 14
  };
  for (std::uint8_t kind = 0; kind < std::size(expected); ++kind) {
    // The conversion to int makes the trace show a number; a std::uint8_t would be printed as a
    // character.
    SCOPED_TRACE(int(kind));
    EXPECT_EQ(syntaxColor(kind), expected[kind]);
  }
  // Numbers past the last known kind, from 15 up to the type's maximum of 255, must give no colour
  // instead of reading beyond the table.
  for (int kind : {15, 16, 200, 255}) {
    EXPECT_EQ(syntaxColor(static_cast<std::uint8_t>(kind)), std::nullopt) << kind;
  }
}

}  // namespace
}  // namespace tarvel::views
