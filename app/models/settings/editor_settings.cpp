/*
 * Turns stored settings into checked values and back, for the application's look and for the font
 * name, size and tab width of the text panes. Loading goes through readText or readNumber, which
 * answer none for a value of no use, and the callers then take a default. Text settings that are
 * loaded and those that are given both pass through EditorTextSettings::make, so one set of rules
 * holds for either. Saving changes the store key by key and removes the key of a default.
 */
#include "app/models/settings/editor_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/models/json/canonical_text.h"
#include "app/models/json/json_value.h"
#include "app/models/settings/settings_store.h"

namespace tarvel::models {

namespace {

// A setting read as text: a text as it is, a number as its decimal text,
// anything else as absent.
std::optional<std::string> readText(const SettingsStore& store, std::string_view key) {
  const std::optional<JSONValue> v = store.value(key);
  if (!v) return std::nullopt;
  if (const std::string* s = v->stringValue()) return *s;
  if (const auto i = v->intValue()) return fmt::format("{}", *i);
  if (const auto d = v->doubleValue()) return fmt::format("{}", *d);
  return std::nullopt;
}

// A setting read as a number: a stored number, or a text that, trimmed of
// spaces and tabs, is entirely a decimal floating-point number. The parse
// does not depend on the process locale (the GUI toolkit sets it from the
// environment). Infinite and NaN values count as absent.
std::optional<double> readNumber(const SettingsStore& store, std::string_view key) {
  const std::optional<JSONValue> v = store.value(key);
  if (!v) return std::nullopt;
  std::optional<double> number;
  if (const auto i = v->intValue()) {
    number = static_cast<double>(*i);
  } else if (const auto d = v->doubleValue()) {
    number = *d;
  } else if (const std::string* s = v->stringValue()) {
    // A view into the text held by v, which outlives it; trimming only moves the ends of the view.
    std::string_view text = *s;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars takes a leading minus but not a plus, so "+13" is read as 13 only with the sign
    // dropped here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The parse must use up the whole text: "13pt" stops at the p and counts as absent, as does a
    // number out of range for a double.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) number = parsed;
  }
  // from_chars also accepts "inf" and "nan". A NaN would pass through the rounding and clamping in
  // load and reach an integer conversion that has no defined result.
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::int64_t clampSize(std::int64_t size) {
  return std::clamp(size, EditorTextSettings::minSize, EditorTextSettings::maxSize);
}

// Does not look for the nearest width: 3 and 16 both become 4.
std::int64_t checkedTabWidth(std::int64_t width) {
  const auto& widths = EditorTextSettings::tabWidths;
  return std::find(widths.begin(), widths.end(), width) != widths.end()
             ? width
             : EditorTextSettings::defaultTabWidth;
}

std::optional<std::string> trimmedName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = trimWhiteSpace(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view rawValue(AppearanceSetting appearance) {
  switch (appearance) {
    case AppearanceSetting::light:
      return "light";
    case AppearanceSetting::dark:
      return "dark";
    case AppearanceSetting::system:
      break;
  }
  // Outside the switch so that a value matching no enumerator also has a word to return.
  return "system";
}

std::optional<AppearanceSetting> appearanceNamed(std::string_view word) {
  for (const AppearanceSetting a : kAppearanceSettings) {
    // Compares with the words of rawValue, so the two directions cannot drift apart.
    if (rawValue(a) == word) return a;
  }
  return std::nullopt;
}

AppearanceSetting loadAppearance(const SettingsStore& store) {
  const std::optional<std::string> word = readText(store, kAppearanceKey);
  if (!word) return AppearanceSetting::system;
  return appearanceNamed(*word).value_or(AppearanceSetting::system);
}

void saveAppearance(AppearanceSetting appearance, SettingsStore& store) {
  if (appearance == AppearanceSetting::system) {
    store.removeValue(kAppearanceKey);
  } else {
    store.setValue(kAppearanceKey, JSONValue::string(std::string(rawValue(appearance))));
  }
}

EditorTextSettings EditorTextSettings::make(std::optional<std::string> fontName,
                                            std::int64_t fontSize, std::int64_t tabWidth) {
  EditorTextSettings s;
  s.fontName = trimmedName(fontName);
  s.fontSize = clampSize(fontSize);
  s.tabWidth = checkedTabWidth(tabWidth);
  return s;
}

EditorTextSettings EditorTextSettings::load(const SettingsStore& store) {
  std::int64_t size = defaultSize;
  // A stored 12.5 gives 13, the text "7" gives 9, and 1e300 gives 24.
  if (const std::optional<double> n = readNumber(store, Keys::fontSize)) {
    // Rounded half away from zero, clamped before the conversion so that a
    // huge stored number cannot overflow it.
    size = static_cast<std::int64_t>(
        std::clamp(std::round(*n), static_cast<double>(minSize), static_cast<double>(maxSize)));
  }
  std::int64_t width = defaultTabWidth;
  if (const std::optional<double> n = readNumber(store, Keys::tabWidth)) {
    // Only whole numbers pass: 4.0 is taken, 4.5 leaves the default. The bound of 64 keeps the
    // conversion in range; a 3 gets through here and is turned into 4 by make.
    if (std::trunc(*n) == *n && std::abs(*n) <= 64.0) width = static_cast<std::int64_t>(*n);
  }
  return make(readText(store, Keys::fontName), size, width);
}

void EditorTextSettings::save(SettingsStore& store) const {
  if (fontName) {
    store.setValue(Keys::fontName, JSONValue::string(*fontName));
  } else {
    store.removeValue(Keys::fontName);
  }
  // load gives the same default for an absent key, so a removed 12 reads back as 12.
  if (fontSize == defaultSize) {
    store.removeValue(Keys::fontSize);
  } else {
    store.setValue(Keys::fontSize, JSONValue::integer(fontSize));
  }
  if (tabWidth == defaultTabWidth) {
    store.removeValue(Keys::tabWidth);
  } else {
    store.setValue(Keys::tabWidth, JSONValue::integer(tabWidth));
  }
}

}  // namespace tarvel::models
