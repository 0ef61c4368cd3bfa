/*
 * Keeps settings as a JSON object, either in memory alone or backed by a file. The file store
 * answers reads from its copy in memory; a change goes through commit, which updates that copy and
 * then writes the whole object out. While the file is blocked, changes are also queued, and the
 * next one retries the read first.
 */
#include "app/models/settings/settings_store.h"

#include "app/models/settings/internal/json_file.h"

namespace tarvel::models {

namespace {

void applyChange(JSONObject& values, const std::string& key,
                 const std::optional<JSONValue>& value) {
  if (value) {
    values.set(key, *value);
  } else {
    values.erase(key);
  }
}

}  // namespace

std::optional<JSONValue> MemorySettingsStore::value(std::string_view key) const {
  const JSONValue* v = values_.find(key);
  return v != nullptr ? std::optional<JSONValue>(*v) : std::nullopt;
}

void MemorySettingsStore::setValue(std::string_view key, JSONValue value) {
  values_.set(std::string(key), std::move(value));
}

void MemorySettingsStore::removeValue(std::string_view key) { values_.erase(key); }

FileSettingsStore::FileSettingsStore(std::string filePath) : filePath_(std::move(filePath)) {
  load();
}

std::string FileSettingsStore::defaultFilePath() {
  return internal::homeFolder() + "/.config/TarvelCompare/settings.json";
}

void FileSettingsStore::load() {
  JSONObject read;
  const auto decode = [&](std::string_view bytes) {
    auto document = parseJSON(bytes);
    // Valid JSON that is not an object is refused too, which makes loadFile move the file aside.
    if (!document || document->objectValue() == nullptr) return false;
    read = std::move(*document->objectValue());
    return true;
  };
  const internal::LoadOutcome outcome = internal::loadFile(filePath_, decode, currentTime());
  blocked_ = outcome == internal::LoadOutcome::blocked;
  // A blocked read leaves the copy alone, so changes already made in memory stay visible.
  if (!blocked_) values_ = std::move(read);
}

std::optional<JSONValue> FileSettingsStore::value(std::string_view key) const {
  const JSONValue* v = values_.find(key);
  return v != nullptr ? std::optional<JSONValue>(*v) : std::nullopt;
}

void FileSettingsStore::setValue(std::string_view key, JSONValue value) {
  const JSONValue* current = values_.find(key);
  // Stored values compare by type and content; NaN never equals itself and
  // is always written (as null).
  if (!blocked_ && current != nullptr && *current == value) return;
  commit(std::string(key), std::move(value));
}

void FileSettingsStore::removeValue(std::string_view key) {
  // While blocked, even a key absent from memory is committed: the unread file may hold it, and
  // the removal must be replayed then.
  if (!blocked_ && values_.find(key) == nullptr) return;
  commit(std::string(key), std::nullopt);
}

void FileSettingsStore::commit(std::string key, std::optional<JSONValue> value) {
  if (blocked_) {
    load();
    if (!blocked_) {
      // Replayed oldest first over the fresh content, with the new change applied after them: 14
      // and then 16 for one key ends as 16.
      for (const auto& [k, v] : pending_) applyChange(values_, k, v);
      pending_.clear();
    }
  }
  applyChange(values_, key, value);
  if (blocked_) {
    pending_.emplace_back(std::move(key), std::move(value));
    return;
  }
  internal::writeFile(filePath_, writeJSON(JSONValue::object(values_), {.pretty = true}));
}

}  // namespace tarvel::models
