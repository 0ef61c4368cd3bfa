/*
 * Checks how a set of text rules turns a line into the key it is compared by, and when a whole
 * line may be ignored. Many tests are tables: a rules value goes through make() to become a
 * Normalizer, which is run on a line, optional byte masks and a KeyBuffer, and the result is held
 * against a written-out answer. The expected order of work is to remove unimportant text, then
 * treat white space, then letter case. Near the end, a slow reference built on ICU repeats those
 * steps on code points and is compared with the Normalizer over pseudo-random lines. The last test
 * uses one Normalizer and its copy from several threads, with a KeyBuffer per thread.
 */
#include "engine/text/rules.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"

namespace tarvel_core::text {

// GoogleTest finds this by argument-dependent lookup when an assertion on ranges fails, so it
// stays outside the unnamed namespace below. The brackets show that the end is exclusive: [1, 3)
// covers bytes 1 and 2.
void PrintTo(const ByteRange& r, std::ostream* os) {
  *os << "[" << r.start << ", " << r.end << ")";
}

namespace {

using Ranges = std::vector<ByteRange>;

Normalizer make(const TextRules& rules) {
  // A failed create() is reported without stopping the test. The caller then goes on with a
  // default Normalizer, which applies the exact rules, so later mismatches in the same test may
  // merely follow from this first failure.
  auto n = Normalizer::create(rules);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().to_string());
  return n ? *std::move(n) : Normalizer{};
}

TextRules with_whitespace(Whitespace mode) {
  TextRules rules;
  rules.whitespace = mode;
  return rules;
}

TextRules with_patterns(std::vector<std::string> patterns) {
  TextRules rules;
  rules.unimportantRegexes = std::move(patterns);
  return rules;
}

// Whether `key` lies inside `line`'s own bytes (no copy was made).
bool views_line(std::string_view key, std::string_view line) {
  // std::less_equal gives pointers a total order even when they belong to different buffers, where
  // a plain <= would be unspecified. Both ends are tested, so a key that starts in the line but
  // runs past it does not count. An empty key at the very end of the line does.
  return std::less_equal<const char*>()(line.data(), key.data()) &&
         std::less_equal<const char*>()(key.data() + key.size(), line.data() + line.size());
}

// ---------------------------------------------------------------------------
// Rules values

TEST(TextRules, DefaultsAreTheExactRules) {
  const TextRules rules;
  EXPECT_FALSE(rules.ignoreCase);
  EXPECT_EQ(rules.whitespace, Whitespace::exact);
  EXPECT_TRUE(rules.unimportantRegexes.empty());
  EXPECT_FALSE(rules.ignoreBlankLines);
  EXPECT_FALSE(rules.compareEol);
  EXPECT_FALSE(rules.ignoreComments);
  EXPECT_TRUE(Normalizer().is_exact());
  EXPECT_TRUE(make(rules).is_exact());
}

TEST(TextRules, EqualityLooksAtEveryField) {
  const TextRules base;
  // Each entry starts from the defaults and differs from them in one field. A field added to
  // TextRules needs an entry of its own here and a larger vector, or a comparison that forgets the
  // field would go unnoticed.
  std::vector<TextRules> changed(7);
  changed[0].ignoreCase = true;
  changed[1].whitespace = Whitespace::ignoreAmount;
  changed[2].unimportantRegexes = {"x"};
  changed[3].ignoreBlankLines = true;
  changed[4].compareEol = true;
  changed[5].ignoreComments = true;
  changed[6].unimportantRegexes = {""};  // an entry, even empty, makes a difference
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(changed[i], base) << i;
    EXPECT_EQ(changed[i], changed[i]) << i;
  }
  // The order of the patterns is part of the value, so the same two patterns swapped make
  // different rules.
  TextRules a = with_patterns({"a", "b"});
  EXPECT_NE(a, with_patterns({"b", "a"}));
  EXPECT_EQ(a, with_patterns({"a", "b"}));
}

