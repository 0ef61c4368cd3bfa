// The block scanning path of split_utf8 against the plain one (check, then
// split) and against the encoding module's own UTF-8 check, on inputs built to
// put every interesting byte at every position around 16-, 32- and 64-byte
// block edges.
#include "engine/text/internal/lines_scan.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text/encoding.h"

namespace tarvel_core::text::lines::internal {
namespace {

std::string hex(std::string_view s) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s.substr(0, 160)) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  if (s.size() > 160) out += "...";
  return out;
}

struct Outcome {
  bool valid = false;
  std::vector<std::string> lines;
  std::vector<Eol> eols;
};

Outcome run(std::string text, ScanPath path) {
  const std::string before = text;
  auto split = split_utf8_with(text, path);
  Outcome out;
  if (!split) {
    EXPECT_EQ(text, before) << "a refused text must be left as it was";
    return out;
  }
  out.valid = true;
  out.lines = split->lines.to_strings();
  out.eols = split->eols;
  return out;
}

// Every path that runs here gives the same answer as the plain one, which
// itself agrees with the encoding module's check and with split_lines.
void expect_paths_agree(const std::string& text) {
  const Outcome plain = run(text, ScanPath::Scalar);
  ASSERT_EQ(plain.valid, encoding::is_valid_utf8(text)) << hex(text);
  if (plain.valid) {
    const SplitText reference = split_lines(text);
    ASSERT_EQ(plain.lines, reference.lines.to_strings());
    ASSERT_EQ(plain.eols, reference.eols);
  }
  for (ScanPath path : {ScanPath::Avx2}) {
    if (!can_run(path)) continue;
    const Outcome other = run(text, path);
    ASSERT_EQ(other.valid, plain.valid) << "path " << static_cast<int>(path) << ": " << hex(text);
    ASSERT_EQ(other.lines, plain.lines) << hex(text);
    ASSERT_EQ(other.eols, plain.eols) << hex(text);
  }
}

// Well-formed sequences of every length and range edge, and malformed ones of
// each kind the check must catch.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> kPieces = {
      "a", "\n", "\r", "\r\n", "\n\r", "\r\r\n",
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
      // malformed
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xC2\x41", "\xE0\x80\x80", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xE1\x80", "\xE1\x80\x41", "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",
      "\xFE", "\xF0\x90\x80", "\xF0\x90", "\xC2\x80\x80", "\xE1\x80\x80\x80",
  };
  return kPieces;
}

TEST(SplitUtf8Paths, EveryPieceAtEveryOffsetAroundBlockEdges) {
  // An ASCII run (with or without breaks) puts the piece at offset k, then a
  // well-formed filler that itself crosses the next edges.
  for (const std::string& piece : pieces()) {
    for (std::size_t k = 0; k < 140; ++k) {
      for (const char* fill : {"x", "\n", "\r"}) {
        std::string text;
        for (std::size_t j = 0; j < k; ++j) text += j % 7 == 6 ? fill : "x";
        text += piece;
        std::string tail = text;
        tail += "\xE4\xB8\xAD\r\n";
        while (tail.size() < 200) tail += "yz\n";
        expect_paths_agree(text);
        expect_paths_agree(tail);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(SplitUtf8Paths, BreaksAtEveryBlockEdge) {
  // CR, LF and CRLF (its two bytes on either side of an edge) at each
  // position of the first blocks, and at the very end of the text.
  for (const std::string brk : {"\n", "\r", "\r\n", "\r\r", "\n\n", "\r\n\r\n"}) {
    for (std::size_t k = 0; k < 200; ++k) {
      std::string text(k, 'a');
      text += brk;
      expect_paths_agree(text);
      text += "b\rc\r\nd\n";
      text.append(130 - (k % 64), 'e');
      text += brk;
      expect_paths_agree(text);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SplitUtf8Paths, RandomTexts) {
  std::mt19937 rng(20261213);
  const auto& all = pieces();
  // Mostly well-formed texts, a malformed piece dropped in now and then, so
  // that both outcomes are common.
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t target = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    const bool allow_bad = round % 2 == 0;
    while (text.size() < target) {
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(rng);
      const bool bad = !encoding::is_valid_utf8(all[pick]);
      if (bad && (!allow_bad || std::uniform_int_distribution<int>(0, 40)(rng) != 0)) continue;
      text += all[pick];
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) text.append(rng() % 70, 'q');
    }
    expect_paths_agree(text);
    if (HasFatalFailure()) return;
  }
  // Random bytes of every value: almost always malformed, at any position.
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 260)(rng), 'a');
    const int flips = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int f = 0; f < flips && !text.empty(); ++f) {
      text[rng() % text.size()] = static_cast<char>(rng() & 0xFF);
    }
    expect_paths_agree(text);
    if (HasFatalFailure()) return;
  }
}

TEST(SplitUtf8Paths, ManyBreaksInOneBlock) {
  // More breaks in a block than the four entries written ahead, and room
  // growing past the first guess.
  for (const std::string unit : {"\n", "\r", "\r\n", "a\n", "\xC3\xA9\r"}) {
    std::string text;
    for (int j = 0; j < 3000; ++j) text += unit;
    expect_paths_agree(text);
    expect_paths_agree("z" + text);
  }
}

TEST(SplitUtf8, RefusesMalformedAndKeepsText) {
  std::string text = std::string(100, 'a') + "\xC3\x28" + std::string(100, 'b');
  const std::string before = text;
  EXPECT_FALSE(split_utf8(text));
  EXPECT_EQ(text, before);
  std::string good = "one\r\ntwo\rthree\n\xE2\x82\xAC";
  auto split = split_utf8(good);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->lines.to_strings(), (std::vector<std::string>{"one", "two", "three", "\xE2\x82\xAC"}));
  EXPECT_EQ(split->eols, (std::vector<Eol>{Eol::CrLf, Eol::Cr, Eol::Lf, Eol::None}));
}

}  // namespace
}  // namespace tarvel_core::text::lines::internal
