/*
 * Turns one session into JSON and back, and defines when two sessions are equal or describe the
 * same pair. Reading is strict about the kind and both paths, which a session cannot do without,
 * and lenient about the rest. It finishes by storing the JSON it read beside a fresh encoding of
 * the resulting fields, and writing later uses both to carry over only what changed. Equality and
 * hashing compare text in canonical form and have to stay in step with each other.
 */
#include "app/models/sessions/session_descriptor.h"

#include <array>

#include "app/models/json/canonical_text.h"
#include "app/models/json/hasher.h"
#include "app/models/json/stored_path.h"
#include "app/models/sessions/internal/json_read.h"

namespace tarvel::models {

namespace {

// Indexed by the numeric value of ComparisonKind, so the order must follow the enumerators. These
// texts are also what is stored, so changing one makes existing records of that kind unreadable.
constexpr std::array<std::string_view, 6> kKindNames = {"text",  "folder", "merge",
                                                        "table", "hex",    "image"};

// Once the first test has passed, both are present or both are absent, so an empty `a` means two
// absent texts, which are equal. An absent text differs from a present empty one.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || canonicallyEqual(*a, *b);
}

// Reads an option member: none when missing, null or not an object.
template <class T, class Read>
std::optional<T> readOption(const JSONValue& object, std::string_view name, Read read) {
  // Only absence is handled here; null and other values that are not objects are turned down by
  // the `read` function of each option type.
  const JSONValue* v = object.member(name);
  return v != nullptr ? read(*v) : std::nullopt;
}

TimePoint readLastOpened(const JSONValue& object) {
  // Dates are read only from their text; any other form is unreadable and
  // gives the earliest time.
  const std::optional<std::string> text = internal::readString(object, "lastOpened");
  if (!text) return distantPast();
  // The two calls differ only in the flag, and the first form that parses wins. A text that fits
  // neither gives the same earliest time as a missing one, so a bad date never rejects the
  // session.
  if (auto t = parseDate(*text, true)) return *t;
  if (auto t = parseDate(*text, false)) return *t;
  return distantPast();
}

}  // namespace

std::string_view rawValue(ComparisonKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ComparisonKind> comparisonKindNamed(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    // The index found is the enumerator's value, the inverse of rawValue: "table" is at index 3
    // and gives ComparisonKind::table.
    if (kKindNames[i] == text) return static_cast<ComparisonKind>(i);
  }
  return std::nullopt;
}

bool samePath(std::string_view a, std::string_view b) { return canonicallyEqual(a, b); }

SessionDescriptor::SessionDescriptor(ComparisonKind kind, std::string left, std::string right,
                                     TimePoint lastOpened, Uuid id)
    : id(id), kind(kind), left(std::move(left)), right(std::move(right)), lastOpened(lastOpened) {}

std::expected<SessionDescriptor, std::string> SessionDescriptor::fromJSON(
    const JSONValue& value, const api::FolderOptions& folderDefaults) {
  using internal::readString;
  // member() is used on `value` from here on, so anything but an object is refused first.
  if (value.objectValue() == nullptr)
    return std::unexpected(std::string("session is not an object"));

  SessionDescriptor s;
  s.version = internal::readInt(value, "version").value_or(1);
  // A missing id and one that does not parse are treated alike: the session gets a new random id
  // instead of being refused.
  std::optional<Uuid> id;
  if (const auto text = readString(value, "id")) id = Uuid::parse(*text);
  s.id = id ? *id : Uuid::random();

  const std::optional<std::string> kindText = readString(value, "kind");
  if (!kindText) return std::unexpected(std::string("session kind missing"));
  const std::optional<ComparisonKind> kind = comparisonKindNamed(*kindText);
  if (!kind) return std::unexpected("unknown session kind " + *kindText);
  // Merges are recorded only in the recent comparison list; a session
  // cannot describe one.
  if (*kind == ComparisonKind::merge)
    return std::unexpected(std::string("unsupported session kind merge"));
  s.kind = *kind;

  // Paths go through readStoredPath and not readString, because a path that is not UTF-8 has its
  // bytes stored apart from its text. Both are checked before either is moved into the session.
  std::optional<std::string> left = readStoredPath(value, "left");
  if (!left) return std::unexpected(std::string("session left path missing"));
  std::optional<std::string> right = readStoredPath(value, "right");
  if (!right) return std::unexpected(std::string("session right path missing"));
  s.left = std::move(*left);
  s.right = std::move(*right);

  s.name = readString(value, "name");
  // A lambda is needed here because the folder options take the engine defaults as a second
  // argument; the other option types bring their own fallbacks and are passed directly.
  s.folder = readOption<FolderSessionOptions>(value, "folder", [&](const JSONValue& v) {
    return FolderSessionOptions::fromJSON(v, folderDefaults);
  });
  s.text = readOption<TextRulesMirror>(value, "text", TextRulesMirror::fromJSON);
  s.syntax = readString(value, "syntax");
  s.table = readOption<TableSessionOptions>(value, "table", TableSessionOptions::fromJSON);
  s.hex = readOption<HexSessionOptions>(value, "hex", HexSessionOptions::fromJSON);
  s.image = readOption<ImageSessionOptions>(value, "image", ImageSessionOptions::fromJSON);
  s.lastOpened = readLastOpened(value);

  s.preserved_.raw = value;
  // This has to stay the last step. The encoding must include every field with its fallback
  // already filled in, or a default would later look like a change made by the user and be written
  // into the file.
  s.preserved_.base = s.knownJSON();
  return s;
}

