// Paths in the stored forms (settings, the sessions file). A path is bytes
// and JSON carries only UTF-8, so a path that is not UTF-8 is stored twice:
// its readable text where the path has always stood (each undecodable byte
// written "\xE9"), and its bytes as hex beside it, in a member a reader that
// does not know it passes over. Reading takes the bytes only while they
// still belong to the text beside them, so a text another program changed
// is read as it now stands. A path that is UTF-8 is stored exactly as
// before, and a file without the bytes reads as it always did.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/json/json_value.h"

namespace tarvel::models {

// The member of a record holding, by the names of its path members, the
// bytes of those paths that are not UTF-8: {"left": "2f62ff", ...}.
inline constexpr std::string_view kRawPathsMember = "rawPaths";

// Sets `object`'s member `name` to the path's text and, for a path that is
// not UTF-8, its bytes under "rawPaths" (made when needed); a path that is
// UTF-8 drops any bytes stored for `name`, and an emptied "rawPaths" goes.
void setStoredPath(JSONObject& object, const std::string& name, std::string_view path);

// The path stored under `name`: none when the member is missing or not a
// text; the bytes beside it when they are readable hex, not UTF-8, and
// written the way the text is.
std::optional<std::string> readStoredPath(const JSONValue& object, std::string_view name);

// A list of paths stored as a list of texts, with the bytes in a second,
// parallel list: the bytes of each path that is not UTF-8, null for the
// others. The second list is absent when every path is UTF-8.
struct StoredPathList {
  JSONValue texts;
  std::optional<JSONValue> bytes;
};
StoredPathList storedPathList(const std::vector<std::string>& paths);
// The paths of a stored list; none when `texts` is not a list of texts.
// `bytes` (absent, or of any form) is read as for single paths, element by
// element.
std::optional<std::vector<std::string>> readStoredPathList(const JSONValue& texts,
                                                           const JSONValue* bytes);

}  // namespace tarvel::models
