// The free functions around folder-plan execution: the classification of a
// problem text into an `ActionIssue`, and the two process-wide overrides of
// the Trash that tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine-interface/api/records.h"

namespace tarvel::api {

// Splits `message` at its first ": " into a head and a detail and picks the
// kind from the head (exact, case-sensitive). `message` is kept whole; the
// detail is kept only for a known head. An unknown head is kind `other`
// without detail; so is a message without ": " whose whole text is unknown.
ActionIssue actionIssue(std::uint32_t id, const std::string& relPath, const std::string& message);

// Tests only; the application never calls these. Each setting has its own
// lock and lives for the whole process; an execution copies both when it
// starts. None, or an empty text, clears a setting.
//
// With a folder set, items to be trashed are moved into that folder (never
// replacing anything there) instead of the system Trash.
void setTestTrashDir(const std::optional<std::string>& path);
// With a pattern set, an item whose whole path is valid UTF-8 and matches it
// is answered as one the Trash cannot take ("*" any run of bytes, "/"
// included; "?" any one byte; every other byte itself).
void setTestTrashUnsupported(const std::optional<std::string>& pattern);

}  // namespace tarvel::api
