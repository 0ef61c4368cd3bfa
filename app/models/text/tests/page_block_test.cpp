#include "app/models/text/internal/page_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::models::internal {
namespace {

const std::size_t page = PageBlock::pageSize();

// A block whose bytes [0, size) are a pattern no page repeats.
std::unique_ptr<PageBlock> patterned(std::size_t size, char salt) {
  auto block = std::make_unique<PageBlock>(size);
  for (std::size_t i = 0; i < size; ++i) {
    block->data()[i] = static_cast<char>((i * 7 + i / page * 13 + static_cast<std::size_t>(salt)) % 251);
  }
  return block;
}

std::string_view bytes(const PageBlock& block, std::size_t at, std::size_t size) {
  return {block.data() + at, size};
}

// A stretch shared at the same place in a page reads the source's bytes;
// only its whole pages are shared, and what either block writes around it
// afterwards stays its own.
TEST(PageBlock, ASharedStretchReadsTheSourceAndWritesAroundItStayApart) {
  auto source = patterned(64 * page, 'a');
  const std::string before(source->data(), 64 * page);
  PageBlock target(80 * page);
  // Offsets 100 bytes into a page in both blocks.
  const std::size_t from = 3 * page + 100;
  const std::size_t at = 10 * page + 100;
  const std::size_t length = 40 * page;
  const PageBlock::Stretch shared = target.share(at, *source, from, length);
  if (shared.end == 0) GTEST_SKIP() << "this system has no memory files to share";
  EXPECT_EQ(shared.begin, 11 * page);
  EXPECT_EQ(shared.end, 50 * page);
  EXPECT_EQ(target.sharedWithin(0, target.size()), 39 * page);
  EXPECT_EQ(bytes(target, shared.begin, shared.end - shared.begin),
            std::string_view(before).substr(from + (shared.begin - at), shared.end - shared.begin));
  // The caller writes the parts of pages around what was shared.
  std::memcpy(target.data() + at, source->data() + from, shared.begin - at);
  std::memset(target.data() + at - 50, 'x', 50);
  std::memset(target.data() + shared.end, 'y', page);
  std::memset(source->data() + 2 * page, 'z', page + 100);  // before the stretch
  std::memset(source->data() + from + length, 'w', page);   // after it
  EXPECT_EQ(bytes(*source, 0, 2 * page), std::string_view(before).substr(0, 2 * page));
  EXPECT_EQ(bytes(*source, from, length), std::string_view(before).substr(from, length));
  EXPECT_EQ(bytes(target, at - 50, 50), std::string(50, 'x'));
  EXPECT_EQ(bytes(target, at, shared.end - at),
            std::string_view(before).substr(from, shared.end - at));
}

// Sharing needs the same place in a page and at least one whole page.
TEST(PageBlock, NothingIsSharedOutOfStepOrShorterThanAPage) {
  auto source = patterned(16 * page, 'b');
  PageBlock target(16 * page);
  const PageBlock::Stretch outOfStep = target.share(page + 1, *source, page, 8 * page);
  EXPECT_EQ(outOfStep.end, outOfStep.begin);
  const PageBlock::Stretch short_ = target.share(page + 10, *source, page + 10, page);
  EXPECT_EQ(short_.end, short_.begin);
  EXPECT_EQ(target.sharedWithin(0, target.size()), 0u);
}

// A block shares what another shares from a third from the third's memory:
// it reads right after the two before it are gone. A block is not reusable
// while another maps its memory, and is once none does; reclaimed, its
// pages are its own and writing them leaves the others as they were.
TEST(PageBlock, SharesOfSharesOutliveTheirSourcesAndKeepTheFirstFromReuse) {
  auto first = patterned(32 * page, 'c');
  const std::string text(first->data(), 32 * page);
  auto second = std::make_unique<PageBlock>(32 * page);
  const PageBlock::Stretch a = second->share(4 * page, *first, 0, 24 * page);
  if (a.end == 0) GTEST_SKIP() << "this system has no memory files to share";
  std::memcpy(second->data() + 28 * page, first->data() + 24 * page, page);  // its own page
  EXPECT_FALSE(first->reusable());
  EXPECT_TRUE(second->reusable());
  // A stretch of `second` that is partly `first`'s pages and partly its
  // own: [20, 29) pages of `second`.
  PageBlock third(16 * page);
  const PageBlock::Stretch b = third.share(page, *second, 20 * page, 9 * page);
  EXPECT_EQ(b.begin, page);
  EXPECT_EQ(b.end, 10 * page);
  EXPECT_FALSE(second->reusable());
  const std::string expected(second->data() + 20 * page, 9 * page);
  EXPECT_EQ(expected.substr(0, 8 * page), text.substr(16 * page, 8 * page));
  second.reset();
  first.reset();
  EXPECT_EQ(bytes(third, page, 9 * page), expected);

  auto source = patterned(8 * page, 'd');
  const std::string kept(source->data(), 8 * page);
  {
    PageBlock user(8 * page);
    user.share(0, *source, 0, 8 * page);
    EXPECT_FALSE(source->reusable());
    user.reclaim();
    EXPECT_EQ(user.sharedWithin(0, user.size()), 0u);
    std::memset(user.data(), 'q', 8 * page);
    EXPECT_EQ(bytes(*source, 0, 8 * page), kept);
  }
  EXPECT_TRUE(source->reusable());
}

// Blocks of many long lines at once take only so many descriptors; the
// rest are plain memory, which nothing shares.
TEST(PageBlock, ManyBlocksLeaveDescriptorsForFiles) {
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = descriptors();
  std::vector<std::unique_ptr<PageBlock>> blocks;
  for (int i = 0; i < 1000; ++i) blocks.push_back(patterned(2 * page, 'e'));
  EXPECT_LE(descriptors() - before, 256);
  PageBlock target(2 * page);
  const PageBlock::Stretch fromPlain = target.share(0, *blocks.back(), 0, 2 * page);
  EXPECT_EQ(fromPlain.end, fromPlain.begin);
  blocks.clear();
  EXPECT_EQ(descriptors(), before);
}

}  // namespace
}  // namespace tarvel::models::internal
