// The state behind the synchronisation preview: the items of a folder plan
// grouped into sections by what they do, one tick per item kept consistent
// with the plan's dependencies (a copy into a new folder needs the action
// that makes the folder), the selected count and bytes per section and in
// total, and the rows of the two-level outline the sheet shows.
//
// A plain value: it refers to no window and no engine object, and copies
// are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::models {

// The kind of a preview section; the order is the order of the sections.
enum class PlanGroup : std::uint8_t {
  makeDir = 0,    // make-folder actions
  copyNew = 1,    // copies that create a new item
  overwrite = 2,  // copies that replace an existing item
  rename = 3,
  touch = 4,
  trash = 5,
};

inline constexpr std::array<PlanGroup, 6> kAllPlanGroups{PlanGroup::makeDir,   PlanGroup::copyNew,
                                                         PlanGroup::overwrite, PlanGroup::rename,
                                                         PlanGroup::touch,     PlanGroup::trash};

// The group of a raw value 0 to 5; none outside.
std::optional<PlanGroup> planGroupFromRaw(int raw);
// The section a plan item falls in.
PlanGroup planGroup(const api::PlanItem& item);

class SyncPreviewModel {
 public:
  enum class CheckState : std::uint8_t { on, off, mixed };

  struct Section {
    PlanGroup group = PlanGroup::makeDir;
    std::vector<std::int32_t> members;  // indices into `items`, plan order
    std::uint64_t bytes = 0;
    std::int32_t selectedCount = 0;
    std::uint64_t selectedBytes = 0;
    friend bool operator==(const Section&, const Section&) = default;
  };

  // One outline row. `section` rows carry the section index; `item` rows the
  // section index and the item's index in `items` (not its place in the
  // section); `skipped` rows an index into `skipped`; the skipped header
  // carries nothing (its fields stay 0).
  struct Row {
    enum class Kind : std::uint8_t { section, item, skipped, skippedHeader };
    Kind kind = Kind::section;
    std::int32_t section = 0;
    std::int32_t index = 0;

    static Row sectionRow(std::int32_t s) { return {Kind::section, s, 0}; }
    static Row itemRow(std::int32_t s, std::int32_t i) { return {Kind::item, s, i}; }
    static Row skippedRow(std::int32_t k) { return {Kind::skipped, 0, k}; }
    static Row skippedHeaderRow() { return {Kind::skippedHeader, 0, 0}; }
    friend bool operator==(const Row&, const Row&) = default;
  };

  // Fixed at construction.
  std::vector<api::PlanItem> items;
  std::vector<api::PlanSkip> skipped;
  // Kept up to date by every change of a tick.
  std::vector<Section> sections;  // non-empty groups, in group order
  std::int32_t selectedCount = 0;
  std::uint64_t selectedBytes = 0;
  // Changed by the sheet as the user opens and closes headers.
  std::set<std::int32_t> expanded;  // sections whose items are shown
  bool skippedExpanded = false;
  // Fixed at construction except `checked`.
  // Parallel to `items`, 1 ticked and 0 not; all ticked at first. One byte
  // per item rather than a bit: propagation reads and writes it per item.
  std::vector<std::uint8_t> checked;
  std::vector<std::int32_t> sectionOf;
  // Dependencies in compressed form: those of item i are
  // deps[depStart[i] .. depStart[i + 1]); `dependents` is the reverse
  // relation, each run in increasing order.
  std::vector<std::int32_t> depStart;
  std::vector<std::int32_t> deps;
  std::vector<std::int32_t> dependentStart;
  std::vector<std::int32_t> dependents;

  // Invariants: the selected counts and bytes (total and per section) are
  // those of the ticked items, and every ticked item has all its
  // dependencies ticked.

  SyncPreviewModel() : SyncPreviewModel({}, {}) {}
  SyncPreviewModel(std::vector<api::PlanItem> items, std::vector<api::PlanSkip> skipped);

  std::uint64_t totalBytes() const;
  bool isChecked(std::size_t index) const { return checked[index] != 0; }
  // Ids of the ticked items in plan order: what execution receives.
  std::vector<std::uint32_t> selectedIDs() const;
  // In `dependsOn` order, unknown ids and the item's own id left out.
  std::vector<std::int32_t> dependenciesOf(std::size_t index) const;
  // In increasing order.
  std::vector<std::int32_t> dependentsOf(std::size_t index) const;
  CheckState state(std::size_t section) const;

  // Ticking ticks, transitively, everything the items depend on; unticking
  // unticks, transitively, everything that depends on them. Each returns the
  // number of items whose tick changed (those given included); an item
  // already in the wanted state changes nothing and starts no propagation.
  std::size_t setChecked(std::size_t index, bool value);
  std::size_t setSection(std::size_t section, bool value);

  std::size_t rowCount() const;
  std::optional<Row> row(std::ptrdiff_t at) const;
  // For a section index at or past the number of sections: the number of
  // section rows in total (where the skipped header is, when there is one).
  std::size_t headerRow(std::size_t section) const;

 private:
  void setTick(std::int32_t index, bool value);
  std::size_t propagate(std::vector<std::int32_t>& work, bool value);
  std::size_t sectionRows(std::size_t section) const;
  // The items' bytes, copied out of `items` so that propagation through a
  // large plan reads a compact array instead of the item records.
  std::vector<std::uint64_t> bytes_;
  // Reused between changes so that a toggle allocates nothing.
  std::vector<std::int32_t> work_;
};

}  // namespace tarvel::models
