/*
 * Holds JSON as a variant value whose objects are vectors sorted by canonical name, and converts
 * between that tree and text. Reading takes two passes: a scan swaps each number too large for a
 * double for 0 and remembers its ordinal, then a SAX builder assembles the tree and puts those
 * numbers back by counting. Lookup, equality and hashing all work on canonical text, so they must
 * change together. Writing recurses over the tree, laying out containers itself and leaving
 * strings and ordinary numbers to nlohmann.
 */
#include "app/models/json/json_value.h"

#include <algorithm>
#include <charconv>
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
// These are defined here because JSONMember is still incomplete where the class is declared, and
// copying or destroying the vector needs the complete element type.
JSONObject::JSONObject(const JSONObject&) = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject&) = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

std::size_t JSONObject::size() const noexcept { return members_.size(); }
bool JSONObject::empty() const noexcept { return members_.empty(); }
// Iterators are plain pointers into the vector, so a `set` that inserts or an `erase` makes them
// stale, as it does pointers from `find`.
const JSONMember* JSONObject::begin() const noexcept { return members_.data(); }
const JSONMember* JSONObject::end() const noexcept { return members_.data() + members_.size(); }

// Index of the first member not less than the key, or size() when all are less, so callers test
// the bound before comparing. With members "a" and "c", "b" gives 1 and "d" gives 2. The argument
// must already be in canonical form, or the binary search compares unlike spellings.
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
  // Casting const away is allowed because this overload runs only on a non-const object. Callers
  // can change the value but not the name, so the sort order holds.
  return const_cast<JSONValue*>(std::as_const(*this).find(name));
}

void JSONObject::set(std::string name, JSONValue value) {
  // The key has to be taken before `name` is moved from below.
  std::string key = canonicalForm(name);
  const std::size_t i = lowerBound(key);
  if (i < members_.size() && members_[i].canonicalName == key) {
    // canonicalName stays as it is: it already equals the key, and so does the member's place in
    // the order.
    members_[i].name = std::move(name);
    members_[i].value = std::move(value);
    return;
  }
  // Inserting at the lower bound keeps the vector sorted, which every lookup depends on.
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
    // Only canonical names are compared; members whose spelled names differ in composition alone
    // still match.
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
// The text is taken unchecked here; writeValue tests it and writes null when it is not a JSON
// number.
JSONValue JSONValue::outOfRangeNumber(std::string text) {
  JSONValue v;
  v.storage_.emplace<OutOfRange>(OutOfRange{std::move(text)});
  return v;
}

std::optional<bool> JSONValue::boolValue() const {
  if (const bool* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}
// The two number kinds are not converted into each other: the text 3.0 is read as an integer, so
// it answers here and gives nothing from doubleValue, while 2.5 does the reverse.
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
const std::string* JSONValue::outOfRangeText() const {
  const OutOfRange* number = std::get_if<OutOfRange>(&storage_);
  return number != nullptr ? &number->text : nullptr;
}

// Searches depth first and stops at the first hit; an empty container gives false.
bool JSONValue::holdsOutOfRangeNumber() const {
  if (const Array* array = arrayValue()) {
    return std::ranges::any_of(*array,
                               [](const JSONValue& v) { return v.holdsOutOfRangeNumber(); });
  }
  if (const Object* object = objectValue()) {
    return std::ranges::any_of(*object,
                               [](const JSONMember& m) { return m.value.holdsOutOfRangeNumber(); });
  }
  return kind() == Kind::outOfRangeNumber;
}

// A member that holds JSON null gives a non-null pointer to a null value, which tells it from a
// missing member.
const JSONValue* JSONValue::member(std::string_view name) const {
  const Object* object = objectValue();
  return object != nullptr ? object->find(name) : nullptr;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  // Unequal indices settle integer 1 against number 1.0, and equal ones make each std::get below
  // valid. kind() is a cast of this index, so the Kind enumerators must keep the order of the
  // Storage alternatives.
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
    case JSONValue::Kind::outOfRangeNumber:
      // Compares spelling, not magnitude: 1e400 and 10e399 are unequal.
      return *a.outOfRangeText() == *b.outOfRangeText();
  }
  return false;
}

void JSONValue::hashInto(Hasher& hasher) const {
  // The kind goes in first; without it an empty array and an empty object would feed the same
  // single 0.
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
      // Equality treats -0.0 and +0.0 as the same, so the hasher has to take both alike for equal
      // values to hash alike.
      hasher.combine(std::get<double>(storage_));
      break;
    case Kind::string:
      hasher.combineBytes(canonicalForm(std::get<std::string>(storage_)));
      break;
    case Kind::array: {
      const Array& array = std::get<Array>(storage_);
      // The length marks where a nested array ends. Without it [[1],2] and [[1,2]] would feed the
      // same sequence: array, array, integer 1, integer 2.
      hasher.combine(std::uint64_t{array.size()});
      for (const JSONValue& element : array) element.hashInto(hasher);
      break;
    }
    case Kind::object: {
      // Each member is hashed into its own copy of the state and the results
      // are combined with exclusive-or, which does not depend on order.
      std::uint64_t combined = 0;
      // Names are unique within an object, so no member occurs twice and cancels itself in the
      // exclusive-or. An empty object contributes 0.
      for (const JSONMember& m : std::get<Object>(storage_)) {
        Hasher memberHasher = hasher;
        memberHasher.combineBytes(m.canonicalName);
        m.value.hashInto(memberHasher);
        combined ^= memberHasher.finish();
      }
      hasher.combine(combined);
      break;
    }
    case Kind::outOfRangeNumber:
      hasher.combineBytes(*outOfRangeText());
      break;
  }
}

