/*
 * Reads and changes the user's settings in the shared settings store and tells the rest of the
 * program through the notifier. The on/off switches share two helpers, one that reads and one that
 * writes and posts. Appearance and editor text take effect before their notification goes out, so
 * listeners already find the new state.
 */
#include "app/shell/app_settings.h"

#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/views/editor_metrics.h"

namespace tarvel::shell {
namespace {

// A key that was never stored therefore reads as on.
bool readSwitch(const char* key) {
  const auto value = platform::settingsStore().value(key);
  // Only a stored boolean false turns a switch off.
  return !(value && value->boolValue() == false);
}

void writeSwitch(const char* key, bool on, const char* notification) {
  // Setting the value already in force neither writes nor posts. Turning on a switch that has no
  // stored value leaves it unstored.
  if (readSwitch(key) == on) return;
  platform::settingsStore().setValue(key, models::JSONValue::boolean(on));
  platform::Notifier::shared().post(QString::fromLatin1(notification));
}

}  // namespace

bool AppSettings::syntaxHighlighting() { return readSwitch(kSyntaxHighlightingKey); }
bool AppSettings::autoRefresh() { return readSwitch(kAutoRefreshKey); }
bool AppSettings::openImagesAsImages() { return readSwitch(kOpenImagesAsImagesKey); }
bool AppSettings::openTablesAsTables() { return readSwitch(kOpenTablesAsTablesKey); }

void AppSettings::setSyntaxHighlighting(bool on) {
  writeSwitch(kSyntaxHighlightingKey, on, platform::names::syntaxHighlightingDidChange);
}

void AppSettings::setAutoRefresh(bool on) {
  writeSwitch(kAutoRefreshKey, on, platform::names::autoRefreshSettingDidChange);
}

// Saving comes first because applyStoredAppearance reads the value back from the store. There is
// no test for an unchanged value, so each call posts.
void AppSettings::setAppearance(models::AppearanceSetting appearance) {
  models::saveAppearance(appearance, platform::settingsStore());
  applyStoredAppearance();
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::appearanceSettingDidChange));
}

void AppSettings::applyStoredAppearance() {
  platform::applyAppearance(models::loadAppearance(platform::settingsStore()));
}

void AppSettings::setEditorText(std::optional<std::string> fontName, std::int64_t fontSize,
                                std::int64_t tabWidth) {
  models::SettingsStore& store = platform::settingsStore();
  // All three values must match for the call to be dropped; a change in just one saves and
  // announces the whole set.
  const auto current = models::EditorTextSettings::load(store);
  if (current.fontName == fontName && current.fontSize == fontSize && current.tabWidth == tabWidth)
    return;
  // Stored as given; what is read back (normalised) builds the metrics.
  models::EditorTextSettings given;
  given.fontName = std::move(fontName);
  given.fontSize = fontSize;
  given.tabWidth = tabWidth;
  given.save(store);
  const auto readBack = models::EditorTextSettings::load(store);
  // The shared metrics are replaced before the post, or listeners would lay out their text with
  // the old ones.
  views::EditorMetrics::replaceCurrent(
      views::EditorMetrics::make(readBack.fontName, readBack.fontSize, readBack.tabWidth));
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::editorTextSettingsDidChange));
}

}  // namespace tarvel::shell
