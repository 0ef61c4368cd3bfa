// The process's one settings store.
//
// Main thread only.
#pragma once

#include <memory>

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

}  // namespace tarvel::platform
