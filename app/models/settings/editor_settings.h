// Two small settings and their storage: the application's light or dark
// look, and the font and tab width of the text panes. Every value read or
// given is normalised; a setting at its default is stored by removing its
// key, and a value that cannot be read takes its default silently.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::models {

class SettingsStore;

enum class AppearanceSetting : std::uint8_t { system, light, dark };

// The three cases in the order the General pane offers them.
inline constexpr std::array<AppearanceSetting, 3> kAppearanceSettings = {
    AppearanceSetting::system, AppearanceSetting::light, AppearanceSetting::dark};
inline constexpr std::string_view kAppearanceKey = "appearance";

// "system", "light", "dark".
std::string_view rawValue(AppearanceSetting appearance);
// Exactly one of the three words (letter case counts); none otherwise.
std::optional<AppearanceSetting> appearanceNamed(std::string_view word);
// The stored word (a number as its decimal text); anything else: system.
AppearanceSetting loadAppearance(const SettingsStore& store);
// system removes the key; light and dark store their word.
void saveAppearance(AppearanceSetting appearance, SettingsStore& store);

struct EditorTextSettings {
  // Absent: the panes' default font. Never empty, never with white space at
  // either end.
  std::optional<std::string> fontName;
  std::int64_t fontSize = defaultSize;      // points, 9 to 24
  std::int64_t tabWidth = defaultTabWidth;  // 2, 4 or 8

  static constexpr std::int64_t minSize = 9;
  static constexpr std::int64_t maxSize = 24;
  static constexpr std::int64_t defaultSize = 12;
  static constexpr std::array<std::int64_t, 3> tabWidths = {2, 4, 8};
  static constexpr std::int64_t defaultTabWidth = 4;

  struct Keys {
    static constexpr std::string_view fontName = "editorFontName";
    static constexpr std::string_view fontSize = "editorFontSize";
    static constexpr std::string_view tabWidth = "editorTabWidth";
  };

  // No font name, size 12, tab width 4.
  static EditorTextSettings standard() { return EditorTextSettings{}; }

  // The font name trimmed (nothing left: none), the size clamped to 9-24,
  // a tab width other than 2, 4 or 8 replaced by 4.
  static EditorTextSettings make(std::optional<std::string> fontName, std::int64_t fontSize,
                                 std::int64_t tabWidth);

  // Reads the three keys leniently (a number stored as text counts; sizes
  // round half away from zero); never fails.
  static EditorTextSettings load(const SettingsStore& store);
  // Writes font name, size, tab width in that order; each at its default
  // removes its key.
  void save(SettingsStore& store) const;

  friend bool operator==(const EditorTextSettings&, const EditorTextSettings&) = default;
};

}  // namespace tarvel::models
