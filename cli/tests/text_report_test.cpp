// The pieces of the text report that do not need a process: the file
// description, inline marks, line-ending blocks and path helpers.
#include "cli/text_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/paths.h"
#include "cli/tests/run_trv.h"
#include "engine/syntax/tests/literal_marker_cases.h"
#include "engine/text/file.h"

namespace trv {
namespace {

namespace text = tarvel_core::text;
using text::diff::Span;

// Writes the bytes under `name` and loads them back as the report would see them. A failed load is
// recorded as a test failure and gives an empty file, so the caller's remaining checks still run.
// Reusing a name overwrites the earlier file.
text::file::TextFile load(const proc::TempDir& dir, const std::string& name,
                          const std::string& bytes) {
  auto file = text::file::load_text(dir.file(name, bytes));
  EXPECT_TRUE(file.has_value());
  return file ? std::move(*file) : text::file::TextFile{};
}

TEST(TrvDescribe, LineEndingSummaryEncodingAndCount) {
  const proc::TempDir dir;
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Strings with zero bytes carry an explicit length, as a plain literal would end at the first
  // zero: FF FE, x, 00, newline, 00 makes 6. In "\xBFx" the hex escape stops before x, which is no
  // hex digit.
  const std::vector<Case> cases = {
      {"a\nb\n", "f (UTF-8, LF, 2 lines)"},
      {"a\r\nb\r\n", "f (UTF-8, CRLF, 2 lines)"},
      {"a\rb", "f (UTF-8, CR, 2 lines)"},
      {"a\nb\r\n", "f (UTF-8, mixed EOL, 2 lines)"},
      {"only", "f (UTF-8, no EOL, 1 lines)"},
      {"a\nb", "f (UTF-8, LF, 2 lines)"},  // a missing last ending is ignored
      {"", "f (UTF-8, no EOL, 0 lines)"},
      {"\xEF\xBB\xBFx\r\n", "f (UTF-8 BOM, CRLF, 1 lines)"},
      {std::string("\xFF\xFEx\0\n\0", 6), "f (UTF-16LE BOM, LF, 1 lines)"},
      {std::string("a\0b", 3), "f (binary)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe("f", load(dir, "f", c.bytes)), c.expected)
        << testing::PrintToString(c.bytes);
  }
  // The path is shown as given, invalid bytes escaped.
  EXPECT_EQ(describe("dir/\xff.txt", load(dir, "g", "x\n")), "dir/\\xFF.txt (UTF-8, LF, 1 lines)");
}

// A span is written as start, length and a flag; with the flag false the text gets the (~ ~) marks
// instead of those of its side. In "abc def", {0, 1, false} marks "a" and {4, 1, true} marks "d".
TEST(TrvMarked, SpansInUtf16UnitsWithSideAndMinorMarks) {
  struct Case {
    std::string line;
    std::vector<Span> spans;
    Marks marks;
    std::string expected;
  };
  // An empty span still prints its pair of marks, so {1, 0} in "abc" gives "a[--]bc". In the emoji
  // case the character takes units 0 and 1 and the space unit 2, which puts x at 3 although it is
  // byte 5.
  const std::vector<Case> cases = {
      {"abc def", {{0, 3, true}}, kLeftMarks, "[-abc-] def"},
      {"abc def", {{4, 3, true}}, kRightMarks, "abc {+def+}"},
      {"abc def", {{0, 1, false}, {4, 1, true}}, kRightMarks, "(~a~)bc {+d+}ef"},
      {"abc", {}, kLeftMarks, "abc"},
      {"abc", {{1, 0, true}}, kLeftMarks, "a[--]bc"},
      // A character outside the basic plane counts two units.
      {"\xF0\x9F\x98\x80 x", {{3, 1, true}}, kLeftMarks, "\xF0\x9F\x98\x80 [-x-]"},
      {"\xC3\xA9\xE4\xB8\xAD!", {{1, 1, true}}, kLeftMarks, "\xC3\xA9[-\xE4\xB8\xAD-]!"},
      // Offsets past the end are the end of the line.
      {"ab", {{1, 10, true}}, kLeftMarks, "a[-b-]"},
      {"ab", {{5, 1, true}}, kLeftMarks, "ab[--]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marked(c.line, c.spans, c.marks), c.expected) << c.line;
  }
}

// The first argument decides whether the spans are drawn: with false the same spans leave the text
// plain. The ending's name follows two spaces in either case, and a last line without one reads
// "no EOL".
TEST(TrvPrintBlock, LineEndingNameAfterOptionalMarks) {
  const proc::TempDir dir;
  const auto file = load(dir, "f", "x = 1;\r\nlast");
  const std::vector<Span> spans = {{0, 1, true}};
  EXPECT_EQ(print_block(false, file, 0, spans, kLeftMarks), "x = 1;  [CRLF]");
  EXPECT_EQ(print_block(true, file, 0, spans, kLeftMarks), "[-x-] = 1;  [CRLF]");
  EXPECT_EQ(print_block(false, file, 1, {}, kRightMarks), "last  [no EOL]");
}

// Empty and "." components are dropped and a trailing slash is accepted, but ".." is not resolved,
// so "/dev/../dev/null" does not count. The path must also be absolute.
TEST(TrvPaths, NullDeviceByComponents) {
  for (const char* yes : {"/dev/null", "//dev/null", "/dev//null", "/dev/./null", "/./dev/null/"}) {
    EXPECT_TRUE(is_null_device(yes)) << yes;
  }
  for (const char* no : {"dev/null", "/dev/null2", "/dev/nul", "/dev", "/dev/null/x",
                         "/dev/../dev/null", "./dev/null", ""}) {
    EXPECT_FALSE(is_null_device(no)) << no;
  }
}

// Trailing slashes and "." are skipped to find the name. The root and a path ending in ".." have
// none and give an empty string; invalid bytes come out escaped.
TEST(TrvPaths, FileNameOfLastComponent) {
  EXPECT_EQ(file_name_of("src/main.rs"), "main.rs");
  EXPECT_EQ(file_name_of("main.rs"), "main.rs");
  EXPECT_EQ(file_name_of("dir/sub/"), "sub");
  EXPECT_EQ(file_name_of("dir/x.py/."), "x.py");
  EXPECT_EQ(file_name_of("/"), "");
  EXPECT_EQ(file_name_of("a/.."), "");
  EXPECT_EQ(file_name_of("\xff.c"), "\\xFF.c");
}

// An untouched Cli must map to default rules, so that each rule checked afterwards comes from a
// flag set here. The patterns keep their order.
TEST(TrvRules, WhitespaceIndexAndFlagsMap) {
  Cli cli;
  EXPECT_EQ(rules_of(cli), text::TextRules{});
  cli.whitespace = WhitespaceArg::both;
  cli.ignore_case = true;
  cli.unimportant = {"a", "b"};
  cli.ignore_blank_lines = true;
  cli.compare_eol = true;
  cli.ignore_comments = true;
  const text::TextRules rules = rules_of(cli);
  EXPECT_EQ(rules.whitespace, text::Whitespace::ignoreLeadingTrailing);
  EXPECT_TRUE(rules.ignoreCase && rules.ignoreBlankLines && rules.compareEol &&
              rules.ignoreComments);
  EXPECT_EQ(rules.unimportantRegexes, (std::vector<std::string>{"a", "b"}));
  // The same Cli is mapped again; only the whitespace choice differs from the first mapping.
  cli.whitespace = WhitespaceArg::amount;
  EXPECT_EQ(rules_of(cli).whitespace, text::Whitespace::ignoreAmount);
}

// Under --ignore-comments only what the language itself reads as a comment
// is unimportant: a comment marker inside a string, a character, a raw
// string, a template, a regular expression, a heredoc or an attribute value
// starts no comment, so a change of the code after it counts.
TEST(TrvTextReport, CommentMarkersInsideLiteralsStartNoComment) {
  const proc::TempDir dir;
  int k = 0;
  for (const auto& c : tarvel_core::syntax::testing::literal_marker_cases()) {
    SCOPED_TRACE(std::string(c.what) + " in " + c.file_name);
    // Each case gets its own numbered folder, so cases that share a file name cannot meet each
    // other's inputs or output.
    const std::string sub = dir.path() + "/" + std::to_string(k++);
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    Cli cli;
    cli.left = sub + "/left-" + c.file_name;
    cli.right = sub + "/right-" + c.file_name;
    // The left- and right- prefixes keep a file's extension but would change a name that matters
    // as a whole, so the two Makefiles keep theirs in separate folders.
    if (std::string(c.file_name) == "Makefile") {
      ASSERT_EQ(::mkdir((sub + "/l").c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((sub + "/r").c_str(), 0700), 0);
      cli.left = sub + "/l/Makefile";
      cli.right = sub + "/r/Makefile";
    }
    proc::write_file(cli.left, c.left);
    proc::write_file(cli.right, c.right);
    cli.report = true;
    cli.ignore_comments = true;
    // Without a syntax in the case, the Cli keeps its default.
    if (c.syntax != nullptr) cli.syntax = c.syntax;
    const std::string out_path = sub + "/out";
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const auto code = report(cli, fd, UINT64_MAX);
    ::close(fd);
    // Checked after the close, because a failed ASSERT leaves the test at once and would skip it.
    ASSERT_TRUE(code.has_value());
    const std::string out = proc::read_file(out_path);
    // Code 1 is expected when the change counts, and 0 when it lies only in what is read as a
    // comment.
    EXPECT_EQ(*code, c.important ? 1 : 0) << out;
    // Code 0 alone would not show that the change was noticed, so the report must also mention it
    // as unimportant.
    if (!c.important) {
      EXPECT_NE(out.find("unimportant"), std::string::npos) << out;
    }
    // A case expecting 1 could pass with no syntax in use at all, since no comment would then be
    // recognised; this rules that out.
    EXPECT_EQ(out.find("# syntax none"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace trv
