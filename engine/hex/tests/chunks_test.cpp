#include <bit>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/hex/internal/builder.h"
#include "engine/hex/tests/check.h"

namespace hex_test {
namespace {

// The cutting rule written out plainly, one byte at a time.
std::vector<ByteRange> plain_chunks(std::span<const std::uint8_t> bytes) {
  std::vector<ByteRange> out;
  std::uint64_t start = 0;
  const std::uint64_t n = bytes.size();
  while (start < n) {
    std::uint64_t end = std::min<std::uint64_t>(n, start + 512);
    std::uint64_t h = 0;
    for (std::uint64_t j = 0; start + j < end; ++j) {
      h = (h << 1) + kGear[bytes[start + j]];
      if (j >= 31 && (h & 0x4104208100000) == 0) {
        end = start + j + 1;
        break;
      }
    }
    out.push_back({start, end});
    start = end;
  }
  return out;
}

void expect_sound_cut(const std::vector<ByteRange>& cut, std::size_t n) {
  std::uint64_t pos = 0;
  for (std::size_t k = 0; k < cut.size(); ++k) {
    ASSERT_EQ(cut[k].start, pos) << "chunk " << k;
    const std::uint64_t len = cut[k].end - cut[k].start;
    ASSERT_LE(len, kChunkMax) << "chunk " << k;
    if (k + 1 < cut.size()) {
      ASSERT_GE(len, kChunkMin) << "chunk " << k;
    } else {
      ASSERT_GT(len, 0u);
    }
    pos = cut[k].end;
  }
  EXPECT_EQ(pos, n);
}

TEST(HexChunks, GearTableIsDistinctAndBalanced) {
  const std::set<std::uint64_t> distinct(kGear.begin(), kGear.end());
  EXPECT_EQ(distinct.size(), 256u);
  double bits = 0;
  for (const std::uint64_t g : kGear) bits += std::popcount(g);
  EXPECT_NEAR(bits / 256, 32.0, 1.0);
}

TEST(HexChunks, BoundsAndTheCuttingRule) {
  std::mt19937_64 rng(1);
  const Bytes random = random_bytes(rng, 300'000);
  Bytes text;  // low-entropy input: a few byte values in long patterns
  for (std::size_t i = 0; i < 100'000; ++i) text.push_back("line of text\n"[i % 13]);
  const Bytes zeros(5000, 0);

  struct Input {
    const char* name;
    std::span<const std::uint8_t> bytes;
  };
  std::vector<Input> inputs = {{"zeros", zeros}, {"text", text}};
  for (const std::size_t n : {0, 1, 31, 32, 33, 511, 512, 513, 1500, 300'000}) {
    inputs.push_back({"random prefix", std::span(random).first(n)});
  }
  for (const Input& in : inputs) {
    SCOPED_TRACE(::testing::Message() << in.name << " of " << in.bytes.size());
    const std::vector<ByteRange> cut = chunks(in.bytes);
    expect_sound_cut(cut, in.bytes.size());
    EXPECT_EQ(cut, plain_chunks(in.bytes));
    if (!in.bytes.empty() && in.bytes.size() < kChunkMin) {
      EXPECT_EQ(cut.size(), 1u);
    }
  }
  EXPECT_TRUE(chunks({}).empty());
}

TEST(HexChunks, RandomContentAveragesAboutNinetySixBytes) {
  std::mt19937_64 rng(2);
  const Bytes data = random_bytes(rng, 1'000'000);
  const double average = 1'000'000.0 / static_cast<double>(chunks(data).size());
  EXPECT_GT(average, 80);
  EXPECT_LT(average, 112);
}

// Boundaries depend only on content: the same bytes behind a different
// prefix are cut at the same places once the cuts meet again.
TEST(HexChunks, EqualContentCutsEquallyWhereverItLies) {
  std::mt19937_64 rng(3);
  const Bytes body = random_bytes(rng, 50'000);
  for (const std::size_t shift : {1, 7, 100, 333}) {
    SCOPED_TRACE(shift);
    const Bytes shifted = concat({random_bytes(rng, shift), body});
    std::set<std::uint64_t> plain_ends, shifted_ends;
    for (const ByteRange& c : chunks(body)) plain_ends.insert(c.end);
    for (const ByteRange& c : chunks(shifted)) shifted_ends.insert(c.end - shift);
    std::size_t shared = 0;
    for (const std::uint64_t e : plain_ends) shared += shifted_ends.count(e);
    // Only the first few cuts may differ before both cuttings meet.
    EXPECT_GE(shared + 5, plain_ends.size());
  }
}

// The tokens of both sides must be what cutting each side on its own and
// numbering distinct chunks by first appearance, left first, gives.
TEST(HexChunks, SidesAreCutAndNumberedAsEachOnItsOwn) {
  std::mt19937_64 rng(4);
  const Bytes body = random_bytes(rng, 40'000);
  const Bytes block = random_bytes(rng, 3000);
  const Bytes zeros(6000, 0);
  auto part = [&](std::size_t from, std::size_t to) {
    return std::span<const std::uint8_t>(body).subspan(from, to - from);
  };
  struct Pair {
    const char* name;
    Bytes left, right;
  };
  const std::vector<Pair> pairs = {
      {"same", body, body},
      {"insertion", body, concat({part(0, 20'000), block, part(20'000, 40'000)})},
      {"deletion", body, concat({part(0, 10'000), part(13'000, 40'000)})},
      {"moved block", body, concat({part(30'000, 40'000), part(0, 30'000)})},
      {"repeated content", concat({zeros, block, zeros, block}),
       concat({block, zeros, zeros, block, zeros})},
      // The left side's last chunk is cut short by its end; the right side
      // goes on with the same bytes and must be cut where its own bytes say.
      {"left is a prefix", Bytes(body.begin(), body.begin() + 25'000), body},
      {"right is a prefix", body, Bytes(body.begin(), body.begin() + 25'000)},
      {"unrelated", body, block},
      // Far more new chunks on the right than the table was sized for.
      {"unrelated and larger on the right", block, concat({body, block, body})},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    const ChunkedSides sides = chunk_sides(p.left, p.right);
    auto starts = [](const Bytes& bytes) {
      std::vector<std::uint64_t> out;
      for (const ByteRange& c : chunks(bytes)) out.push_back(c.start);
      out.push_back(bytes.size());
      return out;
    };
    EXPECT_EQ(sides.leftStarts, starts(p.left));
    EXPECT_EQ(sides.rightStarts, starts(p.right));
    std::map<std::string, std::uint32_t> ids;
    auto tokens = [&](const Bytes& bytes) {
      std::vector<std::uint32_t> out;
      for (const ByteRange& c : chunks(bytes)) {
        const std::string key(bytes.begin() + c.start, bytes.begin() + c.end);
        out.push_back(ids.emplace(key, static_cast<std::uint32_t>(ids.size())).first->second);
      }
      return out;
    };
    EXPECT_EQ(sides.before, tokens(p.left));
    EXPECT_EQ(sides.after, tokens(p.right));
    EXPECT_EQ(sides.tokenCount, ids.size());
  }
}

}  // namespace
}  // namespace hex_test
