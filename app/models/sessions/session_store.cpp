/*
 * Holds the session collection in memory and mirrors it to a JSON file. Each named change is
 * packed into a closure and goes through `apply`, which runs it, tells observers and hands over to
 * `persist`. The closures own their arguments because a blocked store keeps them in `pending_` and
 * runs them again on the collection it reads later.
 */
#include "app/models/sessions/session_store.h"

#include "app/models/settings/internal/json_file.h"

namespace tarvel::models {

SessionStore::SessionStore(std::string filePath, api::FolderOptions folderDefaults)
    : filePath_(std::move(filePath)), folderDefaults_(std::move(folderDefaults)) {
  load();
}

std::string SessionStore::applicationFolder() {
  return internal::homeFolder() + "/.local/share/TarvelCompare";
}

std::string SessionStore::defaultFilePath() { return applicationFolder() + "/sessions.json"; }

void SessionStore::load() {
  SessionCollection read;
  // `read` is assigned only once both the JSON and the collection in it have been accepted, so a
  // failed decode leaves it empty.
  const auto decode = [&](std::string_view bytes) {
    auto document = parseJSON(bytes);
    if (!document) return false;
    auto collection = SessionCollection::fromJSON(*document, folderDefaults_);
    if (!collection) return false;
    read = std::move(*collection);
    return true;
  };
  const internal::LoadOutcome outcome = internal::loadFile(filePath_, decode, currentTime());
  blocked_ = outcome == internal::LoadOutcome::blocked;
  // A blocked load keeps the collection in memory, which may already hold changes; any other
  // outcome replaces it.
  if (!blocked_) collection_ = std::move(read);
}

void SessionStore::setCollection(SessionCollection collection) {
  if (collection == collection_) return;
  collection_ = std::move(collection);
  if (onCollectionChanged) onCollectionChanged();
}

void SessionStore::apply(const Operation& operation, bool notify) {
  if (blocked_) {
    load();
    if (!blocked_) {
      // The file reads now: what it holds comes first, then the changes made
      // while it could not be read.
      for (const Operation& earlier : pending_) earlier(collection_);
      pending_.clear();
    }
  }
  operation(collection_);
  // Tested after the reload attempt: if still blocked, the change exists in memory alone and must
  // be replayed.
  if (blocked_) pending_.push_back(operation);
  if (onCollectionChanged) onCollectionChanged();
  persist(notify);
}

void SessionStore::persist(bool notify) {
  // Comes before the `blocked_` test, so `onChange` is called even when nothing gets written.
  if (notify && onChange) onChange();
  if (blocked_) return;
  // A failed write leaves the old file whole; the change stays in memory
  // and the next operation writes everything again.
  internal::writeFile(filePath_, writeJSON(collection_.toJSON(), {.pretty = true}));
}

void SessionStore::recordRecent(SessionDescriptor session) {
  apply([s = std::move(session)](SessionCollection& c) { c.recordRecent(s); }, false);
}

void SessionStore::removeRecent(std::string_view left, std::string_view right) {
  // The views are copied into strings, since a pending operation can outlive the caller's text.
  const auto operation = [l = std::string(left), r = std::string(right)](SessionCollection& c) {
    c.removeRecent(std::nullopt, l, r);
  };
  apply(operation, false);
}

void SessionStore::removeAllRecent() {
  apply([](SessionCollection& c) { c.removeAllRecent(); }, false);
}

void SessionStore::save(SessionDescriptor session, std::string name) {
  apply([s = std::move(session), n = std::move(name)](SessionCollection& c) { c.save(s, n); },
        true);
}

void SessionStore::rename(const Uuid& id, std::string name) {
  apply([id, n = std::move(name)](SessionCollection& c) { c.rename(id, n); }, true);
}

void SessionStore::removeSaved(const std::set<Uuid>& ids) {
  apply([ids](SessionCollection& c) { c.removeSaved(ids); }, true);
}

void SessionStore::touchSaved(const Uuid& id) {
  // The time is taken now, so a later replay keeps the moment of the touch.
  apply([id, now = currentTime()](SessionCollection& c) { c.touchSaved(id, now); }, false);
}

}  // namespace tarvel::models
