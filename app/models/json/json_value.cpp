#include "app/models/json/json_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "app/models/json/canonical_text.h"
#include "app/models/json/hasher.h"

namespace tarvel::models {

// ---------------------------------------------------------------------------
// JSONObject

JSONObject::JSONObject() = default;
JSONObject::JSONObject(const JSONObject&) = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject&) = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

std::size_t JSONObject::size() const noexcept { return members_.size(); }
bool JSONObject::empty() const noexcept { return members_.empty(); }
const JSONMember* JSONObject::begin() const noexcept { return members_.data(); }
const JSONMember* JSONObject::end() const noexcept { return members_.data() + members_.size(); }

std::size_t JSONObject::lowerBound(std::string_view canonicalName) const {
  const auto it = std::lower_bound(
      members_.begin(), members_.end(), canonicalName,
      [](const JSONMember& m, std::string_view key) { return m.canonicalName < key; });
  return static_cast<std::size_t>(it - members_.begin());
}

const JSONValue* JSONObject::find(std::string_view name) const {
  const std::string key = canonicalForm(name);
  const std::size_t i = lowerBound(key);
  if (i < members_.size() && members_[i].canonicalName == key) return &members_[i].value;
  return nullptr;
}

JSONValue* JSONObject::find(std::string_view name) {
  return const_cast<JSONValue*>(std::as_const(*this).find(name));
}

void JSONObject::set(std::string name, JSONValue value) {
  std::string key = canonicalForm(name);
  const std::size_t i = lowerBound(key);
  if (i < members_.size() && members_[i].canonicalName == key) {
    members_[i].name = std::move(name);
    members_[i].value = std::move(value);
    return;
  }
  members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i),
                  JSONMember{std::move(name), std::move(key), std::move(value)});
}

