// A generic JSON value that keeps what the program does not understand, so a
// record read from a file can be written back with its unknown members.
//
// Strings and member names compare under Unicode canonical equivalence (a
// precomposed and a decomposed accented letter are equal); `int` 1 and
// `double` 1.0 are different values; a double NaN equals nothing. Hashing is
// consistent with equality, and an object's hash does not depend on member
// order. Values are plain: copies are independent.
//
// A number too large for a double (1e400) is read as a number out of range:
// it keeps its text, is written back as that text, and none of the typed
// getters give anything for it, so every reader treats the value holding it
// as one of the wrong form and the rest of the document still reads.
//
// `merged(base, current, raw)` is how a record read from a document is
// written back: where the program's own fields did not change, the
// document's part is kept as it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvel::models {

class Hasher;
class JSONValue;
struct JSONMember;

// The members of a JSON object. Names are unique under canonical
// equivalence; members have no order (iteration runs in the order of the
// canonical names, which is also the order they are written in).
class JSONObject {
 public:
  JSONObject();
  JSONObject(const JSONObject&);
  JSONObject(JSONObject&&) noexcept;
  JSONObject& operator=(const JSONObject&);
  JSONObject& operator=(JSONObject&&) noexcept;
  ~JSONObject();

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const JSONMember* begin() const noexcept;
  const JSONMember* end() const noexcept;

  // The member whose name is canonically equal to `name`, or null.
  const JSONValue* find(std::string_view name) const;
  JSONValue* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Adds the member or replaces the one of a canonically equal name (the
  // name then takes the new spelling).
  void set(std::string name, JSONValue value);
  // Removes the member of that name; false when there was none.
  bool erase(std::string_view name);

  friend bool operator==(const JSONObject& a, const JSONObject& b);

 private:
  std::size_t lowerBound(std::string_view canonicalName) const;
  std::vector<JSONMember> members_;  // sorted by canonical name
};

class JSONValue {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,
    number,
    string,
    array,
    object,
    outOfRangeNumber
  };
  using Array = std::vector<JSONValue>;
  using Object = JSONObject;

  JSONValue() = default;  // null
  static JSONValue null() { return JSONValue(); }
  static JSONValue boolean(bool value);
  static JSONValue integer(std::int64_t value);
  static JSONValue number(double value);
  static JSONValue string(std::string value);
  static JSONValue array(Array value = {});
  static JSONValue object(Object value = {});
  // `text` is the number as the document spells it, written back as it is.
  static JSONValue outOfRangeNumber(std::string text);

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool isNull() const noexcept { return kind() == Kind::null; }

  // The payload when the value is of that variant, else none / null.
  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> intValue() const;
  std::optional<double> doubleValue() const;  // the `double` variant only
  const std::string* stringValue() const;
  const Array* arrayValue() const;
  Array* arrayValue();
  const Object* objectValue() const;
  Object* objectValue();
  const std::string* outOfRangeText() const;
  // True when this value or anything inside it is a number out of range.
  bool holdsOutOfRangeNumber() const;

  // Member of an object value; null for a missing member or a non-object.
  const JSONValue* member(std::string_view name) const;

  // The three-way merge that writes a document part back:
  // `base` is the JSON of the program's known fields as read, `current` the
  // same fields now, `raw` the part as read, unknown members included.
  // Equal `base` and `current` give `raw`; three objects are merged member
  // by member (an unchanged member keeps raw's value or absence, a member
  // present in base and raw is merged one level down, others take current's
  // value, members current dropped are removed); anything else gives
  // `current`.
  static JSONValue merged(const JSONValue& base, const JSONValue& current, const JSONValue& raw);

  friend bool operator==(const JSONValue& a, const JSONValue& b);
  void hashInto(Hasher& hasher) const;
  std::size_t hash() const;

 private:
  struct OutOfRange {
    std::string text;
  };
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array,
                               Object, OutOfRange>;
  Storage storage_;
};

struct JSONMember {
  std::string name;           // as spelled
  std::string canonicalName;  // NFC of `name`: the identity of the member
  JSONValue value;
};

// Parses one JSON document. Numbers that are whole and fit a signed 64-bit
// integer exactly (3, 3.0, 3e0) read as `integer`, numbers beyond the range
// of a double as `outOfRangeNumber`, other numbers as `number`.
// Documents nested deeper than `kMaxJSONDepth` are refused rather than read
// by unbounded recursion. The error is a short description.
inline constexpr std::size_t kMaxJSONDepth = 512;
std::expected<JSONValue, std::string> parseJSON(std::string_view text);

struct JSONWriteStyle {
  bool pretty = false;  // two-space indentation
};
// Writes the value as JSON text, object members sorted by name. Invalid UTF-8
// in strings is written as U+FFFD; non-finite numbers as null; a number out
// of range as the text it was read from.
std::string writeJSON(const JSONValue& value, JSONWriteStyle style = {});

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::JSONValue> {
  std::size_t operator()(const tarvel::models::JSONValue& value) const { return value.hash(); }
};
