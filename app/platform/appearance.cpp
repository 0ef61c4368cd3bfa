/*
 * Installs the application's style and switches the application palette between two built-in ones
 * and the recorded system one. One function-local state holds that recording and the last setting
 * applied; both entry points that write it put the style in place first, then deal with the
 * palette. The recording has to be taken before a built-in palette is set, or the way back to the
 * system's colours is lost. The helpers at the end work on colours alone and never read that
 * state.
 */
#include "app/platform/appearance.h"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QWidget>
#include <optional>

#include "app/platform/app_style.h"

namespace tarvel::platform {
namespace {

struct AppearanceState {
  // Empty until the first capture or the first applied setting, whichever comes first.
  std::optional<QPalette> systemPalette;
  // The setting as chosen, not the look it leads to: under system, only isDark() tells whether the
  // colours are dark.
  models::AppearanceSetting current = models::AppearanceSetting::system;
};

AppearanceState& state() {
  static AppearanceState s;
  return s;
}

// Cheap to call again: when the application's style is already an AppStyle it returns early,
// sparing the widgets another style change.
void useAppStyle() {
  if (dynamic_cast<AppStyle*>(QApplication::style()) != nullptr) return;
  QApplication::setStyle(new AppStyle);  // the application takes it
}

// The initialisers below name these members, so they must keep this order, and one left out would
// become an invalid QColor without an error.
struct Colours {
  QColor window, windowText, base, alternateBase, text, button, buttonText, brightText;
  QColor highlight, highlightedText, link, linkVisited, toolTipBase, toolTipText;
  QColor placeholder, light, midlight, mid, dark, shadow;
  QColor disabledText, disabledButtonText, disabledBase, disabledHighlight;
};

// setColor without a group fills the active, inactive and disabled groups alike. The disabled
// colours therefore come last; moved up, they would be overwritten by the general ones.
QPalette makePalette(const Colours& c) {
  QPalette p;
  p.setColor(QPalette::Window, c.window);
  p.setColor(QPalette::WindowText, c.windowText);
  p.setColor(QPalette::Base, c.base);
  p.setColor(QPalette::AlternateBase, c.alternateBase);
  p.setColor(QPalette::Text, c.text);
  p.setColor(QPalette::Button, c.button);
  p.setColor(QPalette::ButtonText, c.buttonText);
  p.setColor(QPalette::BrightText, c.brightText);
  p.setColor(QPalette::Highlight, c.highlight);
  p.setColor(QPalette::HighlightedText, c.highlightedText);
  p.setColor(QPalette::Link, c.link);
  p.setColor(QPalette::LinkVisited, c.linkVisited);
  p.setColor(QPalette::ToolTipBase, c.toolTipBase);
  p.setColor(QPalette::ToolTipText, c.toolTipText);
  p.setColor(QPalette::PlaceholderText, c.placeholder);
  p.setColor(QPalette::Light, c.light);
  p.setColor(QPalette::Midlight, c.midlight);
  p.setColor(QPalette::Mid, c.mid);
  p.setColor(QPalette::Dark, c.dark);
  p.setColor(QPalette::Shadow, c.shadow);
  p.setColor(QPalette::Disabled, QPalette::WindowText, c.disabledText);
  p.setColor(QPalette::Disabled, QPalette::Text, c.disabledText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c.disabledButtonText);
  p.setColor(QPalette::Disabled, QPalette::Base, c.disabledBase);
  p.setColor(QPalette::Disabled, QPalette::Highlight, c.disabledHighlight);
  // Selected text in a disabled widget shares the plain disabled text colour, so it has no entry
  // of its own in Colours.
  p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.disabledText);
  return p;
}

}  // namespace

QPalette lightPalette() {
  // Built on the first call and kept; callers get a copy, which QPalette shares until one side is
  // changed.
  static const QPalette palette = makePalette({
      .window = QColor(0xEC, 0xEC, 0xEC),
      .windowText = QColor(0x1D, 0x1D, 0x1F),
      .base = QColor(0xFF, 0xFF, 0xFF),
      .alternateBase = QColor(0xF4, 0xF5, 0xF5),
      .text = QColor(0x1D, 0x1D, 0x1F),
      .button = QColor(0xF6, 0xF6, 0xF6),
      .buttonText = QColor(0x1D, 0x1D, 0x1F),
      .brightText = QColor(0xFF, 0xFF, 0xFF),
      .highlight = QColor(0x00, 0x64, 0xE1),
      .highlightedText = QColor(0xFF, 0xFF, 0xFF),
      .link = QColor(0x00, 0x68, 0xDA),
      .linkVisited = QColor(0x80, 0x3E, 0xC8),
      .toolTipBase = QColor(0xFF, 0xFF, 0xE8),
      .toolTipText = QColor(0x1D, 0x1D, 0x1F),
      .placeholder = QColor(0x8E, 0x8E, 0x93),
      .light = QColor(0xFF, 0xFF, 0xFF),
      .midlight = QColor(0xF0, 0xF0, 0xF0),
      .mid = QColor(0xB8, 0xB8, 0xB8),
      .dark = QColor(0x9A, 0x9A, 0x9A),
      .shadow = QColor(0x5A, 0x5A, 0x5A),
      .disabledText = QColor(0xA0, 0xA0, 0xA5),
      .disabledButtonText = QColor(0xA0, 0xA0, 0xA5),
      .disabledBase = QColor(0xF2, 0xF2, 0xF2),
      .disabledHighlight = QColor(0xC8, 0xC8, 0xC8),
  });
  return palette;
}

