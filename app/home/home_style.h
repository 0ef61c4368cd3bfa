// The Home window's look: its symbols (bundled SVGs drawn in one colour),
// the text styles it uses (pixel sizes) and the semantic colours it reads
// from the palette, so light and dark follow the application's palette.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace tarvel::home {

// The symbol `name` (e.g. "doc.text") in `color`, `side` pixels square at
// the device pixel ratio `ratio`; a null pixmap for an unknown name.
QPixmap symbolPixmap(const QString& name, int side, const QColor& color, qreal ratio = 1.0);

enum class TextStyle { headline, body, bodyMedium, callout, caption };
QFont textFont(TextStyle style, const QFont& base);

// Text colours by emphasis: primary is the palette's text, secondary and
// tertiary the same at lower strength.
QColor primaryColor(const QPalette& palette);
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
QColor accentColor(const QPalette& palette);
// The list pane's background.
QColor controlBackground(const QPalette& palette);

}  // namespace tarvel::home
