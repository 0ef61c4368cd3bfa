/*
 * Builds a new list led by the given path, dropping old entries whose canonical form matches it
 * and copying the others unchanged until the limit is reached.
 */
#include "app/models/folder/path_history.h"

#include "app/models/json/canonical_text.h"

namespace tarvel::models::PathHistory {

std::vector<std::string> record(const std::string& path, const std::vector<std::string>& history) {
  std::vector<std::string> out;
  out.reserve(limit);
  out.push_back(path);
  const std::string key = canonicalForm(path);
  for (const std::string& entry : history) {
    if (out.size() >= limit) break;
    if (canonicalForm(entry) != key) out.push_back(entry);
  }
  return out;
}

}  // namespace tarvel::models::PathHistory
