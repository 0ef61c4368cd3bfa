// The font of file text and the few numbers that every text-drawing view
// lays out with: one line height per line, one character width per column.
// One shared value, built from the user's editor text settings, is copied by
// each view when it is made and again when those settings change.
//
// Main thread only (fonts and their metrics need the GUI application).
#pragma once

#include <QFont>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel::models {
class SettingsStore;
}

namespace tarvel::views {

// Line height and baseline from a font's ascent, descent and leading (all in
// pixels): the line is the glyph box plus leading plus 3, rounded up; the
// glyph box is centred in it, with the baseline rounded down to a pixel.
struct LineGeometry {
  double lineHeight = 0;
  double baseline = 0;
  friend bool operator==(const LineGeometry&, const LineGeometry&) = default;
};
LineGeometry lineGeometry(double ascent, double descent, double leading);

struct EditorMetrics {
  QFont font;
  double lineHeight = 0;  // pixels
  double baseline = 0;    // pixels from the top of a line to its baseline
  double charWidth = 0;   // advance of "0", the width of one column; not rounded
  int tabWidth = 4;       // columns per tab stop

  // The named font at `fontSize` pixels; no name, or one that no installed
  // family has, gives the system's fixed-pitch font at that size with
  // regular weight. Never fails.
  static EditorMetrics make(std::optional<std::string> fontName, std::int64_t fontSize,
                            std::int64_t tabWidth);

  // The process's one value, built on first use from the editor text
  // settings of the application's settings store.
  static const EditorMetrics& current();
  // The same, built on first use from `store` (when nothing has been built
  // yet; later calls ignore the store).
  static const EditorMetrics& current(const models::SettingsStore& store);
  // Replaces the shared value; used by the editor text setter of the
  // application settings before it announces the change.
  static void replaceCurrent(EditorMetrics metrics);

  friend bool operator==(const EditorMetrics& a, const EditorMetrics& b) {
    return a.font == b.font && a.lineHeight == b.lineHeight && a.baseline == b.baseline &&
           a.charWidth == b.charWidth && a.tabWidth == b.tabWidth;
  }
};

}  // namespace tarvel::views
