// Reading many items a slice at a time, and putting what was read in row
// order for planning.
#include "app/folder/operations/slices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/folder/operations/operation_planning.h"
#include "app/folder/tests/folder_test_support.h"

namespace tarvel::folder::ops {
namespace {

using folder::testing::spinUntil;

QCoro::Task<> record(QCoro::Task<bool> working, std::optional<bool>* result) {
  *result = co_await working;
}

// The ranges cover every item once, in order, each at most a slice long,
// and the event loop runs between two of them (a timer posted by one range
// fires before the next); a stop between slices ends the work there.
TEST(InSlices, CoversEveryItemOnceAndLetsTheEventLoopRunBetweenSlices) {
  struct Case {
    std::size_t count;
    std::size_t slice;
    std::size_t stopAfter;  // ranges before the stop; none: never stops
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    bool done;
  };
  const std::size_t never = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {0, 4, never, {}, true},
      {3, 4, never, {{0, 3}}, true},
      {8, 4, never, {{0, 4}, {4, 8}}, true},
      {10, 3, never, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}, true},
      {5, 0, never, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, true},
      {10, 3, 2, {{0, 3}, {3, 6}}, false},
      {10, 3, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " by " << c.slice);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::string> events;
    std::optional<bool> result;
    QCoro::Task<> awaiting = record(inSlices(
                                        c.count, c.slice,
                                        [&](std::size_t begin, std::size_t end) {
                                          ranges.emplace_back(begin, end);
                                          events.push_back("work");
                                          QTimer::singleShot(0, [&] { events.push_back("loop"); });
                                        },
                                        [&] { return ranges.size() >= c.stopAfter; }),
                                    &result);
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(*result, c.done);
    // Every range but the first waited for the event loop.
    for (std::size_t i = 1; i < events.size(); ++i) {
      if (events[i] == "work") {
        EXPECT_EQ(events[i - 1], "loop") << i;
      }
    }
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2 * ranges.size(); }));
  }
}

models::NodeRef pathRef(const std::string& path) { return models::NodeRef(path, false); }

// Row order as the outline shows it: a folder's row, then its own rows, then
// the next row of its parent; read in any order over runs of rows.
TEST(TargetsInRowOrder, PutsTheChosenItemsInRowOrderAndGivesIdsForManyCurrentItems) {
  ChosenItems chosen;
  // Runs: top-level rows; rows of the folder at row 1; rows of the folder
  // at row 0 of that one; and top-level rows again.
  chosen.runParents = {{}, {1}, {1, 0}, {}};
  chosen.items = {
      {pathRef("c"), 3, 0, 2}, {pathRef("b/z"), 22, 1, 1}, {pathRef("b/a/y"), 31, 2, 1},
      {pathRef("b"), 2, 0, 1}, {pathRef("b/a"), 21, 1, 0}, {pathRef("b/a/x"), 30, 2, 0},
      {pathRef("a"), 1, 3, 0}, {pathRef("d"), 4, 3, 3},
  };
  Targets targets = targetsInRowOrder(chosen);
  std::vector<std::string> paths;
  for (const models::NodeRef& r : targets.refs) paths.push_back(r.relPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "b/a", "b/a/x", "b/a/y", "b/z", "c", "d"}));
  EXPECT_FALSE(targets.ids) << "1000 items or fewer are found again by path";

  ChosenItems many;
  many.runParents = {{}};
  for (int row = 1000; row >= 0; --row) {
    many.items.push_back(
        {pathRef(std::to_string(row)), static_cast<std::uint32_t>(row + 1), 0, row});
  }
  targets = targetsInRowOrder(many);
  ASSERT_TRUE(targets.ids);
  ASSERT_EQ(targets.ids->size(), 1001U);
  EXPECT_EQ(targets.ids->front(), 1U);
  EXPECT_EQ(targets.ids->back(), 1001U);
  EXPECT_EQ(targets.refs.front().relPath, "0");
  many.current = false;
  EXPECT_FALSE(targetsInRowOrder(many).ids) << "items of an older tree are found again by path";
}

}  // namespace
}  // namespace tarvel::folder::ops