// The numeric values are a contract in both directions: enumerator to number and number to
// enumerator. The reference test below also casts plain integers to Whitespace, so reordering the
// enumerators would change which mode a number selects.
TEST(TextRules, WhitespaceNumbering) {
  const Whitespace order[] = {Whitespace::exact,          Whitespace::ignoreLeading,
                              Whitespace::ignoreTrailing, Whitespace::ignoreLeadingTrailing,
                              Whitespace::ignoreAll,      Whitespace::ignoreAmount};
  for (std::uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<int>(order[i]), static_cast<int>(i));
    EXPECT_EQ(whitespace_from_index(i), order[i]);
  }
  // 6 is the first number past the last mode. UINT32_MAX would become -1 if the index were
  // narrowed to int before the range check, and so slip past a test for the upper bound alone.
  EXPECT_EQ(whitespace_from_index(6), std::nullopt);
  EXPECT_EQ(whitespace_from_index(UINT32_MAX), std::nullopt);
}

// The line endings and comments are the diff driver's business: the
// normaliser sees neither flag.
TEST(TextRules, EolAndCommentFlagsLeaveKeysAlone) {
  TextRules rules;
  rules.compareEol = true;
  rules.ignoreComments = true;
  const Normalizer n = make(rules);
  EXPECT_TRUE(n.is_exact());
  KeyBuffer buffer;
  // The line holds both things the flags name, a comment and a carriage return, so a normaliser
  // that acted on either flag would give a different key.
  const std::string line = "int a; // note\r";
  EXPECT_EQ(n.normalize(line, buffer), line);
  EXPECT_FALSE(n.ignorable("   "));
}

// ---------------------------------------------------------------------------
// Blank

TEST(IsBlank, WhiteSpaceIsTheUnicodeProperty) {
  struct Case {
    const char* text;
    bool blank;
  };
  // The answers follow the White_Space property and not the look of a character or its ASCII
  // class. Malformed UTF-8 counts as text, so a line holding a stray byte is not taken for blank.
  const Case cases[] = {
      {"", true},
      {" \t\n\v\f\r", true},
      {"\u0085\u00A0\u1680\u2000\u2001\u2005\u200A\u2028\u2029\u202F\u205F\u3000", true},
      {"  x  ", false},
      {"\u200B", false},            // zero width space: not White_Space
      {"\uFEFF", false},            // byte order mark
      {"\u180E", false},            // no longer white space in Unicode
      {"\x1C\x1D\x1E\x1F", false},  // ASCII separators: not White_Space
      {"\xA0", false},              // a stray Latin-1 no-break space byte is not UTF-8
      {"\xC2", false},              // truncated sequence
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_blank(c.text), c.blank) << testing::PrintToString(c.text);
}

// ---------------------------------------------------------------------------
// White space

TEST(Normalizer, WhitespaceModes) {
  struct Case {
    Whitespace mode;
    std::string line;
    std::string key;
  };
  const std::string mixed = "\ta\u00A0  b ";  // tab, a, no-break space, two spaces, b, space
  // In the mixed line the run between the letters is a no-break space and two plain spaces.
  // ignoreAmount drops the tab in front and the space behind and turns that inner run into one
  // plain space, giving "a b", while the three modes for the ends leave the run untouched. In the
  // malformed cases, E3 80 is the start of a three-byte U+3000 that never finishes, so it must not
  // be trimmed as white space, and a lone C2 must not swallow the space after it.
  const Case cases[] = {
      {Whitespace::exact, mixed, mixed},
      {Whitespace::ignoreLeading, mixed, "a\u00A0  b "},
      {Whitespace::ignoreTrailing, mixed, "\ta\u00A0  b"},
      {Whitespace::ignoreLeadingTrailing, mixed, "a\u00A0  b"},
      {Whitespace::ignoreAll, mixed, "ab"},
      {Whitespace::ignoreAmount, mixed, "a b"},

      {Whitespace::ignoreLeading, "", ""},
      {Whitespace::ignoreLeading, " \u3000 ", ""},
      {Whitespace::ignoreTrailing, " \u3000 ", ""},
      {Whitespace::ignoreLeadingTrailing, " \u3000 ", ""},
      {Whitespace::ignoreAll, " \u3000 ", ""},
      {Whitespace::ignoreAmount, " \u3000 ", ""},
      {Whitespace::ignoreAmount, "", ""},

      {Whitespace::ignoreTrailing, "x\u2028\u2029\r", "x"},
      {Whitespace::ignoreLeading, "\u0085\u205Fx y", "x y"},
      {Whitespace::ignoreAll, "a\u0085b\u202Fc\u1680d", "abcd"},
      {Whitespace::ignoreAmount, "a\u2003\u2003b\t\tc", "a b c"},
      {Whitespace::ignoreAmount, "one two", "one two"},
      // Characters that look like space but are not White_Space stay.
      {Whitespace::ignoreAll, "a\u200Bb\uFEFF", "a\u200Bb\uFEFF"},
      {Whitespace::ignoreLeadingTrailing, "\u200B x \u200B", "\u200B x \u200B"},
      // Bytes that are not UTF-8 are kept as they are.
      {Whitespace::ignoreAll, " \xFF \xC2 ", "\xFF\xC2"},
      {Whitespace::ignoreTrailing, "a\xE3\x80", "a\xE3\x80"},
      {Whitespace::ignoreLeadingTrailing, "\x80 ", "\x80"},
  };
  for (const Case& c : cases) {
    const Normalizer n = make(with_whitespace(c.mode));
    KeyBuffer buffer;
    EXPECT_EQ(n.normalize(c.line, buffer), c.key)
        << static_cast<int>(c.mode) << " " << testing::PrintToString(c.line);
    // The form without a caller's buffer has to give the same key as the one above.
    EXPECT_EQ(n.key_masked(c.line), c.key);
  }
}

