/*
 * Checks that ViewState keeps its filter, edit pin, display map and generation consistent across
 * rebuild, and its highlight query and needle consistent across setHighlight. The main rebuild
 * test feeds a table of starting filters, pins and requested filters through one rebuild each,
 * then compares the result with a DisplayMap built directly from the same rows. The remaining
 * tests cover the default state, a pin over no rows, generation counting, needle reuse and the
 * ordering of a match's two ends. Tests build their own ViewState objects, so they share no state
 * and can run in any order.
 */
#include "app/models/text/view_state.h"

#include <gtest/gtest.h>

#include "app/models/text/tests/diff_fixture.h"
#include "app/models/text/tests/printers.h"

namespace tarvel::models {
namespace {

using api::BlockKind;
using api::Side;
using testing::diffOfRuns;
using Pin = ViewState::EditPin;

// 24 rows; left and right line numbers drift apart after the left-only run:
//   rows 0-4   same      L0-4   R0-4
//   rows 5-7   leftOnly  L5-7
//   rows 8-17  same      L8-17  R5-14
//   row  18    changed   L18    R15
//   rows 19-23 same      L19-23 R16-20
RowMap drifting() {
  return RowMap(diffOfRuns({{BlockKind::same, 5},
                            {BlockKind::leftOnly, 3},
                            {BlockKind::same, 10},
                            {BlockKind::changed, 1},
                            {BlockKind::same, 5}}));
}

TEST(ViewStateTest, StartsEmpty) {
  const ViewState state;
  EXPECT_EQ(state.filter, ViewFilter::all);
  EXPECT_EQ(state.display.count(), 0);
  EXPECT_EQ(state.display, DisplayMap(RowMap::empty(), ViewFilter::all));
  EXPECT_EQ(state.generation, 0);
  EXPECT_FALSE(state.editPin);
  EXPECT_FALSE(state.highlight);
  EXPECT_EQ(state.highlightNeedle, nullptr);
  EXPECT_FALSE(state.highlightSide);
  EXPECT_FALSE(state.currentMatch);
  EXPECT_FALSE(state.wrapColumns);
  EXPECT_TRUE(state.heights.isUniform());
}

// A pin survives a rebuild when no filter is given or the given one equals the current one; a real
// change of filter drops it, and its row then gets no special treatment in the new map.
TEST(ViewStateTest, RebuildKeepsOrDropsThePin) {
  struct Case {
    const char* name;
    ViewFilter before;
    std::optional<Pin> pin;
    // Empty means rebuild with the filter the state already has.
    std::optional<ViewFilter> given;
    // Expected afterwards.
    ViewFilter filter;
    // Concerns the stored pin, not its effect: under the filter all it is kept although it changes
    // nothing in the map.
    bool pinKept;
    // Sample rows only; the comparison of whole maps at the end of the loop covers the rest.
    std::vector<std::int64_t> visible;
    std::vector<std::int64_t> hidden;
  };
  const Pin right10{Side::right, 10};  // row 13
  const Pin left10{Side::left, 10};    // row 10
  const std::vector<Case> cases = {
      {"no filter given keeps filter and pin",
       ViewFilter::differences,
       right10,
       std::nullopt,
       ViewFilter::differences,
       true,
       {5, 6, 7, 13, 18},
       {10, 0, 23}},
      {"the pin is read on its own side",
       ViewFilter::differences,
       left10,
       std::nullopt,
       ViewFilter::differences,
       true,
       {10},
       {13}},
      {"the same filter keeps the pin",
       ViewFilter::differences,
       right10,
       ViewFilter::differences,
       ViewFilter::differences,
       true,
       {13},
       {10}},
      {"another filter drops the pin before building",
       ViewFilter::differences,
       right10,
       ViewFilter::same,
       ViewFilter::same,
       false,
       {0, 10, 13},
       {5, 18}},
      {"context with a pin far from the sections",
       ViewFilter::context,
       right10,
       std::nullopt,
       ViewFilter::context,
       true,
       {2, 8, 13, 15},
       {11, 12, 14}},
      {"all ignores the pin but keeps it",
       ViewFilter::all,
       right10,
       std::nullopt,
       ViewFilter::all,
       true,
       {0, 10, 13, 23},
       {}},
      {"switching to all drops the pin",
       ViewFilter::differences,
       right10,
       ViewFilter::all,
       ViewFilter::all,
       false,
       {0, 13, 23},
       {}},
      {"no pin",
       ViewFilter::differences,
       std::nullopt,
       std::nullopt,
       ViewFilter::differences,
       false,
       {5, 18},
       {10, 13}},
  };
  const RowMap rows = drifting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, since rebuild may change the filter and clear the pin.
    ViewState state;
    state.filter = c.before;
    state.editPin = c.pin;
    state.rebuild(rows, c.given);
    EXPECT_EQ(state.filter, c.filter);
    EXPECT_EQ(state.display.filter(), c.filter);
    EXPECT_EQ(state.editPin.has_value(), c.pinKept);
    if (c.pinKept) {
      EXPECT_EQ(*state.editPin, *c.pin);
    }
    for (std::int64_t r : c.visible) EXPECT_TRUE(state.display.isVisible(r)) << "row " << r;
    for (std::int64_t r : c.hidden) EXPECT_FALSE(state.display.isVisible(r)) << "row " << r;
    // The map is exactly the one of the filter with the kept row.
    std::optional<std::int64_t> keep;
    if (c.pinKept && c.filter != ViewFilter::all) keep = rows.rowForLine(c.pin->line, c.pin->side);
    // The 3 matches the context case: rows 2-4, 8-10 and 15-17 surround the differences, so 11, 12
    // and 14 stay hidden while the pin alone shows row 13.
    EXPECT_EQ(state.display, DisplayMap(rows, c.filter, 3, keep));
  }
}

// With no rows the pinned line has no row to keep, yet the rebuild still counts and the pin stays
// stored.
TEST(ViewStateTest, APinOverNoRowsKeepsNothing) {
  ViewState state;
  state.filter = ViewFilter::differences;
  state.editPin = Pin{Side::left, 4};
  state.rebuild(RowMap::empty());
  EXPECT_EQ(state.display.count(), 0);
  EXPECT_EQ(state.generation, 1);
  EXPECT_TRUE(state.editPin);
}

// The generation counts calls to rebuild, not changes of the map, so a differing number does not
// prove that the rows differ.
TEST(ViewStateTest, EveryRebuildRaisesTheGeneration) {
  ViewState state;
  const RowMap rows = drifting();
  state.rebuild(rows);
  EXPECT_EQ(state.generation, 1);
  // A copy, because the next rebuild assigns the display anew.
  const DisplayMap first = state.display;
  state.rebuild(rows);  // an equal map still counts
  EXPECT_EQ(state.display, first);
  EXPECT_EQ(state.generation, 2);
  state.rebuild(rows, ViewFilter::all);  // the same filter too
  EXPECT_EQ(state.generation, 3);
  state.rebuild(rows, ViewFilter::differences);
  EXPECT_EQ(state.generation, 4);
  // Three collapsed runs, the three left-only rows and the changed row.
  EXPECT_EQ(state.display.count(), 7);
}

// The needle follows the query: reused while the query is equal, replaced when text or case
// sensitivity differs, and null for an empty text or no query.
TEST(ViewStateTest, HighlightKeepsItsNeedleInStep) {
  ViewState state;
  state.setHighlight(std::nullopt);  // none after none
  EXPECT_FALSE(state.highlight);
  EXPECT_EQ(state.highlightNeedle, nullptr);

  state.setHighlight(SearchQuery{"Straße", false});
  ASSERT_NE(state.highlightNeedle, nullptr);
  EXPECT_EQ(state.highlightNeedle->query(), (SearchQuery{"Straße", false}));
  const auto first = state.highlightNeedle;

  state.setHighlight(SearchQuery{"Straße", false});
  EXPECT_EQ(state.highlightNeedle, first) << "an equal query keeps the very same needle";

  state.setHighlight(SearchQuery{"Straße", true});
  ASSERT_NE(state.highlightNeedle, nullptr);
  EXPECT_NE(state.highlightNeedle, first) << "case sensitivity alone builds a new needle";
  EXPECT_TRUE(state.highlightNeedle->query().caseSensitive);

  // The query itself is still stored here, so a null needle alone does not mean that no highlight
  // is set.
  state.setHighlight(SearchQuery{"", true});
  EXPECT_EQ(state.highlight, (SearchQuery{"", true}));
  EXPECT_EQ(state.highlightNeedle, nullptr) << "an empty text has no needle";

  // Puts a needle in place first; after the empty text it was already null, and clearing would
  // prove nothing.
  state.setHighlight(SearchQuery{"x", false});
  ASSERT_NE(state.highlightNeedle, nullptr);
  state.setHighlight(std::nullopt);
  EXPECT_FALSE(state.highlight);
  EXPECT_EQ(state.highlightNeedle, nullptr);
}

// Both positions share the first number 3, so the second decides: 2 comes before 7, and either
// argument order gives the range from b to a.
TEST(ViewStateTest, CurrentMatchStoresTheSmallerPositionFirst) {
  const TextPosition a{3, 7}, b{3, 2};
  EXPECT_EQ(ViewState::CurrentMatch::of(Side::right, a, b).range, (TextRange{b, a}));
  EXPECT_EQ(ViewState::CurrentMatch::of(Side::right, b, a).range, (TextRange{b, a}));
}

}  // namespace
}  // namespace tarvel::models
