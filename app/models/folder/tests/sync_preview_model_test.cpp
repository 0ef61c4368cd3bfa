/*
 * Exercises the ticks, counts and outline rows of a previewed plan. Small hand-built plans go into
 * the model, ticks change through setChecked and setSection, and expectConsistent recomputes the
 * counts from the ticks alone, so a running count that drifts is caught. The rule behind the tick
 * cases is that a ticked item has its dependencies ticked: unticking spreads to dependents,
 * ticking spreads to dependencies. Plans name items by id, while sections and dependency lists use
 * positions in the item list, so the two must not be mixed up.
 */
#include "app/models/folder/sync_preview_model.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvel::models {
namespace {

using api::ActionKind;
using Row = SyncPreviewModel::Row;
using CS = SyncPreviewModel::CheckState;

api::PlanItem item(std::uint32_t id, ActionKind kind, std::uint64_t bytes = 0,
                   std::vector<std::uint32_t> dependsOn = {}, bool overwrite = false) {
  api::PlanItem i;
  i.id = id;
  i.kind = kind;
  i.bytes = bytes;
  i.dependsOn = std::move(dependsOn);
  i.overwrite = overwrite;
  i.relPath = "p" + std::to_string(id);
  return i;
}

std::vector<api::PlanSkip> skips(int n) {
  std::vector<api::PlanSkip> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)].relPath = "s" + std::to_string(i);
  return out;
}

// Recomputes every count from the ticks and checks the dependency invariant.
void expectConsistent(const SyncPreviewModel& m) {
  std::int32_t count = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    if (!m.checked[i]) continue;
    ++count;
    bytes += m.items[i].bytes;
    // Direct dependencies are enough: if each ticked item has its own ticked, whole chains follow.
    for (const std::int32_t d : m.dependenciesOf(i)) {
      EXPECT_TRUE(m.checked[static_cast<std::size_t>(d)]) << i << " ticked without " << d;
    }
  }
  EXPECT_EQ(m.selectedCount, count);
  EXPECT_EQ(m.selectedBytes, bytes);
  // An item ticked as a side effect from another section must show up in its own section's totals
  // too.
  for (const auto& s : m.sections) {
    std::int32_t sc = 0;
    std::uint64_t sb = 0;
    for (const std::int32_t i : s.members) {
      if (m.checked[static_cast<std::size_t>(i)]) {
        ++sc;
        sb += m.items[static_cast<std::size_t>(i)].bytes;
      }
    }
    EXPECT_EQ(s.selectedCount, sc);
    EXPECT_EQ(s.selectedBytes, sb);
  }
}

TEST(PlanGroup, RawValuesAndItemGroups) {
  for (int raw = 0; raw < 6; ++raw) {
    ASSERT_TRUE(planGroupFromRaw(raw));
    EXPECT_EQ(*planGroupFromRaw(raw), kAllPlanGroups[static_cast<std::size_t>(raw)]);
  }
  EXPECT_FALSE(planGroupFromRaw(-1));
  EXPECT_FALSE(planGroupFromRaw(6));
  EXPECT_EQ(planGroup(item(1, ActionKind::copy)), PlanGroup::copyNew);
  // The overwrite flag alone moves a copy from copyNew to overwrite.
  EXPECT_EQ(planGroup(item(1, ActionKind::copy, 0, {}, true)), PlanGroup::overwrite);
  EXPECT_EQ(planGroup(item(1, ActionKind::makeDir)), PlanGroup::makeDir);
  EXPECT_EQ(planGroup(item(1, ActionKind::rename)), PlanGroup::rename);
  EXPECT_EQ(planGroup(item(1, ActionKind::touch)), PlanGroup::touch);
  EXPECT_EQ(planGroup(item(1, ActionKind::trash)), PlanGroup::trash);
}

TEST(SyncPreviewModel, EmptyPlanAndSkippedRows) {
  SyncPreviewModel empty({}, {});
  EXPECT_TRUE(empty.sections.empty());
  EXPECT_EQ(empty.rowCount(), 0u);
  EXPECT_FALSE(empty.row(0));
  EXPECT_EQ(empty.headerRow(0), 0u);

  SyncPreviewModel m({}, skips(3));
  EXPECT_EQ(m.rowCount(), 1u);
  EXPECT_EQ(m.row(0), Row::skippedHeaderRow());
  EXPECT_FALSE(m.row(1));
  // Expansion is a plain field and rowCount follows it at once: one header plus three skipped rows
  // make 4.
  m.skippedExpanded = true;
  EXPECT_EQ(m.rowCount(), 4u);
  EXPECT_EQ(m.row(3), Row::skippedRow(2));
  EXPECT_FALSE(m.row(4));
}