TEST(Normalizer, KeysViewTheLineWhenNothingIsCopiedInto) {
  struct Case {
    TextRules rules;
    std::string line;
  };
  TextRules lower;
  lower.ignoreCase = true;
  TextRules lower_amount = lower;
  lower_amount.whitespace = Whitespace::ignoreAmount;
  // In these cases the key is one unbroken stretch of the line, so a view is enough. Under
  // ignoreAll the spaces are only at the ends, under ignoreAmount the inner gaps are already
  // single plain spaces, and the match of "^#" leaves a plain suffix. Such a key is valid only as
  // long as the line's own bytes are.
  const Case cases[] = {
      {TextRules{}, " A  b "},
      {with_whitespace(Whitespace::ignoreLeading), "  a b"},
      {with_whitespace(Whitespace::ignoreTrailing), "a b  "},
      {with_whitespace(Whitespace::ignoreLeadingTrailing), "\u3000a  b\u3000"},
      {with_whitespace(Whitespace::ignoreAll), "  ab  "},
      {with_whitespace(Whitespace::ignoreAmount), "  a b c  "},
      {lower, "already lower, \u00DF and \u03C3"},
      {lower_amount, " x y "},
      {with_patterns({"zzz"}), "no match here"},
      {with_patterns({"^#"}), "# cut the head"},
  };
  for (const Case& c : cases) {
    const Normalizer n = make(c.rules);
    KeyBuffer buffer;
    const std::string_view key = n.normalize(c.line, buffer);
    EXPECT_TRUE(views_line(key, c.line)) << testing::PrintToString(c.line) << " -> " << key;
  }
  // The exact rules give the line itself, whole.
  const std::string line = "\tsame";
  KeyBuffer buffer;
  const std::string_view key = Normalizer().normalize(line, buffer);
  // Stricter than views_line: the key must start at the line's first byte and have its full
  // length, so even the leading tab stays in view.
  EXPECT_EQ(key.data(), line.data());
  EXPECT_EQ(key.size(), line.size());
}

// ---------------------------------------------------------------------------
// Letter case

