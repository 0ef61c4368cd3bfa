/*
 * Checks the fast ASCII key scan and the bucket bound against slow, plain reference code. Each
 * scan test runs the function chosen by ascii_key_fn and the plain one on the same text, and
 * compares their ids with those read off the real similarity key. The bound test fills byte-sized
 * buckets from random id lists and compares the bound with an exact count. Seeds are fixed, so a
 * failing round can be repeated.
 */
#include "engine/text/internal/align_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/text/align.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::align::scan {
namespace {

// The ids as defined: the bigrams of the similarity key, a * 128 + b.
std::vector<std::uint32_t> key_ids(std::string_view text) {
  // With ASCII characters the low seven bits are free after the shift, so "ab" gives 97 * 128 + 98
  // = 12514. Keys of zero or one character give no ids.
  const std::u32string key = similarity_key(text, {}, Normalizer());
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i + 1 < key.size(); ++i) ids.push_back((key[i] << 7) | key[i + 1]);
  return ids;
}

std::optional<std::vector<std::uint32_t>> run(AsciiKeyFn fn, std::string_view text,
                                              std::size_t max_chars = kMaxKeyChars) {
  // The filler 0xDEAD (57005) is above 127 * 128 + 127 = 16383, the largest ASCII id, so a slot
  // that was counted but not written shows up as a mismatch.
  std::vector<std::uint32_t> out(text.size() + 16, 0xDEAD);
  const std::optional<std::uint32_t> n = fn(text, max_chars, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

TEST(AsciiKey, IdsAreTheKeysBigramsAtEveryBlockOffset) {
  // White space of every ASCII kind, alone and in runs, leading, trailing
  // and inside, at every offset of the sixteen-byte blocks and of the last
  // partial block; bytes close to white space that are not (other control
  // characters, DEL).
  const std::vector<std::string_view> pieces = {"if",
                                                "(x_1",
                                                "==",
                                                "y)",
                                                "{",
                                                "return",
                                                "z;",
                                                "}",
                                                " ",
                                                "\t",
                                                "\v",
                                                "\f",
                                                "\r",
                                                "\n",
                                                "   ",
                                                " \t ",
                                                "\x01",
                                                "\x08",
                                                "\x0e",
                                                "\x1f",
                                                "\x7f",
                                                "a",
                                                "0123456789abcdefghij"};
  std::uint32_t seed = 5;
  // The upper half of the seed is used because the low bits of such a generator repeat after short
  // cycles.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  for (int round = 0; round < 3000; ++round) {
    // Zero to nineteen leading blanks shift what follows across every offset of a sixteen-byte
    // block.
    std::string text(next() % 20, next() % 2 ? ' ' : '\t');
    for (std::uint32_t k = next() % 24; k > 0; --k) text += pieces[next() % pieces.size()];
    text += std::string(next() % 3, ' ');
    const std::vector<std::uint32_t> want = key_ids(text);
    // A one-character key has no bigram, yet the scan must answer with no value here instead of an
    // empty list. An empty key, in contrast, does give an empty list.
    if (similarity_key(text, {}, Normalizer()).size() == 1) {
      // One character: left to the caller's walk.
      EXPECT_FALSE(run(ascii_key_fn(), text)) << text;
      EXPECT_FALSE(run(ascii_key_plain, text)) << text;
      continue;
    }
    EXPECT_EQ(run(ascii_key_fn(), text), want) << '"' << text << '"';
    EXPECT_EQ(run(ascii_key_plain, text), want) << '"' << text << '"';
  }
}

TEST(AsciiKey, LeavesOtherTextsToTheWalk) {
  struct Case {
    std::string text;
    bool taken;
  };
  // The non-ASCII byte comes first, late, or at offset 49, which is past three full blocks and so
  // in the partial last one. The two longest texts sit on each side of the length limit: exactly
  // kMaxKeyChars is taken, one more is refused.
  const std::vector<Case> cases = {
      {"", true},
      {"   \t ", true},
      {"x", false},
      {"   x  ", false},
      {"ab", true},
      {std::string(40, 'a') + "é", false},
      {"é" + std::string(40, 'a'), false},
      {std::string(17, ' ') + "ab" + std::string(30, 'c') + "\xff", false},
      {std::string(kMaxKeyChars, 'a'), true},
      {std::string(kMaxKeyChars + 1, 'a'), false},
  };
  for (const Case& c : cases) {
    for (const AsciiKeyFn fn : {ascii_key_fn(), &ascii_key_plain}) {
      const auto got = run(fn, c.text);
      EXPECT_EQ(got.has_value(), c.taken) << c.text.size();
      if (got) {
        EXPECT_EQ(*got, key_ids(c.text));
      }
    }
  }
}

// The exact common count of two id lists (repeats counted).
std::uint32_t common(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b) {
  // The intersection needs sorted input and keeps repeats up to the smaller number: {5, 5, 7} and
  // {5, 5, 5} share 2.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::uint32_t> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return static_cast<std::uint32_t>(both.size());
}

TEST(BucketBound, NeverBelowTheCommonCountUnlessBothAreCapped) {
  std::uint32_t seed = 9;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  const BoundFn vector_bound = bound_fn();
  for (int round = 0; round < 400; ++round) {
    // Short lists and long ones of few values, so that buckets pass 255.
    const std::uint32_t values = 1 + next() % (round % 2 ? 3 : 4000);
    // Every third round draws up to 999 ids, and odd rounds use at most three values, so a round
    // such as 3 or 9 can push one bucket far past 255.
    std::vector<std::uint32_t> a(next() % (round % 3 == 0 ? 1000 : 60));
    std::vector<std::uint32_t> b(next() % (round % 3 == 0 ? 1000 : 60));
    for (auto& id : a) id = next() % values;
    for (auto& id : b) id = next() % values;
    std::array<std::uint8_t, kBuckets> ba{};
    std::array<std::uint8_t, kBuckets> bb{};
    const bool capped_a = fill_buckets(a.data(), static_cast<std::uint32_t>(a.size()), ba.data());
    const bool capped_b = fill_buckets(b.data(), static_cast<std::uint32_t>(b.size()), bb.data());
    const std::uint32_t bound = bound_plain(ba.data(), bb.data());
    // A null pointer means there is no vector version to compare, and the plain bound is tested
    // alone.
    if (vector_bound != nullptr) {
      EXPECT_EQ(vector_bound(ba.data(), bb.data()), bound);
    }
    // Counts stop at 255. If one side is capped, the smaller count of a bucket is still true; if
    // both are, say at 300 and 400, it reads 255 and may fall below the common count.
    if (!(capped_a && capped_b)) {
      EXPECT_GE(bound, common(a, b)) << round;
    }
    // Capping is reported exactly when a bucket passes 255.
    std::array<std::uint32_t, kBuckets> counts{};
    // Recounts the left list in 32 bits, where nothing is capped: 255 ids in a bucket must not be
    // reported, 256 must.
    for (const std::uint32_t id : a) ++counts[bucket_of(id)];
    EXPECT_EQ(capped_a, *std::max_element(counts.begin(), counts.end()) > 255);
  }
}

}  // namespace
}  // namespace tarvel_core::text::align::scan
