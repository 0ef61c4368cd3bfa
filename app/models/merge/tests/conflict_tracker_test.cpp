/*
 * Checks how a list of regions laid over a text is queried, and how it follows edits, rewrites,
 * length changes and patches. Regions are built with absolute offsets and most results are
 * compared as whole trackers, so an expected list also fixes how far later regions have moved. The
 * hand-written cases come first, each starting from a tracker of its own. The random test at the
 * end runs edits, rewrites and reconciles in mixed order against a separately kept text length,
 * then patches every recorded state into every other.
 */
#include "app/models/merge/conflict_tracker.h"

#include <gtest/gtest.h>

#include <random>

#include "app/models/merge/tests/merge_printers.h"

namespace tarvel::models {
namespace {

using api::RegionKind;
using Region = ConflictTracker::Region;
using Res = MergeResolution;

constexpr RegionKind U = RegionKind::unchanged;
constexpr RegionKind L = RegionKind::leftChange;
constexpr RegionKind C = RegionKind::conflict;

// `upper` is excluded, so `reg(C, 4, 4)` is an empty region at offset 4. Leaving out the
// resolution makes a conflict an unresolved one.
Region reg(RegionKind kind, std::int64_t lower, std::int64_t upper,
           std::optional<Res> resolution = std::nullopt) {
  return {kind, {lower, upper}, resolution};
}

// Reading a raw value is case sensitive: `leftThenRight` is accepted as written, while `Left` with
// a capital is refused.
TEST(MergeResolutionTest, RawValuesRoundTripAndRefuseOthers) {
  for (const Res r :
       {Res::left, Res::right, Res::leftThenRight, Res::rightThenLeft, Res::base, Res::manual}) {
    EXPECT_EQ(mergeResolutionFromRawValue(rawValue(r)), r);
  }
  EXPECT_EQ(rawValue(Res::leftThenRight), "leftThenRight");
  EXPECT_EQ(mergeResolutionFromRawValue("Left"), std::nullopt);
  EXPECT_EQ(mergeResolutionFromRawValue(""), std::nullopt);
}

TEST(ConflictTrackerTest, CountsAndRegionLookup) {
  const ConflictTracker t(
      {reg(U, 0, 4), reg(C, 4, 4), reg(C, 4, 9, Res::left), reg(L, 9, 12), reg(C, 12, 15)});
  // The regions tile offsets 0 to 15. Conflicts sit at indices 1, 2 and 4, and index 2 already has
  // a resolution: `conflictCount` still includes it, `unresolvedCount` does not.
  EXPECT_EQ(t.length(), 15);
  EXPECT_EQ(t.conflictIndices(), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(t.conflictCount(), 3);
  EXPECT_EQ(t.unresolvedCount(), 2);
  EXPECT_EQ(t.count(L), 1);
  EXPECT_EQ(t.count(RegionKind::bothSame), 0);

  // An empty region contains nothing; the region starting at the same
  // offset does.
  EXPECT_EQ(t.regionIndex(0), 0);
  EXPECT_EQ(t.regionIndex(3), 0);
  EXPECT_EQ(t.regionIndex(4), 2);
  EXPECT_EQ(t.regionIndex(14), 4);
  // The last region is 12..15 with its upper end excluded, so the end of the text belongs to no
  // region here. `conflict` is more lenient about that offset, as the next test shows.
  EXPECT_EQ(t.regionIndex(15), std::nullopt);
  EXPECT_EQ(t.regionIndex(-1), std::nullopt);
  EXPECT_EQ(ConflictTracker().length(), 0);
  EXPECT_EQ(ConflictTracker().regionIndex(0), std::nullopt);
}

TEST(ConflictTrackerTest, ConflictAtCaret) {
  // A conflict 5..10, an empty conflict at 15, and a conflict ending the text.
  const ConflictTracker t({reg(U, 0, 5), reg(C, 5, 10), reg(U, 10, 15), reg(C, 15, 15),
                           reg(U, 15, 20), reg(C, 20, 25)});
  struct Case {
    std::int64_t at;
    std::optional<std::int64_t> preferring;
    std::optional<std::int64_t> expected;
  };
  // An end is normally excluded: offset 10 ends conflict 1 but is already in region 2, so there is
  // no answer. Offset 25 is also an end, but no region starts there, so conflict 5 is found. At 15
  // the empty conflict is found although `regionIndex` would pass over it.
  const Case cases[] = {
      {5, {}, 1},                 // first unit
      {9, {}, 1},                 // last unit
      {10, {}, {}},               // start of the line after the conflict: not in it
      {4, {}, {}},  {15, {}, 3},  // empty conflict sitting at the caret
      {25, {}, 5},                // end of the text, conflict ending there
      {24, {}, 5},  {26, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.conflict(c.at, c.preferring), c.expected) << "at " << c.at;
  }
  // Two qualifying conflicts: the preferred wins, otherwise the first.
  const ConflictTracker two({reg(C, 0, 0), reg(C, 0, 3)});
  EXPECT_EQ(two.conflict(0), 0);
  EXPECT_EQ(two.conflict(0, 1), 1);
  // A preferred index that names no region, here 7 of two regions, is ignored and the first match
  // is returned.
  EXPECT_EQ(two.conflict(0, 7), 0);
}

// The conflicts are region 1 at 5..10 and region 3 at 15..20. The flag in a result tells whether
// the search ran past one end of the text and went on from the other.
TEST(ConflictTrackerTest, NextAndPreviousWrap) {
  const ConflictTracker t(
      {reg(U, 0, 5), reg(C, 5, 10), reg(U, 10, 15), reg(C, 15, 20), reg(U, 20, 22)});
  using F = ConflictTracker::Found;
  EXPECT_EQ(t.nextConflict(0), (F{1, false}));
  EXPECT_EQ(t.nextConflict(5), (F{1, false}));
  // Going forward, a conflict has to start at or after the offset. From 5 that is still region 1;
  // from 6, inside it, the answer is already region 3.
  EXPECT_EQ(t.nextConflict(6), (F{3, false}));
  EXPECT_EQ(t.nextConflict(16), (F{1, true}));
  // The second argument is the conflict to step from and outweighs the offset: offset 0 alone
  // gives region 1, stepping from region 1 gives region 3.
  EXPECT_EQ(t.nextConflict(0, 1), (F{3, false}));
  EXPECT_EQ(t.nextConflict(0, 3), (F{1, true}));  // from the last, back to the first
  EXPECT_EQ(t.previousConflict(22), (F{3, false}));
  // Going back, a conflict the offset is still inside does not count. From 19, within 15..20, the
  // answer is region 1; from 9, within 5..10, nothing lies before, so the search wraps to region
  // 3.
  EXPECT_EQ(t.previousConflict(19), (F{1, false}));
  EXPECT_EQ(t.previousConflict(9), (F{3, true}));
  EXPECT_EQ(t.previousConflict(22, 3), (F{1, false}));
  EXPECT_EQ(t.previousConflict(22, 1), (F{3, true}));

  const ConflictTracker one({reg(U, 0, 5), reg(C, 5, 10)});
  // Stepping from the sole conflict comes back to it with the wrap flag set. An empty result is
  // given when there is no conflict.
  EXPECT_EQ(one.nextConflict(0, 1), (F{1, true}));
  EXPECT_EQ(one.previousConflict(0, 1), (F{1, true}));
  const ConflictTracker none({reg(U, 0, 5)});
  EXPECT_EQ(none.nextConflict(0), std::nullopt);
  EXPECT_EQ(none.previousConflict(5), std::nullopt);
}

// One call of `applyEdit`. `replaced` is in offsets of the old text and `length` is the size of
// the new text. `result` holds the conflicts the edit resolved, then the region that took the new
// text.
struct EditCase {
  const char* name;
  std::vector<Region> before;
  IndexRange replaced;
  std::int64_t length;
  bool atLineStart;
  // The region an earlier piece of typing went to. It is honoured only if that region ends at the
  // insertion point.
  std::optional<std::int64_t> continuing;
  std::vector<Region> after;
  ConflictTracker::EditResult result;
};

// An unresolved conflict that loses or gains text becomes manual and is reported. One that already
// had a resolution also becomes manual, but is not reported.
TEST(ConflictTrackerTest, ApplyEditTable) {
  // In the selection case 5..25 is replaced by 3 units: the first region keeps 5 units and gains
  // 3, giving 0..8, the conflict empties at 8, and the last keeps its 5 units as 8..13. In the
  // case with empty regions, the conflict at 5 does not take the text because a range is replaced;
  // region 2, the first to lose text, does.
  const EditCase cases[] = {
      {"deleting across a boundary gives the new text to the first region",
       {reg(U, 0, 10), reg(C, 10, 20)},
       {8, 12},
       0,
       false,
       {},
       {reg(U, 0, 8), reg(C, 8, 16, Res::manual)},
       {{1}, 0}},
      {"deleting across two non-conflicts resolves nothing",
       {reg(U, 0, 10), reg(L, 10, 20)},
       {8, 12},
       0,
       false,
       {},
       {reg(U, 0, 8), reg(L, 8, 16)},
       {{}, 0}},
      {"typing at a line start goes to the region starting there",
       {reg(U, 0, 10), reg(L, 10, 20)},
       {10, 10},
       3,
       true,
       {},
       {reg(U, 0, 10), reg(L, 10, 23)},
       {{}, 1}},
      {"typing at a line's end extends the region holding its beginning",
       {reg(U, 0, 10), reg(L, 10, 20)},
       {10, 10},
       3,
       false,
       {},
       {reg(U, 0, 13), reg(L, 13, 23)},
       {{}, 0}},
      {"an empty unresolved conflict takes typed text wherever the caret is",
       {reg(U, 0, 10), reg(C, 10, 10), reg(U, 10, 20)},
       {10, 10},
       2,
       false,
       {},
       {reg(U, 0, 10), reg(C, 10, 12, Res::manual), reg(U, 12, 22)},
       {{1}, 1}},
      {"... also at a line start",
       {reg(U, 0, 10), reg(C, 10, 10), reg(U, 10, 20)},
       {10, 10},
       2,
       true,
       {},
       {reg(U, 0, 10), reg(C, 10, 12, Res::manual), reg(U, 12, 22)},
       {{1}, 1}},
      {"an empty resolved conflict does not take it",
       {reg(U, 0, 10), reg(C, 10, 10, Res::left), reg(U, 10, 20)},
       {10, 10},
       2,
       true,
       {},
       {reg(U, 0, 10), reg(C, 10, 10, Res::left), reg(U, 10, 22)},
       {{}, 2}},
      {"continued typing stays in its region even at a line start",
       {reg(C, 0, 10, Res::manual), reg(U, 10, 20)},
       {10, 10},
       1,
       true,
       0,
       {reg(C, 0, 11, Res::manual), reg(U, 11, 21)},
       {{}, 0}},
      {"a continuation that does not end at the insertion is ignored",
       {reg(U, 0, 10), reg(L, 10, 20)},
       {10, 10},
       1,
       true,
       1,
       {reg(U, 0, 10), reg(L, 10, 21)},
       {{}, 1}},
      {"typing at the end of the text goes to the last region",
       {reg(U, 0, 10), reg(L, 10, 20)},
       {20, 20},
       4,
       true,
       {},
       {reg(U, 0, 10), reg(L, 10, 24)},
       {{}, 1}},
      {"typing inside a resolved conflict makes it manual without reporting it",
       {reg(U, 0, 10), reg(C, 10, 20, Res::right)},
       {15, 15},
       1,
       false,
       {},
       {reg(U, 0, 10), reg(C, 10, 21, Res::manual)},
       {{}, 1}},
      {"a selection from A into C: A takes the text, B empties at its end, C keeps its tail",
       {reg(U, 0, 10), reg(C, 10, 20), reg(L, 20, 30)},
       {5, 25},
       3,
       false,
       {},
       {reg(U, 0, 8), reg(C, 8, 8, Res::manual), reg(L, 8, 13)},
       {{1}, 0}},
      {"empty regions before, inside and after a deletion",
       {reg(U, 0, 5), reg(C, 5, 5), reg(U, 5, 7), reg(C, 7, 7), reg(U, 7, 10), reg(U, 10, 20),
        reg(C, 20, 20)},
       {5, 10},
       1,
       false,
       {},
       {reg(U, 0, 5), reg(C, 5, 5), reg(U, 5, 6), reg(C, 6, 6), reg(U, 6, 6), reg(U, 6, 16),
        reg(C, 16, 16)},
       {{}, 2}},
      {"an empty insertion changes nothing",
       {reg(U, 0, 10)},
       {4, 4},
       0,
       false,
       {},
       {reg(U, 0, 10)},
       {{}, {}}},
  };
  for (const EditCase& c : cases) {
    ConflictTracker t(c.before);
    const auto result = t.applyEdit(c.replaced, c.length, c.atLineStart, c.continuing);
    // Comparing whole trackers also holds the regions the edit did not touch to their offsets and
    // resolutions.
    EXPECT_EQ(t, ConflictTracker(c.after)) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  ConflictTracker empty;
  // Without regions there is nothing to take the text, so three inserted units still give an empty
  // result.
  EXPECT_EQ(empty.applyEdit({0, 0}, 3, false, {}), ConflictTracker::EditResult{});
}

TEST(ConflictTrackerTest, ReplaceRegionMovesLaterRegionsAndSetsResolution) {
  ConflictTracker t({reg(U, 0, 5), reg(C, 5, 5), reg(C, 5, 9, Res::manual), reg(U, 9, 12)});
  // The region is named by index because offset 5 would be ambiguous: regions 1 and 2 both start
  // there. Growing region 1 from 0 to 4 units moves the later ones by 4, so 5..9 becomes 9..13.
  t.replaceRegion(1, 4, Res::leftThenRight);
  EXPECT_EQ(t, ConflictTracker({reg(U, 0, 5), reg(C, 5, 9, Res::leftThenRight),
                                reg(C, 9, 13, Res::manual), reg(U, 13, 16)}));
  // Length 0 empties the region but keeps it in the list, and passing no resolution makes the
  // conflict unresolved again.
  t.replaceRegion(2, 0, std::nullopt);
  EXPECT_EQ(t, ConflictTracker(
                   {reg(U, 0, 5), reg(C, 5, 9, Res::leftThenRight), reg(C, 9, 9), reg(U, 9, 12)}));
  // A region that is not a conflict never takes a resolution.
  t.replaceRegion(0, 2, Res::left);
  EXPECT_EQ(t.regions()[0], reg(U, 0, 2));
  EXPECT_EQ(t.length(), 9);
}

TEST(ConflictTrackerTest, Reconcile) {
  ConflictTracker t({reg(U, 0, 5), reg(C, 5, 10), reg(U, 10, 20)});
  // The return value tells whether any range had to change. Shrinking to 7 cuts regions off at 7
  // without marking the conflict manual; growing to 30 extends only the last region.
  EXPECT_FALSE(t.reconcile(20));
  EXPECT_TRUE(t.reconcile(7));
  EXPECT_EQ(t, ConflictTracker({reg(U, 0, 5), reg(C, 5, 7), reg(U, 7, 7)}));
  EXPECT_TRUE(t.reconcile(30));
  EXPECT_EQ(t, ConflictTracker({reg(U, 0, 5), reg(C, 5, 7), reg(U, 7, 30)}));
  // Overlapping or reversed input comes out ordered; gaps stay.
  ConflictTracker odd({reg(U, 3, 8), reg(C, 6, 4), reg(U, 12, 14)});
  // The reversed 6..4 starts inside 3..8, so both its ends are raised to 8. The last region is
  // stretched from 14 to 20, and the gap between 8 and 12 remains.
  EXPECT_TRUE(odd.reconcile(20));
  EXPECT_EQ(odd, ConflictTracker({reg(U, 3, 8), reg(C, 8, 8), reg(U, 12, 20)}));
  ConflictTracker none;
  EXPECT_FALSE(none.reconcile(5));
}

TEST(ConflictTrackerTest, PatchExamples) {
  const ConflictTracker a({reg(U, 0, 5), reg(C, 5, 10), reg(U, 10, 20)});
  ConflictTracker b = a;
  // A patch is the number of leading regions kept, the regions written after them, and the shift
  // for the rest. Equal trackers keep all three regions and need neither.
  EXPECT_EQ(a.patch(b), (ConflictTracker::Patch{3, {}, 0}));

  // Only a resolution differs: one region, no shift.
  b = ConflictTracker({reg(U, 0, 5), reg(C, 5, 10, Res::left), reg(U, 10, 20)});
  const auto p = a.patch(b);
  EXPECT_EQ(p, (ConflictTracker::Patch{1, {reg(C, 5, 10, Res::left)}, 0}));
  ConflictTracker applied = a;
  applied.apply(p);
  EXPECT_EQ(applied, b);

  // A region grows: the later ones are covered by the shift.
  b = ConflictTracker({reg(U, 0, 5), reg(C, 5, 13, Res::left), reg(U, 13, 23)});
  // Region 2 is not in the slice although its offsets differ: shifting 10..20 by 3 gives 13..23.
  EXPECT_EQ(a.patch(b), (ConflictTracker::Patch{1, {reg(C, 5, 13, Res::left)}, 3}));
}

// Random trackers tiling a text, changed by random edits, rewrites and
// reconciles: every state keeps the invariants, and the patch between any
// two states turns one into the other exactly.
TEST(ConflictTrackerTest, RandomEditsKeepInvariantsAndPatchesReproduce) {
  // The fixed seed repeats the same trials on each run, though another standard library may draw
  // other numbers from it.
  std::mt19937 rng(20240611);
  const auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const RegionKind kinds[] = {U, L, RegionKind::rightChange, RegionKind::bothSame, C};
  const Res resolutions[] = {Res::left,          Res::right, Res::leftThenRight,
                             Res::rightThenLeft, Res::base,  Res::manual};
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Region> regions;
    std::int64_t offset = 0;
    const std::int64_t n = pick(1, 8);
    for (std::int64_t i = 0; i < n; ++i) {
      const RegionKind kind = kinds[pick(0, 4)];
      // Length 0 is drawn as well, so empty regions occur, also several at one offset.
      const std::int64_t len = pick(0, 6);
      std::optional<Res> res;
      if (kind == C && pick(0, 2) == 0) res = resolutions[pick(0, 5)];
      regions.push_back(reg(kind, offset, offset + len, res));
      offset += len;
    }
    ConflictTracker t(regions);
    // Kept apart from the tracker and updated by hand with each operation, so that `length()` is
    // checked against an independent count.
    std::int64_t textLength = offset;
    std::vector<ConflictTracker> history{t};
    for (int step = 0; step < 12; ++step) {
      // Of the ten values, 0 to 6 edit, 7 and 8 rewrite a region, and 9 reconciles.
      const int op = static_cast<int>(pick(0, 9));
      if (op < 7) {
        const std::int64_t a = pick(0, textLength);
        const std::int64_t b = pick(0, 2) == 0 ? a : pick(a, textLength);
        const std::int64_t c = pick(0, 4);
        std::optional<std::int64_t> continuing;
        // The range reaches one index beyond each end, so a continuation that names no region is
        // tried too.
        if (pick(0, 3) == 0) continuing = pick(-1, n);
        const auto before = t;
        const auto result = t.applyEdit({a, b}, c, pick(0, 1) == 1, continuing);
        textLength += c - (b - a);
        // Whatever is reported must have been unresolved before the edit and manual after it,
        // hence the copy taken beforehand.
        for (const std::int64_t i : result.resolved) {
          EXPECT_TRUE(before.regions()[static_cast<std::size_t>(i)].isUnresolved());
          EXPECT_EQ(t.regions()[static_cast<std::size_t>(i)].resolution, Res::manual);
        }
      } else if (op < 9) {
        const std::int64_t i = pick(0, n - 1);
        const std::int64_t len = pick(0, 6);
        // The old length has to be read before `replaceRegion` overwrites it.
        textLength += len - t.regions()[static_cast<std::size_t>(i)].range.count();
        std::optional<Res> res;
        // The resolution is offered to a region of any kind; the check below then shows that
        // regions other than conflicts did not keep it.
        if (pick(0, 3) > 0) res = resolutions[pick(0, 5)];
        t.replaceRegion(i, len, res);
      } else {
        textLength = pick(0, textLength + 5);
        t.reconcile(textLength);
      }
      // The ranges tile the text in order, and only conflicts are resolved.
      ASSERT_EQ(t.regions().size(), static_cast<std::size_t>(n));
      ASSERT_EQ(t.length(), textLength) << ::testing::PrintToString(t);
      // Each region has to start where the one before it ended, the first at 0, which rules out
      // gaps and overlaps.
      std::int64_t expectLower = 0;
      for (const Region& r : t.regions()) {
        ASSERT_EQ(r.range.lower, expectLower) << ::testing::PrintToString(t);
        ASSERT_LE(r.range.lower, r.range.upper);
        expectLower = r.range.upper;
        if (!r.isConflict()) {
          ASSERT_FALSE(r.resolution);
        }
      }
      history.push_back(t);
    }
    // The 13 states of a trial are patched in both directions, and each also into itself.
    for (std::size_t i = 0; i < history.size(); ++i) {
      for (std::size_t j = 0; j < history.size(); ++j) {
        ConflictTracker x = history[i];
        const auto p = x.patch(history[j]);
        x.apply(p);
        ASSERT_EQ(x, history[j]) << "patch " << i << " -> " << j;
        // States from different steps can be equal too, for example after an empty insertion, and
        // their patch must carry no regions.
        if (history[i] == history[j]) {
          ASSERT_TRUE(p.slice.empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::models