// Two copies into a new folder, both depending on the make-folder action.
SyncPreviewModel folderWithTwoCopies() {
  // The folder stands last in the list, at position 2, so grouping and dependency lookup cannot
  // lean on list order.
  return SyncPreviewModel({item(10, ActionKind::copy, 100, {30}),
                           item(20, ActionKind::copy, 50, {30}), item(30, ActionKind::makeDir)},
                          {});
}

TEST(SyncPreviewModel, ConstructionGroupsAndDependencies) {
  const SyncPreviewModel m = folderWithTwoCopies();
  ASSERT_EQ(m.sections.size(), 2u);
  EXPECT_EQ(m.sections[0], (SyncPreviewModel::Section{PlanGroup::makeDir, {2}, 0, 1, 0}));
  EXPECT_EQ(m.sections[1], (SyncPreviewModel::Section{PlanGroup::copyNew, {0, 1}, 150, 2, 150}));
  EXPECT_EQ(m.sectionOf, (std::vector<std::int32_t>{1, 1, 0}));
  // One more entry than there are items: the dependencies of item i run from depStart[i] up to
  // depStart[i + 1], so the final 2, 2 means item 2 has none.
  EXPECT_EQ(m.depStart, (std::vector<std::int32_t>{0, 1, 2, 2}));
  EXPECT_EQ(m.dependentsOf(2), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(m.dependenciesOf(0), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(m.totalBytes(), 150u);
  EXPECT_EQ(m.selectedIDs(), (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_EQ(m.state(0), CS::on);
  expectConsistent(m);
}

TEST(SyncPreviewModel, UntickingAFolderUnticksWhatNeedsItAndTickingBackTicksIt) {
  SyncPreviewModel m = folderWithTwoCopies();
  // The return value counts the items whose tick changed: the folder and both copies.
  EXPECT_EQ(m.setChecked(2, false), 3u);
  EXPECT_EQ(m.selectedCount, 0);
  EXPECT_TRUE(m.selectedIDs().empty());
  EXPECT_EQ(m.state(0), CS::off);
  EXPECT_EQ(m.state(1), CS::off);
  EXPECT_EQ(m.setChecked(2, false), 0u);  // already off: nothing
  EXPECT_EQ(m.setChecked(1, true), 2u);   // the copy and its folder
  EXPECT_EQ(m.state(1), CS::mixed);
  EXPECT_EQ(m.state(0), CS::on);
  EXPECT_EQ(m.selectedBytes, 50u);
  EXPECT_EQ(m.selectedIDs(), (std::vector<std::uint32_t>{20, 30}));
  EXPECT_EQ(m.setChecked(1, true), 0u);
  expectConsistent(m);
}

TEST(SyncPreviewModel, SectionUntickReachesOtherSections) {
  SyncPreviewModel m = folderWithTwoCopies();
  EXPECT_EQ(m.setSection(0, false), 3u);  // the folder and both copies in another section
  EXPECT_EQ(m.state(1), CS::off);
  // The folder sits in section 0 but is ticked again too, making 2 + 1 = 3 changes.
  EXPECT_EQ(m.setSection(1, true), 3u);
  EXPECT_EQ(m.state(0), CS::on);
  EXPECT_EQ(m.setSection(1, true), 0u);
  expectConsistent(m);
}

TEST(SyncPreviewModel, UnknownSelfAndDuplicateIdsInDependencies) {
  // Item 0 names an unknown id and itself; two items share id 5, the later wins.
  SyncPreviewModel m({item(1, ActionKind::copy, 1, {99, 1, 5}), item(5, ActionKind::makeDir),
                      item(5, ActionKind::makeDir)},
                     {});
  // Ids 99 and 1 are dropped and 5 resolves to position 2, so position 1 has no dependents and
  // unticking it changes nothing else.
  EXPECT_EQ(m.dependenciesOf(0), (std::vector<std::int32_t>{2}));
  EXPECT_TRUE(m.dependentsOf(1).empty());
  EXPECT_EQ(m.setChecked(1, false), 1u);
  EXPECT_TRUE(m.isChecked(0));
  EXPECT_EQ(m.setChecked(2, false), 2u);
  expectConsistent(m);
}

TEST(SyncPreviewModel, TransitiveChainsAndDiamonds) {
  // 0 <- 1 <- 2 <- 3, and 4 depends on both 1 and 3.
  SyncPreviewModel m({item(1, ActionKind::makeDir), item(2, ActionKind::makeDir, 0, {1}),
                      item(3, ActionKind::makeDir, 0, {2}), item(4, ActionKind::copy, 7, {3}),
                      item(5, ActionKind::copy, 9, {2, 4}, true)},
                     {});
  EXPECT_EQ(m.setChecked(0, false), 5u);
  // Item 4 needs 1 and 3, 3 needs 2, 2 needs 1 and 1 needs 0. All five are ticked, each counted
  // once although 1 is reached by two ways.
  EXPECT_EQ(m.setChecked(4, true), 5u);
  EXPECT_EQ(m.setChecked(2, false), 3u);  // 2, then 3 and 4 (4 needs 3 too)
  // Items 1 and 0 are still ticked, so just 3 and 2 change; 4 stays off because ticking does not
  // spread to dependents.
  EXPECT_EQ(m.setChecked(3, true), 2u);   // 3 and 2
  expectConsistent(m);
}

TEST(SyncPreviewModel, RandomTogglesKeepTheInvariants) {
  std::mt19937 rng(7);
  std::vector<api::PlanItem> items;
  const ActionKind kinds[] = {ActionKind::copy, ActionKind::makeDir, ActionKind::trash,
                              ActionKind::rename, ActionKind::touch};
  for (std::uint32_t i = 0; i < 300; ++i) {
    std::vector<std::uint32_t> dependsOn;
    for (int d = 0; d < 3 && i > 0; ++d) {
      // Item i has id i + 1, and 1 + rng() % i lies in 1 to i, so no item depends on itself or a
      // later one and there is no cycle. The same id may be drawn twice.
      if (rng() % 2) dependsOn.push_back(1 + rng() % i);  // earlier ids
    }
    items.push_back(item(i + 1, kinds[rng() % 5], rng() % 1000, dependsOn, rng() % 2));
  }
  SyncPreviewModel m(items, {});
  for (int step = 0; step < 2000; ++step) {
    const bool value = rng() % 2;
    if (rng() % 10 == 0) {
      m.setSection(rng() % m.sections.size(), value);
    } else {
      m.setChecked(rng() % m.items.size(), value);
    }
  }
  expectConsistent(m);
  // A copy is independent of the original.
  SyncPreviewModel copy = m;
  // Taking the opposite of the first member's tick makes sure that something changes in the copy.
  copy.setSection(0, !copy.isChecked(static_cast<std::size_t>(copy.sections[0].members[0])));
  expectConsistent(copy);
  expectConsistent(m);
}

TEST(SyncPreviewModel, OutlineRowsFollowExpansion) {
  // makeDir: 3 members (items 0, 2, 4); copyNew: 1 (item 1); trash: 1 (item 3).
  SyncPreviewModel m(
      {item(1, ActionKind::makeDir), item(2, ActionKind::copy), item(3, ActionKind::makeDir),
       item(4, ActionKind::trash), item(5, ActionKind::makeDir)},
      skips(2));
  ASSERT_EQ(m.sections.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.row(static_cast<std::ptrdiff_t>(i)), Row::sectionRow(static_cast<std::int32_t>(i)));
    EXPECT_EQ(m.headerRow(i), i);
  }
  EXPECT_EQ(m.headerRow(3), 3u);  // the skipped header
  EXPECT_EQ(m.headerRow(9), 3u);
  EXPECT_EQ(m.rowCount(), 4u);
  EXPECT_EQ(m.row(3), Row::skippedHeaderRow());

  m.expanded.insert(0);
  // Section 0 now fills rows 0 to 3, its header and three members, which pushes section 1 to row
  // 4.
  EXPECT_EQ(m.headerRow(1), 4u);
  EXPECT_EQ(m.row(2), Row::itemRow(0, 2));  // the second member is item 2
  EXPECT_EQ(m.row(3), Row::itemRow(0, 4));
  EXPECT_EQ(m.row(4), Row::sectionRow(1));
  m.expanded.insert(2);
  m.skippedExpanded = true;
  // Section 0 takes 4 rows, section 1 takes 1, section 2 takes 2, and the skipped header with its
  // two rows 3, so 10 in all.
  EXPECT_EQ(m.rowCount(), 10u);
  EXPECT_EQ(m.row(6), Row::itemRow(2, 3));
  EXPECT_EQ(m.row(7), Row::skippedHeaderRow());
  EXPECT_EQ(m.row(9), Row::skippedRow(1));
  EXPECT_FALSE(m.row(10));
  EXPECT_FALSE(m.row(-1));
}

}  // namespace
}  // namespace tarvel::models
