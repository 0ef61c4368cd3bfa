// A session: one comparison the user can open again, with its kind, its two
// paths, an optional name, the options of its window and when it was last
// opened. Saved and recent sessions are both lists of these records in the
// sessions file.
//
// A record read from a document remembers that document's JSON (`raw`) and
// the JSON of its known fields as read (`base`); writing it back merges the
// record's current fields into `raw`, so members the program does not know,
// also inside the option objects, are written back as they were, and a
// record that was not changed is written exactly as read. A path that is
// not UTF-8 keeps its bytes in "rawPaths" beside its text (stored_path.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/json/json_value.h"
#include "app/models/json/session_time.h"
#include "app/models/json/uuid.h"
#include "app/models/sessions/session_options.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// The kind of window of a session or a recent comparison, stored by its
// text: "text", "folder", "merge", "table", "hex", "image".
enum class ComparisonKind : std::uint8_t { text, folder, merge, table, hex, image };
std::string_view rawValue(ComparisonKind kind);
// Exact match (letter case counts); none for any other text.
std::optional<ComparisonKind> comparisonKindNamed(std::string_view text);

class SessionDescriptor {
 public:
  static constexpr std::int64_t currentVersion = 1;

  // The JSON a record was read from; both absent in a record the program
  // built. Takes no part in equality or hashing.
  struct Preserved {
    std::optional<JSONValue> raw;   // the record's whole object as read
    std::optional<JSONValue> base;  // knownJSON() right after reading
  };

  // A new record: version 1, nothing preserved. The windows pass the
  // current time and a new random id.
  SessionDescriptor(ComparisonKind kind, std::string left, std::string right,
                    TimePoint lastOpened = currentTime(), Uuid id = Uuid::random());

  std::int64_t version = currentVersion;
  Uuid id;
  ComparisonKind kind = ComparisonKind::text;
  std::string left;
  std::string right;
  std::optional<std::string> name;
  // Each window fills only the options of its own kind (text also `syntax`).
  std::optional<FolderSessionOptions> folder;
  std::optional<TextRulesMirror> text;
  std::optional<std::string> syntax;  // the chosen highlighting language
  std::optional<TableSessionOptions> table;
  std::optional<HexSessionOptions> hex;
  std::optional<ImageSessionOptions> image;
  TimePoint lastOpened;

  const Preserved& preserved() const { return preserved_; }

  // Reads one record. Fails when `value` is not an object, when "kind",
  // "left" or "right" is missing or not a text, when the kind is unknown,
  // and for the kind "merge" ("unsupported session kind merge"). Every other
  // member falls back to its default. `folderDefaults` are the engine's
  // default folder options, the fallbacks inside a stored folder object.
  static std::expected<SessionDescriptor, std::string> fromJSON(
      const JSONValue& value, const api::FolderOptions& folderDefaults);

  // The record as written: the merge of its current fields into the JSON it
  // was read from, or the plain encoding for a record built here.
  JSONValue toJSON() const;
  // The plain encoding of the known fields, whatever was read.
  JSONValue knownJSON() const;

  // Same kind, same left and same right path; id, name, options and time
  // play no part.
  bool isSamePair(const SessionDescriptor& other) const;

  friend bool operator==(const SessionDescriptor& a, const SessionDescriptor& b);
  std::size_t hash() const;

 private:
  SessionDescriptor() = default;
  Preserved preserved_;
};

// Canonically equal paths and names compare equal; letter case counts.
bool samePath(std::string_view a, std::string_view b);

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::SessionDescriptor> {
  std::size_t operator()(const tarvel::models::SessionDescriptor& s) const { return s.hash(); }
};
