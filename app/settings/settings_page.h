// The layout every page of the settings window uses: views stacked from top
// to bottom in a 560-pixel column with 20 pixels around it, notes in the small
// secondary text, and two-column form grids whose first column (labels) is
// right-aligned and 150 pixels wide.
//
// Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace tarvel::settings {

inline constexpr int kPageColumnWidth = 560;
inline constexpr int kGridLabelWidth = 150;
inline constexpr int kGridSpacing = 8;
// The width of a note in a grid's second column.
inline constexpr int kGridNoteWidth = kPageColumnWidth - kGridLabelWidth - kGridSpacing;

// Lays `views` out on `page` from top to bottom, 14 pixels apart; grids and
// separator lines take the column's whole width, other views keep theirs.
void layOutPage(QWidget* page, const QList<QWidget*>& views);

// A wrapping, non-editable note of at most `width` pixels.
QLabel* note(const QString& text, int width);
// A right-aligned label for a grid's first column.
QLabel* gridLabel(const QString& text);
// A semibold heading in the standard size.
QLabel* heading(const QString& text);
// A horizontal separator line.
QWidget* separator();
// Widgets side by side, `spacing` pixels apart, in one row.
QWidget* row(const QList<QWidget*>& widgets, int spacing = 8);

// A form grid of rows of one or two cells: the first a label (or null for an
// empty cell), the second its control or note. A row's cells are aligned on
// their top unless the row is marked `top` false (then centred vertically).
struct GridRow {
  QWidget* label = nullptr;
  QWidget* control = nullptr;
};
QWidget* grid(const QList<GridRow>& rows);

}  // namespace tarvel::settings
