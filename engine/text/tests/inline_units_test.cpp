#include "engine/text/internal/inline_units.h"

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text/internal/align_chars.h"

namespace tarvel_core::text::inline_diff {
namespace {

// What the counts must equal: the characters starting in [from, to), read
// one by one.
std::size_t read_units(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t units = 0;
  for (std::size_t i = from; i < to;) units += chars::next(text, i) > 0xFFFF ? 2 : 1;
  return units;
}

void expect_counts(const std::string& text, std::size_t from, std::size_t to) {
  const std::size_t want = read_units(text, from, to);
  EXPECT_EQ(utf16_units(text, from, to), want)
      << testing::PrintToString(text) << " [" << from << ", " << to << ")";
  EXPECT_EQ(utf16_units_by_sequence(text, from, to), want)
      << testing::PrintToString(text) << " [" << from << ", " << to << ")";
}

// Well-formed runs that counted blocks are made of, and pieces that are not
// plain runs, each put at every place around the first two blocks' ends
// (which lie where the runs before put them), counted from several starts up
// to every byte around the piece and to the end.
TEST(Utf16Units, EqualReadingCharacterByCharacterAroundBlockEnds) {
  const std::vector<std::string> runs = {
      "ascii text ",
      "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
      "\xF0\x9F\x98\x80",          // an emoji: two units
      "caf\xC3\xA9 ",              // Latin with an accent
      // Leads with a narrowed second byte, well-formed: Devanagari, Hangul,
      // the first supplementary plane and the last code point.
      "\xE0\xA4\xB9\xED\x95\x9C\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
  };
  const std::vector<std::string> pieces = {
      "",
      "\x80",                // a lone continuation
      "\xBF\xBF",            // two of them
      "\xC0\xAF",            // overlong
      "\xC1\xBF",            // overlong
      "\xE0\x80\xAF",        // overlong, three bytes
      "\xE0\x9F\xBF",        // overlong, three bytes, the highest
      "\xED\xA0\x80",        // a surrogate
      "\xED\xBF\xBF",        // a surrogate
      "\xF0\x80\x80\x80",    // overlong, four bytes
      "\xF0\x8F\xBF\xBF",    // overlong, four bytes, the highest
      "\xF4\x90\x80\x80",    // past U+10FFFF
      "\xF5\x80\x80\x80",    // never in UTF-8
      "\xFF",                // never in UTF-8
      "\xFE\xFE",            // never in UTF-8
      "\xC3",                // cut short
      "\xE4\xB8",            // cut short
      "\xF0\x9F\x98",        // cut short
      "\xC3(",               // a lead before ASCII
      "\xE4\xE4\xB8\xAD",    // a lead before a whole sequence
      "\xF0\x9F\x98\x80\x80",  // a continuation too many
  };
  for (const std::string& run : runs) {
    std::string filler;
    while (filler.size() < 200) filler += run;
    for (const std::string& piece : pieces) {
      for (std::size_t at = 0; at < 140; ++at) {
        // The piece at `at`, whole runs after it; and the piece ending the text.
        for (const bool last : {false, true}) {
          const std::string text = filler.substr(0, at) + piece + (last ? "" : filler);
          for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            if (from > at) continue;
            expect_counts(text, from, text.size());
            for (std::size_t to = at; to <= at + piece.size() + 1 && to <= text.size(); ++to) {
              expect_counts(text, from, to);
            }
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Buffers of well-formed characters of every length mixed with bytes that
// break sequences, in random order, counted over random stretches.
TEST(Utf16Units, EqualReadingCharacterByCharacterOnRandomText) {
  const std::vector<std::string> tokens = {
      "a", "Z", " ", "\xC3\xA9", "\xDF\xBF", "\xE4\xB8\xAD", "\xE0\xA4\xB9", "\xED\x95\x9C",
      "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
  };
  const std::vector<unsigned char> odd_bytes = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                                0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4,
                                                0xF5, 0xFF};
  std::mt19937 random(20261215);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 4000; ++round) {
    // Mostly well-formed text, so that blocks are counted, with a chance of
    // an odd byte that differs from round to round.
    const std::size_t odd_in = 1 + below(round % 4 == 0 ? 4 : 200);
    std::string text;
    const std::size_t length = below(700);
    while (text.size() < length) {
      if (below(odd_in) == 0) {
        text += static_cast<char>(odd_bytes[below(odd_bytes.size())]);
      } else {
        const std::string& token = tokens[below(round % 3 == 0 ? 3 : tokens.size())];
        const std::size_t repeat = 1 + below(40);
        for (std::size_t r = 0; r < repeat; ++r) text += token;
      }
    }
    const std::size_t a = below(text.size() + 1);
    const std::size_t b = below(text.size() + 1);
    expect_counts(text, std::min(a, b), std::max(a, b));
    expect_counts(text, 0, text.size());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tarvel_core::text::inline_diff
