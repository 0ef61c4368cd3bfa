// What the merge window's columns, output and ruler paint alike: the fills
// and accents of regions, the selection colour and the look of laid-out
// lines (editor font; style 0 the text colour, style 1 the secondary label
// colour of line numbers; syntax colours by token kind).
#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

#include "app/views/editor_metrics.h"
#include "app/views/line_layout.h"
#include "app/views/theme.h"
#include "engine-interface/api/records.h"

class QWidget;

namespace tarvel::merge {

// A conflict's fill: red while unresolved, green once resolved; the strong
// variant while it is the current conflict.
inline views::ThemeColor conflictFill(bool resolved, bool current) {
  using views::ThemeColor;
  if (resolved) return current ? ThemeColor::mergeFillGreenStrong : ThemeColor::mergeFillGreen;
  return current ? ThemeColor::mergeFillRedStrong : ThemeColor::mergeFillRed;
}

// The fill of a non-empty output region; none for unchanged text.
std::optional<views::ThemeColor> outputFill(api::RegionKind kind, bool resolved, bool current);
// The accent of a region's bars, edges and ruler markers; none for
// unchanged text.
std::optional<views::ThemeColor> accent(api::RegionKind kind, bool resolved);

// Selected rows or text: the highlight colour while the view has the focus,
// a paler one otherwise.
QColor selectionColor(const QPalette& palette, bool focused);

views::LineLook lineLook(const views::EditorMetrics& metrics, const QPalette& palette,
                         const QWidget* widget);

}  // namespace tarvel::merge
