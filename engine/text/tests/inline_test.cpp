#include "engine/text/inline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text/internal/align_chars.h"
#include "engine/text/internal/inline_myers.h"

namespace tarvel_core::text {
namespace diff {
void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << s.start << "+" << s.len << (s.important ? "" : " unimportant") << "}";
}
}  // namespace diff

namespace inline_diff {

void PrintTo(const RawSpan& s, std::ostream* os) {
  *os << "[" << s.start << "," << s.end << (s.important ? ")" : ") unimportant");
}

namespace {

using SpanList = std::vector<Span>;

SpanLists spans(std::string_view l, std::string_view r, const TextRules& rules = {}) {
  return inline_spans(l, r, {}, {}, *Normalizer::create(rules));
}

TextRules with_ws(Whitespace ws) {
  TextRules r;
  r.whitespace = ws;
  return r;
}

TextRules with_case() {
  TextRules r;
  r.ignoreCase = true;
  return r;
}

// "k0=a k1=a ... k{n-1}=a" with `value` in place of every "a".
std::string entries(int n, char value) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += "k" + std::to_string(i) + "=" + value;
  }
  return s;
}

TEST(InlineSpans, Cases) {
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    TextRules rules;
    SpanList want_left;
    SpanList want_right;
  };
  const std::vector<Case> cases = {
      {"identical", "same text", "same text", {}, {}, {}},
      {"both empty", "", "", {}, {}, {}},
      {"changed letter", "foo bar", "foo baz", {}, {{6, 1, true}}, {{6, 1, true}}},
      {"insert slides to the word start", "xyz ab", "xyz aab", {}, {}, {{4, 1, true}}},
      {"case only, ignored", "Foo", "foo", with_case(), {{0, 3, false}}, {{0, 3, false}}},
      {"case and punctuation", "Foo;", "foo,", with_case(),
       {{0, 1, true}, {3, 1, true}}, {{0, 1, true}, {3, 1, true}}},
      {"empty left", "", "abc", {}, {}, {{0, 3, true}}},
      {"empty left, white space ignored", "", "   ", with_ws(Whitespace::ignoreAll), {}, {{0, 3, false}}},
      {"amount ignored", "a  b", "a b", with_ws(Whitespace::ignoreAmount), {{1, 2, false}}, {{1, 1, false}}},
      {"amount exact", "a  b", "a b", {}, {{1, 2, true}}, {{1, 1, true}}},
      {"indentation apart from content", "  ab = y", "    cd = y", with_ws(Whitespace::ignoreLeading),
       {{0, 2, false}, {2, 2, true}}, {{0, 4, false}, {4, 2, true}}},
      {"spans merge across a space", "key aa bb", "key xx yy", {}, {{4, 5, true}}, {{4, 5, true}}},
      {"ideographs are words of their own", "我爱北京", "我爱南京", {}, {{2, 1, true}}, {{2, 1, true}}},
      {"100 spans", entries(100, 'a'), entries(100, 'b'), {}, {}, {}},  // counted below
      {"101 spans fall back", entries(101, 'a'), entries(101, 'b'), {},
       {{3, static_cast<std::uint32_t>(entries(101, 'a').size() - 3), true}},
       {{3, static_cast<std::uint32_t>(entries(101, 'b').size() - 3), true}}},
      // Less than 30 per cent in common and dissimilar profiles: whole middle.
      {"too different", "alpha beta", "gamma delta", {}, {{0, 10, true}}, {{0, 11, true}}},
      // An unimportant pattern makes a changed number not important.
      {"unimportant pattern", "id 123 ok", "id 456 ok",
       [] {
         TextRules r;
         r.unimportantRegexes = {"[0-9]+"};
         return r;
       }(),
       {{3, 3, false}}, {{3, 3, false}}},
  };
  for (const Case& c : cases) {
    const SpanLists got = spans(c.left, c.right, c.rules);
    if (std::string_view(c.name) == "100 spans") {
      EXPECT_EQ(got.left.size(), 100u);
      EXPECT_EQ(got.right.size(), 100u);
      EXPECT_EQ(got.left[99], (Span{static_cast<std::uint32_t>(c.left.size() - 1), 1, true}));
      continue;
    }
    EXPECT_EQ(got.left, c.want_left) << c.name;
    EXPECT_EQ(got.right, c.want_right) << c.name;
  }
}