std::size_t JSONValue::hash() const {
  Hasher hasher;
  hashInto(hasher);
  return static_cast<std::size_t>(hasher.finish());
}

// Starts from raw and applies only what differs between base and current. With base {"a":1},
// current {"a":2} and raw {"a":1,"x":9}, "a" differs and is merged to 2 while "x" is never
// visited, giving {"a":2,"x":9}.
JSONValue JSONValue::merged(const JSONValue& base, const JSONValue& current, const JSONValue& raw) {
  // Equality is canonical, so a string that changed only in composition counts as unchanged and
  // keeps raw's spelling. A NaN anywhere inside makes the two sides differ.
  if (base == current) return raw;
  const Object* baseObject = base.objectValue();
  const Object* currentObject = current.objectValue();
  const Object* rawObject = raw.objectValue();
  // Without three objects there are no members to pair up; an array that changed is therefore
  // taken whole from current.
  if (baseObject == nullptr || currentObject == nullptr || rawObject == nullptr) return current;

  Object result = *rawObject;
  for (const JSONMember& m : *currentObject) {
    const JSONValue* baseMember = baseObject->find(m.canonicalName);
    if (baseMember != nullptr && *baseMember == m.value) continue;  // untouched by the program
    const JSONValue* rawMember = rawObject->find(m.canonicalName);
    if (baseMember != nullptr && rawMember != nullptr) {
      // The recursive call keeps unknown members nested inside a changed object. The name takes
      // current's spelling.
      result.set(m.name, merged(*baseMember, m.value, *rawMember));
    } else {
      // Either base or raw lacks the member, so there is no third side to merge against and
      // current's value goes in, replacing one that only raw had.
      result.set(m.name, m.value);
    }
  }
  // Only names known to base can be dropped. A member found in raw alone is one the program does
  // not understand and stays; erasing a name raw never had does nothing.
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
  // The range test comes before the cast because converting a double outside the integer's range
  // is undefined. The lower bound is inclusive since -2^63 fits. So 3.0 gives integer 3, 2.5 stays
  // a double, and -0.0 becomes integer 0.
  if (std::isfinite(d) && std::trunc(d) == d && d >= -kLimit && d < kLimit) {
    return JSONValue::integer(static_cast<std::int64_t>(d));
  }
  return JSONValue::number(d);
}

// A number token as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view t) {
  // Advances `i` over a run of digits and tells whether there was at least one, which rejects "1."
  // and "1e".
  const auto digits = [&](std::size_t& i) {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero stands alone: for "01" the index stops at 1 and the final length test fails.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits(i)) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits(i)) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits(i)) return false;
  }
  return i == t.size();
}

// True for a number token too large for a double. Out of range either way
// (too large or too small), it is too large when its first significant digit
// stands at a non-negative power of ten.
bool beyondDouble(std::string_view token) {
  // from_chars gives the same error for 1e400 and 1e-400, so the rest of the function works out
  // from the text which side the number fell on.
  double value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  if (token.starts_with('-')) token.remove_prefix(1);
  const std::size_t e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  // Saturated far beyond any exponent a double could use.
  constexpr std::int64_t kSaturated = std::int64_t{1} << 53;
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Clamping at each step keeps exponent * 10 + 9 well inside 64 bits however many digits the
    // exponent has.
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kSaturated);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // The power of ten of the first significant digit, before the exponent is applied: 2 for 123, -3
  // for 0.005.
  std::int64_t position = 0;
  if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    position = static_cast<std::int64_t>(whole.size() - first - 1);
  } else if (const std::size_t first = fraction.find_first_not_of('0');
             first != std::string_view::npos) {
    position = -static_cast<std::int64_t>(first + 1);
  } else {
    // With no significant digit the number is zero whatever its exponent.
    return false;
  }
  // The token is already known to be out of range, so the sign is enough: 0.001e400 gives -3 + 400
  // and is too large, 1e-400 gives -400 and is too small.
  return position + exponent >= 0;
}

