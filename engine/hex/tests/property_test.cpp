// Seeded random edits: every result, in both modes, must tile both files and
// rebuild the right file when its runs are applied left to right (the shared
// checker), and the aligned mode must not report more than the edits did.
#include <gtest/gtest.h>

#include "engine/hex/tests/check.h"

namespace hex_test {
namespace {

struct Edited {
  Bytes right;
  // Bytes an edit script of the applied edits touches: inserted plus deleted,
  // a replacement counting both.
  std::uint64_t edit_bytes = 0;
};

// Applies `count` random insertions, deletions and replacements of up to
// `max_len` bytes at random places.
Edited edit(std::mt19937_64& rng, const Bytes& base, int count, std::size_t max_len) {
  Edited out{base, 0};
  Bytes& b = out.right;
  for (int e = 0; e < count; ++e) {
    const std::size_t len = 1 + rng() % max_len;
    const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 3) {
      case 0: {
        const Bytes ins = random_bytes(rng, len);
        b.insert(b.begin() + at, ins.begin(), ins.end());
        out.edit_bytes += len;
        break;
      }
      case 1: {
        const std::size_t n = std::min(len, b.size() - at);
        b.erase(b.begin() + at, b.begin() + at + n);
        out.edit_bytes += n;
        break;
      }
      default: {
        const std::size_t n = std::min(len, b.size() - at);
        for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(rng());
        out.edit_bytes += 2 * n;
        break;
      }
    }
  }
  return out;
}

std::uint64_t reported(const HexComparison& cmp) {
  return cmp.changedBytes() + cmp.leftOnlyBytes() + cmp.rightOnlyBytes();
}

// Small scattered edits in files below and above the byte diff's region
// limit: both modes are valid, and aligned reports at most what was edited.
TEST(HexProperty, ScatteredSmallEdits) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed);
    const std::size_t size = seed % 4 == 0 ? 40'000 + rng() % 120'000 : rng() % 5000;
    const Bytes left = random_bytes(rng, size);
    const Edited edited = edit(rng, left, 1 + static_cast<int>(rng() % 8), 40);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << size << " bytes");
    checked_compare(left, edited.right, false);
    const HexComparison aligned = checked_compare(left, edited.right, true);
    EXPECT_LE(reported(aligned), edited.edit_bytes);
  }
}

// Low-entropy content (few byte values, repeated patterns) gives the diffs
// many equally good answers; every one of them must still be a valid result.
TEST(HexProperty, RepetitiveContent) {
  for (std::uint64_t seed = 100; seed < 130; ++seed) {
    std::mt19937_64 rng(seed);
    Bytes left(rng() % 30'000);
    for (auto& b : left) b = static_cast<std::uint8_t>("ab\0\n"[rng() % 4]);
    const Edited edited = edit(rng, left, 1 + static_cast<int>(rng() % 20), 200);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    checked_compare(left, edited.right, false);
    checked_compare(left, edited.right, true);
  }
}

// Large blocks inserted, deleted and replaced, and blocks swapped: stretches
// too big for the byte diff fall back to pairing by offset.
TEST(HexProperty, LargeBlocksAndMoves) {
  for (std::uint64_t seed = 200; seed < 212; ++seed) {
    std::mt19937_64 rng(seed);
    const Bytes left = random_bytes(rng, 30'000 + rng() % 80'000);
    Bytes right = edit(rng, left, 1 + static_cast<int>(rng() % 3), 40'000).right;
    if (seed % 2 == 0 && right.size() > 20'000) {
      // Swap two blocks of 5,000 bytes.
      std::swap_ranges(right.begin(), right.begin() + 5000, right.end() - 5000);
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    checked_compare(left, right, false);
    checked_compare(left, right, true);
  }
}

// One insertion or deletion of random bytes is reported as exactly that,
// whether the middle is byte-diffed at once or cut into chunks first.
TEST(HexProperty, SingleInsertionOrDeletionIsExact) {
  for (std::uint64_t seed = 300; seed < 330; ++seed) {
    std::mt19937_64 rng(seed);
    const std::size_t size = seed % 2 == 0 ? 2000 + rng() % 10'000 : 50'000 + rng() % 50'000;
    const Bytes left = random_bytes(rng, size);
    const std::size_t len = 1 + rng() % 300;
    const std::size_t at = rng() % (left.size() + 1);
    const Bytes ins = random_bytes(rng, len);
    Bytes right = left;
    right.insert(right.begin() + at, ins.begin(), ins.end());
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << len << " bytes at " << at);

    const HexComparison grown = checked_compare(left, right, true);
    EXPECT_EQ(grown.rightOnlyBytes(), len);
    EXPECT_EQ(grown.leftOnlyBytes() + grown.changedBytes(), 0u);
    const HexComparison shrunk = checked_compare(right, left, true);
    EXPECT_EQ(shrunk.leftOnlyBytes(), len);
    EXPECT_EQ(shrunk.rightOnlyBytes() + shrunk.changedBytes(), 0u);
  }
}

}  // namespace
}  // namespace hex_test