TEST(InlineSpans, MaskedCommentsAreNotImportant) {
  const std::vector<ByteRange> lm = {{7, 13}};
  const std::vector<ByteRange> rm = {{7, 13}};
  const SpanLists got = inline_spans("int a; // one", "int a; // two", lm, rm, Normalizer());
  EXPECT_EQ(got.left, (SpanList{{10, 3, false}}));
  EXPECT_EQ(got.right, (SpanList{{10, 3, false}}));
}

// Spans are bytes inside and UTF-16 units outside: astral characters take
// two units, combining marks one each, and edges inside a grapheme cluster
// widen to the whole cluster.
TEST(InlineSpans, Utf16UnitsAndGraphemeClusters) {
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    SpanList want_left;
    SpanList want_right;
  };
  const std::vector<Case> cases = {
      // x, U+1F600 (2 units), space, then "na" before the change.
      {"after an astral character", "x\U0001F600 na\u00efve", "x\U0001F600 naive", {{6, 1, true}}, {{6, 1, true}}},
      {"astral character changed", "a \U0001F600 b", "a \U0001F601 b", {{2, 2, true}}, {{2, 2, true}}},
      // Acute against grave on the same base: the mark alone differs, the
      // span covers base and mark.
      {"combining mark", "cafe\u0301", "cafe\u0300", {{3, 2, true}}, {{3, 2, true}}},
      // Two regional indicators form one flag: a change of the second one
      // marks the whole flag.
      {"flag", "go \U0001F1EB\U0001F1F7", "go \U0001F1EB\U0001F1EE", {{3, 4, true}}, {{3, 4, true}}},
      // Precomposed against decomposed: the right span covers i and its mark.
      {"decomposed", "na\u00efve", "nai\u0308ve", {{2, 1, true}}, {{2, 2, true}}},
  };
  for (const Case& c : cases) {
    const SpanLists got = spans(c.left, c.right);
    EXPECT_EQ(got.left, c.want_left) << c.name;
    EXPECT_EQ(got.right, c.want_right) << c.name;
  }
}

TEST(MarkReplacements, RunsOfReplacementCharactersJoinWhatIsThere) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string face = "\xF0\x9F\x98\x80";
  std::string many;
  for (int i = 0; i < 101; ++i) many += r + " ";
  struct Case {
    const char* name;
    std::string line;
    SpanList before;
    SpanList after;
  };
  const Case cases[] = {
      {"a run is one span", "x" + r + r + "y", {}, {{1, 2, true}}},
      {"counted in UTF-16 units", face + r, {}, {{2, 1, true}}},
      {"an unimportant span touching stays apart", " " + r, {{0, 1, false}},
       {{0, 1, false}, {1, 1, true}}},
      {"an unimportant span over one becomes important", "a" + r + "b", {{0, 3, false}},
       {{0, 3, true}}},
      {"too many spans become one", many, {}, {{0, 201, true}}},
      {"no replacement character", "abc", {{0, 1, false}}, {{0, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpanLists lists{c.before, {}};
    mark_replacements(c.line, "", lists);
    EXPECT_EQ(lists.left, c.after);
  }
  // A pair whose texts differ in what counts keeps its spans.
  SpanLists important{{{0, 1, true}}, {}};
  mark_replacements(r, r, important);
  EXPECT_EQ(important.left, (SpanList{{0, 1, true}}));
  EXPECT_TRUE(important.right.empty());
}

TEST(Tokens, SplitsWordsSpacesAndSingles) {
  const auto toks = tokens("ab  c_1,我爱 \u00e9t\u00e9!");
  ASSERT_TRUE(toks.has_value());
  std::vector<std::string> texts;
  const std::string_view line = "ab  c_1,我爱 \u00e9t\u00e9!";
  for (const Token& t : *toks) texts.emplace_back(line.substr(t.start, t.end - t.start));
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "  ", "c_1", ",", "我", "爱", " ",
                                             "\u00e9t\u00e9", "!"}));
  EXPECT_TRUE(tokens("")->empty());
}

