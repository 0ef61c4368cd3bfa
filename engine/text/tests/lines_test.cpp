/*
 * Checks split_lines against fixed cases and by rebuilding every short text over a small alphabet,
 * then uses LineList as a container filled by hand. A split yields two parallel lists, the lines
 * without their breaks and one Eol per line, so a line and its ending share an index. The enum's
 * values also index small local tables of names and breaks, which ties those tables to the enum's
 * order.
 */
#include "engine/text/lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvel_core::text {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace it shares
// with Eol and not move into the unnamed one below.
void PrintTo(Eol eol, std::ostream* os) {
  static constexpr const char* kNames[] = {"None", "Lf", "CrLf", "Cr"};
  *os << kNames[static_cast<int>(eol)];
}

namespace lines {
namespace {

using E = Eol;

// Makes CR visible in failure messages, where a raw one could send the cursor back over the line;
// "a\r" comes out as three characters. LF is left as it is.
std::string quote(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
  std::vector<Eol> eols;
};

TEST(SplitLines, Table) {
  const SplitCase cases[] = {
      {"empty text has no lines", "", {}, {}},
      {"lone LF is one empty line", "\n", {""}, {E::Lf}},
      {"lone CR", "\r", {""}, {E::Cr}},
      {"lone CRLF", "\r\n", {""}, {E::CrLf}},
      {"no break at the end", "abc", {"abc"}, {E::None}},
      {"break at the end adds no empty line", "a\nb\n", {"a", "b"}, {E::Lf, E::Lf}},
      {"CR CR LF is CR then CRLF", "a\r\r\n", {"a", ""}, {E::Cr, E::CrLf}},
      {"LF CR is LF then CR", "a\n\rb", {"a", "", "b"}, {E::Lf, E::Cr, E::None}},
      {"mixed endings", "x\r\ny\rz\nw", {"x", "y", "z", "w"}, {E::CrLf, E::Cr, E::Lf, E::None}},
      {"blank lines keep their places", "\n\n\r\n", {"", "", ""}, {E::Lf, E::Lf, E::CrLf}},
      {"CR at the very end", "a\r", {"a"}, {E::Cr}},
      {"other separators are characters",
       "a\fb\xC2\x85" "c\xE2\x80\xA8" "d",
       {"a\fb\xC2\x85" "c\xE2\x80\xA8" "d"},
       {E::None}},
      {"NUL is a character", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {E::Lf}},
      // Breaks right at and around the 16-byte blocks of the fast scan.
      {"break at byte 15", std::string(15, 'x') + "\n" + "y", {std::string(15, 'x'), "y"},
       {E::Lf, E::None}},
      {"CRLF across a block edge", std::string(15, 'x') + "\r\n" + std::string(20, 'y'),
       {std::string(15, 'x'), std::string(20, 'y')}, {E::CrLf, E::None}},
      {"long line", std::string(1000, 'q') + "\r", {std::string(1000, 'q')}, {E::Cr}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitText split = split_lines(c.text);
    EXPECT_EQ(split.lines.to_strings(), c.lines);
    EXPECT_EQ(split.eols, c.eols);
    // Lines and endings are paired by index alone, so neither list may run longer.
    EXPECT_EQ(split.lines.size(), split.eols.size());
  }
}

// Joining the lines with their endings gives the text back, for every
// arrangement of breaks in a short alphabet.
TEST(SplitLines, JoiningGivesTheTextBack) {
  const char alphabet[] = {'a', '\r', '\n'};
  for (int len = 0; len <= 7; ++len) {
    int total = 1;
    // Three choices per position: length 7 gives 2187 texts, and length 0 gives one, the empty
    // text.
    for (int i = 0; i < len; ++i) total *= 3;
    for (int k = 0; k < total; ++k) {
      std::string text;
      // Reads k as a base-3 number, lowest digit first: length 3 and k = 5 give the digits 2, 1,
      // 0, so the text is "\n\ra".
      for (int i = 0, v = k; i < len; ++i, v /= 3) text.push_back(alphabet[v % 3]);
      const SplitText split = split_lines(text);
      std::string joined;
      for (std::size_t i = 0; i < split.lines.size(); ++i) {
        joined += split.lines[i];
        static constexpr const char* kBreaks[] = {"", "\n", "\r\n", "\r"};
        joined += kBreaks[static_cast<int>(split.eols[i])];
        if (i + 1 < split.lines.size()) {
          EXPECT_NE(split.eols[i], Eol::None) << "only the last line may lack a break";
        }
        // Joining alone would also accept a whole text returned as one unbroken line; this check
        // rules that out.
        EXPECT_EQ(split.lines[i].find_first_of("\r\n"), std::string_view::npos);
      }
      ASSERT_EQ(joined, text) << "case " << k << " of length " << len;
    }
  }
}

TEST(LineList, BuiltByHandAndCompared) {
  LineList list{"one", "", "three"};
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list.back(), "three");
  list.push_back("four\r");  // stored as given: the list holds no breaks of its own
  EXPECT_EQ(list[3], "four\r");
  std::vector<std::string_view> seen(list.begin(), list.end());
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], "three");

  EXPECT_EQ(split_lines("one\n\nthree").lines, (LineList{"one", "", "three"}));
  EXPECT_NE(split_lines("one\n\nthree").lines, (LineList{"one", "three"}));
  EXPECT_TRUE(LineList().empty());

  // Lines added after a split keep both the split lines and their own.
  for (const char* text : {"a\r\n", "a", "a\r"}) {
    // The texts leave two, zero or one break bytes after "a", yet each grown list must equal the
    // same three lines, the empty last one included.
    LineList grown = split_lines(text).lines;
    grown.push_back("b");
    grown.push_back("");
    EXPECT_EQ(grown, (LineList{"a", "b", ""})) << quote(text);
  }
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list, LineList());
}

}  // namespace
}  // namespace lines
}  // namespace tarvel_core::text
