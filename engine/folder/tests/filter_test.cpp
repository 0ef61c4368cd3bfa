/*
 * Checks which relative paths a list of glob patterns matches and which entries a folder filter
 * admits, mostly by running tables of cases. Pattern strings first go through a create call that
 * yields either a compiled object or an error naming the bad pattern; matches or admits is then
 * asked about one entry at a time. Both take the bare name beside the full path, so name_of
 * derives the one from the other to keep them in step. The last tests fix the default options and
 * the regex text a glob turns into. The tests share no state and can run in any order.
 */
#include "engine/folder/filter.h"

#include <gtest/gtest.h>

#include "engine/folder/detail/glob.h"

namespace tarvel_core::folder::filter {
namespace {

struct MatchCase {
  // The whole list is compiled together, so a row with several strings tests their combined
  // result.
  std::vector<std::string> patterns;
  std::string relPath;
  // Decides rows whose pattern ends in a slash: "build/" matches the path "build" when this is
  // true and not when it is false.
  bool isDir;
  bool expected;
};

// Returns what follows the last slash: "x/y/B.LOG" gives "B.LOG", and a path without a slash comes
// back whole. A path ending in a slash would give an empty name, so the rows leave trailing
// slashes out.
std::string name_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

TEST(FolderPatterns, MatchTable) {
  // The same letter in two encodings: U+0065 plus U+0301 here, the single code point U+00E9 below.
  // A hex escape swallows every hex digit after it, so text starting with a digit or a to f must
  // be joined on as a separate literal.
  const std::string nfd_e = "e\xCC\x81";  // e + combining acute
  const std::string nfc_e = "\xC3\xA9";   // é
  const MatchCase cases[] = {
      // Name patterns match the name at any depth, any kind, ASCII case folded.
      {{"*.log"}, "a.log", false, true},
      {{"*.log"}, "x/y/B.LOG", false, true},
      {{"*.log"}, "x/a.log", true, true},
      {{"*.LOG"}, "deep/er/a.log", false, true},
      {{"*.log"}, "a.log.txt", false, false},
      // Folder-only name patterns.
      {{"build/"}, "build", true, true},
      {{"build/"}, "x/y/build", true, true},
      {{"build/"}, "build", false, false},
      // Anchored and inner-slash path patterns.
      {{"/build"}, "build", true, true},
      {{"/build"}, "x/build", true, false},
      {{"build/out"}, "build/out", false, true},
      {{"build/out"}, "x/build/out", false, false},
      {{"docs/*.md"}, "docs/a.md", false, true},
      {{"docs/*.md"}, "docs/sub/a.md", false, false},
      {{"docs/*.md"}, "x/docs/a.md", false, false},
      {{"docs/**/*.md"}, "docs/a.md", false, true},
      {{"docs/**/*.md"}, "docs/sub/deeper/a.md", false, true},
      {{"**/cache"}, "cache", false, true},
      {{"**/cache"}, "a/b/cache", false, true},
      {{"src/**"}, "src/a/b.c", false, true},
      {{"src/**"}, "src", true, false},
      {{"**"}, "any/thing/at/all", false, true},
      {{"a**b"}, "axxb", false, true},
      {{"a**b"}, "ax/xb", false, false},  // "**" inside a component is "*"
      // Wildcards never cross "/".
      {{"a?c"}, "abc", false, true},
      {{"a/?/c"}, "a/b/c", false, true},
      {{"a*c"}, "ab/c", false, false},
      // Classes, negated classes, ranges with case folding.
      {{"[abc].txt"}, "B.txt", false, true},
      {{"[a-c].txt"}, "C.TXT", false, true},
      {{"[a-c].txt"}, "d.txt", false, false},
      {{"[!a-c].txt"}, "d.txt", false, true},
      {{"[^a-c].txt"}, "b.txt", false, false},
      {{"[]x].txt"}, "].txt", false, true},
      {{"[a-].txt"}, "-.txt", false, true},
      // Braces; an empty alternative is dropped.
      {{"*.{c,h}"}, "x.h", false, true},
      {{"*.{c,h}"}, "x.cpp", false, false},
      {{"{,a}b"}, "b", false, false},
      {{"{,a}b"}, "ab", false, true},
      {{"x,y"}, "x,y", false, true},
      // Escapes.
      {{"\\*"}, "*", false, true},
      {{"\\*"}, "a", false, false},
      {{"a\\[b"}, "a[b", false, true},
      // Whole name only, never a part of it.
      {{"log"}, "catalog", false, false},
      // Letters outside ASCII are not case-folded, but are normalised.
      {{"\xC3\x89*"}, "\xC3\xA9t\xC3\xA9", false, false},
      {{nfc_e + "*"}, nfd_e + "t", false, true},
      {{nfd_e + "*"}, nfc_e + "t", false, true},
      // Names may hold newlines.
      {{"a*b"}, "a\nb", false, true},
      {{"**"}, "a\n/b", false, true},
      // Unusable strings are skipped: the list matches nothing.
      {{"", "   ", "/", "//", "\t"}, "x", true, false},
      {{}, "x", false, false},
  };
  for (const MatchCase& c : cases) {
    auto p = Patterns::create(c.patterns);
    // A failed ASSERT leaves the test function, so p is not dereferenced without a value, but the
    // remaining rows do not run either. The EXPECT below lets the loop go on.
    ASSERT_TRUE(p.has_value()) << c.patterns.front();
    EXPECT_EQ(p->matches(c.relPath, name_of(c.relPath), c.isDir), c.expected)
        << "pattern " << (c.patterns.empty() ? "(none)" : c.patterns.front()) << " path "
        << c.relPath << " dir " << c.isDir;
  }
}

TEST(FolderPatterns, EmptyWhenNothingUsable) {
  EXPECT_TRUE(Patterns::create({})->empty());
  // Blank and slash-only strings are dropped without an error, while one usable entry, as in the
  // next line, is enough to make the list non-empty.
  EXPECT_TRUE(Patterns::create({" ", "/", "//"})->empty());
  EXPECT_FALSE(Patterns::create({" ", "a"})->empty());
}

TEST(FolderPatterns, FaultsNameTheUntrimmedPatternAndTheFault) {
  struct Fault {
    std::string pattern;
    std::string message;
  };
  const Fault faults[] = {
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {" [ ", "unclosed character class; missing ']'"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"abc\\", "dangling '\\'"},
  };
  for (const Fault& f : faults) {
    // The faulty pattern sits between a valid one and another faulty one. Getting f.pattern back
    // shows that compiling passes over "ok" and reports the first fault in list order.
    auto p = Patterns::create({"ok", f.pattern, "[also bad"});
    ASSERT_FALSE(p.has_value()) << f.pattern;
    EXPECT_EQ(p.error().kind, ErrorCase::InvalidPattern);
    // The row " [ " must come back with both spaces, so the error has to carry the caller's string
    // and not a trimmed copy.
    EXPECT_EQ(p.error().pattern, f.pattern);
    EXPECT_EQ(p.error().message, f.message);
  }
}

// Both lists hold an unclosed group or class, so the pattern in the error reveals which list was
// compiled first.
TEST(FolderFilter, ExcludeIsCompiledBeforeInclude) {
  model::FolderOptions o;
  o.exclude = {"[bad-exclude"};
  o.include = {"{bad-include"};
  auto f = Filter::create(o);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().pattern, "[bad-exclude");
}

TEST(FolderFilter, AdmissionRule) {
  struct Case {
    bool showHidden;
    std::vector<std::string> include;
    std::string relPath;
    bool isDir;
    bool admitted;
  };
  const Case cases[] = {
      // Default excludes: .git and node_modules folders at any depth, .DS_Store anything.
      {true, {}, ".git", true, false},
      {true, {}, "a/b/node_modules", true, false},
      {true, {}, "node_modules", false, true},  // a file of that name stays
      {true, {}, "x/.ds_store", false, false},
      {true, {}, ".DS_Store", true, false},
      // Hidden names.
      {true, {}, ".env", false, true},
      {false, {}, ".env", false, false},
      {false, {"*"}, ".env", false, false},  // refused before any pattern
      // Include narrows files, never folders.
      {true, {"*.txt"}, "a/b.txt", false, true},
      {true, {"*.txt"}, "a/b.md", false, false},
      {true, {"*.txt"}, "empty", true, true},
      // Folder-only include patterns never match anything.
      {true, {"src/"}, "src", true, true},
      {true, {"src/"}, "src/a.c", false, false},
  };
  for (const Case& c : cases) {
    // The exclude list is left as default construction fills it. The .git and node_modules rows
    // depend on that: with hidden names shown and no include list, only an exclude pattern can
    // refuse them.
    model::FolderOptions o;
    o.showHidden = c.showHidden;
    o.include = c.include;
    auto f = Filter::create(o);
    ASSERT_TRUE(f.has_value());
    // The name comes first here, whereas Patterns::matches takes the path first. Both are strings,
    // so take care not to swap them.
    EXPECT_EQ(f->admits(name_of(c.relPath), c.relPath, c.isDir), c.admitted) << c.relPath;
  }
}

TEST(FolderOptions, Defaults) {
  const auto o = model::FolderOptions::defaults();
  // The extra parentheses keep the macro from splitting the braced list at its commas. Vector
  // equality also fixes the order of the entries.
  EXPECT_EQ(o.exclude, (std::vector<std::string>{".git/", "node_modules/", ".DS_Store"}));
  EXPECT_TRUE(o.include.empty());
  EXPECT_TRUE(o.showHidden);
  EXPECT_FALSE(o.followDirSymlinks);
  // get_if gives null when the variant holds another alternative, so the assertion must come
  // before the reads through quick.
  const auto* quick = std::get_if<model::QuickCriteria>(&o.criteria);
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(quick->toleranceSecs, 2u);
  EXPECT_FALSE(quick->ignoreDstShift);
}

// In the first check "a" becomes a two-letter class, "." becomes its code point 2E, and the two
// bytes C3 A9 are decoded to the one code point E9.
TEST(FolderGlob, TranslationKeepsOtherLettersExact) {
  // Only ASCII letters get both cases; the rest is written as code points.
  EXPECT_EQ(detail::glob_to_regex("a.\xC3\xA9").value(), "[aA]\\x{2E}\\x{E9}");
  EXPECT_EQ(detail::glob_to_regex("**").value(), ".*");
  // An empty group translates to an empty regex and is not reported as a fault.
  EXPECT_EQ(detail::glob_to_regex("{}").value(), "");
}

}  // namespace
}  // namespace tarvel_core::folder::filter