TEST(Normalizer, IgnoreCaseUsesFullLowercaseOneCharacterAtATime) {
  struct Case {
    std::string line;
    std::string key;
  };
  // Lower case can change the byte length either way: U+0130 grows from 2 bytes to 3, U+212A
  // shrinks from 3 to 1. Code that writes keys therefore cannot assume that they fit in the line's
  // size. The literal with the invalid byte is split in two because B is a hex digit and would
  // otherwise be read as part of the \xFF escape.
  const Case cases[] = {
      {"Hello, WORLD 42", "hello, world 42"},
      {"\u1E9E", "\u00DF"},   // capital sharp s -> sharp s
      {"\u0130", "i\u0307"},  // capital I with dot above -> i + combining dot
      {"I", "i"},             // no Turkish rule, whatever the locale
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // no final sigma
      {"\u03A3 ", "\u03C3 "},
      {"\u01C5", "\u01C6"},  // title-case digraph
      {"\u023A", "\u2C65"},  // 2 bytes becoming 3
      {"\u212A", "k"},       // Kelvin sign
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
      {"Stra\u00DFe", "stra\u00DFe"},  // lower case has nothing to do with ß
      {"\U00010400", "\U00010428"},    // outside the basic plane
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes kept
  };
  TextRules rules;
  rules.ignoreCase = true;
  const Normalizer n = make(rules);
  for (const Case& c : cases) {
    KeyBuffer buffer;
    EXPECT_EQ(n.normalize(c.line, buffer), c.key) << testing::PrintToString(c.line);
  }
}

TEST(Normalizer, CaseAndWhitespaceTogether) {
  struct Case {
    Whitespace mode;
    std::string line;
    std::string key;
  };
  const Case cases[] = {
      {Whitespace::ignoreAmount, "  Foo \t BAR  ", "foo bar"},
      {Whitespace::ignoreAll, " \u0130 X ", "i\u0307x"},
      {Whitespace::ignoreTrailing, "\u0130  ", "i\u0307"},
      {Whitespace::ignoreLeading, "  \u0130 A", "i\u0307 a"},
      {Whitespace::ignoreLeadingTrailing, " A B ", "a b"},
  };
  for (const Case& c : cases) {
    TextRules rules = with_whitespace(c.mode);
    rules.ignoreCase = true;
    const Normalizer n = make(rules);
    KeyBuffer buffer;
    EXPECT_EQ(n.normalize(c.line, buffer), c.key) << testing::PrintToString(c.line);
  }
}

// ---------------------------------------------------------------------------
// Unimportant text

TEST(Normalizer, UnimportantRanges) {
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::string line;
    std::vector<ByteRange> masks;
    Ranges ranges;
  };
  const Case cases[] = {
      {"every match", {"\\d+"}, "a12b345", {}, {{1, 3}, {4, 7}}},
      {"empty matches are dropped", {"x*"}, "axxb", {}, {{1, 3}}},
      {"only empty matches", {"x*"}, "abc", {}, {}},
      {"an empty pattern marks nothing", {""}, "abc", {}, {}},
      {"touching matches of two patterns merge", {"b+", "a"}, "abba", {}, {{0, 4}}},
      {"overlapping matches of two patterns merge", {"abc", "bcd"}, "xabcdex", {}, {{1, 5}}},
      {"a gap keeps ranges apart", {"a", "c"}, "abc", {}, {{0, 1}, {2, 3}}},
      {"^ holds only at the line start", {"^a"}, "aaa", {}, {{0, 1}}},
      {"\\b sees the text before the scan position", {"\\bx"}, "xx x", {}, {{0, 1}, {3, 4}}},
      {"matches are whole characters", {"é+"}, "aééb", {}, {{1, 5}}},
      {"leftmost first, not longest", {"a|ab"}, "ab", {}, {{0, 1}}},
      {"patterns are case-sensitive", {"abc"}, "ABC", {}, {}},
      {"a mask", {}, "abcdef", {{1, 3}}, {{1, 3}}},
      {"a mask past the end is cut", {}, "abcd", {{2, 100}}, {{2, 4}}},
      {"a mask starting past the end is ignored", {}, "abcd", {{4, 9}, {6, 9}}, {}},
      {"an empty mask is ignored", {}, "abcd", {{2, 2}}, {}},
      {"masks out of order are sorted", {}, "abcdefgh", {{5, 6}, {1, 2}}, {{1, 2}, {5, 6}}},
      {"masks and matches merge", {"\\d"}, "a1/*c*/2b", {{2, 7}}, {{1, 8}}},
      {"a mask inside a match", {"x+"}, "axxxxb", {{2, 3}}, {{1, 5}}},
  };
  for (const Case& c : cases) {
    const Normalizer n = make(with_patterns(c.patterns));
    EXPECT_EQ(n.unimportant_ranges_masked(c.line, c.masks), c.ranges) << c.name;
    // The vector starts with a stale range to show that this overload replaces the contents and
    // does not append, even where the result is empty.
    std::vector<ByteRange> reused = {{7, 9}};
    n.unimportant_ranges_masked(c.line, c.masks, reused);
    EXPECT_EQ(reused, c.ranges) << c.name;
  }
}

