// The application's settings: a small typed key-value store whose values are
// JSON values, so that each setting keeps the type it was stored with (the
// lenient readings of the settings depend on telling a number from a text).
// A setting at its default is stored by removing its key.
//
// `FileSettingsStore` keeps the settings in one JSON object in
// "~/.config/TarvelCompare/settings.json", read once when the store is made
// and written through the atomic writer after every change. As with the
// sessions file, only a missing file starts empty; a file that cannot be
// read blocks writing (changes stay in memory, and later changes retry the
// read), and a file that is not a JSON object is moved aside first.
// `MemorySettingsStore` keeps them in memory only.
//
// Used on the main thread; no locking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/models/json/json_value.h"

namespace tarvel::models {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value, none when the key is not set.
  virtual std::optional<JSONValue> value(std::string_view key) const = 0;
  virtual void setValue(std::string_view key, JSONValue value) = 0;
  virtual void removeValue(std::string_view key) = 0;
};

class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<JSONValue> value(std::string_view key) const override;
  void setValue(std::string_view key, JSONValue value) override;
  void removeValue(std::string_view key) override;

  const JSONObject& values() const { return values_; }

 private:
  JSONObject values_;
};

class FileSettingsStore final : public SettingsStore {
 public:
  // Reads `filePath` at once.
  explicit FileSettingsStore(std::string filePath);

  // "$HOME/.config/TarvelCompare/settings.json".
  static std::string defaultFilePath();

  std::optional<JSONValue> value(std::string_view key) const override;
  // A change that leaves the stored value as it was writes nothing.
  void setValue(std::string_view key, JSONValue value) override;
  void removeValue(std::string_view key) override;

  const std::string& filePath() const { return filePath_; }
  // True while the file could not be read and nothing may be written.
  bool blocked() const { return blocked_; }

 private:
  void load();
  // Retries a blocked read, replays the pending changes, then writes.
  void commit(std::string key, std::optional<JSONValue> value);

  std::string filePath_;
  JSONObject values_;
  bool blocked_ = false;
  // Changes made while blocked, in order (none = removal).
  std::vector<std::pair<std::string, std::optional<JSONValue>>> pending_;
};

}  // namespace tarvel::models
