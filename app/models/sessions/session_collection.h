// The content of the sessions file: the saved sessions, at most 20 recent
// sessions (most recent first), and what was read but not understood, kept
// so that writing the file back loses nothing: top-level keys the program
// does not know, array elements that do not read as sessions (written behind
// the sessions of their array), and, through each session, unknown members
// inside a session.
//
// A plain value with no locking; the session store owns one on the main
// thread and writes the whole file after every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/json/json_value.h"
#include "app/models/sessions/session_descriptor.h"

namespace tarvel::models {

class SessionCollection {
 public:
  static constexpr std::size_t recentLimit = 20;

  // Version 1, no sessions, nothing kept.
  SessionCollection() = default;
  // Version 1, `saved` as given, the first 20 of `recent`, nothing kept.
  SessionCollection(std::vector<SessionDescriptor> saved, std::vector<SessionDescriptor> recent);

  // Reads the file's top-level document. Fails when it is not an object,
  // when "saved" or "recent" is present, not null and not an array.
  // "version" that is missing, not an integer or below 2 reads as 1.
  static std::expected<SessionCollection, std::string> fromJSON(
      const JSONValue& document, const api::FolderOptions& folderDefaults);
  // The top-level document: kept keys, "version", then "saved" and "recent",
  // each the sessions followed by the kept elements of that array.
  JSONValue toJSON() const;

  std::int64_t version() const { return version_; }
  const std::vector<SessionDescriptor>& saved() const { return saved_; }
  const std::vector<SessionDescriptor>& recent() const { return recent_; }

  // The first saved session with a name equal to `name` ignoring case
  // (Unicode case folding, nothing trimmed); null when none has it.
  const SessionDescriptor* savedNamed(std::string_view name) const;
  // Saves a copy of `session` under `name`: it replaces, in place and with
  // that session's id, the first saved session of the same name ignoring
  // case; otherwise it goes first with its own id.
  void save(SessionDescriptor session, std::string name);
  // Renames the first saved session with that id; names are not checked for
  // uniqueness.
  void rename(const Uuid& id, std::string name);
  void removeSaved(const std::set<Uuid>& ids);
  // Sets the last-opened time of the first saved session with that id; its
  // place does not change.
  void touchSaved(const Uuid& id, TimePoint time);

  // The first recent session of that kind and pair of paths; null if none.
  const SessionDescriptor* recentSession(ComparisonKind kind, std::string_view left,
                                         std::string_view right) const;
  // Puts a copy of `session`, without its name, first; drops recent sessions
  // of the same kind and paths and any beyond the 20th. Kept unreadable
  // elements are not touched.
  void recordRecent(SessionDescriptor session);
  // Removes the recent sessions of those paths (of that kind, when given).
  void removeRecent(std::optional<ComparisonKind> kind, std::string_view left,
                    std::string_view right);
  // Empties the recent sessions and the kept unreadable recent elements.
  void removeAllRecent();

  friend bool operator==(const SessionCollection& a, const SessionCollection& b);

 private:
  std::int64_t version_ = 1;
  std::vector<SessionDescriptor> saved_;
  std::vector<SessionDescriptor> recent_;
  std::vector<JSONValue> unknownSaved_;
  std::vector<JSONValue> unknownRecent_;
  JSONObject unknownKeys_;  // never "version", "saved" or "recent"
};

}  // namespace tarvel::models
