/*
 * Wraps the list so that each recorded or removed entry is announced through `onListChanged`,
 * written to the settings and then announced through `onChange`. The list in memory is the working
 * copy; the settings are read only at construction.
 */
#include "app/models/sessions/recent_comparisons_store.h"

#include "app/models/settings/settings_store.h"

namespace tarvel::models {

RecentComparisons::RecentComparisons(SettingsStore& settings)
    : settings_(settings), list_(loadRecentComparisons(settings)) {}

void RecentComparisons::setList(RecentComparisonList list) {
  // Compares every field of the entries in order, so a changed date alone counts as a difference.
  if (list == list_) return;
  list_ = std::move(list);
  changed();
}

void RecentComparisons::record(ComparisonKind kind, std::string left, std::string right,
                               std::optional<std::string> base, std::optional<std::string> output,
                               TimePoint at) {
  list_.record(kind, std::move(left), std::move(right), std::move(base), std::move(output), at);
  changed();
  save();
}

void RecentComparisons::remove(const RecentComparison& entry) {
  // A copy: `entry` may be one of the list's own.
  const RecentComparison gone = entry;
  list_.remove(gone);
  changed();
  save();
}

void RecentComparisons::removeAll() {
  list_.removeAll();
  changed();
  save();
}

// Writes the whole list each time, even when a removal matched nothing.
void RecentComparisons::save() {
  saveRecentComparisons(list_, settings_);
  if (onChange) onChange();
}

void RecentComparisons::changed() {
  if (onListChanged) onListChanged();
}

}  // namespace tarvel::models
