/*
 * Writes paths into JSON records and lists as readable text plus, where that text alone would lose
 * bytes, their hex, and reads them back. Both directions lean on the engine: stored_path_text
 * decides whether hex is needed, and path_from_stored settles what the text and hex together mean,
 * so single paths and lists follow one rule. Records keep the hex by member name, lists by
 * position.
 */
#include "app/models/json/stored_path.h"

#include "engine/hex_text.h"

namespace tarvel::models {

namespace {

// The path that `text` and the hex beside it (if any) stand for.
std::string pathOf(const std::string& text, const JSONValue* hex) {
  return tarvel_core::path_from_stored(text, hex != nullptr ? hex->stringValue() : nullptr);
}

}  // namespace

void setStoredPath(JSONObject& object, const std::string& name, std::string_view path) {
  tarvel_core::StoredPathText stored = tarvel_core::stored_path_text(path);
  object.set(name, JSONValue::string(std::move(stored.text)));
  JSONValue* raw = object.find(kRawPathsMember);
  // A "rawPaths" that is not an object cannot take members, so it is dropped here and, if hex is
  // needed, built afresh below.
  if (raw != nullptr && raw->objectValue() == nullptr) {
    object.erase(kRawPathsMember);
    raw = nullptr;
  }
  if (!stored.hex) {
    if (raw == nullptr) return;
    // Hex left from an earlier path under this name must go; the record's other paths keep theirs.
    raw->objectValue()->erase(name);
    if (raw->objectValue()->empty()) object.erase(kRawPathsMember);
    return;
  }
  if (raw == nullptr) {
    object.set(std::string(kRawPathsMember), JSONValue::object());
    raw = object.find(kRawPathsMember);
  }
  raw->objectValue()->set(name, JSONValue::string(std::move(*stored.hex)));
}

std::optional<std::string> readStoredPath(const JSONValue& object, std::string_view name) {
  const JSONValue* text = object.member(name);
  if (text == nullptr || text->stringValue() == nullptr) return std::nullopt;
  const JSONValue* raw = object.member(kRawPathsMember);
  return pathOf(*text->stringValue(), raw != nullptr ? raw->member(name) : nullptr);
}

StoredPathList storedPathList(const std::vector<std::string>& paths) {
  JSONValue::Array texts;
  JSONValue::Array bytes;
  bool foreign = false;
  for (const std::string& path : paths) {
    tarvel_core::StoredPathText stored = tarvel_core::stored_path_text(path);
    texts.push_back(JSONValue::string(std::move(stored.text)));
    if (!stored.hex) {
      // The null holds the place, so element i of both lists speaks of the same path.
      bytes.push_back(JSONValue::null());
    } else {
      bytes.push_back(JSONValue::string(std::move(*stored.hex)));
      foreign = true;
    }
  }
  StoredPathList out{JSONValue::array(std::move(texts)), std::nullopt};
  if (foreign) out.bytes = JSONValue::array(std::move(bytes));
  return out;
}

std::optional<std::vector<std::string>> readStoredPathList(const JSONValue& texts,
                                                           const JSONValue* bytes) {
  const JSONValue::Array* list = texts.arrayValue();
  if (list == nullptr) return std::nullopt;
  const JSONValue::Array* raw = bytes != nullptr ? bytes->arrayValue() : nullptr;
  std::vector<std::string> out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* text = (*list)[i].stringValue();
    // One element that is not a text voids the whole list, rather than giving back a list with
    // paths missing.
    if (text == nullptr) return std::nullopt;
    out.push_back(pathOf(*text, raw != nullptr && i < raw->size() ? &(*raw)[i] : nullptr));
  }
  return out;
}

}  // namespace tarvel::models
