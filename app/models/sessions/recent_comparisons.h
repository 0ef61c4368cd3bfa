// The recent comparison list: the last comparisons the user opened, most
// recent first, at most 20, offered again by the Home window and the Open
// Recent menu. Kept in the settings under "RecentComparisons" as a data
// value holding compact JSON: {"items": [ {kind, left, right, base?,
// output?, rawPaths?, date}, ... ]}, where date counts seconds (with
// fraction) since 2001-01-01T00:00:00Z and rawPaths holds the bytes of the
// paths that are not UTF-8 (stored_path.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/json/session_time.h"
#include "app/models/sessions/session_descriptor.h"

namespace tarvel::models {

class SettingsStore;

struct RecentComparison {
  ComparisonKind kind = ComparisonKind::text;
  std::string left;  // the standardised absolute path of the left side
  std::string right;
  std::optional<std::string> base;    // merges only
  std::optional<std::string> output;  // merges with an output file only
  TimePoint date;                     // when it was opened

  // The identity of an entry: left, U+0000, right, and U+0000 + base when
  // there is a base. Kind, output and date take no part.
  std::string id() const;
  std::vector<std::string> pair() const { return {left, right}; }

  // Equal over all six fields (paths under canonical equivalence).
  friend bool operator==(const RecentComparison& a, const RecentComparison& b);
  std::size_t hash() const;
};

class RecentComparisonList {
 public:
  static constexpr std::size_t limit = 20;

  RecentComparisonList() = default;
  // Keeps the first 20 entries.
  explicit RecentComparisonList(std::vector<RecentComparison> items);

  const std::vector<RecentComparison>& items() const { return items_; }

  // Puts a new entry first, after removing every entry with the same id,
  // and keeps at most 20.
  void record(ComparisonKind kind, std::string left, std::string right,
              std::optional<std::string> base, std::optional<std::string> output, TimePoint at);
  // Removes every entry whose id equals that entry's.
  void remove(const RecentComparison& entry);
  // Removes every entry of those two paths, whatever its kind or base.
  void remove(std::string_view left, std::string_view right);
  void removeAll() { items_.clear(); }

  // Never fails: absent data, or data that is not of the stored form, give
  // the empty list; an entry that cannot be read (a path or date missing or
  // of another type) is left out and the others kept in their order. A
  // date too far out for a time point is not unreadable: it is taken as the
  // farthest one there is.
  static RecentComparisonList decode(const std::optional<std::string>& data);
  // Compact UTF-8 JSON.
  std::string encoded() const;

  friend bool operator==(const RecentComparisonList&, const RecentComparisonList&) = default;

 private:
  std::vector<RecentComparison> items_;
};

// The settings key holding the list, and the list read from and written to a
// settings store (the data is kept as a text value).
inline constexpr std::string_view kRecentComparisonsKey = "RecentComparisons";
RecentComparisonList loadRecentComparisons(const SettingsStore& store);
void saveRecentComparisons(const RecentComparisonList& list, SettingsStore& store);

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::RecentComparison> {
  std::size_t operator()(const tarvel::models::RecentComparison& r) const { return r.hash(); }
};