// A number too large for a double, by its place among the document's
// numbers (0 for the first number token) and its text.
struct OutOfRangeToken {
  std::size_t ordinal;
  std::string text;
};

// The parser refuses a whole document at the first number a double cannot
// hold. Such numbers are found first and each is replaced by 0 in a copy of
// the text; the builder puts the number out of range back in its place.
// Numbers are told from the rest as the parser does: outside strings, a run
// starting with '-' or a digit. Only well-formed tokens are replaced, so a
// document that is not JSON stays so.
struct OutOfRangeScan {
  std::string text;  // the document with the tokens replaced; empty when none were
  std::vector<OutOfRangeToken> tokens;
};

// For [1, 1e400, 2] the copy reads [1, 0, 2] and the one token is ordinal 1 with the text 1e400.
OutOfRangeScan scanOutOfRangeNumbers(std::string_view text) {
  OutOfRangeScan scan;
  std::size_t ordinal = 0;
  std::size_t copied = 0;  // of `text`, into `scan.text`
  bool inString = false;
  const auto numberChar = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character too, so \" does not end the string. A trailing backslash
        // moves `i` past the end, which the loop condition handles.
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && numberChar(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (isJSONNumber(token)) {
      if (beyondDouble(token)) {
        // Copies the stretch since the last replaced token, so the rest of the document passes
        // through unchanged.
        scan.text.append(text.substr(copied, i - copied));
        scan.text.push_back('0');
        copied = end;
        scan.tokens.push_back({ordinal, std::string(token)});
      }
      // Counts the well-formed tokens that were not replaced as well, because the builder counts
      // every number event. A malformed token makes the parser stop, so ordinals after it do not
      // matter.
      ++ordinal;
    }
    i = end;
  }
  if (!scan.tokens.empty()) scan.text.append(text.substr(copied));
  return scan;
}

// Builds the value straight from the parser's events, with an explicit
// stack, so that depth is bounded and no intermediate document is built.
class Builder final : public nlohmann::json_sax<json> {
 public:
  // The tokens must come from a scan of the same text that is parsed, in ascending ordinal.
  // Handlers return false to stop the parser.
  explicit Builder(std::vector<OutOfRangeToken> outOfRange) : outOfRange_(std::move(outOfRange)) {}