TEST(Normalizer, UnimportantTextIsRemovedBeforeWhitespace) {
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    Whitespace mode;
    bool ignore_case;
    std::string line;
    std::vector<ByteRange> masks;
    std::string key;
  };
  const Case cases[] = {
      {"pattern removed", {"//.*"}, Whitespace::exact, false, "foo // bar", {}, "foo "},
      {"then trailing space", {"//.*"}, Whitespace::ignoreTrailing, false, "foo // bar", {}, "foo"},
      {"several patterns", {"\\d+", "#"}, Whitespace::exact, false, "a1#2b#", {}, "ab"},
      {"whole line", {".*"}, Whitespace::exact, false, "anything", {}, ""},
      {"masked comment leaves two spaces",
       {},
       Whitespace::exact,
       false,
       "a /*c*/ b",
       {{2, 7}},
       "a  b"},
      {"which ignoreAmount makes one",
       {},
       Whitespace::ignoreAmount,
       false,
       "a /*c*/ b",
       {{2, 7}},
       "a b"},
      {"comment at the end, then trailing",
       {},
       Whitespace::ignoreTrailing,
       false,
       "x = 1; // c",
       {{7, 11}},
       "x = 1;"},
      {"comment at the start, then leading",
       {},
       Whitespace::ignoreLeading,
       false,
       "/* c */ x",
       {{0, 7}},
       "x"},
      {"mask past the end", {}, Whitespace::exact, false, "ab#cd", {{2, 50}}, "ab"},
      {"masks and pattern and case",
       {"v\\d+"},
       Whitespace::ignoreAll,
       true,
       "A v12 /*Q*/ B",
       {{6, 11}},
       "ab"},
      {"pattern sees the original case", {"ID"}, Whitespace::exact, true, "ID id Id", {}, " id id"},
      {"removal can join words", {"-"}, Whitespace::exact, false, "a-b", {}, "ab"},
      {"join of two white-space runs",
       {"x"},
       Whitespace::ignoreAmount,
       false,
       " a \tx\t b ",
       {},
       "a b"},
      {"masks in any order",
       {},
       Whitespace::exact,
       false,
       "0123456789",
       {{6, 8}, {1, 3}},
       "034589"},
      {"a mask inside an earlier one",
       {},
       Whitespace::exact,
       false,
       "0123456789",
       {{1, 8}, {2, 4}},
       "089"},
      {"masks starting at or past the end",
       {},
       Whitespace::exact,
       false,
       "a long line of text",
       {{19, 30}, {25, 30}},
       "a long line of text"},
  };
  for (const Case& c : cases) {
    TextRules rules = with_patterns(c.patterns);
    rules.whitespace = c.mode;
    rules.ignoreCase = c.ignore_case;
    const Normalizer n = make(rules);
    KeyBuffer buffer;
    EXPECT_EQ(n.normalize_masked(c.line, c.masks, buffer), c.key) << c.name;
  }
}

// The single-pattern path deletes matches directly; the general path merges
// ranges. Both must give the same keys.
TEST(Normalizer, DirectAndMergedRemovalAgree) {
  const std::vector<std::string> lines = {"",    "a",      "x1 y22 z333", "  1  ",
                                          "111", "a1b1c1", "1 a 1 b 1"};
  for (Whitespace mode : {Whitespace::exact, Whitespace::ignoreAmount, Whitespace::ignoreAll}) {
    TextRules rules = with_patterns({"\\d+"});
    rules.whitespace = mode;
    const Normalizer n = make(rules);
    // The mask starts beyond the end of each line here, so it removes nothing and the two calls
    // differ only in the path they take.
    const std::vector<ByteRange> inert = {{1000, 2000}};  // forces the general path
    // Two buffers are needed because both keys are alive during the comparison. With a shared one,
    // the second call could overwrite the bytes that the first key points to.
    KeyBuffer a;
    KeyBuffer b;
    for (const std::string& line : lines) {
      EXPECT_EQ(n.normalize_masked(line, {}, a), n.normalize_masked(line, inert, b)) << line;
      EXPECT_EQ(n.ignorable(line, {}, a), n.ignorable(line, inert, b)) << line;
    }
  }
}

