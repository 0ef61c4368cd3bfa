/*
 * Turns the name of a bundled SVG into a tinted pixmap, and text styles and palette roles into
 * concrete fonts and colours. The functions keep no state: the caller passes in the base font or
 * the palette and gets a value back, so a pixmap or colour that was kept must be asked for again
 * after the palette changes.
 */
#include "app/home/home_style.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace tarvel::home {

QPixmap symbolPixmap(const QString& name, int side, const QColor& color, qreal ratio) {
  const QString path = QStringLiteral(":/home/icons/%1.svg").arg(name);
  if (!QFile::exists(path) || side <= 0) return {};
  // Rasterised in device pixels: side 14 at ratio 1.5 gives 21, and setting the ratio on the
  // finished pixmap makes it lay out as 14 again.
  const int pixels = qRound(side * ratio);
  QImageReader reader(path);
  reader.setScaledSize(QSize(pixels, pixels));
  QImage shape = reader.read();
  if (shape.isNull()) return {};
  shape = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Keep the shape's coverage, take the colour.
  QPainter painter(&shape);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(shape.rect(), color);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(shape);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QFont textFont(TextStyle style, const QFont& base) {
  // Family and other attributes stay those of the base; a style replaces the pixel size and weight
  // alone.
  QFont font = base;
  switch (style) {
    case TextStyle::headline:
      font.setPixelSize(13);
      font.setWeight(QFont::DemiBold);
      break;
    case TextStyle::body:
      font.setPixelSize(13);
      font.setWeight(QFont::Normal);
      break;
    case TextStyle::bodyMedium:
      font.setPixelSize(13);
      font.setWeight(QFont::Medium);
      break;
    case TextStyle::callout:
      font.setPixelSize(12);
      font.setWeight(QFont::Normal);
      break;
    case TextStyle::caption:
      font.setPixelSize(10);
      font.setWeight(QFont::Normal);
      break;
  }
  return font;
}

QColor primaryColor(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondaryColor(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.55);
  return c;
}

QColor tertiaryColor(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.3);
  return c;
}

QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor controlBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

}  // namespace tarvel::home
