// The application's look: the Fusion style with flat scroll bars (see
// app_style.h) and our own light and dark palettes, or the palette of the
// system.
//
// Main thread only, with a QApplication.
#pragma once

#include <QPalette>

#include "app/models/settings/editor_settings.h"

class QWidget;

namespace tarvel::platform {

// Sets the application's style and records the application palette as it is at
// start. Call once, early in main, after the application object is made.
void captureSystemPalette();

// light and dark set our palettes; system gives back the palette recorded
// at start, which keeps following the desktop's theme changes (the roles it
// does not fix follow the platform theme, as Qt re-reads them on
// ThemeChange). Setting the application palette reaches every widget
// (a PaletteChange and a repaint) on the event loop's next turn.
void applyAppearance(models::AppearanceSetting appearance);

// The setting last applied (system before any).
models::AppearanceSetting currentAppearance();

QPalette lightPalette();
QPalette darkPalette();

// Dark when the window colour is darker than mid-grey (Qt 6.4 has no colour
// scheme to ask).
bool isDark(const QPalette& palette);
// The widget's palette; the application's for a null widget.
bool isDark(const QWidget* widget);

// `top` laid over the opaque `under`, as one opaque colour. Painting that
// instead of a translucent colour keeps large fills on the painter's own
// thread (see app_style.h).
QColor blended(const QColor& top, const QColor& under);

}  // namespace tarvel::platform