// ---------------------------------------------------------------------------
// Ignorable lines

TEST(Normalizer, Ignorable) {
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    bool ignore_blank;
    std::string line;
    std::vector<ByteRange> masks;
    bool ignorable;
  };
  const Case cases[] = {
      {"blank, blank lines ignored", {}, true, "  \t", {}, true},
      {"empty, blank lines ignored", {}, true, "", {}, true},
      {"Unicode blank, blank lines ignored", {}, true, "\u00A0\u3000", {}, true},
      {"text, blank lines ignored", {}, true, " a ", {}, false},
      {"blank, blank lines count", {}, false, "   ", {}, false},
      {"empty, blank lines count", {}, false, "", {}, false},
      {"blank without a match, blank lines count", {"#.*"}, false, "   ", {}, false},
      {"whole-line match", {".*"}, false, "anything", {}, true},
      {"only unimportant text and space", {"\\d+"}, false, " 12  3 ", {}, true},
      {"unimportant text beside other text", {"\\d+"}, false, " 12 x 3 ", {}, false},
      {"comment and space only", {}, false, "   /* c */  ", {{3, 10}}, true},
      {"code before a comment", {}, false, "x; /* c */", {{3, 10}}, false},
      {"comment running past the end", {}, false, "  // c", {{2, 99}}, true},
      {"masks that clamp to nothing", {}, false, "  ", {{5, 9}}, false},
      {"a mask starting at the end", {}, false, "                ", {{16, 20}}, false},
      {"masks and a pattern cover the line", {"TODO"}, false, "TODO /* c */", {{5, 12}}, true},
      {"masks and a pattern leave text", {"TODO"}, false, "TODO x /* c */", {{7, 14}}, false},
      {"unsorted masks", {}, false, "/*a*/ /*b*/", {{6, 11}, {0, 5}}, true},
      {"empty matches do not count", {"x*"}, false, "   ", {}, false},
  };
  for (const Case& c : cases) {
    TextRules rules = with_patterns(c.patterns);
    rules.ignoreBlankLines = c.ignore_blank;
    const Normalizer n = make(rules);
    KeyBuffer buffer;
    EXPECT_EQ(n.ignorable(c.line, c.masks, buffer), c.ignorable) << c.name;
    EXPECT_EQ(n.ignorable(c.line, c.masks), c.ignorable) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Invalid patterns

TEST(Normalizer, InvalidRegexCarriesPatternAndEngineMessage) {
  struct Case {
    std::vector<std::string> patterns;
    std::string bad;
  };
  // In the list with two bad patterns, "[" comes before "(", so the error must name "[". Valid
  // patterns ahead of it do not hide the failure.
  const Case cases[] = {
      {{"(abc"}, "(abc"},     {{"ok", "", "[", "("}, "["},  // the first bad one is reported
      {{"a{2,1}"}, "a{2,1}"}, {{"(?<x"}, "(?<x"},
      {{"\\8"}, "\\8"},    // back-references are not supported
      {{"\xFF"}, "\xFF"},  // not UTF-8
  };
  for (const Case& c : cases) {
    const auto n = Normalizer::create(with_patterns(c.patterns));
    // This has to be an ASSERT, since the lines below read error(), which is there only when
    // create() failed.
    ASSERT_FALSE(n.has_value()) << c.bad;
    EXPECT_EQ(n.error().kind, ErrorCase::InvalidRegex);
    EXPECT_EQ(n.error().pattern, c.bad);
    // Only logging is switched off, so that the expected failures do not clutter the test output.
    // The other options keep their defaults, including UTF-8 input, under which a lone FF byte is
    // an invalid pattern.
    re2::RE2::Options quiet;
    quiet.set_log_errors(false);
    const re2::RE2 oracle(c.bad, quiet);
    ASSERT_FALSE(oracle.ok());
    // The message is compared with what RE2 itself says about the same pattern, so the test does
    // not depend on the wording of a particular RE2 release.
    EXPECT_EQ(n.error().message, oracle.error());
    EXPECT_FALSE(n.error().message.empty());
  }
}

TEST(Normalizer, EmptyPatternsAreSkipped) {
  // Such rules are still unequal to the default ones, as the equality test shows, yet the
  // Normalizer made from them has nothing to search for and works as the exact one.
  const Normalizer n = make(with_patterns({"", ""}));
  EXPECT_FALSE(n.has_patterns());
  EXPECT_TRUE(n.is_exact());
}

// ---------------------------------------------------------------------------
// Against a plain reference: remove, then white space, then case, each step
// on whole strings of code points.

std::u32string decode(std::string_view s) {
  // Expects well-formed UTF-8. For bad bytes U8_NEXT yields a negative value, from which encode()
  // could not restore the original bytes, so malformed lines are left to the tables above.
  std::u32string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.size());) {
    UChar32 c = 0;
    U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    // The macro checks no bounds and moves n forward itself. Four bytes are the longest UTF-8 form
    // of a code point, so buf is just large enough.
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::string reference_key(const TextRules& rules, const Normalizer& n, const std::string& line,
                          const std::vector<ByteRange>& masks) {
  std::string kept;
  std::size_t cursor = 0;
  for (const ByteRange& r : n.unimportant_ranges_masked(line, masks)) {
    kept += line.substr(cursor, r.start - cursor);
    cursor = r.end;
  }
  kept += line.substr(cursor);
  std::u32string t = decode(kept);
  // u_isUWhiteSpace tests the White_Space property. ICU's u_isspace would also accept U+001C to
  // U+001F, which is_blank is required to treat as text.
  const auto ws = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  const auto lead = [&] {
    std::size_t i = 0;
    while (i < t.size() && ws(t[i])) ++i;
    t.erase(0, i);
  };
  const auto trail = [&] {
    while (!t.empty() && ws(t.back())) t.pop_back();
  };
  switch (rules.whitespace) {
    case Whitespace::exact:
      break;
    case Whitespace::ignoreLeading:
      lead();
      break;
    case Whitespace::ignoreTrailing:
      trail();
      break;
    case Whitespace::ignoreLeadingTrailing:
      lead();
      trail();
      break;
    case Whitespace::ignoreAll:
      std::erase_if(t, ws);
      break;
    case Whitespace::ignoreAmount: {
      std::u32string joined;
      std::u32string piece;
      // Puts a space only between two words, so white space at the start and end disappears
      // without a separate trim. A second flush in the same run finds an empty piece and does
      // nothing, which is how a run of any length ends up as one space.
      const auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += U' ';
        joined += piece;
        piece.clear();
      };
      for (char32_t c : t) {
        if (ws(c)) {
          flush();
        } else {
          piece += c;
        }
      }
      // The last word may have no white space after it and would be lost without this call.
      flush();
      t = joined;
      break;
    }
  }
  if (rules.ignoreCase) {
    std::u32string lowered;
    // Each code point is lowered in a call of its own. Given the whole string, ICU would look at
    // neighbouring letters and turn a capital sigma at the end of a word into the final form,
    // which the keys must not have.
    for (char32_t c : t) {
      // Two units hold a surrogate pair, the longest UTF-16 form of one code point. The result can
      // be more than one code point, as with U+0130, so it is read back in a loop.
      UChar src[2];
      std::int32_t len = 0;
      U16_APPEND_UNSAFE(src, len, c);
      UChar dst[8];
      UErrorCode status = U_ZERO_ERROR;
      const std::int32_t m = u_strToLower(dst, 8, src, len, "", &status);
      for (std::int32_t k = 0; k < m;) {
        UChar32 lc = 0;
        U16_NEXT(dst, k, m, lc);
        lowered.push_back(static_cast<char32_t>(lc));
      }
    }
    t = lowered;
  }
  return encode(t);
}

