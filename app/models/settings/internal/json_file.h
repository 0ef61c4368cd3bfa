// Reading and writing the application's own JSON files (the sessions file,
// the settings file) so that a failure never costs the user the file:
// - only a file that does not exist counts as empty; a file that exists but
//   cannot be read (permissions, I/O, a folder in its place) leaves the
//   store blocked, and nothing is written over it until a later read works;
// - a file whose content cannot be understood is moved aside under a name
//   that cannot collide with an existing file, and when that move fails the
//   store is blocked as well;
// - every write goes through the engine's atomic writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/models/json/session_time.h"

namespace tarvel::models::internal {

enum class LoadOutcome {
  read,         // the content was read and understood
  missing,      // no file: start empty; writing may create it
  quarantined,  // damaged content moved aside: start empty; writing allowed
  blocked,      // unreadable, or damaged and not moved: start empty, never write
};

// Reads the file at `path` and hands its bytes to `decode`, which returns
// false for content it cannot understand; such a file is moved aside
// (`quarantine`) at time `now`.
LoadOutcome loadFile(const std::string& path, const std::function<bool(std::string_view)>& decode,
                     TimePoint now);

// Moves the file to "<path>.corrupt-<UTC time without colons>-<8 hex digits>"
// in its folder, never replacing an existing file. False when it was not
// moved.
bool quarantine(const std::string& path, TimePoint now);

// Creates the file's missing parent folders, then writes the bytes through
// the atomic writer. False on any failure; the old file is then untouched.
bool writeFile(const std::string& path, std::string_view bytes);

// The user's home folder: $HOME, else the password database's entry.
std::string homeFolder();

}  // namespace tarvel::models::internal
