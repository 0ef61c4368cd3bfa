// The process's one settings store.
//
// Main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "app/models/settings/settings_store.h"

namespace tarvel::platform {

// The store every reader and writer of settings uses. Unless one was
// installed, a FileSettingsStore made on first use: at the path in the
// environment variable TARVEL_SETTINGS_FILE when it is set and not empty,
// else at FileSettingsStore::defaultFilePath().
models::SettingsStore& settingsStore();

// Replaces the store (tests and the end-to-end harness, before first use).
// References to the previous store become invalid.
void installSettingsStore(std::unique_ptr<models::SettingsStore> store);

// A switch kept in the settings: `absent` unless a boolean is stored (a value
// of another type counts as absent).
bool storedFlag(std::string_view key, bool absent);
void storeFlag(std::string_view key, bool on);

}  // namespace tarvel::platform