TEST(Normalizer, MatchesAPlainReferenceOnMixedLines) {
  const std::vector<std::string> pieces = {"a",      "B", " ", "\t", "\u00A0", "\u0130",
                                           "\u03A3", "#", "1", "22", "\u3000", "x"};
  // No pattern, a single one and a pair, so that both the direct removal and the merging of ranges
  // are compared with the reference.
  const std::vector<std::vector<std::string>> pattern_sets = {{}, {"\\d+"}, {"#.", "\\d"}};
  // A fixed seed makes the lines the same on each run. The generator's output is set by the
  // standard and is reduced with %, because the library's distributions may give different numbers
  // on different platforms. An extra draw anywhere changes the lines that follow.
  std::mt19937 rng(12345);
  for (const auto& patterns : pattern_sets) {
    for (int mode = 0; mode < kWhitespaceCount; ++mode) {
      for (bool lower : {false, true}) {
        TextRules rules = with_patterns(patterns);
        rules.whitespace = static_cast<Whitespace>(mode);
        rules.ignoreCase = lower;
        const Normalizer n = make(rules);
        // One buffer serves all the rounds, so text left over from a longer key would show up in a
        // later, shorter one.
        KeyBuffer buffer;
        for (int round = 0; round < 60; ++round) {
          std::string line;
          const int count = static_cast<int>(rng() % 9);
          for (int k = 0; k < count; ++k) line += pieces[rng() % pieces.size()];
          // Masks on character boundaries, as highlighting gives them.
          std::vector<std::size_t> bounds = {0};
          for (std::size_t i = 1; i <= line.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a character, so any other byte starts one. For
            // "a", U+00A0, "x" the boundaries are 0, 1, 3 and 4. A mask that split a character
            // would leave broken UTF-8, which decode() cannot handle.
            if (i == line.size() || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
              bounds.push_back(i);
            }
          }
          std::vector<ByteRange> masks;
          // Every third round goes without a mask. Both ends may be drawn alike, so empty masks
          // occur too.
          if (round % 3 != 0 && bounds.size() > 1) {
            const std::size_t a = rng() % bounds.size();
            const std::size_t b = rng() % bounds.size();
            // Every other mask runs past the end of the line.
            const std::size_t end =
                round % 2 == 0 ? std::max(bounds[a], bounds[b]) : line.size() + 7;
            masks.push_back({static_cast<std::uint32_t>(std::min(bounds[a], bounds[b])),
                             static_cast<std::uint32_t>(end)});
          }
          EXPECT_EQ(n.normalize_masked(line, masks, buffer), reference_key(rules, n, line, masks))
              << "line " << testing::PrintToString(line) << " mode " << mode << " lower " << lower;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Sharing

TEST(Normalizer, SharedBetweenThreadsAndCopies) {
  TextRules rules = with_patterns({"\\d+", "//.*"});
  rules.ignoreCase = true;
  rules.whitespace = Whitespace::ignoreAmount;
  const Normalizer n = make(rules);
  const std::vector<std::string> lines = {"Int A = 12; // x", "  B\t=  3", "\u0130 // 4", ""};
  std::vector<std::string> expected;
  // The expected keys are made on one thread before the others start. In the first line the digits
  // and the comment are cut, leaving "Int A = ; ", and the trailing space and the capitals go
  // after that.
  for (const std::string& line : lines) expected.push_back(n.key_masked(line));
  EXPECT_EQ(expected[0], "int a = ;");

  const Normalizer copy = n;  // shares the compiled patterns
  std::vector<std::thread> threads;
  // Each thread writes only its own element. That is free of data races for int, but would not be
  // for vector<bool>, whose elements share bytes.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads are running. The rest is
    // captured by reference and has to outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      const Normalizer& use = t % 2 == 0 ? n : copy;
      // The buffer is written during normalize, so it belongs to one thread; the Normalizer is the
      // part that is shared.
      KeyBuffer buffer;
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (use.normalize(lines[i], buffer) != expected[i]) ++failures[t];
        }
      }
    });
  }
  // Joining comes before failures is read, which makes the threads' writes visible here. A
  // std::thread destroyed while still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarvel_core::text
