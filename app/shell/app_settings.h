// The application's switches and the two settings that act at once when set
// (the look and the editor text), over the process's one settings store.
// Open windows learn of a change only through its notification; they read
// the settings again themselves.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/settings/editor_settings.h"

namespace tarvel::shell {

class AppSettings {
 public:
  // Each switch is on unless a boolean false is stored under its key.
  static bool syntaxHighlighting();
  static bool autoRefresh();
  static bool openImagesAsImages();
  static bool openTablesAsTables();

  // Store the switch and post its notification, only when the value changes.
  static void setSyntaxHighlighting(bool on);
  static void setAutoRefresh(bool on);

  // Stores the look, applies the look read back to the whole application and
  // posts "TarvelCompare.appearanceSettingDidChange", also when nothing
  // changed.
  static void setAppearance(models::AppearanceSetting appearance);
  // Applies the stored look (at launch).
  static void applyStoredAppearance();

  // When the given settings differ from the stored ones (as read back,
  // normalised): stores them as given, rebuilds the shared editor metrics
  // from what is read back, then posts
  // "TarvelCompare.editorTextSettingsDidChange".
  static void setEditorText(std::optional<std::string> fontName, std::int64_t fontSize,
                            std::int64_t tabWidth);

  static constexpr char kSyntaxHighlightingKey[] = "syntaxHighlighting";
  static constexpr char kOpenImagesAsImagesKey[] = "openImagesAsImages";
  static constexpr char kOpenTablesAsTablesKey[] = "openTablesAsTables";
  static constexpr char kAutoRefreshKey[] = "autoRefresh";
};

}  // namespace tarvel::shell
