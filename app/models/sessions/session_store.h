// The saved and recent sessions of the application, kept in one file,
// "sessions.json" in the application's folder. The store reads the file once
// when it is created, changes its collection only through the operations
// below, and writes the whole file (pretty-printed, keys sorted, through the
// atomic writer) after every change.
//
// What it never does is write over a file it could not read: only a missing
// file starts an empty collection that the first change writes. A file that
// exists but cannot be read (permissions, an I/O error) leaves the store
// blocked: changes are kept in memory and nothing is written; each later
// operation tries to read the file again, and once that works the changes
// made meanwhile are applied to what was read and the file is written. A
// file whose content does not read is moved aside as
// "sessions.json.corrupt-<time>-<suffix>"; if that move fails, the store is
// blocked in the same way.
//
// Belongs to the main thread; no locking.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/sessions/session_collection.h"

namespace tarvel::models {

class SessionStore {
 public:
  // Loads `filePath` at once. `folderDefaults` are the engine's default
  // folder options (the fallbacks of a stored folder options object).
  SessionStore(std::string filePath, api::FolderOptions folderDefaults);

  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // "$HOME/.local/share/TarvelCompare".
  static std::string applicationFolder();
  // The application folder's "sessions.json".
  static std::string defaultFilePath();

  const std::string& filePath() const { return filePath_; }
  const SessionCollection& collection() const { return collection_; }
  // Replaces the collection; observers hear of it only when it differs. Not
  // written to the file (as the operations are).
  void setCollection(SessionCollection collection);

  // Called before the file is written for changes of the saved sessions
  // (save, rename, remove), never for recent sessions or touching.
  std::function<void()> onChange;
  // Told after every operation (changed or not) and every differing
  // `setCollection`: the store's observers.
  std::function<void()> onCollectionChanged;

  void recordRecent(SessionDescriptor session);
  void removeRecent(std::string_view left, std::string_view right);
  void removeAllRecent();
  void save(SessionDescriptor session, std::string name);
  void rename(const Uuid& id, std::string name);
  void removeSaved(const std::set<Uuid>& ids);
  void touchSaved(const Uuid& id);

  // True while the file could not be read and nothing may be written.
  bool blocked() const { return blocked_; }

 private:
  using Operation = std::function<void(SessionCollection&)>;

  // Reads the file; sets `blocked_`, and the collection when it was read.
  void load();
  void apply(const Operation& operation, bool notify);
  void persist(bool notify);

  std::string filePath_;
  api::FolderOptions folderDefaults_;
  SessionCollection collection_;
  bool blocked_ = false;
  // The operations applied while blocked, replayed onto the file's content
  // once it can be read.
  std::vector<Operation> pending_;
};

}  // namespace tarvel::models
