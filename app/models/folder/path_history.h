// The most-recent-first list of folder paths that the path bars offer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvel::models::PathHistory {

inline constexpr std::size_t limit = 20;

// The new path first, then the old entries that differ from it (under
// canonical equivalence, otherwise exactly: no case folding, no trimming)
// in their order, cut to `limit` entries. The path is kept as given.
std::vector<std::string> record(const std::string& path, const std::vector<std::string>& history);

}  // namespace tarvel::models::PathHistory
