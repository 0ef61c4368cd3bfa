/*
 * Checks how a count of finished work maps to an item number and a byte count. Each selected item
 * weighs its bytes plus one, so even an empty item moves the position forward.
 */
#include "app/models/folder/plan_progress.h"

#include <gtest/gtest.h>

namespace tarvel::models {
namespace {

api::PlanItem item(std::uint32_t id, std::uint64_t bytes) {
  api::PlanItem i;
  i.id = id;
  i.bytes = bytes;
  return i;
}

using P = PlanProgress::Position;

TEST(PlanProgress, PositionsAlongThreeSelectedItems) {
  // Item 2 is not selected; id 99 names no item.
  const PlanProgress progress({item(1, 100), item(2, 7), item(3, 0), item(4, 50)}, {1, 3, 4, 99});
  // Item 1 ends at 100 + 1 = 101, the empty item 3 at 102 and item 4 at 102 + 51 = 153.
  EXPECT_EQ(progress.prefix, (std::vector<std::uint64_t>{0, 101, 102, 153}));
  EXPECT_EQ(progress.bytesTotal, 150u);
  EXPECT_EQ(progress.count(), 3u);
  // The bytes are `done` less one for each finished item: 120 lies past two items, giving 118.
  const struct {
    std::uint64_t done;
    P expected;
  } cases[] = {
      {0, {1, 0}},     {50, {1, 50}},   {100, {1, 100}}, {101, {2, 100}},
      {102, {3, 100}}, {120, {3, 118}}, {153, {3, 150}}, {10'000, {3, 150}},
  };
  for (const auto& c : cases) EXPECT_EQ(progress.position(c.done), c.expected) << c.done;
}

TEST(PlanProgress, NothingSelectedIsAlwaysZero) {
  const PlanProgress progress({item(1, 100)}, {});
  EXPECT_EQ(progress.count(), 0u);
  for (const std::uint64_t done : {0ULL, 1ULL, 1000ULL})
    EXPECT_EQ(progress.position(done), (P{0, 0}));
  EXPECT_EQ(PlanProgress().position(5), (P{0, 0}));
}

TEST(PlanProgress, ItemsSharingASelectedIdBothCount) {
  const PlanProgress progress({item(7, 10), item(7, 20)}, {7});
  EXPECT_EQ(progress.count(), 2u);
  EXPECT_EQ(progress.bytesTotal, 30u);
  // The first item ends at 10 + 1 = 11, so 11 already belongs to the second.
  EXPECT_EQ(progress.position(11), (P{2, 10}));
}

TEST(PlanProgress, HugeSizesSaturateInsteadOfWrapping) {
  const std::uint64_t max = ~0ULL;
  const PlanProgress progress({item(1, max), item(2, max)}, {1, 2});
  EXPECT_EQ(progress.bytesTotal, max);
  EXPECT_LE(progress.prefix[1], progress.prefix[2]);
  // Both sums stop at max, so both items count as finished.
  EXPECT_EQ(progress.position(max), (P{2, max - 2}));
}

}  // namespace
}  // namespace tarvel::models
