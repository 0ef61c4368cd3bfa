// Lenient member readers for the stored forms: each gives none when the
// member is missing, null or of another form, and the caller takes its
// fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/json/json_value.h"

namespace tarvel::models::internal {

inline std::optional<bool> readBool(const JSONValue& object, std::string_view name) {
  const JSONValue* v = object.member(name);
  return v != nullptr ? v->boolValue() : std::nullopt;
}

inline std::optional<std::string> readString(const JSONValue& object, std::string_view name) {
  const JSONValue* v = object.member(name);
  if (v == nullptr || v->stringValue() == nullptr) return std::nullopt;
  return *v->stringValue();
}

inline std::optional<std::int64_t> readInt(const JSONValue& object, std::string_view name) {
  const JSONValue* v = object.member(name);
  return v != nullptr ? v->intValue() : std::nullopt;
}

// An integer from 0 to 4294967295.
inline std::optional<std::uint32_t> readUInt32(const JSONValue& object, std::string_view name) {
  const std::optional<std::int64_t> i = readInt(object, name);
  if (!i || *i < 0 || *i > 0xFFFF'FFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

// Any JSON number, whole or not.
inline std::optional<double> readNumber(const JSONValue& object, std::string_view name) {
  const JSONValue* v = object.member(name);
  if (v == nullptr) return std::nullopt;
  if (const auto i = v->intValue()) return static_cast<double>(*i);
  return v->doubleValue();
}

// An array whose every element is a string; one element of another form
// makes the whole list unreadable.
inline std::optional<std::vector<std::string>> readStrings(const JSONValue& object,
                                                           std::string_view name) {
  const JSONValue* v = object.member(name);
  if (v == nullptr || v->arrayValue() == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->arrayValue()->size());
  for (const JSONValue& element : *v->arrayValue()) {
    if (element.stringValue() == nullptr) return std::nullopt;
    out.push_back(*element.stringValue());
  }
  return out;
}

inline JSONValue stringsValue(const std::vector<std::string>& strings) {
  JSONValue::Array array;
  array.reserve(strings.size());
  for (const std::string& s : strings) array.push_back(JSONValue::string(s));
  return JSONValue::array(std::move(array));
}

}  // namespace tarvel::models::internal
