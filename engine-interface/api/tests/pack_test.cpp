/*
 * Builds lists of diff blocks by hand, packs them with pack_diff_result and compares the resulting
 * 32-bit words. Row pairs go into one table and their spans into another; each pair entry points
 * at its spans by index, and a closing entry marks where the last ones end.
 */
#include "engine-interface/api/pack.h"

#include <gtest/gtest.h>

namespace tarvel::api {
namespace {

namespace core = tarvel_core::text::diff;

// Drops a rest shorter than 4 bytes, so stray bytes at the end show up only in a separate size
// check.
std::vector<std::uint32_t> words_of(const Bytes& b) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = 0; at + 4 <= b.size(); at += 4) out.push_back(b.u32(at));
  return out;
}

core::DiffBlock block(core::BlockKind kind, std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
                      std::uint32_t rl, bool important, std::vector<core::RowPair> rows = {}) {
  return core::DiffBlock{kind, ls, ll, rs, rl, important, std::move(rows)};
}

TEST(PackDiffResult, ASameBlockIsOnlyTheClosingEntry) {
  const std::vector<core::DiffBlock> blocks{block(core::BlockKind::same, 0, 3, 0, 3, false)};
  const DiffResult r = pack_diff_result(blocks, core::stats_of(blocks), 42);
  EXPECT_EQ(words_of(r.pairs), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(r.pairs.size(), 16u);
  EXPECT_TRUE(r.spans.empty());
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0], (DiffBlock{BlockKind::same, 0, 3, 0, 3, false, 0}));
  EXPECT_EQ(r.stats.totalRows, 3u);
  EXPECT_EQ(r.diffMicros, 42u);
}

TEST(PackDiffResult, RowsSpansAndFirstPairs) {
  const std::vector<core::DiffBlock> blocks{
      block(core::BlockKind::same, 0, 2, 0, 2, false),
      block(core::BlockKind::changed, 2, 2, 2, 1, true,
            {core::RowPair{2, 2, {{0, 3, true}, {5, 1, false}}, {{0, 4, true}}},
             core::RowPair{3, std::nullopt, {}, {}}}),
      block(core::BlockKind::leftOnly, 4, 1, 3, 0, false),
      block(core::BlockKind::changed, 5, 1, 3, 1, true,
            {core::RowPair{5, 3, {}, {{2, 0x7FFFFFFF, true}}}}),
      block(core::BlockKind::same, 6, 1, 4, 1, false),
  };
  const DiffResult r = pack_diff_result(blocks, core::stats_of(blocks), 0);
  // Each entry is left line + 1, right line + 1, first left span, first right span, with 0 for a
  // missing line. Left spans run up to the first right span, right spans up to the next entry's
  // first left span: for the first row 0 to 2 and 2 to 3.
  EXPECT_EQ(words_of(r.pairs), (std::vector<std::uint32_t>{
                                   3, 3, 0, 2,  // left 2 with right 2: two left spans, one right
                                   4, 0, 3, 3,  // left 3 alone
                                   6, 4, 3, 3,  // left 5 with right 3: one right span
                                   0, 0, 4, 4,  // closing entry: four spans
                               }));
  // Two words per span, start and length, with the flag in the top bit of the length word: 3
  // becomes 0x80000003.
  EXPECT_EQ(words_of(r.spans), (std::vector<std::uint32_t>{
                                   0, 3 | 0x80000000u, 5, 1, 0, 4 | 0x80000000u,
                                   2, 0xFFFFFFFFu}));
  std::vector<std::uint32_t> first_pairs;
  for (const DiffBlock& b : r.blocks) first_pairs.push_back(b.firstPair);
  // The number of pairs stored before each block; the leftOnly block stores none, so the block
  // after it also starts at 2.
  EXPECT_EQ(first_pairs, (std::vector<std::uint32_t>{0, 0, 2, 2, 3}));
  EXPECT_EQ(r.blocks[2].kind, BlockKind::leftOnly);
  EXPECT_EQ(r.stats.changedRows, 2u);
  EXPECT_EQ(r.stats.leftOnlyRows, 2u);

  // The readers see what was packed.
  ASSERT_EQ(r.rowCount(), 3u);
  EXPECT_EQ(r.leftSpans(0).to_vector(), (std::vector<Span>{{0, 3, true}, {5, 1, false}}));
  EXPECT_EQ(r.rightSpans(0).to_vector(), (std::vector<Span>{{0, 4, true}}));
  EXPECT_EQ(r.rightSpans(2).to_vector(), (std::vector<Span>{{2, 0x7FFFFFFF, true}}));
}

TEST(PackDiffResult, AnEmptyListIsTheClosingEntryAlone) {
  const DiffResult r = pack_diff_result({}, core::DiffStats{}, 0);
  EXPECT_EQ(words_of(r.pairs), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(r.blocks.empty());
}

TEST(PackDiffResult, ASpanTooLongForItsFieldIsABrokenRule) {
  const std::vector<core::DiffBlock> blocks{block(core::BlockKind::changed, 0, 1, 0, 1, true,
                                                  {core::RowPair{0, 0, {{0, 0x80000000u, true}}, {}}})};
  // A length of 0x80000000 needs the bit that holds the flag; 0x7FFFFFFF is the longest that fits.
  EXPECT_THROW((void)pack_diff_result(blocks, core::stats_of(blocks), 0), std::length_error);
}

}  // namespace
}  // namespace tarvel::api
