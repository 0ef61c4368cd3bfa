// The window-free part of find in a document: the key and result of a count
// of all matches, the counter text shown beside the search field, and a
// search that pauses at a deadline so it can run on the main thread first
// and go on in the background, from where it paused, only when it needs
// longer. The text window uses it for both sides, the merge window for its
// output.
//
// Values and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/text/text_buffer.h"
#include "app/models/text/text_lines.h"
#include "app/models/text/text_search.h"

namespace tarvel::models {

// At most this many match starts are kept per count; the total stays exact.
inline constexpr std::int64_t kFindCountLimit = 2'000'000;

// What a count was made for: the query, the searched document (a side's
// index, or any number the owner gives its documents) and that document's
// buffer version.
struct FindCountKey {
  SearchQuery query;
  int target = 0;
  std::int64_t version = 0;
  friend bool operator==(const FindCountKey&, const FindCountKey&) = default;
};

struct FindCount {
  FindCountKey key;
  // The start of each match in document order, at most kFindCountLimit.
  std::vector<TextPosition> starts;
  std::int64_t total = 0;
  friend bool operator==(const FindCount&, const FindCount&) = default;
};

// What the counter says.
struct FindCounter {
  enum class Kind : std::uint8_t {
    empty,    // nothing: no query, or no finished count for the current key
    none,     // "无结果"
    indexed,  // "第 index / 共 total 处": the selection is that match
    total,    // "共 total 处"
  };
  Kind kind = Kind::empty;
  std::int64_t index = 0;  // 1-based, for `indexed`
  std::int64_t total = 0;
  // The counter's text, UTF-8.
  std::string text() const;
  friend bool operator==(const FindCounter&, const FindCounter&) = default;
};

// The counter for the current key and the searched document's selection:
// shown only when `count` was made for exactly that key (and its query is
// not empty). The selection names a match when it is not empty and starts
// at a counted match start.
FindCounter findCounter(const std::optional<FindCount>& count, const FindCountKey& current,
                        TextRange selection);

// Counts the matches of `key.query` in `lines` (a snapshot of the version in
// the key); none when `shouldStop` answered true.
std::optional<FindCount> countMatches(const FindCountKey& key, const TextLines& lines,
                                      const TextSearch::StopPredicate& shouldStop,
                                      std::int64_t limit = kFindCountLimit);

// Runs `search` until it has found or not found, or until `deadline` has
// passed (outcome `stopped`: the search goes on when run again).
TextSearch::Outcome searchUntil(TextSearch::Search& search,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace tarvel::models
