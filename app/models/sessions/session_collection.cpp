/*
 * Keeps the saved and recent session lists in memory and converts them to and from one JSON
 * document. Reading splits each array into elements that become sessions and elements kept as raw
 * JSON, and gathers unfamiliar top-level keys; writing puts all three back together. Lookups and
 * edits in between walk the lists from the front, so the first match decides, and list order
 * carries meaning: new entries go to the front, and recent entries fall off the back.
 */
#include "app/models/sessions/session_collection.h"

#include <algorithm>

#include "app/models/json/canonical_text.h"

namespace tarvel::models {

namespace {

constexpr std::string_view kVersion = "version";
constexpr std::string_view kSaved = "saved";
constexpr std::string_view kRecent = "recent";

// Elements of one array: the sessions that read, and the values of those
// that did not, each in array order.
struct ReadArray {
  std::vector<SessionDescriptor> sessions;
  std::vector<JSONValue> unknown;
};

// Sorts the elements of one array by whether they read as sessions. A missing or null key gives
// two empty lists, while any other value that is not an array is an error that makes the whole
// load fail. A single bad element never fails the load: an array of A, a broken element and B
// yields the sessions A, B and one unknown value.
std::expected<ReadArray, std::string> readArray(const JSONValue& document, std::string_view key,
                                                const api::FolderOptions& folderDefaults) {
  ReadArray out;
  const JSONValue* value = document.member(key);
  if (value == nullptr || value->isNull()) return out;
  const JSONValue::Array* array = value->arrayValue();
  if (array == nullptr) return std::unexpected("\"" + std::string(key) + "\" is not an array");
  for (const JSONValue& element : *array) {
    auto session = SessionDescriptor::fromJSON(element, folderDefaults);
    if (session) {
      out.sessions.push_back(std::move(*session));
    } else {
      out.unknown.push_back(element);
    }
  }
  return out;
}

// Sessions go first and unknown values last, so an unreadable element that stood between two
// sessions moves behind them on the first write and stays there on later ones.
JSONValue writeArray(const std::vector<SessionDescriptor>& sessions,
                     const std::vector<JSONValue>& unknown) {
  JSONValue::Array array;
  array.reserve(sessions.size() + unknown.size());
  for (const SessionDescriptor& s : sessions) array.push_back(s.toJSON());
  for (const JSONValue& v : unknown) array.push_back(v);
  return JSONValue::array(std::move(array));
}

// Keeps the relative order of what stays (std::erase_if does).
template <class Pred>
void removeSessions(std::vector<SessionDescriptor>& list, Pred pred) {
  std::erase_if(list, pred);
}

}  // namespace

SessionCollection::SessionCollection(std::vector<SessionDescriptor> saved,
                                     std::vector<SessionDescriptor> recent)
    : saved_(std::move(saved)), recent_(std::move(recent)) {
  // The size test must come before the iterator arithmetic, since begin() + 20 is only valid when
  // the list has at least 20 elements. With 23 entries, those at index 20 to 22 go.
  if (recent_.size() > recentLimit) recent_.erase(recent_.begin() + recentLimit, recent_.end());
}

std::expected<SessionCollection, std::string> SessionCollection::fromJSON(
    const JSONValue& document, const api::FolderOptions& folderDefaults) {
  const JSONObject* top = document.objectValue();
  if (top == nullptr) return std::unexpected(std::string("the top level is not an object"));

  SessionCollection c;
  const std::optional<std::int64_t> version =
      document.member(kVersion) != nullptr ? document.member(kVersion)->intValue() : std::nullopt;
  // A higher number is kept so that toJSON writes it back: 3 stays 3, while 0, a missing key or a
  // text gives 1.
  c.version_ = version && *version >= 2 ? *version : 1;

  // Both arrays are read in full before either is stored, and an error in one returns without a
  // collection, so callers never see a half-filled result.
  auto saved = readArray(document, kSaved, folderDefaults);
  if (!saved) return std::unexpected(saved.error());
  auto recent = readArray(document, kRecent, folderDefaults);
  if (!recent) return std::unexpected(recent.error());
  c.saved_ = std::move(saved->sessions);
  c.unknownSaved_ = std::move(saved->unknown);
  c.recent_ = std::move(recent->sessions);
  // The limit counts readable sessions only. With 22 sessions and 3 unreadable elements, the last
  // 2 sessions are dropped and all 3 elements are kept.
  if (c.recent_.size() > recentLimit)
    c.recent_.erase(c.recent_.begin() + recentLimit, c.recent_.end());
  c.unknownRecent_ = std::move(recent->unknown);

  // The three keys are matched exactly: a "Version" is someone else's key.
  // A value holding a number out of range is not kept: the key is left out.
  for (const JSONMember& m : *top) {
    if (m.name == kVersion || m.name == kSaved || m.name == kRecent) continue;
    if (m.value.holdsOutOfRangeNumber()) continue;
    c.unknownKeys_.set(m.name, m.value);
  }
  return c;
}

JSONValue SessionCollection::toJSON() const {
  // Starting from a copy of the kept keys is enough because fromJSON never puts one of the three
  // known keys there, so the calls below cannot overwrite a kept value.
  JSONObject top = unknownKeys_;
  top.set(std::string(kVersion), JSONValue::integer(version_));
  top.set(std::string(kSaved), writeArray(saved_, unknownSaved_));
  top.set(std::string(kRecent), writeArray(recent_, unknownRecent_));
  return JSONValue::object(std::move(top));
}

// The pointer refers to an element of the list itself, so it must not be used after a call that
// inserts, removes or replaces saved sessions. Sessions without a name never match, even for an
// empty `name`.
const SessionDescriptor* SessionCollection::savedNamed(std::string_view name) const {
  for (const SessionDescriptor& s : saved_) {
    if (s.name && equalIgnoringCase(*s.name, name)) return &s;
  }
  return nullptr;
}

void SessionCollection::save(SessionDescriptor session, std::string name) {
  // The name is set before the loop because the comparison below reads it from the session; `name`
  // itself has been moved from by then.
  session.name = std::move(name);
  for (SessionDescriptor& s : saved_) {
    if (s.name && equalIgnoringCase(*s.name, *session.name)) {
      // The id is taken over before the assignment, which overwrites the old entry together with
      // its id. Code that holds the id of the saved session thus still finds it.
      session.id = s.id;
      s = std::move(session);
      return;
    }
  }
  saved_.insert(saved_.begin(), std::move(session));
}

void SessionCollection::rename(const Uuid& id, std::string name) {
  for (SessionDescriptor& s : saved_) {
    if (s.id == id) {
      s.name = std::move(name);
      return;
    }
  }
}

void SessionCollection::removeSaved(const std::set<Uuid>& ids) {
  removeSessions(saved_, [&](const SessionDescriptor& s) { return ids.contains(s.id); });
}

void SessionCollection::touchSaved(const Uuid& id, TimePoint time) {
  for (SessionDescriptor& s : saved_) {
    if (s.id == id) {
      s.lastOpened = time;
      return;
    }
  }
}

const SessionDescriptor* SessionCollection::recentSession(ComparisonKind kind,
                                                          std::string_view left,
                                                          std::string_view right) const {
  for (const SessionDescriptor& s : recent_) {
    if (s.kind == kind && samePath(s.left, left) && samePath(s.right, right)) return &s;
  }
  return nullptr;
}

void SessionCollection::recordRecent(SessionDescriptor session) {
  session.name.reset();
  // Older entries for the pair must go before the insertion, or the new one would match and be
  // removed too. With 20 entries and one match, 19 remain and the insertion makes 20; without a
  // match it makes 21 and the oldest is cut.
  removeSessions(recent_, [&](const SessionDescriptor& s) { return s.isSamePair(session); });
  recent_.insert(recent_.begin(), std::move(session));
  if (recent_.size() > recentLimit) recent_.erase(recent_.begin() + recentLimit, recent_.end());
}

void SessionCollection::removeRecent(std::optional<ComparisonKind> kind, std::string_view left,
                                     std::string_view right) {
  removeSessions(recent_, [&](const SessionDescriptor& s) {
    // An empty `kind` matches every kind, so one call can remove a text and a hex entry for the
    // same two paths.
    return (!kind || s.kind == *kind) && samePath(s.left, left) && samePath(s.right, right);
  });
}

void SessionCollection::removeAllRecent() {
  recent_.clear();
  unknownRecent_.clear();
}

// The kept unknown parts count too, so two collections with the same sessions but different unread
// content are not equal.
bool operator==(const SessionCollection& a, const SessionCollection& b) {
  return a.version_ == b.version_ && a.saved_ == b.saved_ && a.recent_ == b.recent_ &&
         a.unknownSaved_ == b.unknownSaved_ && a.unknownRecent_ == b.unknownRecent_ &&
         a.unknownKeys_ == b.unknownKeys_;
}

}  // namespace tarvel::models
