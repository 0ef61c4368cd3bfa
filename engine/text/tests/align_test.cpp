#include "engine/text/align.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvel_core::text::align {

void PrintTo(const Row& r, std::ostream* os) {
  switch (r.kind) {
    case RowKind::pair:
      *os << "(" << r.left << "," << r.right << ")";
      break;
    case RowKind::leftOnly:
      *os << "L" << r.left;
      break;
    case RowKind::rightOnly:
      *os << "R" << r.right;
      break;
  }
}

namespace {

using Lines = std::vector<std::string_view>;

std::uint32_t sim(std::u32string_view a, std::u32string_view b) {
  BigramIds ids;
  const Profile pa = Profile::make(a, ids);
  const Profile pb = Profile::make(b, ids);
  return Profile::similarity(pa, pb);
}

TEST(Profile, SimilarityValues) {
  struct Case {
    std::u32string a;
    std::u32string b;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {U"", U"", 65'536},
      {U"abcd", U"abcd", 65'536},
      {U"abcd", U"abce", 43'690},  // 2 of 3 bigrams: 2 * 131,072 / 6
      {U"a", U"ab", 0},            // a lone code point never equals a bigram
      {U"a", U"a", 65'536},
      {U"ab", U"ba", 0},
      // One profile below a quarter of the other: cut before counting.
      {U"ab", U"ababababab", 0},
      // Exactly 0.4: 5 * common == M is kept (2 common of 5 + 5).
      {U"abcdef", U"abcxyz", 26'214},
      // Just below: 2 common of 6 + 5.
      {U"abcdefg", U"abcxyz", 0},
      {U"abcdefg", U"abcdxyz", 2 * 3 * 65'536 / 12},  // 3 of 6 each: 0.5
      // Repeated bigrams count with their multiplicity.
      {U"aaaa", U"aa", 2 * 1 * 65'536 / 4},
  };
  for (const Case& c : cases) EXPECT_EQ(sim(c.a, c.b), c.want) << std::string(c.a.begin(), c.a.end());
}

TEST(Profile, KeySimilarityEqualsTheProfiles) {
  std::uint32_t seed = 3;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  for (int round = 0; round < 500; ++round) {
    std::u32string a(next() % 12, U'a');
    std::u32string b(next() % 12, U'a');
    for (auto& c : a) c = U'a' + next() % 3;
    for (auto& c : b) c = U'a' + next() % 3;
    EXPECT_EQ(key_similarity(a, b), sim(a, b)) << std::string(a.begin(), a.end()) << " "
                                              << std::string(b.begin(), b.end());
  }
  EXPECT_EQ(key_similarity(U"abcd", U"abce"), 43'690u);
  EXPECT_EQ(key_similarity(U"", U""), 65'536u);
}

TEST(Profile, DiceThresholdBoundary) {
  // 10 bigrams each, 4 in common: 5 * 4 = 20 = M, accepted at exactly 0.4.
  EXPECT_EQ(sim(U"abcdeVWXYZQ", U"abcdeklmnop"), 4u * 131'072 / 20);
}

TEST(SimilarityKey, NormalisesCollapsesAndCuts) {
  const Normalizer exact;
  const auto key = [&](std::string_view line, const Normalizer& n) {
    return similarity_key(line, {}, n);
  };
  EXPECT_EQ(key("  a \t b\u3000 c  ", exact), U"a b c");
  EXPECT_EQ(key("", exact), U"");
  TextRules rules;
  rules.ignoreCase = true;
  EXPECT_EQ(key("AB  Cd", *Normalizer::create(rules)), U"ab cd");
  const std::string long_line(3000, 'x');
  EXPECT_EQ(key(long_line, exact).size(), kMaxKeyChars);
  // Masked text is gone from the key.
  const std::vector<ByteRange> masks = {{2, 7}};
  EXPECT_EQ(similarity_key("a /*x*/ b", masks, exact), U"a b");
}

TEST(Align, SimilarityPairingAndItsLimits) {
  const Normalizer exact;
  struct Case {
    Lines left;
    Lines right;
    bool use;
    std::vector<Row> want;
  };
  const std::vector<Case> cases = {
      // Pairs the similar line, the rest one-sided around it.
      {{"zzz", "the quick brown fox"}, {"the quick brown fox!"}, true,
       {Row::left_only(0), Row::pair(1, 0)}},
      // The same without similarity: in-order pairing.
      {{"zzz", "the quick brown fox"}, {"the quick brown fox!"}, false,
       {Row::pair(0, 0), Row::left_only(1)}},
      // 1 x 1 never needs it.
      {{"abc"}, {"xyz"}, true, {Row::pair(0, 0)}},
      // No similar pair: first with first, surplus after.
      {{"aaa", "bbb", "ccc"}, {"xyz"}, true,
       {Row::pair(0, 0), Row::left_only(1), Row::left_only(2)}},
      // Monotone: a crossing pair loses to the heavier one.
      {{"alpha beta gamma", "one two three four"}, {"one two three four!", "alpha beta gamma!"},
       true, {Row::left_only(0), Row::pair(1, 0), Row::right_only(1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(align(c.left, c.right, {}, {}, exact, c.use), c.want) << c.left[0];
  }
}

TEST(Align, HunksOverTheCellCapArePairedInOrder) {
  const Normalizer exact;
  // 600 x 500 = 300,000 cells: no similarity even though line 0 and the last
  // right line are alike.
  std::vector<std::string> l(600);
  std::vector<std::string> r(500);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = "left line " + std::to_string(i * 7919);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = "R" + std::to_string(i * 104729) + "#";
  l[0] = "the quick brown fox";
  r[499] = "the quick brown fox!";
  const Lines lv(l.begin(), l.end());
  const Lines rv(r.begin(), r.end());
  const std::vector<Row> rows = align(lv, rv, {}, {}, exact, true);
  ASSERT_EQ(rows.size(), 600u);
  EXPECT_EQ(rows[0], Row::pair(0, 0));
  EXPECT_EQ(rows[499], Row::pair(499, 499));
  EXPECT_EQ(rows[500], Row::left_only(500));
}

TEST(Align, IgnorableLinesStayOneSidedUnlessTheyMatch) {
  TextRules rules;
  rules.ignoreBlankLines = true;
  const Normalizer n = *Normalizer::create(rules);
  // The blank lines face other blank lines with a different text ("" vs
  // "  "), so they stand alone; the non-ignorable lines pair in order.
  EXPECT_EQ(align(Lines{"", "a"}, Lines{"  ", "b"}, {}, {}, n, false),
            (std::vector<Row>{Row::left_only(0), Row::right_only(0), Row::pair(1, 1)}));
  // Equal normalised text pairs them.
  EXPECT_EQ(align(Lines{"", "a"}, Lines{"", "b"}, {}, {}, n, false),
            (std::vector<Row>{Row::pair(0, 0), Row::pair(1, 1)}));
  // A right ignorable line before a left line that counts comes first.
  EXPECT_EQ(align(Lines{"a"}, Lines{"", "b"}, {}, {}, n, true),
            (std::vector<Row>{Row::right_only(0), Row::pair(0, 1)}));
}

TEST(Align, EveryLineOnceInOrder) {
  const Normalizer exact;
  const Lines l = {"int main() {", "  return 0;", "}", "", "x", "foo(bar);"};
  const Lines r = {"", "int main(void) {", "  return 1;", "  // done", "}", "foo(baz);"};
  const std::vector<Row> rows = align(l, r, {}, {}, exact, true);
  std::uint32_t nl = 0;
  std::uint32_t nr = 0;
  for (const Row& row : rows) {
    if (row.has_left()) {
      EXPECT_EQ(row.left, nl++);
    }
    if (row.has_right()) {
      EXPECT_EQ(row.right, nr++);
    }
  }
  EXPECT_EQ(nl, l.size());
  EXPECT_EQ(nr, r.size());
}

// The matching as defined, from a full similarity matrix of key_similarity
// values (sorted bigram values, no id table): what the aligner's flat
// profiles must reproduce.
std::vector<Row> reference_rows(const Lines& l, const Lines& r, const Normalizer& normalizer) {
  const std::size_t n = l.size();
  const std::size_t m = r.size();
  std::vector<std::vector<std::uint32_t>> d(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint32_t s = key_similarity(similarity_key(l[i - 1], {}, normalizer),
                                             similarity_key(r[j - 1], {}, normalizer));
      const std::uint32_t diagonal = s > 0 ? d[i - 1][j - 1] + s : 0;
      d[i][j] = std::max({d[i - 1][j], d[i][j - 1], diagonal});
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t i = n, j = m; i > 0 && j > 0;) {
    if (d[i][j] == d[i][j - 1]) {
      --j;
    } else if (d[i][j] == d[i - 1][j]) {
      --i;
    } else {
      pairs.emplace_back(--i, --j);
    }
  }
  std::vector<Row> rows;
  std::uint32_t ci = 0;
  std::uint32_t cj = 0;
  const auto gap = [&](std::uint32_t p, std::uint32_t q) {
    while (ci < p && cj < q) rows.push_back(Row::pair(ci++, cj++));
    while (ci < p) rows.push_back(Row::left_only(ci++));
    while (cj < q) rows.push_back(Row::right_only(cj++));
  };
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    gap(it->first, it->second);
    rows.push_back(Row::pair(ci++, cj++));
  }
  gap(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(m));
  return rows;
}

// Aligns `hunks` hunks made by `make_hunk` (left lines, right lines)
// through one scratch, with the exact rules and with `rules`, and holds the
// rows to the definition; hunks of fewer than two cells are never
// similarity-paired and are skipped.
template <class MakeHunk>
void expect_hunks_match_definition(const TextRules& rules, int hunks, MakeHunk make_hunk) {
  for (const Normalizer& normalizer : {Normalizer(), *Normalizer::create(rules)}) {
    Scratch scratch;
    for (int hunk = 0; hunk < hunks; ++hunk) {
      std::vector<std::string> ls;
      std::vector<std::string> rs;
      make_hunk(ls, rs);
      const Lines l(ls.begin(), ls.end());
      const Lines r(rs.begin(), rs.end());
      if (l.size() * r.size() < 2) continue;
      EXPECT_EQ(align(l, r, {}, {}, normalizer, true, scratch), reference_rows(l, r, normalizer))
          << "hunk " << hunk;
    }
  }
}

// The shape of random hunks whose right lines are left lines with a few
// bytes changed, so that which pairs win depends on the exact similarity
// values: `least` to `least + spread - 1` lines a side, fewer than `edits`
// bytes changed a line, and every `fresh`-th right line (none when 0) a new
// line instead.
struct EditedShape {
  std::uint32_t least;
  std::uint32_t spread;
  std::uint32_t edits;
  std::uint32_t fresh;
};

template <class Next, class Line>
auto edited_copies(Next& next, Line& line, EditedShape shape) {
  return [&next, &line, shape](auto& ls, auto& rs) {
    ls.resize(shape.least + next() % shape.spread);
    rs.resize(shape.least + next() % shape.spread);
    for (auto& s : ls) s = line();
    for (auto& s : rs) {
      if (shape.fresh != 0 && next() % shape.fresh == 0) {
        s = line();
        continue;
      }
      s = ls[next() % ls.size()];
      for (std::uint32_t k = next() % shape.edits; k > 0 && !s.empty(); --k) {
        s[next() % s.size()] = 'Z';
      }
    }
  };
}

TEST(Align, ReusedScratchMatchesTheDefinition) {
  // Hunks of ASCII, accented, CJK and one-character lines, with repeated
  // bigrams, all aligned through one scratch in turn: ids and counts left
  // by one hunk must not leak into the next.
  const std::vector<std::string_view> pieces = {"ab", "ba", "é", "ü", "漢字", "x", " ", "aa",
                                                "q", "🙂", "ab ab", "zz"};
  std::uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  const auto line = [&] {
    std::string s;
    const std::uint32_t parts = next() % 7;
    for (std::uint32_t k = 0; k < parts; ++k) s += pieces[next() % pieces.size()];
    return s;
  };
  TextRules rules;
  rules.ignoreCase = true;
  expect_hunks_match_definition(rules, 60, [&](auto& ls, auto& rs) {
    ls.resize(1 + next() % 9);
    rs.resize(1 + next() % 9);
    for (auto& s : ls) s = line();
    for (auto& s : rs) s = line();
  });
}

TEST(Align, LongLinesMatchTheDefinition) {
  // Lines of source-like runs long enough to be read in blocks of sixteen
  // bytes, with every byte that ends a run (space, tab, the other ASCII
  // white space, non-ASCII) and bytes that look close to one but do not
  // (other control characters, DEL) landing at every offset of a block, and
  // keys around the 1,024-character cut.
  const std::vector<std::string_view> pieces = {
      "abcdefghijklmnopqrstuvwxyz", "if (x_1 == y) { return z; }", " ", "\t", "\v", "\f", "\r",
      "\x01", "\x08", "\x0e", "\x1f", "\x7f", "é", "漢", "🙂", "    ", "ab", "ba", "0123456789"};
  std::uint32_t seed = 11;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  const auto line = [&] {
    std::string s(next() % 17, 'q');
    const std::uint32_t parts = next() % 12;
    for (std::uint32_t k = 0; k < parts; ++k) s += pieces[next() % pieces.size()];
    if (next() % 8 == 0) s += std::string(1000 + next() % 40, 'k') + "mn op";
    return s;
  };
  TextRules rules;
  rules.whitespace = Whitespace::ignoreAmount;
  expect_hunks_match_definition(rules, 200, edited_copies(next, line, {1, 6, 4, 0}));
}

TEST(Align, LargeHunksMatchTheDefinition) {
  // Hunks with enough lines on both sides that most cells are settled by
  // the bucket bound before any exact count: right lines are edited copies
  // of left lines among unrelated ones, so the bound must keep every pair
  // that is similar. Very long runs of one character fill one bucket past
  // its cap on both sides, where the bound no longer holds.
  const std::vector<std::string_view> pieces = {
      "const ", "value", " = ", "node.kind", "(", ")", ";", "return ", "if (", "x_1", " == ",
      "{ ", "}", "\t", "  ", "é", "漢字", "0123456789", "case SyntaxKind.", "break;"};
  std::uint32_t seed = 17;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16); };
  const auto line = [&] {
    if (next() % 12 == 0) return std::string(900 + next() % 300, next() % 2 ? 'a' : 'b');
    std::string s(next() % 12, ' ');
    for (std::uint32_t k = 1 + next() % 10; k > 0; --k) s += pieces[next() % pieces.size()];
    return s;
  };
  TextRules rules;
  rules.whitespace = Whitespace::ignoreAmount;
  expect_hunks_match_definition(rules, 40, edited_copies(next, line, {4, 24, 6, 3}));
}

TEST(Indent, Widths) {
  struct Case {
    std::string_view text;
    std::int32_t want;
  };
  const std::string wide = std::string(250, ' ') + "x";
  const std::vector<Case> cases = {
      {"\t  x", 10}, {"   ", -1},     {"", -1},         {wide, 200},     {"x", 0},
      {"  \t x", 9}, {"\u3000x", 0}, {"\u00a0 x", 1}, {" \r\n", -1}, {"   \tx", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(indent(c.text), c.want) << c.text;
}

TEST(FillGap, PairsFirstWithFirstAndSurplusAfter) {
  const std::vector<std::uint8_t> li = {0, 1, 0, 0};
  const std::vector<std::uint8_t> ri = {1, 0, 0};
  std::vector<Row> rows;
  fill_gap(rows, 0, 4, 0, 3, li, ri, [](std::uint32_t, std::uint32_t) { return false; });
  // k = min(3, 2) = 2 pairs; the ignorable left line 1 stands alone.
  EXPECT_EQ(rows, (std::vector<Row>{Row::right_only(0), Row::pair(0, 1), Row::left_only(1),
                                    Row::pair(2, 2), Row::left_only(3)}));
}

}  // namespace
}  // namespace tarvel_core::text::align
