// The application's one recent comparison list as the menus and the Home
// window use it: the list read from the settings once, changed by the
// window openers and the recent-list commands, and stored again (under
// "RecentComparisons") after each change, which `onChange` then reports.
//
// Main thread only.
#pragma once

#include <functional>

#include "app/models/sessions/recent_comparisons.h"

namespace tarvel::models {

class SettingsStore;

class RecentComparisons {
 public:
  // Reads the list from `settings`, which must outlive this object.
  explicit RecentComparisons(SettingsStore& settings);

  RecentComparisons(const RecentComparisons&) = delete;
  RecentComparisons& operator=(const RecentComparisons&) = delete;

  const RecentComparisonList& list() const { return list_; }
  // Replaces the list without storing it; observers hear of it only when it
  // differs.
  void setList(RecentComparisonList list);

  // Records an opened comparison first (replacing the entries of the same
  // pair and base), then stores.
  void record(ComparisonKind kind, std::string left, std::string right,
              std::optional<std::string> base, std::optional<std::string> output, TimePoint at);
  // Removes every entry with that entry's identity, then stores.
  void remove(const RecentComparison& entry);
  // Empties the list, then stores.
  void removeAll();
  // Stores the list, then calls `onChange`.
  void save();

  // Called after every store (the Open Recent menu is rebuilt then).
  std::function<void()> onChange;
  // Told of every change of the list, stored or not: the list's observers.
  std::function<void()> onListChanged;

 private:
  void changed();

  SettingsStore& settings_;
  RecentComparisonList list_;
};

}  // namespace tarvel::models
