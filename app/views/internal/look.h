// The platform colours and font sizes the shared views are drawn with, taken
// from the widget's palette at draw time so a change of appearance needs
// only a repaint. The label colours are the window text colour at the
// alphas a label, a secondary label and a tertiary label are shown with.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace tarvel::views::internal {

inline constexpr int kRegularFontPixels = 13;
inline constexpr int kSmallFontPixels = 11;

inline QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

inline QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

inline QColor labelColor(const QPalette& p) { return p.color(QPalette::WindowText); }
inline QColor secondaryLabelColor(const QPalette& p) { return withAlpha(labelColor(p), 0.5); }
inline QColor tertiaryLabelColor(const QPalette& p) { return withAlpha(labelColor(p), 0.26); }
inline QColor separatorColor(const QPalette& p) { return withAlpha(labelColor(p), 0.1); }
inline QColor textColor(const QPalette& p) { return p.color(QPalette::Text); }
inline QColor textBackgroundColor(const QPalette& p) { return p.color(QPalette::Base); }
inline QColor windowBackgroundColor(const QPalette& p) { return p.color(QPalette::Window); }
inline QColor accentColor(const QPalette& p) { return p.color(QPalette::Highlight); }

// A tooltip that shows `text` literally: Qt renders a tooltip that looks
// like markup as rich text, and file names may look like markup.
inline QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

// Sets one colour role of a widget's own palette for every colour group.
template <class W>
void setRoleColor(W* widget, QPalette::ColorRole role, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(role, color);
  widget->setPalette(palette);
}

}  // namespace tarvel::views::internal
