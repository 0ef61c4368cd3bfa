// Moving items to the Trash. Plan execution hands every trash item to a
// `Trasher`; the system one follows the freedesktop.org Trash standard
// itself (the home trash, and the trash folders at the top of other volumes)
// so that it can tell a volume without a usable Trash from a move that
// failed. Only an item the Trash refused as unavailable, and that the user
// then allowed to be deleted, is ever deleted for good.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/folder/step.h"
#include "engine/folder/sync.h"

namespace tarvel_core::folder::actions {

struct TrashOutcome {
  enum class Kind : std::uint8_t {
    trashed,      // in the Trash (or the redirect folder)
    unsupported,  // no Trash for this item; nothing was changed
    failed,       // moving it failed for another reason
  };
  Kind kind = Kind::trashed;
  std::string message;  // unsupported: why
  EngineError error;    // failed: an Io error

  static TrashOutcome trashed() { return {}; }
  static TrashOutcome unsupported(std::string message) {
    return {Kind::unsupported, std::move(message), {}};
  }
  static TrashOutcome failed(EngineError error) { return {Kind::failed, {}, std::move(error)}; }
};

// The Trash back-end of plan execution; called from the thread that runs the
// plan, one item at a time.
class Trasher {
 public:
  virtual ~Trasher() = default;
  virtual TrashOutcome trash(const std::string& path) = 0;
};

// Where the freedesktop.org Trash lives for one user.
struct TrashPlaces {
  // The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash.
  std::string homeTrash;
  uid_t uid = 0;
  // Tests only: treat every item as lying on another volume than the home
  // trash, whose top folder is this.
  std::optional<std::string> topdir;

  // From XDG_DATA_HOME (when absolute), else HOME, else the user database,
  // and the real user id.
  static TrashPlaces from_environment();
};

// Why the Trash service did not take an item.
struct TrashServiceError {
  std::string text;          // readable description of the failure
  bool unavailable = false;  // no Trash can be used on the item's volume
  int err = 0;               // the system's error number, when one is known
};

// What a failed system call on the way into a Trash means.
enum class TrashErrorClass : std::uint8_t {
  // This trash folder cannot serve the item (no right to make or write it,
  // another volume, a file or link in its place, a file system without what
  // it needs): the next one is tried; with none left the Trash is
  // unavailable and the user may allow a permanent deletion.
  noTrash,
  // The step fails for this reason (no space, quota, a read-only file
  // system, an I/O error, exhausted resources): never counted as a missing
  // Trash, whatever the volume.
  failed,
  // Fails too, except on a network volume, whose errors say too little.
  other,
};
TrashErrorClass classify_trash_error(int err);

// Moves the item at `path` (a link itself, never followed) into the Trash
// that serves its volume: the home trash when it lies on the same file
// system, else $topdir/.Trash/$uid (only when $topdir/.Trash is a real
// folder with the sticky bit), else $topdir/.Trash-$uid. The ".trashinfo"
// file (percent-encoded Path=, DeletionDate=) is created exclusively before
// the item is moved, and removed again if the move fails; trash folders an
// attempt created are removed again when it fails. A trash folder that
// cannot serve (`TrashErrorClass::noTrash`) passes to the next; any other
// failure ends the call with its error. Answers the item's new path.
std::expected<std::string, TrashServiceError> move_to_trash(const std::string& path,
                                                            const TrashPlaces& places);

// The value of "Path=" for an original location: bytes other than ASCII
// letters, digits, "-", "_", ".", "~" and "/" written as %XX.
std::string percent_encode_path(std::string_view path);

// Whether an error text of a Trash service says the Trash is unavailable
// (compared after full Unicode lower-casing).
bool says_unavailable(std::string_view text);

// Whether the file system holding `path` is a network file system.
bool on_network_volume(const std::string& path);

// The system Trash, or a plain folder instead when `redirect` is set.
class SystemTrasher : public Trasher {
 public:
  explicit SystemTrasher(std::optional<std::string> redirect = std::nullopt)
      : redirect(std::move(redirect)) {}
  TrashOutcome trash(const std::string& path) override;

  std::optional<std::string> redirect;
};

// Moves the item into `dir` under its own name, or "<name> 2", "<name> 3" …
// when taken, never replacing anything; answers the new path.
Result<std::string> move_into_dir(const std::string& dir, const std::string& path);

// The trash operation of one plan item, after execution's common checks: a
// folder removed as a whole must still have the fingerprint the plan saw;
// an item the Trash cannot take needs the user's consent (`permanent`) to be
// deleted for good.
StepResult trash_item(const sync::PlanItem& item, Trasher& trasher, bool permanent);

}  // namespace tarvel_core::folder::actions
