/*
 * Groups plan items into sections, keeps their ticks consistent and numbers the outline rows.
 * Construction sorts the items into sections, resolves dependency ids to item indices and stores
 * that relation in both directions, with every item ticked. After that, setChecked and setSection
 * flip ticks through setTick, which keeps counts and bytes in step, and propagate carries the
 * change along the relation until nothing more flips. The row functions share sectionRows, so they
 * agree on what is expanded. Item and section indices are not range-checked, except by row and
 * headerRow.
 */
#include "app/models/folder/sync_preview_model.h"

#include <unordered_map>
#include <utility>

namespace tarvel::models {

std::optional<PlanGroup> planGroupFromRaw(int raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<PlanGroup>(raw);
}

PlanGroup planGroup(const api::PlanItem& item) {
  switch (item.kind) {
    case api::ActionKind::copy:
      return item.overwrite ? PlanGroup::overwrite : PlanGroup::copyNew;
    case api::ActionKind::makeDir:
      return PlanGroup::makeDir;
    case api::ActionKind::trash:
      return PlanGroup::trash;
    case api::ActionKind::rename:
      return PlanGroup::rename;
    case api::ActionKind::touch:
      return PlanGroup::touch;
  }
  // Reached only when the kind matches none of the cases above.
  return PlanGroup::copyNew;
}

SyncPreviewModel::SyncPreviewModel(std::vector<api::PlanItem> planItems,
                                   std::vector<api::PlanSkip> planSkipped)
    : items(std::move(planItems)), skipped(std::move(planSkipped)) {
  const auto n = static_cast<std::int32_t>(items.size());

  // Both arrays are indexed by the numeric value of the group, which works because the values run
  // from 0 to 5 without gaps.
  std::array<std::vector<std::int32_t>, kAllPlanGroups.size()> members;
  std::array<std::uint64_t, kAllPlanGroups.size()> groupBytes{};
  for (std::int32_t i = 0; i < n; ++i) {
    const auto g = static_cast<std::size_t>(planGroup(items[static_cast<std::size_t>(i)]));
    members[g].push_back(i);
    groupBytes[g] += items[static_cast<std::size_t>(i)].bytes;
  }
  std::array<std::int32_t, kAllPlanGroups.size()> sectionOfGroup{};
  for (const PlanGroup group : kAllPlanGroups) {
    const auto g = static_cast<std::size_t>(group);
    // Taken before the push, so it is the index the section is about to get: with only new copies
    // and trash, copyNew gets 0 and trash gets 1. An empty group gets a number too, but no item
    // maps to it, so that number is not read.
    sectionOfGroup[g] = static_cast<std::int32_t>(sections.size());
    if (members[g].empty()) continue;
    Section section;
    section.group = group;
    section.selectedCount = static_cast<std::int32_t>(members[g].size());
    section.members = std::move(members[g]);
    section.bytes = groupBytes[g];
    section.selectedBytes = groupBytes[g];
    sections.push_back(std::move(section));
  }
  sectionOf.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    sectionOf[i] = sectionOfGroup[static_cast<std::size_t>(planGroup(items[i]))];
  }

  // A later item with the same id takes the id.
  std::unordered_map<std::uint32_t, std::int32_t> indexOfId;
  indexOfId.reserve(items.size());
  for (std::int32_t i = 0; i < n; ++i) indexOfId[items[static_cast<std::size_t>(i)].id] = i;

  std::vector<std::int32_t> dependentCount(items.size(), 0);
  depStart.reserve(items.size() + 1);
  depStart.push_back(0);
  for (std::int32_t j = 0; j < n; ++j) {
    for (const std::uint32_t id : items[static_cast<std::size_t>(j)].dependsOn) {
      const auto found = indexOfId.find(id);
      if (found == indexOfId.end() || found->second == j) continue;
      deps.push_back(found->second);
      ++dependentCount[static_cast<std::size_t>(found->second)];
    }
    depStart.push_back(static_cast<std::int32_t>(deps.size()));
  }
  dependentStart.reserve(items.size() + 1);
  dependentStart.push_back(0);
  // Running sums turn the counts into run starts: counts 2, 0, 1 give 0, 2, 2, 3, so item 1 has an
  // empty run and the last entry is the total.
  for (const std::int32_t count : dependentCount) {
    dependentStart.push_back(dependentStart.back() + count);
  }
  dependents.resize(deps.size());
  // The next free slot in each item's run. It is a copy because dependentStart must keep the run
  // starts for later lookups; walking j upwards fills each run in increasing order.
  std::vector<std::int32_t> next(dependentStart.begin(), dependentStart.end() - 1);
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t p = depStart[static_cast<std::size_t>(j)];
         p < depStart[static_cast<std::size_t>(j) + 1]; ++p) {
      const auto d = static_cast<std::size_t>(deps[static_cast<std::size_t>(p)]);
      dependents[static_cast<std::size_t>(next[d]++)] = j;
    }
  }

  checked.assign(items.size(), 1);
  bytes_.reserve(items.size());
  for (const api::PlanItem& item : items) bytes_.push_back(item.bytes);
  selectedCount = n;
  for (const Section& section : sections) selectedBytes += section.bytes;
}

std::uint64_t SyncPreviewModel::totalBytes() const {
  std::uint64_t total = 0;
  for (const Section& section : sections) total += section.bytes;
  return total;
}