QPalette darkPalette() {
  static const QPalette palette = makePalette({
      .window = QColor(0x2B, 0x2B, 0x2D),
      .windowText = QColor(0xE6, 0xE6, 0xE8),
      .base = QColor(0x1E, 0x1E, 0x20),
      .alternateBase = QColor(0x26, 0x26, 0x29),
      .text = QColor(0xE6, 0xE6, 0xE8),
      .button = QColor(0x3A, 0x3A, 0x3D),
      .buttonText = QColor(0xE6, 0xE6, 0xE8),
      .brightText = QColor(0xFF, 0xFF, 0xFF),
      .highlight = QColor(0x0A, 0x5F, 0xC9),
      .highlightedText = QColor(0xFF, 0xFF, 0xFF),
      .link = QColor(0x41, 0x9C, 0xFF),
      .linkVisited = QColor(0xB0, 0x80, 0xF0),
      .toolTipBase = QColor(0x3A, 0x3A, 0x3D),
      .toolTipText = QColor(0xE6, 0xE6, 0xE8),
      .placeholder = QColor(0x8E, 0x8E, 0x93),
      .light = QColor(0x4A, 0x4A, 0x4E),
      .midlight = QColor(0x40, 0x40, 0x44),
      .mid = QColor(0x30, 0x30, 0x33),
      .dark = QColor(0x1A, 0x1A, 0x1C),
      .shadow = QColor(0x0C, 0x0C, 0x0D),
      .disabledText = QColor(0x72, 0x72, 0x77),
      .disabledButtonText = QColor(0x72, 0x72, 0x77),
      .disabledBase = QColor(0x26, 0x26, 0x29),
      .disabledHighlight = QColor(0x45, 0x45, 0x49),
  });
  return palette;
}

void captureSystemPalette() {
  // Before the reading, since a change of style can change the application palette too.
  useAppStyle();
  state().systemPalette = QApplication::palette();
}

void applyAppearance(models::AppearanceSetting appearance) {
  useAppStyle();
  AppearanceState& s = state();
  // Covers a call made without an earlier capture. It must stay ahead of the switch: after
  // setPalette it would record one of our palettes as the system's.
  if (!s.systemPalette) s.systemPalette = QApplication::palette();
  s.current = appearance;
  switch (appearance) {
    case models::AppearanceSetting::light:
      QApplication::setPalette(lightPalette());
      break;
    case models::AppearanceSetting::dark:
      QApplication::setPalette(darkPalette());
      break;
    case models::AppearanceSetting::system:
      // The palette recorded at start keeps its resolve mask: the roles the
      // start did not fix stay the platform theme's, so a ThemeChange
      // re-reads them.
      QApplication::setPalette(*s.systemPalette);
      break;
  }
}

models::AppearanceSetting currentAppearance() { return state().current; }

// Lightness is the mean of the largest and smallest channel, 0 to 255. The dark window colour 2B
// 2B 2D gives (45 + 43) / 2 = 44, so dark; the light one, EC throughout, gives 236.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

bool isDark(const QWidget* widget) {
  return isDark(widget != nullptr ? widget->palette() : QApplication::palette());
}

// Weighs each channel by the alpha of `top`: black at alpha 0.25 over white gives 0 * 0.25 + 1 *
// 0.75 = 0.75. The alpha of `under` is ignored, and fromRgbF without an alpha makes the result
// opaque.
QColor blended(const QColor& top, const QColor& under) {
  const float a = top.alphaF();
  const auto mix = [a](float t, float u) { return t * a + u * (1 - a); };
  return QColor::fromRgbF(mix(top.redF(), under.redF()), mix(top.greenF(), under.greenF()),
                          mix(top.blueF(), under.blueF()));
}

}  // namespace tarvel::platform
