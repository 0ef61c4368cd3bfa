// What the view tests share: comparisons made by the real engine, the two
// appearances, and reading pixels back from a widget.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/models/text/row_map.h"
#include "app/platform/appearance.h"

namespace tarvel::views::testing {

// The engine's comparison of two lists of lines, under the exact rules or
// the given ones.
inline models::RowMap engineRows(const std::vector<std::string>& left,
                                 const std::vector<std::string>& right,
                                 const api::TextRules& rules = client::exactTextRules()) {
  api::Result<api::DiffResult> result = client::Engine::diffNow(left, right, rules);
  EXPECT_TRUE(result.has_value());
  return result ? models::RowMap(*result) : models::RowMap::empty();
}

struct Appearance {
  const char* name;
  QPalette (*palette)();
};

inline const Appearance kAppearances[] = {{"light", &platform::lightPalette},
                                          {"dark", &platform::darkPalette}};

// Sets the application palette (every widget and symbol follows it) for one
// scope.
class ScopedAppearance {
 public:
  explicit ScopedAppearance(const Appearance& appearance) : saved_(QApplication::palette()) {
    QApplication::setPalette(appearance.palette());
  }
  ~ScopedAppearance() { QApplication::setPalette(saved_); }
  ScopedAppearance(const ScopedAppearance&) = delete;
  ScopedAppearance& operator=(const ScopedAppearance&) = delete;

 private:
  QPalette saved_;
};

// The widget as it paints now, in device pixels.
inline QImage grabImage(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour at a point given in the widget's logical pixels.
inline QColor pixelAt(const QImage& image, double x, double y) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

// Equal within a small tolerance per channel (anti-aliasing, blending).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` composed onto the opaque `under`, as a painter blends it.
inline QColor blended(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  auto mix = [a](int o, int u) { return static_cast<int>(std::lround(o * a + u * (1 - a))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                mix(over.blue(), under.blue()));
}

// What a widget's tooltip shows, as plain text.
inline QString toolTipText(const QWidget* widget) {
  QTextDocument document;
  document.setHtml(widget->toolTip());
  return document.toPlainText();
}

}  // namespace tarvel::views::testing
