/*
 * Checks how byte ranges pushed line by line become a LineMasks store and how a MaskView reads
 * them back. The builder merges ranges within a line and ignores empty ones; finish uses the
 * builder up and fixes the line count. The store is one flat list of ranges plus a list of starts,
 * where line i owns the ranges from starts[i] up to starts[i + 1]. A view adds a line offset to a
 * pointer to the store, and lines outside the store read as empty. Views borrow the store, so the
 * masks must outlive them.
 */
#include "engine/text/masks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

namespace tarvel_core::text {

void PrintTo(const ByteRange& r, std::ostream* os) {
  *os << "[" << r.start << ", " << r.end << ")";
}

namespace {

using Ranges = std::vector<ByteRange>;

// Copies the ranges out of the store so that they can be compared with a written list.
Ranges read(const MaskView& view, std::uint32_t index) {
  const auto span = view.at(index);
  return Ranges(span.begin(), span.end());
}

struct Push {
  std::uint32_t line, start, end;
};

// Pushes go in as listed. The tests give non-empty ranges by rising line and, within a line, by
// starts that never fall.
LineMasks build(const std::vector<Push>& pushes, std::uint32_t line_count) {
  LineMasksBuilder builder;
  for (const Push& p : pushes) builder.push(p.line, p.start, p.end);
  return std::move(builder).finish(line_count);
}

TEST(LineMasks, EmptyRangesAddNothingAndGiveTheEmptyStore) {
  // A range that ends before it starts, like 7 to 2, counts as empty too. With nothing kept, even
  // the starts are left out, though ten lines were asked for.
  const LineMasks masks = build({{3, 5, 5}, {1, 7, 2}}, 10);
  EXPECT_TRUE(masks.empty());
  EXPECT_TRUE(masks.starts().empty());
  EXPECT_TRUE(masks.ranges().empty());

  const MaskView view(&masks);
  EXPECT_FALSE(view.has_masks());
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_TRUE(view.at(i).empty()) << i;
}

TEST(LineMasks, MergingWithinALine) {
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    Ranges line0;
  };
  const Case cases[] = {
      {"touching ranges merge", {{0, 2, 5}, {0, 5, 9}}, {{2, 9}}},
      {"a gap keeps two ranges", {{0, 2, 5}, {0, 6, 9}}, {{2, 5}, {6, 9}}},
      {"a contained range changes nothing", {{0, 2, 9}, {0, 4, 6}}, {{2, 9}}},
      {"an overlapping range extends", {{0, 2, 6}, {0, 4, 8}}, {{2, 8}}},
      {"equal starts keep the larger end", {{0, 3, 4}, {0, 3, 7}}, {{3, 7}}},
      {"an empty range between does not bridge",
       {{0, 1, 2}, {0, 4, 4}, {0, 6, 7}},
       {{1, 2}, {6, 7}}},
  };
  for (const Case& c : cases) {
    const LineMasks masks = build(c.pushes, 1);
    EXPECT_EQ(read(MaskView(&masks), 0), c.line0) << c.name;
    // One line needs two starts: where its ranges begin and where they end.
    ASSERT_EQ(masks.starts().size(), 2u) << c.name;
    EXPECT_EQ(masks.starts().back(), masks.ranges().size()) << c.name;
  }
}

TEST(LineMasks, RangesNeverMergeAcrossLines) {
  // Line 1's range starts before line 0's range ends: still its own range.
  const LineMasks masks = build({{0, 2, 9}, {1, 0, 4}}, 2);
  const MaskView view(&masks);
  EXPECT_EQ(read(view, 0), (Ranges{{2, 9}}));
  EXPECT_EQ(read(view, 1), (Ranges{{0, 4}}));
}

TEST(LineMasks, LinesWithoutRangesReadEmpty) {
  const LineMasks masks = build({{1, 0, 4}, {4, 2, 3}}, 6);
  ASSERT_EQ(masks.starts().size(), 7u);
  EXPECT_EQ(masks.ranges().size(), 2u);
  const MaskView view(&masks);
  ASSERT_TRUE(view.has_masks());
  for (std::uint32_t i : {0u, 2u, 3u, 5u}) EXPECT_TRUE(view.at(i).empty()) << i;
  EXPECT_EQ(read(view, 1), (Ranges{{0, 4}}));
  EXPECT_EQ(read(view, 4), (Ranges{{2, 3}}));
  EXPECT_TRUE(view.at(6).empty());
  EXPECT_TRUE(view.at(1000).empty());
  // The largest index is the edge case for a lookup that also needs the next start, as adding one
  // in 32 bits would give 0.
  EXPECT_TRUE(view.at(UINT32_MAX).empty());
}

TEST(LineMasks, LastLineIsReadableAndNothingPastIt) {
  const LineMasks masks = build({{4, 1, 3}}, 5);
  const MaskView view(&masks);
  EXPECT_EQ(read(view, 4), (Ranges{{1, 3}}));
  EXPECT_TRUE(view.at(5).empty());
}

TEST(LineMasks, RangesOfLinesPastTheLineCountAreDropped) {
  // The store must keep its shape (line count + 1 starts, the last closing
  // the ranges) even when the builder saw more lines than the text has.
  const LineMasks masks = build({{1, 0, 2}, {3, 1, 2}, {5, 0, 1}}, 3);
  ASSERT_EQ(masks.starts().size(), 4u);
  EXPECT_EQ(masks.starts().back(), masks.ranges().size());
  const MaskView view(&masks);
  EXPECT_EQ(read(view, 1), (Ranges{{0, 2}}));
  EXPECT_TRUE(view.at(3).empty());

  EXPECT_TRUE(build({{3, 0, 2}}, 3).empty());
  EXPECT_TRUE(build({{0, 0, 2}}, 0).empty());
}

TEST(MaskView, OffsetAddressesAStretch) {
  std::vector<Push> pushes;
  // Line n gets the range [n, n + 1), so a range read back tells which line it came from.
  for (std::uint32_t line = 0; line < 20; ++line) pushes.push_back({line, line, line + 1});
  const LineMasks masks = build(pushes, 20);

  const MaskView whole(&masks);
  const MaskView hunk = whole.from_line(10);
  EXPECT_EQ(hunk.offset, 10u);
  EXPECT_EQ(hunk.masks, whole.masks);
  EXPECT_EQ(read(hunk, 0), (Ranges{{10, 11}}));
  EXPECT_EQ(read(hunk, 9), (Ranges{{19, 20}}));
  EXPECT_TRUE(hunk.at(10).empty());
  // A view of a stretch of a stretch is still placed from the whole text.
  EXPECT_EQ(read(hunk.from_line(3), 0), (Ranges{{3, 4}}));
  // Offsets near the top of the index range must not wrap around.
  EXPECT_TRUE(whole.from_line(UINT32_MAX).at(UINT32_MAX).empty());
}

TEST(MaskView, WithoutMasks) {
  const LineMasks empty;
  for (const MaskView& view : {MaskView(), MaskView(nullptr), MaskView(&empty)}) {
    EXPECT_FALSE(view.has_masks());
    // A view of an empty store drops the pointer, so all three forms look the same to a caller.
    EXPECT_EQ(view.masks, nullptr);
    EXPECT_EQ(view.offset, 0u);
    EXPECT_TRUE(view.at(0).empty());
  }
}

TEST(MaskView, ReadsPointIntoTheStore) {
  // Lookups are slices of the store, not copies.
  const LineMasks masks = build({{0, 1, 2}, {2, 3, 4}}, 3);
  // The view is a temporary, but the span stays valid because masks owns the ranges.
  const auto span = MaskView(&masks).at(2);
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span.data(), masks.ranges().data() + 1);
}

}  // namespace
}  // namespace tarvel_core::text
