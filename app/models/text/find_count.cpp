/*
 * Turns a search into a stored count, and that count plus the current selection into counter text:
 * countMatches fills the FindCount that findCounter checks against the current key, and text()
 * words the outcome.
 */
#include "app/models/text/find_count.h"

#include <algorithm>

namespace tarvel::models {

std::string FindCounter::text() const {
  switch (kind) {
    case Kind::empty:
      return {};
    case Kind::none:
      return "无结果";
    case Kind::indexed:
      return "第 " + std::to_string(index) + " / 共 " + std::to_string(total) + " 处";
    case Kind::total:
      return "共 " + std::to_string(total) + " 处";
  }
  return {};
}

FindCounter findCounter(const std::optional<FindCount>& count, const FindCountKey& current,
                        TextRange selection) {
  if (current.query.isEmpty() || !count || count->key != current) return {};
  if (count->total == 0) return {FindCounter::Kind::none, 0, 0};
  const std::vector<TextPosition>& starts = count->starts;
  const auto k = std::lower_bound(starts.begin(), starts.end(), selection.lower);
  // Only the selection's start is compared, not its end. A match beyond the kept starts is not
  // found here and falls through to the plain total.
  if (selection.lower != selection.upper && k != starts.end() && *k == selection.lower) {
    // With the third match selected, the offset is 2 and the index 3.
    return {FindCounter::Kind::indexed, (k - starts.begin()) + 1, count->total};
  }
  return {FindCounter::Kind::total, 0, count->total};
}

std::optional<FindCount> countMatches(const FindCountKey& key, const TextLines& lines,
                                      const TextSearch::StopPredicate& shouldStop,
                                      std::int64_t limit) {
  std::optional<TextSearch::Collected> collected =
      TextSearch::collect(key.query, lines, limit, shouldStop);
  if (!collected) return std::nullopt;
  return FindCount{key, std::move(collected->starts), collected->total};
}

TextSearch::Outcome searchUntil(TextSearch::Search& search,
                                std::chrono::steady_clock::time_point deadline) {
  // The steady clock does not jump when the system time is changed, so the wait keeps its length.
  return search.run([deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

}  // namespace tarvel::models