std::vector<std::uint32_t> SyncPreviewModel::selectedIDs() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(static_cast<std::size_t>(selectedCount));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (checked[i]) ids.push_back(items[i].id);
  }
  return ids;
}

std::vector<std::int32_t> SyncPreviewModel::dependenciesOf(std::size_t index) const {
  return {deps.begin() + depStart[index], deps.begin() + depStart[index + 1]};
}

std::vector<std::int32_t> SyncPreviewModel::dependentsOf(std::size_t index) const {
  return {dependents.begin() + dependentStart[index],
          dependents.begin() + dependentStart[index + 1]};
}

SyncPreviewModel::CheckState SyncPreviewModel::state(std::size_t section) const {
  const Section& s = sections[section];
  if (s.selectedCount == 0) return CheckState::off;
  if (static_cast<std::size_t>(s.selectedCount) == s.members.size()) return CheckState::on;
  return CheckState::mixed;
}

// The tick must really change: repeating a value would count the item twice, or subtract its bytes
// twice, which can wrap the unsigned sums. The callers compare first.
void SyncPreviewModel::setTick(std::int32_t index, bool value) {
  const auto i = static_cast<std::size_t>(index);
  checked[i] = value ? 1 : 0;
  Section& section = sections[static_cast<std::size_t>(sectionOf[i])];
  const std::uint64_t bytes = bytes_[i];
  if (value) {
    ++selectedCount;
    selectedBytes += bytes;
    ++section.selectedCount;
    section.selectedBytes += bytes;
  } else {
    --selectedCount;
    selectedBytes -= bytes;
    --section.selectedCount;
    section.selectedBytes -= bytes;
  }
}

std::size_t SyncPreviewModel::propagate(std::vector<std::int32_t>& work, bool value) {
  // An item enters the work list only when its tick changes, so each item
  // is visited at most once per change; no recursion, whatever the depth.
  std::size_t changed = 0;
  const std::vector<std::int32_t>& relation = value ? deps : dependents;
  const std::vector<std::int32_t>& start = value ? depStart : dependentStart;
  const std::uint8_t wanted = value ? 1 : 0;
  while (!work.empty()) {
    const auto x = static_cast<std::size_t>(work.back());
    work.pop_back();
    for (std::int32_t p = start[x]; p < start[x + 1]; ++p) {
      const std::int32_t y = relation[static_cast<std::size_t>(p)];
      // Skipping is enough because an item already in the wanted state either had its whole chain
      // in that state before, by the invariant, or was put on the work list during this change.
      // This also ends the walk when dependencies form a cycle.
      if (checked[static_cast<std::size_t>(y)] == wanted) continue;
      setTick(y, value);
      ++changed;
      work.push_back(y);
    }
  }
  return changed;
}

// With a folder action and a copy that depends on it both unticked, ticking the copy flips both
// and returns 2. Unticking the folder action then returns 2 as well.
std::size_t SyncPreviewModel::setChecked(std::size_t index, bool value) {
  if (isChecked(index) == value) return 0;
  work_.clear();
  setTick(static_cast<std::int32_t>(index), value);
  work_.push_back(static_cast<std::int32_t>(index));
  return 1 + propagate(work_, value);
}

std::size_t SyncPreviewModel::setSection(std::size_t section, bool value) {
  work_.clear();
  for (const std::int32_t m : sections[section].members) {
    if (isChecked(static_cast<std::size_t>(m)) == value) continue;
    setTick(m, value);
    work_.push_back(m);
  }
  // Read before propagate, which empties the list. Members flipped in the loop above are counted
  // here and not again there.
  const std::size_t given = work_.size();
  return given + propagate(work_, value);
}

std::size_t SyncPreviewModel::sectionRows(std::size_t section) const {
  return 1 + (expanded.contains(static_cast<std::int32_t>(section))
                  ? sections[section].members.size()
                  : 0);
}

std::size_t SyncPreviewModel::rowCount() const {
  std::size_t rows = 0;
  for (std::size_t s = 0; s < sections.size(); ++s) rows += sectionRows(s);
  if (!skipped.empty()) rows += 1 + (skippedExpanded ? skipped.size() : 0);
  return rows;
}

// Subtracts whole sections until the position falls inside one. With an expanded section of two
// items followed by another section, row 2 is the item members[1] of the first, and row 3 leaves a
// rest of 0 in the second, which is its header.
std::optional<SyncPreviewModel::Row> SyncPreviewModel::row(std::ptrdiff_t at) const {
  if (at < 0) return std::nullopt;
  auto rest = static_cast<std::size_t>(at);
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::size_t rows = sectionRows(s);
    if (rest < rows) {
      const auto section = static_cast<std::int32_t>(s);
      if (rest == 0) return Row::sectionRow(section);
      return Row::itemRow(section, sections[s].members[rest - 1]);
    }
    rest -= rows;
  }
  if (skipped.empty()) return std::nullopt;
  if (rest == 0) return Row::skippedHeaderRow();
  if (skippedExpanded && rest - 1 < skipped.size()) {
    return Row::skippedRow(static_cast<std::int32_t>(rest - 1));
  }
  return std::nullopt;
}

std::size_t SyncPreviewModel::headerRow(std::size_t section) const {
  std::size_t rows = 0;
  for (std::size_t s = 0; s < section && s < sections.size(); ++s) rows += sectionRows(s);
  return rows;
}

}  // namespace tarvel::models
