/*
 * Picks the font for file text, measures it, and keeps one result for the whole process. `make`
 * does the measuring; `current` calls it on first use with the stored settings, and
 * `replaceCurrent` assigns over the same object. A reference from `current` therefore stays valid
 * across a replacement but shows the new values, so a view that needs stable numbers has to hold a
 * copy.
 */
#include "app/views/editor_metrics.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/models/settings/editor_settings.h"
#include "app/platform/settings.h"

namespace tarvel::views {
namespace {

QFont editorFont(const std::optional<std::string>& fontName, std::int64_t fontSize) {
  // A pixel size must be positive; the settings keep it within 9-24 anyway.
  const int pixels = static_cast<int>(std::clamp<std::int64_t>(fontSize, 1, 4096));
  if (fontName) {
    const QString family = QString::fromStdString(*fontName);
    // QFont silently substitutes another font for an unknown family, so the name is checked first
    // to reach the fixed-pitch fallback instead.
    if (QFontDatabase::hasFamily(family)) {
      QFont font(family);
      font.setPixelSize(pixels);
      return font;
    }
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

// The shared value lives until the process ends and is never destroyed: a
// font released after the GUI application is gone would touch its freed
// font caches.
EditorMetrics*& sharedMetrics() {
  static EditorMetrics* metrics = nullptr;
  return metrics;
}

}  // namespace

LineGeometry lineGeometry(double ascent, double descent, double leading) {
  // For ascent 11.2, descent 3.1 and leading 0, the height is 17.3 rounded up to 18; the spare 3.7
  // is halved, and the baseline 11.2 + 1.85 = 13.05 rounds down to 13.
  const double lineHeight = std::ceil(ascent + descent + leading + 3);
  return {lineHeight, std::floor(ascent + (lineHeight - ascent - descent) * 0.5)};
}

EditorMetrics EditorMetrics::make(std::optional<std::string> fontName, std::int64_t fontSize,
                                  std::int64_t tabWidth) {
  EditorMetrics metrics;
  metrics.font = editorFont(fontName, fontSize);
  const QFontMetricsF fm(metrics.font);
  const LineGeometry geometry = lineGeometry(fm.ascent(), fm.descent(), fm.leading());
  metrics.lineHeight = geometry.lineHeight;
  metrics.baseline = geometry.baseline;
  metrics.charWidth = fm.horizontalAdvance(QStringLiteral("0"));
  // Bounded before the cast so that a huge 64-bit setting cannot wrap in the int.
  metrics.tabWidth = static_cast<int>(std::clamp<std::int64_t>(
      tabWidth, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return metrics;
}

const EditorMetrics& EditorMetrics::current() { return current(platform::settingsStore()); }

const EditorMetrics& EditorMetrics::current(const models::SettingsStore& store) {
  EditorMetrics*& shared = sharedMetrics();
  // A value set earlier by `replaceCurrent` counts as built, so the store is then not read.
  if (shared == nullptr) {
    const models::EditorTextSettings settings = models::EditorTextSettings::load(store);
    shared = new EditorMetrics(make(settings.fontName, settings.fontSize, settings.tabWidth));
  }
  return *shared;
}

void EditorMetrics::replaceCurrent(EditorMetrics metrics) {
  EditorMetrics*& shared = sharedMetrics();
  if (shared == nullptr) {
    shared = new EditorMetrics(std::move(metrics));
  } else {
    *shared = std::move(metrics);
  }
}

}  // namespace tarvel::views
