/*
 * Turns a compared node into the glyphs, tints and user texts of its row, reading the node alone
 * and keeping no state between calls. Colours stay symbolic as a CellColor, which can be compared
 * as a value, until resolve() turns one into a real colour for a given widget. The status tooltip
 * is put together from the glyph's description and the error texts, so a wording changed there
 * shows in the tooltip too.
 */
#include "app/folder/folder_cells.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>
#include <QWidget>

namespace tarvel::folder {

using views::ThemeColor;

// The switch has no default, so a compiler can point out a column added later without a side.
std::optional<api::Side> columnSide(FolderColumn column) {
  switch (column) {
    case FolderColumn::leftName:
    case FolderColumn::leftSize:
    case FolderColumn::leftDate:
      return api::Side::left;
    case FolderColumn::rightName:
    case FolderColumn::rightSize:
    case FolderColumn::rightDate:
      return api::Side::right;
    case FolderColumn::status:
      break;
  }
  return std::nullopt;
}

// A theme colour wins over `palette`, which counts only when `theme` is empty. Without a widget
// the application's palette stands in.
QColor CellColor::resolve(const QWidget* widget) const {
  if (theme) return views::resolve(*theme, widget);
  const QPalette palette = widget != nullptr ? widget->palette() : QApplication::palette();
  QColor text = palette.color(QPalette::Text);
  // Needs this->, since the local QPalette hides the member of the same name.
  switch (this->palette) {
    case Palette::label:
      return text;
    case Palette::secondary:
      // Sets the alpha and leaves the hue, so the dimmed text still follows the palette's text
      // colour.
      text.setAlphaF(0.55f);
      return text;
    case Palette::tertiary:
      text.setAlphaF(0.3f);
      return text;
  }
  return text;
}

StatusGlyph statusGlyph(api::ItemStatus status) {
  using P = CellColor::Palette;
  switch (status) {
    case api::ItemStatus::same:
      return {QStringLiteral("="), QStringLiteral("相同"), {std::nullopt, P::tertiary}};
    // Shares its sign with `same`; only the description and the tint tell the two apart.
    case api::ItemStatus::unimportant:
      return {QStringLiteral("="),
              QStringLiteral("仅有不重要差异"),
              {ThemeColor::unimportantText, P::label}};
    case api::ItemStatus::different:
      return {QStringLiteral("≠"), QStringLiteral("不同"), {ThemeColor::folderDifferent, P::label}};
    case api::ItemStatus::leftOnly:
      return {
          QStringLiteral("<"), QStringLiteral("仅左侧有"), {ThemeColor::folderOneSided, P::label}};
    case api::ItemStatus::rightOnly:
      return {
          QStringLiteral(">"), QStringLiteral("仅右侧有"), {ThemeColor::folderOneSided, P::label}};
    case api::ItemStatus::pending:
      return {QStringLiteral("?"), QStringLiteral("尚未比较"), {std::nullopt, P::secondary}};
    case api::ItemStatus::error:
      return {QStringLiteral("⚠"), QStringLiteral("出错"), {ThemeColor::folderError, P::label}};
  }
  return {};
}

CellColor textColor(const api::FolderNode& node, api::Side side) {
  using P = CellColor::Palette;
  switch (node.status) {
    case api::ItemStatus::same:
      return {std::nullopt, P::label};
    case api::ItemStatus::unimportant:
      return {ThemeColor::unimportantText, P::label};
    case api::ItemStatus::different:
      // With the left side newer, the left cells get the full colour and the right ones the muted
      // one; with `newer` empty both get the full colour.
      if (!node.newer || *node.newer == side) return {ThemeColor::folderDifferent, P::label};
      return {ThemeColor::folderDifferentMuted, P::label};
    case api::ItemStatus::leftOnly:
    case api::ItemStatus::rightOnly:
      return {ThemeColor::folderOneSided, P::label};
    case api::ItemStatus::pending:
      return {std::nullopt, P::secondary};
    case api::ItemStatus::error:
      return {ThemeColor::folderError, P::label};
  }
  return {};
}

bool isNewerSide(const api::FolderNode& node, api::Side side) {
  return node.status == api::ItemStatus::different && node.newer && *node.newer == side;
}

std::optional<QString> errorText(const api::FolderEntry& entry) {
  if (!entry.error) return std::nullopt;
  QString text;
  // An error that came without a kind reads as the general unreadable text.
  switch (entry.errorKind.value_or(api::EntryErrorKind::unreadable)) {
    case api::EntryErrorKind::permissionDenied:
      text = QStringLiteral("没有权限读取");
      break;
    case api::EntryErrorKind::notFound:
      text = QStringLiteral("读取时已经不存在");
      break;
    case api::EntryErrorKind::symlinkCycle:
      text = QStringLiteral("符号链接指向它自己的上级文件夹");
      break;
    case api::EntryErrorKind::invalidName:
      text = QStringLiteral("文件名不是有效的 UTF-8");
      break;
    case api::EntryErrorKind::unreadable:
      text = QStringLiteral("无法读取");
      break;
  }
  // The entry's own message goes on a new line; an empty one adds no blank line.
  if (!entry.error->empty()) text += QLatin1Char('\n') + QString::fromStdString(*entry.error);
  return text;
}

QString statusToolTip(const api::FolderNode& node) {
  QStringList lines;
  if (node.status == api::ItemStatus::different) {
    if (!node.newer) {
      lines << QStringLiteral("不同");
    } else if (*node.newer == api::Side::left) {
      lines << QStringLiteral("不同（左侧较新）");
    } else {
      lines << QStringLiteral("不同（右侧较新）");
    }
  } else {
    // `different` is worded above because its text also names the newer side, which the status
    // alone can't give.
    lines << statusGlyph(node.status).description;
  }
  if (node.left) {
    if (auto text = errorText(*node.left)) lines << QStringLiteral("左侧：") + *text;
  }
  if (node.right) {
    if (auto text = errorText(*node.right)) lines << QStringLiteral("右侧：") + *text;
  }
  return lines.join(QLatin1Char('\n'));
}

std::optional<api::Side> missingSide(const api::FolderNode& node) {
  if (!node.left) return api::Side::left;
  if (!node.right) return api::Side::right;
  return std::nullopt;
}

}  // namespace tarvel::folder