  bool null() override { return add(JSONValue::null()); }
  bool boolean(bool value) override { return add(JSONValue::boolean(value)); }
  bool number_integer(number_integer_t value) override {
    // All three number handlers must make this call first, since it also advances the count;
    // leaving one out would shift every later number.
    if (std::optional<JSONValue> marked = outOfRangeInPlace()) return add(std::move(*marked));
    return add(JSONValue::integer(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (std::optional<JSONValue> marked = outOfRangeInPlace()) return add(std::move(*marked));
    // Values from 2^63 up do not fit the signed type and become doubles, which can round:
    // 18446744073709551615 becomes 2^64.
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(JSONValue::integer(static_cast<std::int64_t>(value)));
    }
    return add(JSONValue::number(static_cast<double>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override {
    if (std::optional<JSONValue> marked = outOfRangeInPlace()) return add(std::move(*marked));
    return add(numberValue(value));
  }
  bool string(string_t& value) override { return add(JSONValue::string(std::move(value))); }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(JSONValue::object()); }
  bool key(string_t& name) override {
    // The name waits in the object's frame until its value is complete, even while nested
    // containers are pushed above it.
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

  // Called once for every number, in document order: the number out of
  // range that the scan replaced at this place, if any.
  std::optional<JSONValue> outOfRangeInPlace() {
    const std::size_t ordinal = numbers_++;
    // Tokens are sorted by ordinal, so comparing with the next one alone is enough.
    if (next_ == outOfRange_.size() || outOfRange_[next_].ordinal != ordinal) return std::nullopt;
    return JSONValue::outOfRangeNumber(std::move(outOfRange_[next_++].text));
  }

  bool add(JSONValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (JSONValue::Array* array = top.container.arrayValue()) {
      array->push_back(std::move(value));
    } else {
      // `set` replaces, so of canonically equal names in one object the last value wins.
      top.container.objectValue()->set(std::move(top.key), std::move(value));
      top.key.clear();
    }
    return true;
  }
  bool open(JSONValue container) {
    // The check precedes the push: 512 containers may be open at once and the 513th is refused.
    if (stack_.size() >= kMaxJSONDepth) {
      error_ = "nested too deeply";
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }
  bool close() {
    // The container is moved out before its frame is destroyed. After the pop, `add` finds the
    // parent on top, or an empty stack when this was the root.
    JSONValue done = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(done));
  }

  std::vector<Frame> stack_;
  std::optional<JSONValue> root_;
  std::string error_;
  std::vector<OutOfRangeToken> outOfRange_;  // by ordinal
  std::size_t next_ = 0;                     // into outOfRange_
  std::size_t numbers_ = 0;                  // seen so far
};

void writeScalar(std::string& out, const json& scalar) {
  // Compact, with non-ASCII characters left as they are; the replace handler puts U+FFFD for
  // invalid UTF-8, where the default would throw.
  out += scalar.dump(-1, ' ', false, json::error_handler_t::replace);
}

void writeNewline(std::string& out, bool pretty, std::size_t depth) {
  if (!pretty) return;
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

// The library writes the scalars; the containers are laid out here as it
// lays them out, so that a number out of range can be written as its text.
void writeValue(std::string& out, const JSONValue& value, bool pretty, std::size_t depth) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      out += "null";
      return;
    case JSONValue::Kind::boolean:
      out += *value.boolValue() ? "true" : "false";
      return;
    case JSONValue::Kind::integer:
      writeScalar(out, json(*value.intValue()));
      return;
    case JSONValue::Kind::number:
      // A whole double is written with its fraction, as 1.0, and parseJSON reads that back as an
      // integer, so the kind can change over a round trip.
      writeScalar(out, json(*value.doubleValue()));
      return;
    case JSONValue::Kind::string:
      writeScalar(out, json(validUtf8(*value.stringValue())));
      return;
    case JSONValue::Kind::outOfRangeNumber: {
      // Made by hand, the text might not be a number.
      const std::string& text = *value.outOfRangeText();
      out += isJSONNumber(text) ? text : std::string("null");
      return;
    }
    case JSONValue::Kind::array: {
      const JSONValue::Array& array = *value.arrayValue();
      // Handled apart so that pretty output keeps the brackets together on one line.
      if (array.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out.push_back(',');
        writeNewline(out, pretty, depth + 1);
        writeValue(out, array[i], pretty, depth + 1);
      }
      writeNewline(out, pretty, depth);
      out.push_back(']');
      return;
    }
    case JSONValue::Kind::object: {
      // Sorted by the name as written; of names that write alike (invalid
      // UTF-8 made U+FFFD) the last wins.
      std::map<std::string, const JSONValue*> members;
      // The map holds pointers into `value`, which outlives this call; only the names are copied.
      for (const JSONMember& m : *value.objectValue()) {
        members.insert_or_assign(validUtf8(m.name), &m.value);
      }
      if (members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        writeNewline(out, pretty, depth + 1);
        writeScalar(out, json(name));
        out += pretty ? ": " : ":";
        writeValue(out, *member, pretty, depth + 1);
      }
      writeNewline(out, pretty, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::expected<JSONValue, std::string> parseJSON(std::string_view text) {
  OutOfRangeScan scan = scanOutOfRangeNumbers(text);
  // `text` now views the copy inside `scan`, so `scan` has to live until parsing ends. The test
  // must come before the tokens are moved out on the next line.
  if (!scan.tokens.empty()) text = scan.text;
  Builder builder(std::move(scan.tokens));
  bool ok = false;
  try {
    // The last argument is strict mode: anything but whitespace after the document is an error.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // sax_parse reports through parse_error; anything thrown past it is a
    // failure of the same kind.
    return std::unexpected(std::string(e.what()));
  }
  // The builder's message is preferred, as it tells a depth refusal from a syntax error.
  if (!ok) return std::unexpected(builder.error().empty() ? "not JSON" : builder.error());
  std::optional<JSONValue> root = std::move(builder).result();
  if (!root) return std::unexpected(std::string("empty document"));
  return std::move(*root);
}

std::string writeJSON(const JSONValue& value, JSONWriteStyle style) {
  std::string out;
  writeValue(out, value, style.pretty, 0);
  return out;
}

}  // namespace tarvel::models
