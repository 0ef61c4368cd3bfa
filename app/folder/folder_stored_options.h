// Folder comparison options as the user keeps them: the default options of
// every new folder window ("defaultFolderOptions") and named presets
// ("folderComparePresets"), both in the settings store, and the check that a
// set of options is usable before it is applied.
//
// Every write posts "TarvelCompare.comparisonDefaultsDidChange" so open
// settings panes reload. Loads read the store again each time; nothing is
// cached.
//
// A stored preset list is read element by element: an element that cannot be
// read is not offered, but it is kept as it was read and written back
// unchanged by every later save, rename or removal, so one damaged preset
// never costs the others. A stored list that is not a list at all is moved
// aside under "folderComparePresetsUnreadable" before a new list replaces it.
//
// Main thread only (validateFolderOptions excepted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/models/json/json_value.h"
#include "app/models/settings/settings_store.h"
#include "engine-interface/api/records.h"

namespace tarvel::folder {

// The stored form of api::FolderOptions: one JSON object of 13 members.
struct StoredFolderOptions {
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  bool showHidden = true;
  bool followDirSymlinks = false;
  std::string criteria = "quick";  // "quick", "content" or "rules"
  std::uint32_t toleranceSecs = 2;
  bool ignoreDstShift = false;
  bool ignoreCase = false;
  std::string whitespace = "exact";
  bool ignoreBlankLines = false;
  std::vector<std::string> unimportantRegexes;
  // Written only when true; absent or null reads as false.
  std::optional<bool> compareEol;
  std::optional<bool> ignoreComments;

  StoredFolderOptions() = default;
  explicit StoredFolderOptions(const api::FolderOptions& options);
  // Unknown criteria give quick, unknown whitespace names exact; fields the
  // criteria does not use are ignored.
  api::FolderOptions folderOptions() const;

  models::JSONValue toJSON() const;
  // None on a missing required member, a wrong type or a tolerance that is
  // not a whole number from 0 to 4294967295. Unknown members are ignored.
  static std::optional<StoredFolderOptions> fromJSON(const models::JSONValue& value);

  // The stored defaults, or the engine's when none are stored or they cannot
  // be read (never reported, never repaired).
  static api::FolderOptions loadDefault(const models::SettingsStore& store);
  static api::FolderOptions loadDefault();
  // Removes the key when `options` equal the engine's defaults.
  static void saveDefault(const api::FolderOptions& options, models::SettingsStore& store);
  static void saveDefault(const api::FolderOptions& options);

  friend bool operator==(const StoredFolderOptions&, const StoredFolderOptions&) = default;
};

struct FolderPreset {
  std::string name;
  StoredFolderOptions options;

  models::JSONValue toJSON() const;
  static std::optional<FolderPreset> fromJSON(const models::JSONValue& value);

  // The readable presets in stored order (not sorted, duplicates kept).
  static std::vector<FolderPreset> loadAll(const models::SettingsStore& store);
  static std::vector<FolderPreset> loadAll();
  // Replaces every preset of that exact name by one with these options; the
  // list is then sorted by name.
  static void save(const std::string& name, const api::FolderOptions& options,
                   models::SettingsStore& store);
  static void save(const std::string& name, const api::FolderOptions& options);
  // Drops every preset of that exact name; the rest keep their order. Writes
  // (and notifies) also when nothing matched.
  static void remove(const std::string& name, models::SettingsStore& store);
  static void remove(const std::string& name);
  // False, storing nothing, when no preset has the old name or another one
  // already has the new name.
  static bool rename(const std::string& from, const std::string& to, models::SettingsStore& store);
  static bool rename(const std::string& from, const std::string& to);

  friend bool operator==(const FolderPreset&, const FolderPreset&) = default;
};

// Whether the engine can compare folders with these options: two empty
// folders in a fresh private temporary folder are compared with them, and
// the temporary folder is removed afterwards. The engine's error (e.g.
// InvalidPattern) or, when the folders cannot be made, the file system's.
// Blocking; any thread.
client::Outcome<void> validateFolderOptions(const api::FolderOptions& options);

inline constexpr char kDefaultFolderOptionsKey[] = "defaultFolderOptions";
inline constexpr char kFolderPresetsKey[] = "folderComparePresets";
inline constexpr char kUnreadableFolderPresetsKey[] = "folderComparePresetsUnreadable";

}  // namespace tarvel::folder
