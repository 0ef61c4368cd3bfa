/*
 * Colours live in one compile-time table indexed by enumerator, with a second table of the same
 * order for their names. A lookup runs from enumerator to packed word, to the half that suits the
 * palette, to an opaque QColor. Nothing is cached and no state is kept, so the result depends on
 * the arguments and, when no widget is given, on the application palette. Two further functions
 * choose an enumerator instead of a colour, one from the state of a row and one from a token
 * number; their callers still have to resolve it.
 */
#include "app/views/theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <array>

#include "app/platform/appearance.h"

namespace tarvel::views {
namespace {

// The light value is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// For example, 0xFFECEC and 0x40262A pack to 0x00FFECEC0040262A.
constexpr std::uint64_t pair(std::uint32_t light, std::uint32_t dark) {
  return (std::uint64_t{light} << 32) | dark;
}

// In the enumeration's order.
constexpr std::array<std::uint64_t, kThemeColorCount> kPairs = {
    pair(0xFFECEC, 0x40262A),  // changedRowBackground
    pair(0xF1EAFF, 0x30284A),  // insertedRowBackground
    pair(0xEFEFEF, 0x2A2A2A),  // fillerRowBackground
    pair(0xFFB8B8, 0x7D343C),  // changedSpanBackground
    pair(0xD9E6FF, 0x2D3E62),  // unimportantSpanBackground
    pair(0x2F5FD0, 0x8AB4FF),  // unimportantText
    pair(0xF6F6F6, 0x1F1F1F),  // gutterBackground
    pair(0xE2E2E2, 0x333333),  // gutterSeparator
    pair(0xF2F3F6, 0x25272B),  // foldBandBackground
    pair(0xDADCE2, 0x3A3D43),  // foldBandBorder
    pair(0xFFE680, 0x6E5A14),  // findMatch
    pair(0xFFB340, 0xB7791F),  // currentFindMatch
    pair(0xE5484D, 0xE5585D),  // rulerChanged
    pair(0x8E5CE6, 0xA07CF0),  // rulerInserted
    pair(0x5B8DEF, 0x6C9BF2),  // rulerUnimportant
    pair(0xD4D4D4, 0x4A4A4A),  // rulerFiller
    pair(0xB9BDC6, 0x5A5E66),  // rulerMark
    pair(0xD1242F, 0xFF6B6B),  // folderDifferent
    pair(0xA2595E, 0xB4878A),  // folderDifferentMuted
    pair(0x7B3FD6, 0xB794F6),  // folderOneSided
    pair(0xA06000, 0xF0B429),  // folderError
    pair(0xF3F3F5, 0x262629),  // absentCellFill
    pair(0xE0E0E4, 0x333338),  // absentCellHatch
    pair(0xE3EDFF, 0x1F3050),  // mergeFillBlue
    pair(0xF0E6FF, 0x352850),  // mergeFillPurple
    pair(0xDDF3EF, 0x1C3B37),  // mergeFillTeal
    pair(0xFFDEDE, 0x50242A),  // mergeFillRed
    pair(0xFFC2C2, 0x733039),  // mergeFillRedStrong
    pair(0xE3F4E0, 0x213A29),  // mergeFillGreen
    pair(0xC9EBC3, 0x2C5238),  // mergeFillGreenStrong
    pair(0xE5484D, 0xFF6B6B),  // mergeAccentRed
    pair(0x30A46C, 0x4CC38A),  // mergeAccentGreen
    pair(0x3E7BFA, 0x6C9BF2),  // mergeAccentBlue
    pair(0x8E5CE6, 0xA07CF0),  // mergeAccentPurple
    pair(0x12A594, 0x3DD6C0),  // mergeAccentTeal
    pair(0x6E7781, 0x8B96A1),  // syntaxComment
    pair(0xC41A16, 0xFC6A5D),  // syntaxString
    pair(0x1C00CF, 0xD0BF69),  // syntaxNumber
    pair(0x9B2393, 0xFC5FA3),  // syntaxKeyword
    pair(0x0B4F79, 0x5DD8FF),  // syntaxType
    pair(0x326D74, 0x67B7A4),  // syntaxFunction
    pair(0x0F68A0, 0x41A1C0),  // syntaxConstant
    pair(0x815F03, 0xBF8555),  // syntaxAttribute
    pair(0x116329, 0x7EE787),  // syntaxTag
    pair(0x643820, 0xFD8F3F),  // syntaxPreprocessor
    pair(0x8A3B00, 0xF2A65A),  // syntaxEscape
    pair(0x0E58D0, 0x6CA0FF),  // syntaxLink
    pair(0xE8E8EA, 0x1B1B1D),  // imageBackground
    pair(0xE6E6E6, 0x2E2E30),  // imageCanvasBackground
    pair(0xE5484D, 0xFF6B6B),  // imageDiffRed
    pair(0xF59E0B, 0xFBBF24),  // imageDiffAmber
};

// Runs parallel to kPairs: a colour added, removed or moved in the enumeration must change at the
// same position in both tables. The assertions below notice a missing entry but not two swapped
// ones.
constexpr std::array<std::string_view, kThemeColorCount> kNames = {
    "changedRowBackground",
    "insertedRowBackground",
    "fillerRowBackground",
    "changedSpanBackground",
    "unimportantSpanBackground",
    "unimportantText",
    "gutterBackground",
    "gutterSeparator",
    "foldBandBackground",
    "foldBandBorder",
    "findMatch",
    "currentFindMatch",
    "rulerChanged",
    "rulerInserted",
    "rulerUnimportant",
    "rulerFiller",
    "rulerMark",
    "folderDifferent",
    "folderDifferentMuted",
    "folderOneSided",
    "folderError",
    "absentCellFill",
    "absentCellHatch",
    "mergeFillBlue",
    "mergeFillPurple",
    "mergeFillTeal",
    "mergeFillRed",
    "mergeFillRedStrong",
    "mergeFillGreen",
    "mergeFillGreenStrong",
    "mergeAccentRed",
    "mergeAccentGreen",
    "mergeAccentBlue",
    "mergeAccentPurple",
    "mergeAccentTeal",
    "syntaxComment",
    "syntaxString",
    "syntaxNumber",
    "syntaxKeyword",
    "syntaxType",
    "syntaxFunction",
    "syntaxConstant",
    "syntaxAttribute",
    "syntaxTag",
    "syntaxPreprocessor",
    "syntaxEscape",
    "syntaxLink",
    "imageBackground",
    "imageCanvasBackground",
    "imageDiffRed",
    "imageDiffAmber",
};

constexpr std::size_t index(ThemeColor color) { return static_cast<std::size_t>(color); }
// One entry per colour: a missing one would leave the last entry empty.
static_assert(index(ThemeColor::imageDiffAmber) + 1 == kThemeColorCount);
// Entries left out of an array initializer are zeroed at its end, so looking at the last one is
// enough. It also means the last colour can't be black in both appearances, as that pair packs to
// 0.
static_assert(kPairs.back() != 0 && !kNames.back().empty());

// Splits 0xRRGGBB into its bytes and leaves alpha at Qt's default of 255: 0xFFECEC gives 255, 236,
// 236.
QColor fromRgb(std::uint32_t rgb) {
  return QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                         static_cast<int>(rgb & 0xFF));
}

}  // namespace

