/*
 * Keeps the settings store in one owning slot, filled by an install or by the first access; the
 * flag helpers look it up on each call, so they follow a replacement.
 */
#include "app/platform/settings.h"

#include <cstdlib>
#include <utility>

#include "app/platform/internal/settings_path.h"

namespace tarvel::platform {
namespace internal {

std::string defaultSettingsFilePath() {
  const char* overridden = std::getenv("TARVEL_SETTINGS_FILE");
  // Copied into the returned string, since the environment owns the pointer.
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return models::FileSettingsStore::defaultFilePath();
}

}  // namespace internal

namespace {

std::unique_ptr<models::SettingsStore>& storeSlot() {
  static std::unique_ptr<models::SettingsStore> store;
  return store;
}

}  // namespace

models::SettingsStore& settingsStore() {
  std::unique_ptr<models::SettingsStore>& store = storeSlot();
  // Also true after a null store was installed: the next access then makes a file store.
  if (!store) {
    store = std::make_unique<models::FileSettingsStore>(internal::defaultSettingsFilePath());
  }
  return *store;
}

void installSettingsStore(std::unique_ptr<models::SettingsStore> store) {
  storeSlot() = std::move(store);
}

bool storedFlag(std::string_view key, bool absent) {
  const std::optional<models::JSONValue> value = settingsStore().value(key);
  if (!value) return absent;
  // A stored false wins over `absent` = true; only a non-boolean falls back.
  return value->boolValue().value_or(absent);
}

void storeFlag(std::string_view key, bool on) {
  settingsStore().setValue(key, models::JSONValue::boolean(on));
}

}  // namespace tarvel::platform