bool JSONObject::erase(std::string_view name) {
  const std::string key = canonicalForm(name);
  const std::size_t i = lowerBound(key);
  if (i < members_.size() && members_[i].canonicalName == key) {
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool operator==(const JSONObject& a, const JSONObject& b) {
  // Both are sorted by canonical name, so equal objects line up member for
  // member.
  if (a.members_.size() != b.members_.size()) return false;
  for (std::size_t i = 0; i < a.members_.size(); ++i) {
    if (a.members_[i].canonicalName != b.members_[i].canonicalName) return false;
    if (!(a.members_[i].value == b.members_[i].value)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// JSONValue

// Built by emplacing into a null value: constructing the variant from a
// temporary makes GCC 12 warn falsely about uninitialised vector members.
JSONValue JSONValue::boolean(bool value) {
  JSONValue v;
  v.storage_.emplace<bool>(value);
  return v;
}
JSONValue JSONValue::integer(std::int64_t value) {
  JSONValue v;
  v.storage_.emplace<std::int64_t>(value);
  return v;
}
JSONValue JSONValue::number(double value) {
  JSONValue v;
  v.storage_.emplace<double>(value);
  return v;
}
JSONValue JSONValue::string(std::string value) {
  JSONValue v;
  v.storage_.emplace<std::string>(std::move(value));
  return v;
}
JSONValue JSONValue::array(Array value) {
  JSONValue v;
  v.storage_.emplace<Array>(std::move(value));
  return v;
}
JSONValue JSONValue::object(Object value) {
  JSONValue v;
  v.storage_.emplace<Object>(std::move(value));
  return v;
}

std::optional<bool> JSONValue::boolValue() const {
  if (const bool* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}
std::optional<std::int64_t> JSONValue::intValue() const {
  if (const std::int64_t* i = std::get_if<std::int64_t>(&storage_)) return *i;
  return std::nullopt;
}
std::optional<double> JSONValue::doubleValue() const {
  if (const double* d = std::get_if<double>(&storage_)) return *d;
  return std::nullopt;
}
const std::string* JSONValue::stringValue() const { return std::get_if<std::string>(&storage_); }
const JSONValue::Array* JSONValue::arrayValue() const { return std::get_if<Array>(&storage_); }
JSONValue::Array* JSONValue::arrayValue() { return std::get_if<Array>(&storage_); }
const JSONObject* JSONValue::objectValue() const { return std::get_if<Object>(&storage_); }
JSONObject* JSONValue::objectValue() { return std::get_if<Object>(&storage_); }

const JSONValue* JSONValue::member(std::string_view name) const {
  const Object* object = objectValue();
  return object != nullptr ? object->find(name) : nullptr;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  if (a.storage_.index() != b.storage_.index()) return false;
  switch (a.kind()) {
    case JSONValue::Kind::null:
      return true;
    case JSONValue::Kind::boolean:
      return std::get<bool>(a.storage_) == std::get<bool>(b.storage_);
    case JSONValue::Kind::integer:
      return std::get<std::int64_t>(a.storage_) == std::get<std::int64_t>(b.storage_);
    case JSONValue::Kind::number:
      // IEEE equality: -0.0 == +0.0, NaN equals nothing.
      return std::get<double>(a.storage_) == std::get<double>(b.storage_);
    case JSONValue::Kind::string:
      return canonicallyEqual(std::get<std::string>(a.storage_), std::get<std::string>(b.storage_));
    case JSONValue::Kind::array:
      return std::get<JSONValue::Array>(a.storage_) == std::get<JSONValue::Array>(b.storage_);
    case JSONValue::Kind::object:
      return std::get<JSONObject>(a.storage_) == std::get<JSONObject>(b.storage_);
  }
  return false;
}

void JSONValue::hashInto(Hasher& hasher) const {
  hasher.combine(static_cast<std::uint64_t>(storage_.index()));
  switch (kind()) {
    case Kind::null:
      break;
    case Kind::boolean:
      hasher.combine(std::get<bool>(storage_));
      break;
    case Kind::integer:
      hasher.combine(std::get<std::int64_t>(storage_));
      break;
    case Kind::number:
      hasher.combine(std::get<double>(storage_));
      break;
    case Kind::string:
      hasher.combineBytes(canonicalForm(std::get<std::string>(storage_)));
      break;
    case Kind::array: {
      const Array& array = std::get<Array>(storage_);
      hasher.combine(std::uint64_t{array.size()});
      for (const JSONValue& element : array) element.hashInto(hasher);
      break;
    }
    case Kind::object: {
      // Each member is hashed into its own copy of the state and the results
      // are combined with exclusive-or, which does not depend on order.
      std::uint64_t combined = 0;
      for (const JSONMember& m : std::get<Object>(storage_)) {
        Hasher memberHasher = hasher;
        memberHasher.combineBytes(m.canonicalName);
        m.value.hashInto(memberHasher);
        combined ^= memberHasher.finish();
      }
      hasher.combine(combined);
      break;
    }
  }
}

std::size_t JSONValue::hash() const {
  Hasher hasher;
  hashInto(hasher);
  return static_cast<std::size_t>(hasher.finish());
}

JSONValue JSONValue::merged(const JSONValue& base, const JSONValue& current, const JSONValue& raw) {
  if (base == current) return raw;
  const Object* baseObject = base.objectValue();
  const Object* currentObject = current.objectValue();
  const Object* rawObject = raw.objectValue();
  if (baseObject == nullptr || currentObject == nullptr || rawObject == nullptr) return current;

  Object result = *rawObject;
  for (const JSONMember& m : *currentObject) {
    const JSONValue* baseMember = baseObject->find(m.canonicalName);
    if (baseMember != nullptr && *baseMember == m.value) continue;  // untouched by the program
    const JSONValue* rawMember = rawObject->find(m.canonicalName);
    if (baseMember != nullptr && rawMember != nullptr) {
      result.set(m.name, merged(*baseMember, m.value, *rawMember));
    } else {
      result.set(m.name, m.value);
    }
  }
  for (const JSONMember& m : *baseObject) {
    if (!currentObject->contains(m.canonicalName)) result.erase(m.canonicalName);
  }
  return JSONValue::object(std::move(result));
}

// ---------------------------------------------------------------------------
// Reading

namespace {

using nlohmann::json;

JSONValue numberValue(double d) {
  // Whole numbers a signed 64-bit integer holds exactly read as integers;
  // 2^63 itself does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isfinite(d) && std::trunc(d) == d && d >= -kLimit && d < kLimit) {
    return JSONValue::integer(static_cast<std::int64_t>(d));
  }
  return JSONValue::number(d);
}

// Builds the value straight from the parser's events, with an explicit
// stack, so that depth is bounded and no intermediate document is built.
class Builder final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return add(JSONValue::null()); }
  bool boolean(bool value) override { return add(JSONValue::boolean(value)); }
  bool number_integer(number_integer_t value) override {
    return add(JSONValue::integer(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(JSONValue::integer(static_cast<std::int64_t>(value)));
    }
    return add(JSONValue::number(static_cast<double>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(numberValue(value));
  }
  bool string(string_t& value) override { return add(JSONValue::string(std::move(value))); }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(JSONValue::object()); }
  bool key(string_t& name) override {
    stack_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JSONValue::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  std::optional<JSONValue> result() && { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    JSONValue container;
    std::string key;
  };

  bool add(JSONValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (JSONValue::Array* array = top.container.arrayValue()) {
      array->push_back(std::move(value));
    } else {
      top.container.objectValue()->set(std::move(top.key), std::move(value));
      top.key.clear();
    }
    return true;
  }
  bool open(JSONValue container) {
    if (stack_.size() >= kMaxJSONDepth) {
      error_ = "nested too deeply";
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }
  bool close() {
    JSONValue done = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(done));
  }

  std::vector<Frame> stack_;
  std::optional<JSONValue> root_;
  std::string error_;
};

json toNlohmann(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      return nullptr;
    case JSONValue::Kind::boolean:
      return *value.boolValue();
    case JSONValue::Kind::integer:
      return *value.intValue();
    case JSONValue::Kind::number:
      return *value.doubleValue();
    case JSONValue::Kind::string:
      return validUtf8(*value.stringValue());
    case JSONValue::Kind::array: {
      json out = json::array();
      for (const JSONValue& element : *value.arrayValue()) out.push_back(toNlohmann(element));
      return out;
    }
    case JSONValue::Kind::object: {
      json out = json::object();
      for (const JSONMember& m : *value.objectValue()) {
        out[validUtf8(m.name)] = toNlohmann(m.value);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<JSONValue, std::string> parseJSON(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // sax_parse reports through parse_error; anything thrown past it is a
    // failure of the same kind.
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error().empty() ? "not JSON" : builder.error());
  std::optional<JSONValue> root = std::move(builder).result();
  if (!root) return std::unexpected(std::string("empty document"));
  return std::move(*root);
}

std::string writeJSON(const JSONValue& value, JSONWriteStyle style) {
  // nlohmann's objects are maps ordered by name, which sorts the members.
  const json document = toNlohmann(value);
  return document.dump(style.pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarvel::models