// A value cast from outside the enumeration yields 0, which the callers below unpack as black for
// both appearances. The index is unsigned, so one upper bound is enough.
std::uint64_t packedPair(ThemeColor color) noexcept {
  return index(color) < kPairs.size() ? kPairs[index(color)] : 0;
}

std::uint32_t lightValue(ThemeColor color) noexcept {
  return static_cast<std::uint32_t>(packedPair(color) >> 32);
}

std::uint32_t darkValue(ThemeColor color) noexcept {
  return static_cast<std::uint32_t>(packedPair(color) & 0xFFFFFFFFu);
}

// The view points at a string literal, so it stays valid for the whole run of the program.
std::string_view name(ThemeColor color) noexcept {
  return index(color) < kNames.size() ? kNames[index(color)] : std::string_view("?");
}

QColor resolve(ThemeColor color, const QPalette& palette) {
  return fromRgb(platform::isDark(palette) ? darkValue(color) : lightValue(color));
}

QColor resolve(ThemeColor color, const QWidget* widget) {
  // The application palette is a temporary here; it lives until the inner call has returned, which
  // is long enough because the QColor comes back by value.
  return resolve(color, widget != nullptr ? widget->palette() : QGuiApplication::palette());
}

// Reads the Active group whatever state the window is in, so the shade doesn't shift when the
// window loses activation.
QColor unemphasizedSelection(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  // Moves 16% of the way from base to text in each channel: white base with black text gives 0.84,
  // black base with white text gives 0.16.
  const auto mix = [](float a, float b) { return a + (b - a) * 0.16f; };
  return QColor::fromRgbF(mix(base.redF(), text.redF()), mix(base.greenF(), text.greenF()),
                          mix(base.blueF(), text.blueF()));
}

// `important` matters only for a one-sided row on the side that has the line. A leftOnly row is
// filler on its absent side, and on its present side inserted when important, else filler too.
std::optional<ThemeColor> rowBackground(models::RowKind kind, bool present,
                                        bool important) noexcept {
  using models::RowKind;
  // The absent side is settled first, so the switch below deals only with sides that have a line.
  // An unimportant row therefore gets filler where its line is absent and no fill where it is
  // present.
  if (!present) {
    if (kind == RowKind::same) return std::nullopt;
    return ThemeColor::fillerRowBackground;
  }
  switch (kind) {
    case RowKind::same:
    case RowKind::unimportant:
      return std::nullopt;
    case RowKind::changed:
      return ThemeColor::changedRowBackground;
    case RowKind::leftOnly:
    case RowKind::rightOnly:
      return important ? ThemeColor::insertedRowBackground : ThemeColor::fillerRowBackground;
  }
  // Reached only by a value that matches none of the cases; it is painted without a fill.
  return std::nullopt;
}

// The position in the table is the token number, so entries can't be reordered on their own: 11
// gives syntaxFunction, as 6 does, and 13 gives syntaxType, as 5 does.
std::optional<ThemeColor> syntaxColor(std::uint8_t kind) noexcept {
  // Index = token kind; properties borrow the function colour and headings
  // the type colour.
  static constexpr std::array<std::optional<ThemeColor>, 15> kKinds = {
      std::nullopt,
      ThemeColor::syntaxComment,
      ThemeColor::syntaxString,
      ThemeColor::syntaxNumber,
      ThemeColor::syntaxKeyword,
      ThemeColor::syntaxType,
      ThemeColor::syntaxFunction,
      ThemeColor::syntaxConstant,
      ThemeColor::syntaxAttribute,
      ThemeColor::syntaxTag,
      ThemeColor::syntaxPreprocessor,
      ThemeColor::syntaxFunction,
      ThemeColor::syntaxEscape,
      ThemeColor::syntaxType,
      ThemeColor::syntaxLink,
  };
  // Four bits can also hold 15, one past the table's end; the bound turns it into no colour
  // instead of a read outside the array.
  return kind < kKinds.size() ? kKinds[kind] : std::nullopt;
}

}  // namespace tarvel::views
