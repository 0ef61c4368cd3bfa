// The small monochrome symbols of the comparison views ("chevron.left",
// "folder", "exclamationmark.triangle", ...). Each is a bundled SVG drawn in
// one colour: the given tint, or else the button text colour of the
// application palette as it is when the icon is painted, so symbols follow
// light and dark without being made again. Without a tint, an icon theme
// that has a matching freedesktop icon is asked first.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QString>

namespace tarvel::views {

// Names: "chevron.left", "chevron.right", "folder", "arrow.left.arrow.right",
// "equal.circle", "notequal.circle", "exclamationmark.triangle", and the
// merge toolbar's "chevron.up", "chevron.down", "rectangle.lefthalf.filled",
// "rectangle.righthalf.filled", "text.line.first.and.arrowtriangle.forward",
// "text.line.last.and.arrowtriangle.forward", "arrow.uturn.backward",
// "square.and.arrow.down", the settings window's "gearshape", "doc.text",
// "terminal", "minus.circle", "checkmark.circle.fill", "xmark.octagon.fill",
// "exclamationmark.triangle.fill", the notes' "info.circle", and the comparison rows'
// "questionmark.circle" and "arrow.triangle.merge", the folder window's
// "stop.circle", "xmark.circle.fill" and "arrow.triangle.2.circlepath", and
// the operation groups' "folder.badge.plus", "plus.circle.fill",
// "arrow.triangle.2.circlepath.circle.fill", "pencil.circle.fill",
// "clock.fill", "trash.fill" and "trash.slash.fill", and the table, hex and
// image windows' toolbars' "arrow.up", "arrow.down", "slider.horizontal.3",
// "doc.plaintext", "arrow.clockwise", "arrow.left.and.right",
// "arrow.left.and.right.text.vertical", "minus.magnifyingglass",
// "plus.magnifyingglass", "1.magnifyingglass",
// "arrow.up.left.and.arrow.down.right" and "photo" (the text window's toolbar
// draws its arrows, sliders and reload symbol as the same shapes in paths of
// its own). An unknown name gives a null icon.
QIcon symbolIcon(const QString& name, const QColor& tint = QColor());
// The symbol of `name`, or the one of `fallback` when there is no such
// symbol.
QIcon symbolIconOr(const QString& name, const QString& fallback);
// The same in the secondary label colour of the application palette (the
// window text colour at half strength) as it is when painted.
QIcon secondarySymbolIcon(const QString& name);

// An icon engine that paints its pixmap() made at the painter's pixel ratio,
// so drawn icons stay sharp on scaled screens.
class PixmapIconEngine : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
};

}  // namespace tarvel::views
