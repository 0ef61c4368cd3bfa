// What the folder outline's cells show for a node, as plain values: the
// status glyph and its description, the text colour of a side, the status
// tooltip and the texts of read errors.
#pragma once

#include <QColor>
#include <optional>
#include <string>

#include "app/views/theme.h"
#include "engine-interface/api/records.h"

class QWidget;

namespace tarvel::folder {

enum class FolderColumn : int {
  leftName,
  leftSize,
  leftDate,
  status,
  rightName,
  rightSize,
  rightDate,
};
inline constexpr int kFolderColumnCount = 7;

// The side a column belongs to; none for the status column.
std::optional<api::Side> columnSide(FolderColumn column);

// A colour of the cells: one of the theme's, or one of the palette's text
// colours.
struct CellColor {
  enum class Palette { label, secondary, tertiary };
  std::optional<views::ThemeColor> theme;
  Palette palette = Palette::label;

  QColor resolve(const QWidget* widget) const;
  friend bool operator==(const CellColor&, const CellColor&) = default;
};

struct StatusGlyph {
  QString symbol;       // the character drawn in the status column
  QString description;  // its accessible description, the cell's text
  CellColor tint;
};
StatusGlyph statusGlyph(api::ItemStatus status);

// The colour of the text cells on one side of a row.
CellColor textColor(const api::FolderNode& node, api::Side side);

// True when the node differs and `side` is its newer one: that side's name
// and date are bold.
bool isNewerSide(const api::FolderNode& node, api::Side side);

// The status cell's tooltip: the status, then the read errors of each side.
QString statusToolTip(const api::FolderNode& node);

// The user text of an entry's read error; none without an error.
std::optional<QString> errorText(const api::FolderEntry& entry);

// The side whose entry is missing (left first), drawn hatched; none when
// both are present.
std::optional<api::Side> missingSide(const api::FolderNode& node);

}  // namespace tarvel::folder