// Optional fields are left out when absent and never written as null. A new stored field has to be
// added here as well as in fromJSON; otherwise a change to it would not reach the file.
JSONValue SessionDescriptor::knownJSON() const {
  JSONObject o;
  o.set("version", JSONValue::integer(version));
  o.set("id", JSONValue::string(id.text()));
  o.set("kind", JSONValue::string(std::string(rawValue(kind))));
  setStoredPath(o, "left", left);
  setStoredPath(o, "right", right);
  if (name) o.set("name", JSONValue::string(*name));
  if (folder) o.set("folder", folder->toJSON());
  if (text) o.set("text", text->toJSON());
  if (syntax) o.set("syntax", JSONValue::string(*syntax));
  if (table) o.set("table", table->toJSON());
  if (hex) o.set("hex", hex->toJSON());
  if (image) o.set("image", image->toJSON());
  o.set("lastOpened", JSONValue::string(formatDateMillis(lastOpened)));
  return JSONValue::object(std::move(o));
}

JSONValue SessionDescriptor::toJSON() const {
  if (preserved_.raw && preserved_.base) {
    // The merge sees the fields as read, the fields as they are now and the original object. A
    // session built in the program has neither stored document and takes the plain encoding below.
    return JSONValue::merged(*preserved_.base, knownJSON(), *preserved_.raw);
  }
  return knownJSON();
}

bool SessionDescriptor::isSamePair(const SessionDescriptor& other) const {
  return kind == other.kind && samePath(left, other.left) && samePath(right, other.right);
}

bool operator==(const SessionDescriptor& a, const SessionDescriptor& b) {
  return a.version == b.version && a.id == b.id && a.kind == b.kind &&
         canonicallyEqual(a.left, b.left) && canonicallyEqual(a.right, b.right) &&
         sameOptionalText(a.name, b.name) && a.folder == b.folder && a.text == b.text &&
         sameOptionalText(a.syntax, b.syntax) && a.table == b.table && a.hex == b.hex &&
         a.image == b.image && a.lastOpened == b.lastOpened;
}

// Equal sessions must give equal hashes, so texts are hashed in the canonical form under which
// operator== compares them. Hashing the raw bytes would separate two spellings that count as
// equal. A field added to one of the two functions belongs in the other.
std::size_t SessionDescriptor::hash() const {
  const auto text = [](Hasher& h, const std::string& t) { h.combineBytes(canonicalForm(t)); };
  const auto record = [](Hasher& h, const auto& r) { r.hashInto(h); };
  Hasher h;
  h.combine(version);
  h.combine(std::uint64_t{std::hash<Uuid>{}(id)});
  h.combineBytes(rawValue(kind));
  text(h, left);
  text(h, right);
  h.combineOptional(name, text);
  h.combineOptional(folder, record);
  // `this->` is required because the local lambda named `text` hides the member of that name.
  h.combineOptional(this->text, record);
  h.combineOptional(syntax, text);
  h.combineOptional(table, record);
  h.combineOptional(hex, record);
  h.combineOptional(image, record);
  h.combine(static_cast<std::int64_t>(lastOpened.time_since_epoch().count()));
  return static_cast<std::size_t>(h.finish());
}

}  // namespace tarvel::models
