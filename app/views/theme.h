// The named colours every comparison window paints with. Each colour is a
// light and a dark sRGB value; it is resolved again from the palette of
// whatever draws it, every time it is drawn, so switching the application
// between light and dark only needs a repaint. Besides the colours: the rule
// that picks the fill of one side of an aligned row, and the colour of each
// syntax token kind.
#pragma once

#include <QColor>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/models/text/row_map.h"

class QPalette;
class QWidget;

namespace tarvel::views {

enum class ThemeColor : std::uint8_t {
  // Rows and inline spans of the text panes, detail pane and grids.
  changedRowBackground,
  insertedRowBackground,
  fillerRowBackground,
  changedSpanBackground,
  unimportantSpanBackground,
  unimportantText,
  // Gutters, collapsed bands and find matches.
  gutterBackground,
  gutterSeparator,
  foldBandBackground,
  foldBandBorder,
  findMatch,
  currentFindMatch,
  // Overview ruler marks.
  rulerChanged,
  rulerInserted,
  rulerUnimportant,
  rulerFiller,
  rulerMark,
  // Folder window.
  folderDifferent,
  folderDifferentMuted,
  folderOneSided,
  folderError,
  absentCellFill,
  absentCellHatch,
  // Merge window.
  mergeFillBlue,
  mergeFillPurple,
  mergeFillTeal,
  mergeFillRed,
  mergeFillRedStrong,
  mergeFillGreen,
  mergeFillGreenStrong,
  mergeAccentRed,
  mergeAccentGreen,
  mergeAccentBlue,
  mergeAccentPurple,
  mergeAccentTeal,
  // Syntax token kinds.
  syntaxComment,
  syntaxString,
  syntaxNumber,
  syntaxKeyword,
  syntaxType,
  syntaxFunction,
  syntaxConstant,
  syntaxAttribute,
  syntaxTag,
  syntaxPreprocessor,
  syntaxEscape,
  syntaxLink,
  // Image window.
  imageBackground,
  imageCanvasBackground,
  imageDiffRed,
  imageDiffAmber,
};

inline constexpr std::size_t kThemeColorCount = 51;

// The colour's two values packed in one word: the light 0xRRGGBB in the high
// 32 bits, the dark one in the low 32 bits.
std::uint64_t packedPair(ThemeColor color) noexcept;
std::uint32_t lightValue(ThemeColor color) noexcept;  // 0xRRGGBB
std::uint32_t darkValue(ThemeColor color) noexcept;   // 0xRRGGBB
// The enumerator's name, e.g. "changedRowBackground"; "?" outside the range.
std::string_view name(ThemeColor color) noexcept;

// The opaque colour for the palette's appearance: the dark value on a dark
// palette (as the platform layer judges it), else the light one.
QColor resolve(ThemeColor color, const QPalette& palette);
// Resolved from the widget's own palette (which follows the application's),
// or from the application palette when there is no widget.
QColor resolve(ThemeColor color, const QWidget* widget);

// The selection of a view that is not the focus of the active window: the
// palette's base with a little of its text colour, so it reads as selected
// in light and dark palettes while text of any colour stays readable on it.
QColor unemphasizedSelection(const QPalette& palette);

// The fill of one side of one aligned row, or none. `present`: this side has
// a line in the row; `important`: the row's block is important.
std::optional<ThemeColor> rowBackground(models::RowKind kind, bool present,
                                        bool important) noexcept;

// The colour of a syntax highlight token kind (the engine's 4-bit kinds);
// none means the ordinary text colour (kind 0 and anything above 14).
std::optional<ThemeColor> syntaxColor(std::uint8_t kind) noexcept;

}  // namespace tarvel::views
