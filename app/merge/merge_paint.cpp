/*
 * Maps merge state and the Qt palette to the colours and fonts used for drawing. One pair of
 * functions turns a region's kind into a fill and an accent, with nullopt meaning nothing to
 * paint; another blends selection colours, and the last gathers a line's look. Nothing is kept
 * between calls, so a palette or metrics change needs a fresh call.
 */
#include "app/merge/merge_paint.h"

#include <QApplication>

namespace tarvel::merge {

using views::ThemeColor;

std::optional<ThemeColor> outputFill(api::RegionKind kind, bool resolved, bool current) {
  switch (kind) {
    case api::RegionKind::unchanged:
      return std::nullopt;
    case api::RegionKind::leftChange:
      return ThemeColor::mergeFillBlue;
    case api::RegionKind::rightChange:
      return ThemeColor::mergeFillPurple;
    case api::RegionKind::bothSame:
      return ThemeColor::mergeFillTeal;
    case api::RegionKind::conflict:
      // Only conflicts depend on `resolved` and `current`; the other kinds ignore both.
      return conflictFill(resolved, current);
  }
  // Reached only by a value outside the cases above, which then paints nothing, like an unchanged
  // region.
  return std::nullopt;
}

std::optional<ThemeColor> accent(api::RegionKind kind, bool resolved) {
  switch (kind) {
    case api::RegionKind::unchanged:
      return std::nullopt;
    case api::RegionKind::leftChange:
      return ThemeColor::mergeAccentBlue;
    case api::RegionKind::rightChange:
      return ThemeColor::mergeAccentPurple;
    case api::RegionKind::bothSame:
      return ThemeColor::mergeAccentTeal;
    case api::RegionKind::conflict:
      return resolved ? ThemeColor::mergeAccentGreen : ThemeColor::mergeAccentRed;
  }
  return std::nullopt;
}

QColor selectionColor(const QPalette& palette, bool focused) {
  if (focused) return palette.color(QPalette::Active, QPalette::Highlight);
  // Unemphasised: the highlight faded into the text background.
  QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor high = palette.color(QPalette::Active, QPalette::Highlight);
  // Two parts base to one part highlight, in integer division: base 255 and highlight 60 give (510
  // + 60) / 3 = 190.
  const auto mix = [](int a, int b) { return (a * 2 + b) / 3; };
  return QColor(mix(base.red(), high.red()), mix(base.green(), high.green()),
                mix(base.blue(), high.blue()));
}

views::LineLook lineLook(const views::EditorMetrics& metrics, const QPalette& palette,
                         const QWidget* widget) {
  views::LineLook look;
  look.editorFont = metrics.font;
  look.separatorFont = QApplication::font();
  QColor secondary = palette.color(QPalette::WindowText);
  secondary.setAlphaF(0.5f);
  const QColor textColor = palette.color(QPalette::Text);
  look.styleColors = {textColor, secondary, secondary, secondary, textColor};
  for (std::size_t kind = 0; kind < look.syntaxColors.size(); ++kind) {
    // A kind without a colour keeps the entry's initial value.
    if (auto color = views::syntaxColor(static_cast<std::uint8_t>(kind))) {
      look.syntaxColors[kind] = views::resolve(*color, widget);
    }
  }
  // A width of zero or less becomes 7, so the look's character width is positive; the tab width is
  // taken unchecked.
  look.charWidth = metrics.charWidth > 0 ? metrics.charWidth : 7;
  look.tabWidth = metrics.tabWidth;
  return look;
}

}  // namespace tarvel::merge