TEST(Tokens, LimitsAtTheirBoundaries) {
  // Bytes: up to 10,000 unmeasured.
  EXPECT_TRUE(tokens(std::string(10'000, 'a')).has_value());
  EXPECT_FALSE(tokens(std::string(10'001, 'a')).has_value());
  // Above 10,000 bytes the UTF-16 length decides: 10,000 two-byte letters
  // pass, 10,001 do not; 5,000 astral letters (10,000 units) pass.
  std::string e;
  for (int i = 0; i < 10'000; ++i) e += "\u00e9";
  EXPECT_TRUE(tokens(e).has_value());
  EXPECT_FALSE(tokens(e + "\u00e9").has_value());
  std::string astral;
  for (int i = 0; i < 5'000; ++i) astral += "\U0001D400";
  EXPECT_TRUE(tokens(astral).has_value());
  EXPECT_FALSE(tokens(astral + "\U0001D400").has_value());
  // 30,000 bytes of three-byte letters are 10,000 units and pass; one more
  // letter is over both limits.
  std::string deva;
  for (int i = 0; i < 10'000; ++i) deva += "\u0905";
  ASSERT_EQ(deva.size(), 30'000u);
  EXPECT_EQ(tokens(deva)->size(), 1u);
  EXPECT_FALSE(tokens(deva + "\u0905").has_value());
  EXPECT_FALSE(tokens(std::string(30'001, 'a')).has_value());
  // Tokens: 1,000 pass, 1,001 do not.
  EXPECT_TRUE(tokens(std::string(1'000, ',')).has_value());
  EXPECT_FALSE(tokens(std::string(1'001, ',')).has_value());
}

TEST(InlineSpans, OverLimitLinesUseTheWholeMiddleWhateverTheRules) {
  TextRules rules;
  rules.ignoreCase = true;
  const std::string left = "Z" + std::string(10'000, 'a');
  const std::string right = "z" + std::string(10'000, 'a');
  const SpanLists got = spans(left, right, rules);
  // The common suffix backs off 32 characters into the run of a's.
  EXPECT_EQ(got.left, (SpanList{{0, 33, true}}));
  const std::string commas(1'001, ',');
  const SpanLists c = spans(commas + "x", commas + "y");
  EXPECT_EQ(c.left, (SpanList{{1'001, 1, true}}));
}

TEST(WholeMiddle, BacksOffToWordStarts) {
  struct Case {
    std::string left;
    std::string right;
    SpanList want_left;
    SpanList want_right;
  };
  const std::vector<Case> cases = {
      {"alpha beta", "alpha betx", {{6, 4, true}}, {{6, 4, true}}},
      {"same", "same", {}, {}},
      {"", "abc", {}, {{0, 3, true}}},
      // The suffix backs off too: "xsuffix" vs "ysuffix" share "suffix", a
      // word the change would cut.
      {"a xsuffix", "a ysuffix", {{2, 7, true}}, {{2, 7, true}}},
      // Ideographs are never backed over.
      {"我爱北京", "我爱南京", {{2, 1, true}}, {{2, 1, true}}},
      // A pure insertion at the end.
      {"ab", "ab cd", {}, {{2, 3, true}}},
  };
  for (const Case& c : cases) {
    const SpanLists got = whole_middle(c.left, c.right);
    EXPECT_EQ(got.left, c.want_left) << c.left;
    EXPECT_EQ(got.right, c.want_right) << c.left;
  }
  // The back-off stops after 32 characters.
  const std::string word(40, 'w');
  EXPECT_EQ(trim_common(word + "a", word + "b").first, 8u);
}

// Common prefixes and suffixes of every length around the blocks they are
// compared by, the difference anywhere in a block, lines of equal and of
// unequal length.
TEST(WholeMiddle, TrimsCommonEndsOfEveryLength) {
  for (const std::size_t prefix : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
    for (const std::size_t suffix : {0, 1, 63, 64, 65, 128, 200}) {
      for (const std::string& right : {std::string("y"), std::string("yz"), std::string()}) {
        const std::string head(prefix, ',');
        const std::string tail(suffix, ';');
        SCOPED_TRACE(::testing::Message() << prefix << " " << suffix << " " << right);
        EXPECT_EQ(trim_common(head + "x" + tail, head + right + tail),
                  (std::pair<std::uint32_t, std::uint32_t>(prefix, suffix)));
        EXPECT_EQ(trim_common(head + right + tail, head + "x" + tail),
                  (std::pair<std::uint32_t, std::uint32_t>(prefix, suffix)));
      }
    }
  }
  const std::string same(1000, '-');
  EXPECT_EQ(trim_common(same, same), (std::pair<std::uint32_t, std::uint32_t>(1000, 0)));
  EXPECT_EQ(trim_common(same, same + "+"), (std::pair<std::uint32_t, std::uint32_t>(1000, 0)));
  EXPECT_EQ(trim_common("+" + same, same), (std::pair<std::uint32_t, std::uint32_t>(0, 1000)));
}

// The fallback's spans count the UTF-16 units of what comes before and
// inside them as the character reader reads each byte, for every kind of
// sequence, well-formed or not, at any alignment within runs of ASCII.
TEST(WholeMiddle, CountsTheUnitsOfEveryKindOfSequence) {
  const auto units = [](std::string_view text) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < text.size();) n += chars::next(text, i) > 0xFFFF ? 2 : 1;
    return n;
  };
  const std::vector<std::string> pieces = {
      "plain ascii text",
      "\xC3\xA9",                  // é
      "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
      "\xF0\x9F\x98\x80",          // an emoji: two units
      "\x80",                      // a lone continuation byte
      "\xC0\xAF",                  // overlong
      "\xE0\x80\xAF",              // overlong, three bytes
      "\xED\xA0\x80",              // a surrogate
      "\xF4\x90\x80\x80",          // past U+10FFFF
      "\xF0\x80\x80\x80",          // overlong, four bytes
      "\xE4\xB8",                  // cut short
      "\xF0\x9F\x98",              // cut short
      "\xF5\xFF\xFE",              // never in UTF-8
      "\xC3(",                     // a lead byte before ASCII
      // Runs of ideographs broken by a sequence that is not one.
      "\xE4\xB8\xAD\xED\xA0\x80\xE6\x96\x87",  // 中, a surrogate, 文
      "\xE4\xB8\xAD\xE0\x80\xAF\xE6\x96\x87",  // 中, overlong, 文
      "\xE4\xB8\xAD\xE6\x96\xE4\xB8\xAD",      // 中, cut short, 中
      "\xEF\xBF\xBD\xE1\x80\x80\xE4\xB8",      // U+FFFD, U+1000, cut short
  };
  for (const std::string& piece : pieces) {
    for (std::size_t pad = 0; pad < 9; ++pad) {
      const std::string before = std::string(pad, 'a') + piece + "-" + piece + "0123456789" + piece;
      const std::string after = piece + "," + std::string(pad + 3, 'b') + piece;
      const SpanLists got = whole_middle(before + ",x," + after, before + ",yz," + after);
      SCOPED_TRACE(testing::PrintToString(piece) + " after " + std::to_string(pad));
      EXPECT_EQ(got.left, (SpanList{{units(before) + 1, 1, true}}));
      EXPECT_EQ(got.right, (SpanList{{units(before) + 1, 2, true}}));
    }
  }
  // A line of ideographs and one of emoji, differing at the end.
  std::string cjk;
  std::string emoji;
  for (int i = 0; i < 1000; ++i) {
    cjk += "\xE4\xB8\xAD";
    emoji += "\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(whole_middle(cjk + ",x", cjk + ",y").left, (SpanList{{1001, 1, true}}));
  EXPECT_EQ(whole_middle(emoji + ",x", emoji + ",y").left, (SpanList{{2001, 1, true}}));
}

TEST(Refine, Cases) {
  struct Case {
    std::string left;
    std::string right;
    std::vector<RawSpan> want_left;
    std::vector<RawSpan> want_right;
  };
  const std::string r65(65, 'r');
  const std::vector<Case> cases = {
      {"bar", "baz", {{2, 3, true}}, {{2, 3, true}}},
      {"ab", "aab", {}, {{0, 1, true}}},
      {"The cat", "The fat cat", {}, {{4, 8, true}}},
      {"123 abxcd 456", "123 efxgh 456", {{4, 9, true}}, {{4, 9, true}}},
      {"Foo;", "foo,", {{0, 1, true}, {3, 4, true}}, {{0, 1, true}, {3, 4, true}}},
      {"abcd", "wxyz", {{0, 4, true}}, {{0, 4, true}}},
      {r65, "rrr", {{0, 65, true}}, {{0, 3, true}}},
      {"  ", "\t", {{0, 2, true}}, {{0, 1, true}}},
      {"", "xy", {}, {{0, 2, true}}},
  };
  for (const Case& c : cases) {
    Spans s;
    s.refine(c.left, c.right, {0, static_cast<std::uint32_t>(c.left.size())},
             {0, static_cast<std::uint32_t>(c.right.size())});
    EXPECT_EQ(s.left, c.want_left) << c.left << " | " << c.right;
    EXPECT_EQ(s.right, c.want_right) << c.left << " | " << c.right;
  }
}

TEST(Refine, SixtyFourCharactersAreStillRefined) {
  const std::string l(64, 'q');
  std::string r = l;
  r[10] = 'Q';
  Spans s;
  s.refine(l, r, {0, 64}, {0, 64});
  EXPECT_EQ(s.left, (std::vector<RawSpan>{{10, 11, true}}));
}

TEST(NormalizeSegs, MergesRunsAndDropsEmpties) {
  using K = SegKind;
  const std::vector<Segment> in = {{0, K::equal}, {2, K::insert}, {1, K::del}, {0, K::del},
                                   {3, K::equal}, {4, K::equal}, {1, K::del},  {0, K::insert}};
  EXPECT_EQ(normalize_segs(in), (std::vector<Segment>{{1, K::del}, {2, K::insert}, {7, K::equal},
                                                      {1, K::del}}));
}

TEST(BoundaryScore, Table) {
  const std::u32string s = U"aB c_d1x.Y";
  const std::span<const char32_t> cs(s.data(), s.size());
  EXPECT_EQ(boundary_score(cs, 0), 6);
  EXPECT_EQ(boundary_score(cs, s.size()), 6);
  EXPECT_EQ(boundary_score(cs, 1), 1);  // a|B lower to upper
  EXPECT_EQ(boundary_score(cs, 2), 3);  // B| space
  EXPECT_EQ(boundary_score(cs, 5), 2);  // _ is not alphanumeric
  EXPECT_EQ(boundary_score(cs, 6), 1);  // d|1 digit change
  EXPECT_EQ(boundary_score(cs, 7), 1);  // 1|x
  EXPECT_EQ(boundary_score(cs, 8), 2);  // x|.
  const std::u32string w = U"word";
  EXPECT_EQ(boundary_score(std::span<const char32_t>(w.data(), w.size()), 2), 0);
}

// The edit script: minimal, in order, covering both sides, with one-sided
// runs joined to their neighbours where equal items allow it.
TEST(DiffOps, MinimalCoveringAndCompacted) {
  const auto check = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                        std::uint32_t want_cost) {
    const std::vector<Op> ops = diff_ops(a, b);
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    std::uint32_t cost = 0;
    for (const Op& op : ops) {
      EXPECT_EQ(op.a_start, i);
      EXPECT_EQ(op.b_start, j);
      if (op.kind == OpKind::equal) {
        EXPECT_EQ(op.a_len, op.b_len);
        for (std::uint32_t t = 0; t < op.a_len; ++t) EXPECT_EQ(a[i + t], b[j + t]);
      } else {
        cost += op.a_len + op.b_len;
      }
      i += op.a_len;
      j += op.b_len;
    }
    EXPECT_EQ(i, a.size());
    EXPECT_EQ(j, b.size());
    EXPECT_EQ(cost, want_cost);
    return ops;
  };
  check({}, {}, 0);
  check({1, 2, 3}, {1, 2, 3}, 0);
  check({1, 2, 3, 4, 5, 6, 7}, {1, 9, 3, 4, 8, 6, 7, 7}, 5);
  check({1, 1, 1}, {2, 2}, 5);
  // Delete "x y" and replace "z": the deletion can move next to the
  // replacement along the equal "q", joining them into one operation.
  const std::vector<Op> ops = check({5, 6, 9, 1}, {9, 2}, 4);
  EXPECT_EQ(ops.size(), 3u);
  // Random pairs over a small alphabet against a plain LCS table.
  std::uint32_t seed = 1;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 4; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint32_t> a(next() * 3);
    std::vector<std::uint32_t> b(next() * 3 + 1);
    for (auto& x : a) x = next();
    for (auto& x : b) x = next();
    std::vector<std::vector<std::uint32_t>> lcs(a.size() + 1, std::vector<std::uint32_t>(b.size() + 1));
    for (std::size_t x = 1; x <= a.size(); ++x) {
      for (std::size_t y = 1; y <= b.size(); ++y) {
        lcs[x][y] = a[x - 1] == b[y - 1] ? lcs[x - 1][y - 1] + 1 : std::max(lcs[x - 1][y], lcs[x][y - 1]);
      }
    }
    check(a, b, static_cast<std::uint32_t>(a.size() + b.size() - 2 * lcs[a.size()][b.size()]));
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace inline_diff
}  // namespace tarvel_core::text
