// The real `trv` binary run as a child process: golden outputs of whole
// reports, the refusals of the entry with their exact messages, and output
// failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine/text/tests/lossy_cases.h"

namespace trv {
namespace {

using proc::read_file;
using proc::run_trv;
using proc::RunOptions;
using proc::RunResult;
using proc::StdoutTo;
using proc::TempDir;
using proc::test_dir;
using Args = std::vector<std::string>;

// The style sheet belongs to the engine's page head; the goldens pin what the
// tool writes around it.
std::string without_style(std::string html) {
  const std::size_t open = html.find("<style>");
  const std::size_t close = html.find("</style>");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    html.replace(open + 7, close - open - 7, "...");
  }
  return html;
}

struct Golden {
  std::string folder;  // under data/, the child's working folder
  Args args;
  std::string golden;  // under golden/
  int exit_code;
};

TEST(TrvGolden, ReportsMatchByteForByte) {
  const std::vector<Golden> cases = {
      {"text-example", {"--report", "--context", "1", "a.txt", "b.txt"}, "text-example.txt", 1},
      {"text-example",
       {"--report", "--format", "html", "--context", "1", "a.txt", "b.txt"},
       "text-example.html",
       1},
      {"merge-example", {"--report", "a.txt", "b.txt", "base.txt"}, "merge-example.txt", 1},
      // OUTPUT is ignored with --report: neither read nor written.
      {"merge-example",
       {"--report", "a.txt", "b.txt", "base.txt", "never-written.txt"},
       "merge-example.txt",
       1},
      {"rich",
       {"--report", "--compare-eol", "--inline", "--context", "1", "left.txt", "right.txt"},
       "rich.txt",
       1},
      {"rich",
       {"--report", "--format", "html", "--compare-eol", "--context", "1", "left.txt", "right.txt"},
       "rich.html",
       1},
      {"rich", {"--help"}, "help.txt", 0},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.golden);
    const RunResult r = run_trv(c.args, {.cwd = test_dir() + "/data/" + c.folder});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, "");
    const std::string expected = read_file(test_dir() + "/golden/" + c.golden);
    EXPECT_EQ(without_style(r.out), without_style(expected));
  }
  EXPECT_FALSE(std::filesystem::exists(test_dir() + "/data/merge-example/never-written.txt"));
  EXPECT_EQ(run_trv({"--version"}).out, "trv 1.0.0\n");
}

// Inputs shared by the refusal table.
class TrvRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    a = dir.file("a.txt", "one\ntwo\n");
    b = dir.file("b.txt", "one\nTWO\n");
    base = dir.file("base.txt", "one\n2\n");
    bin = dir.file("x.bin", std::string("\x01\x00\x02", 3));
    folder = dir.path() + "/sub";
    std::filesystem::create_directory(folder);
    folder2 = dir.path() + "/sub2";
    std::filesystem::create_directory(folder2);
    missing = dir.path() + "/missing";
  }
  TempDir dir;
  std::string a, b, base, bin, folder, folder2, missing;
};

struct Refusal {
  Args args;
  std::string err;  // the whole of standard error
};

constexpr const char* kLanguages =
    "swift, objc, c, cpp, rust, go, python, javascript, typescript, tsx, java, kotlin, csharp, "
    "php, ruby, bash, lua, sql, html, css, xml, json, yaml, toml, markdown, make";
constexpr const char* kRulesMerge =
    "trv: --ignore-case, --whitespace, --unimportant, --ignore-blank-lines, --compare-eol and "
    "--ignore-comments do not apply to merges\n";
constexpr const char* kRulesHex =
    "trv: --ignore-case, --whitespace, --unimportant, --ignore-blank-lines, --compare-eol and "
    "--ignore-comments do not apply to --hex\n";
constexpr const char* kLineRulesTable =
    "trv: --ignore-blank-lines, --compare-eol and --ignore-comments do not apply to tables\n";
constexpr const char* kImage = "trv: --image compares two image files; text rules do not apply\n";
constexpr const char* kHtml =
    "trv: HTML reports support two-way text and folder comparisons only\n";
constexpr const char* kTolerance = "trv: --numeric-tolerance must be a number >= 0\n";
constexpr const char* kNoEntry = ": No such file or directory (os error 2)\n";

TEST_F(TrvRefusals, EachExitsTwoWithItsMessageAndPrintsNothing) {
  const std::string syntax_msg =
      std::string("trv: unknown --syntax \"JSON\" (one of: ") + kLanguages + ")\n";
  const std::vector<Refusal> cases = {
      // The language check runs first, on both roads.
      {{"--report", "--ignore-comments", "--syntax", "JSON", a, b}, syntax_msg},
      {{"--ignore-comments", "--syntax", "JSON", missing, missing}, syntax_msg},
      {{"--report", "--ignore-comments", "--syntax", "a\"b\n", a, b},
       std::string("trv: unknown --syntax \"a\\\"b\\n\" (one of: ") + kLanguages + ")\n"},
      // HTML limits come before any path is read.
      {{"--report", "--format", "html", missing, missing, missing}, kHtml},
      {{"--report", "--format", "html", "--table", a, b}, kHtml},
      {{"--report", "--format", "html", "--hex", a, b}, kHtml},
      {{"--report", "--format", "html", "--image", a, b}, kHtml},
      // Merges take no rules; inputs are checked LEFT, RIGHT, BASE.
      {{"--report", "--ignore-case", a, b, base}, kRulesMerge},
      {{"--report", "--whitespace", "all", a, b, base}, kRulesMerge},
      {{"--report", "--unimportant", "x", a, b, base}, kRulesMerge},
      {{"--report", "--ignore-comments", a, b, base}, kRulesMerge},
      {{"--report", missing, missing + "2", base}, "trv: " + missing + kNoEntry},
      {{"--report", a, missing, missing + "2"}, "trv: " + missing + kNoEntry},
      {{"--report", a, b, missing}, "trv: " + missing + kNoEntry},
      {{"--report", a, folder, base}, "trv: folder merge is not supported\n"},
      {{"--report", a, b, bin}, "trv: " + bin + ": binary files cannot be merged\n"},
      // Two-way path checks.
      {{"--report", missing, missing + "2"}, "trv: " + missing + kNoEntry},
      {{"--report", a, missing}, "trv: " + missing + kNoEntry},
      {{"--report", folder, a}, "trv: cannot compare a folder with a file\n"},
      {{"--report", "/dev/null", folder}, "trv: cannot compare a folder with a file\n"},
      // Tables.
      {{"--report", "--table", folder, folder2}, "trv: --table compares two files, not folders\n"},
      {{"--report", "--table", "--compare-eol", a, b}, kLineRulesTable},
      {{"--report", "--table", "--ignore-blank-lines", a, b}, kLineRulesTable},
      {{"--report", "--table", "--ignore-comments", a, b}, kLineRulesTable},
      {{"--report", "--table", "--delimiter", "", a, b},
       "trv: unsupported delimiter \"\" (use one ASCII character or \"tab\")\n"},
      {{"--report", "--table", "--delimiter", "ab", a, b},
       "trv: unsupported delimiter \"ab\" (use one ASCII character or \"tab\")\n"},
      {{"--report", "--table", "--delimiter", "\"", a, b},
       "trv: unsupported delimiter \"\\\"\" (use one ASCII character or \"tab\")\n"},
      {{"--report", "--table", "--delimiter", "\n", a, b},
       "trv: unsupported delimiter \"\\n\" (use one ASCII character or \"tab\")\n"},
      {{"--report", "--table", "--delimiter", "\xC3\xA9", a, b},
       "trv: unsupported delimiter \"\xC3\xA9\" (use one ASCII character or \"tab\")\n"},
      {{"--report", "--table", "--numeric-tolerance", "-1", a, b}, kTolerance},
      {{"--report", "--table", "--numeric-tolerance", "inf", a, b}, kTolerance},
      {{"--report", "--table", "--numeric-tolerance", "nan", a, b}, kTolerance},
      // Images and bytes.
      {{"--report", "--image", folder, folder2}, kImage},
      {{"--report", "--image", "--ignore-case", a, b}, kImage},
      {{"--report", "--hex", "--whitespace", "both", a, b}, kRulesHex},
      {{"--report", "--hex", "--compare-eol", a, b}, kRulesHex},
      // A binary file has no HTML text report.
      {{"--report", "--format", "html", bin, a}, "trv: " + bin + ": not a text file\n"},
      {{"--report", "--format", "html", bin, bin}, "trv: " + bin + ": not a text file\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_trv(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Options that pass the entry's checks reach their report: each ends with
// its own verdict or its own refusal, never with one of the entry's.
TEST_F(TrvRefusals, AcceptedCombinationsReachTheirReports) {
  struct Reached {
    Args args;
    int exit_code;
    std::string err;
  };
  const std::vector<Reached> cases = {
      {{"--report", folder, folder2}, 0, ""},
      {{"--report", "--hex", folder, folder2},
       2,
       "trv: " + folder + ": --hex compares two files, not folders\n"},
      {{"--report", "--hex", "--by-offset", a, b}, 1, ""},
      {{"--report", "--image", "--tolerance", "3", a, b},
       2,
       "trv: " + a + ": not a supported image\n"},
      {{"--report", "--table", a, b}, 1, ""},
      {{"--report", "--table", "--ignore-case", "--whitespace", "all", "--unimportant", "x", a, b},
       0,
       ""},
      {{"--report", "--table", "--numeric-tolerance", "-0", "--header", a, b}, 1, ""},
  };
  for (const char* delimiter : {"tab", "\\t", "\t", ",", ";", "|"}) {
    const RunResult r = run_trv({"--report", "--table", "--delimiter", delimiter, a, b});
    EXPECT_EQ(r.err, "") << delimiter;
    EXPECT_EQ(r.exit_code, 1) << delimiter;
  }
  for (const Reached& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_trv(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.empty(), c.exit_code == 2) << r.out;
  }
}

TEST_F(TrvRefusals, UsageErrorsComeFromTheParser) {
  const RunResult r = run_trv({"--report", "--format", "HTML", a, b});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "error: invalid value 'HTML' for '--format <FORMAT>'\n  [possible values: text, html]\n\n"
      "For more information, try '--help'.\n");
  EXPECT_EQ(run_trv({a, b, base, "out", "fifth"}).exit_code, 2);
}

TEST_F(TrvRefusals, InvalidPatternAfterTheDescriptions) {
  const RunResult r = run_trv({"--report", "--unimportant", "(", a, b});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "--- " + a + " (UTF-8, LF, 2 lines)\n+++ " + b + " (UTF-8, LF, 2 lines)\n");
  EXPECT_TRUE(r.err.starts_with("trv: invalid regex \"(\": ")) << r.err;
}

std::string header(const std::string& left_desc, const std::string& right_desc) {
  return "--- " + left_desc + "\n+++ " + right_desc + "\n";
}

TEST(TrvTextReport, IdenticalFilesPrintOnlyTheFrame) {
  const TempDir dir;
  const std::string f = dir.file("f.txt", "x\ny\n");
  const RunResult r = run_trv({"--report", "--context", "5", f, f});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            header(f + " (UTF-8, LF, 2 lines)", f + " (UTF-8, LF, 2 lines)") +
                "# sections=0 important=0 changed=0 left_only=0 right_only=0 unimportant=0\n");
  // The HTML page shows the whole file as one left-out row.
  const RunResult html = run_trv({"--report", "--format", "html", "--context", "5", f, f});
  EXPECT_EQ(html.exit_code, 0);
  EXPECT_NE(html.out.find("<tbody><tr class=\"omitted\"><td colspan=\"4\">&hellip;</td></tr>"
                          "</tbody></table><footer>"),
            std::string::npos);
}

TEST(TrvTextReport, ContextIsTakenPerBlock) {
  const TempDir dir;
  const std::string l = dir.file("l", "A\ns1\ns2\ns3\nB\n");
  const std::string r = dir.file("r", "a\ns1\ns2\ns3\nb\n");
  const RunResult out = run_trv({"--report", "--context", "2", l, r});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out,
            header(l + " (UTF-8, LF, 5 lines)", r + " (UTF-8, LF, 5 lines)") +
                "@@ changed L1,1 R1,1 important @@\n"
                "-      1         A\n"
                "+             1  a\n"
                "       2      2  s1\n"
                "       3      3  s2\n"
                "       3      3  s2\n"
                "       4      4  s3\n"
                "@@ changed L5,1 R5,1 important @@\n"
                "-      5         B\n"
                "+             5  b\n"
                "# sections=2 important=2 changed=2 left_only=0 right_only=0 unimportant=0\n");
}

TEST(TrvTextReport, UnimportantBlocksUseTheTildeMarker) {
  const TempDir dir;
  const std::string l = dir.file("l", "a\n\nb\n");
  const std::string r = dir.file("r", "a\nb\n");
  const RunResult out = run_trv({"--report", "--ignore-blank-lines", l, r});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out,
            header(l + " (UTF-8, LF, 3 lines)", r + " (UTF-8, LF, 2 lines)") +
                "@@ left-only L2,1 R2,0 unimportant @@\n"
                "~      2         \n"
                "# sections=1 important=0 changed=0 left_only=1 right_only=0 unimportant=0\n");
  const std::string u1 = dir.file("u1", "Hello\n");
  const std::string u2 = dir.file("u2", "hello\n");
  const RunResult same_case = run_trv({"--report", "--ignore-case", u1, u2});
  EXPECT_EQ(same_case.exit_code, 0);
  EXPECT_NE(same_case.out.find("@@ unimportant L1,1 R1,1 unimportant @@\n"
                               "~      1         Hello\n"
                               "~             1  hello\n"),
            std::string::npos);
}

TEST(TrvTextReport, InlineMarksAndLineEndings) {
  const TempDir dir;
  const std::string l = dir.file("l", "Foo bar\n\xF0\x9F\x98\x80 x\nend\r\nlast\n");
  const std::string r = dir.file("r", "foo baz\n\xF0\x9F\x98\x80 y\nend\nlast");
  const RunResult out = run_trv({"--report", "--ignore-case", "--inline", "--compare-eol", l, r});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out,
            header(l + " (UTF-8, mixed EOL, 4 lines)", r + " (UTF-8, LF, 4 lines)") +
                "@@ changed L1,4 R1,4 important @@\n"
                "-      1         (~Foo~) ba[-r-]\n"
                "+             1  (~foo~) ba{+z+}\n"
                "-      2         \xF0\x9F\x98\x80 [-x-]\n"
                "+             2  \xF0\x9F\x98\x80 {+y+}\n"
                "-      3         end  [CRLF]\n"
                "+             3  end  [LF]\n"
                "-      4         last  [LF]\n"
                "+             4  last  [no EOL]\n"
                "# sections=1 important=1 changed=4 left_only=0 right_only=0 unimportant=0\n");
}

TEST(TrvTextReport, BinaryFilesAreComparedByBytes) {
  const TempDir dir;
  const std::string b1 = dir.file("left.bin", std::string("\0\1\2", 3));
  const std::string b2 = dir.file("right.bin", std::string("\0\1\3", 3));
  const std::string t = dir.file("t.txt", "text\n");
  const RunResult differ = run_trv({"--report", b1, b2});
  EXPECT_EQ(differ.exit_code, 1);
  EXPECT_EQ(differ.out, header(b1 + " (binary)", b2 + " (binary)") + "# binary files differ\n");
  const RunResult same = run_trv({"--report", "--ignore-case", b1, b1});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out,
            header(b1 + " (binary)", b1 + " (binary)") + "# binary files are identical\n");
  const RunResult mixed = run_trv({"--report", t, b1});
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(mixed.out,
            header(t + " (UTF-8, LF, 1 lines)", b1 + " (binary)") + "# binary files differ\n");
}

// Files that decode to the same text: bytes that differ behind replacement
// characters are a difference, in either form; the description says which
// side was decoded with replacements.
TEST(TrvTextReport, BytesBehindReplacementCharactersCount) {
  const TempDir dir;
  for (const auto& c : tarvel_core::text::testing::lossy_cases()) {
    SCOPED_TRACE(c.name);
    const std::string l = dir.file("l", c.left);
    const std::string r = dir.file("r", c.right);
    const RunResult text = run_trv({"--report", l, r});
    EXPECT_EQ(text.exit_code, c.differ ? 1 : 0);
    const std::string counts = c.differ ? "# sections=1 important=1 changed=1 left_only=0 "
                                          "right_only=0 unimportant=0\n"
                                        : "# sections=0 important=0 changed=0 left_only=0 "
                                          "right_only=0 unimportant=0\n";
    EXPECT_TRUE(text.out.ends_with(counts)) << text.out;
    const RunResult html = run_trv({"--report", "--format", "html", l, r});
    EXPECT_EQ(html.exit_code, c.differ ? 1 : 0);
  }
  const std::string l = dir.file("l", "\xEF\xBB\xBFok\nbad:\xFF\n");
  const std::string r = dir.file("r", "\xEF\xBB\xBFok\nbad:\xFE\n");
  const RunResult out = run_trv({"--report", "--inline", l, r});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out,
            header(l + " (UTF-8 BOM, lossy, LF, 2 lines)", r + " (UTF-8 BOM, lossy, LF, 2 lines)") +
                "@@ changed L2,1 R2,1 important @@\n"
                "-      2         bad:[-\xEF\xBF\xBD-]\n"
                "+             2  bad:{+\xEF\xBF\xBD+}\n"
                "# sections=1 important=1 changed=1 left_only=0 right_only=0 unimportant=0\n");
  const RunResult html = run_trv({"--report", "--format", "html", l, r});
  EXPECT_NE(html.out.find(l + " (UTF-8 BOM, lossy, LF, 2 lines)<br>"), std::string::npos)
      << html.out;
}

// Files the rules call the same whose bytes differ: the folder report marks
// them as an unimportant difference, never "=", and the text report says
// in a line of its own what still differs; neither counts as a difference
// for the exit code.
TEST(TrvReports, TextsTheRulesEquateInOtherBytes) {
  std::string utf16le = "\xFF\xFE";  // "\u4E2D\u6587\n" twice, with a mark
  for (int i = 0; i < 2; ++i) utf16le += std::string("\x2D\x4E\x87\x65\n\0", 6);
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\n\xE4\xB8\xAD\xE6\x96\x87\n";
  struct Case {
    const char* what;
    std::string left, right;
    Args rules;
    const char* mark;  // the folder report's mark of the pair
    const char* note;  // the text report's line, or "" for none
    int exit_code;     // of both reports
  };
  const Case cases[] = {
      {"CRLF against LF", "a\r\nb\r\n", "a\nb\n", {}, "~",
       "# texts are the same, bytes differ: line endings\n", 0},
      {"a byte-order mark", "\xEF\xBB\xBF" "a\n", "a\n", {}, "~",
       "# texts are the same, bytes differ: byte-order mark\n", 0},
      {"no last line ending", "a", "a\n", {}, "~",
       "# texts are the same, bytes differ: line endings\n", 0},
      {"a byte-order mark, endings counted", "\xEF\xBB\xBF" "a\n", "a\n", {"--compare-eol"}, "~",
       "# texts are the same, bytes differ: byte-order mark\n", 0},
      {"another encoding", utf8, utf16le, {}, "~",
       "# texts are the same, bytes differ: encoding, byte-order mark\n", 0},
      {"endings swapped, equal sizes", "a\r\nb\n", "a\nb\r\n", {}, "~",
       "# texts are the same, bytes differ: line endings\n", 0},
      // Not the same texts, or the same bytes: no such line.
      {"CRLF against LF, endings counted", "a\r\n", "a\n", {"--compare-eol"}, "\xE2\x89\xA0", "", 1},
      {"spaces the rules ignore", "x  y\n", "x y\n", {"--whitespace", "all"}, "~", "", 0},
      {"the same bytes", "a\r\n", "a\r\n", {}, "=", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/L");
    std::filesystem::create_directories(dir.path() + "/R");
    const std::string l = dir.file("L/f.txt", c.left);
    const std::string r = dir.file("R/f.txt", c.right);

    Args folder{"--report", "--criteria", "rules", "--folder-filter", "all"};
    folder.insert(folder.end(), c.rules.begin(), c.rules.end());
    folder.insert(folder.end(), {"L", "R"});
    const RunResult tree = run_trv(folder, {.cwd = dir.path()});
    EXPECT_EQ(tree.exit_code, c.exit_code) << tree.out << tree.err;
    EXPECT_NE(tree.out.find("\n" + std::string(c.mark) + " f.txt  "), std::string::npos)
        << tree.out;

    Args text{"--report"};
    text.insert(text.end(), c.rules.begin(), c.rules.end());
    text.insert(text.end(), {l, r});
    const RunResult report = run_trv(text);
    EXPECT_EQ(report.exit_code, c.exit_code) << report.out << report.err;
    const std::size_t counts = report.out.rfind("# sections=");
    ASSERT_NE(counts, std::string::npos) << report.out;
    // The line stands just before the counts, which stay the last line.
    const std::size_t before = report.out.rfind('\n', counts - 2);
    const std::string previous = report.out.substr(before + 1, counts - before - 1);
    if (*c.note == '\0') {
      EXPECT_EQ(report.out.find("# texts are the same"), std::string::npos) << report.out;
    } else {
      EXPECT_EQ(previous, c.note) << report.out;
    }

    // The HTML form says the same at the end of its summary.
    Args html{"--report", "--format", "html"};
    html.insert(html.end(), c.rules.begin(), c.rules.end());
    html.insert(html.end(), {l, r});
    const RunResult page = run_trv(html);
    EXPECT_EQ(page.exit_code, c.exit_code) << page.err;
    const std::size_t summary = page.out.find("<p class=\"summary\">");
    ASSERT_NE(summary, std::string::npos) << page.out;
    const std::string line =
        page.out.substr(summary, page.out.find("</p>", summary) + 4 - summary);
    if (*c.note == '\0') {
      EXPECT_EQ(page.out.find("texts are the same"), std::string::npos) << line;
    } else {
      const std::string words(c.note + 2, std::strlen(c.note) - 3);  // without "# " and "\n"
      EXPECT_TRUE(line.ends_with(" · " + words + "</p>")) << line;
    }
  }
}

TEST(TrvTextReport, CommentMasksThroughHighlighting) {
  const TempDir dir;
  const std::string p1 = dir.file("one.py", "# hello\nx = 1\n");
  const std::string p2 = dir.file("two.py", "# goodbye\nx = 1\n");
  const RunResult py = run_trv({"--report", "--ignore-comments", p1, p2});
  EXPECT_EQ(py.exit_code, 0);
  EXPECT_NE(py.out.find("# syntax python / python\n@@ unimportant L1,1 R1,1 unimportant @@\n"),
            std::string::npos)
      << py.out;
  // Without the rule the comment counts.
  EXPECT_EQ(run_trv({"--report", p1, p2}).exit_code, 1);
  // Files of no known kind: no masks, and the change counts.
  const std::string u1 = dir.file("one.unknown", "# hello\n");
  const std::string u2 = dir.file("two.unknown", "# goodbye\n");
  const RunResult none = run_trv({"--report", "--ignore-comments", u1, u2});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.out.find("# syntax none / none\n@@ changed"), std::string::npos) << none.out;
  // --syntax forces the language of both sides.
  const RunResult forced = run_trv({"--report", "--ignore-comments", "--syntax", "bash", u1, u2});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_NE(forced.out.find("# syntax bash / bash\n"), std::string::npos) << forced.out;
  // The hidden row passes the check.
  EXPECT_EQ(
      run_trv({"--report", "--ignore-comments", "--syntax", "markdown_inline", u1, u1}).exit_code,
      0);
}

// A comment left open on one side takes in code of the next line, whose
// bytes did not change: under --ignore-comments that line is a change, in
// the text and HTML forms and in the folder comparison by rules.
TEST(TrvTextReport, CodeTakenIntoACommentOnAnUnchangedLineCounts) {
  const TempDir dir;
  std::filesystem::create_directories(dir.path() + "/l");
  std::filesystem::create_directories(dir.path() + "/r");
  const std::string a = dir.file(
      "l/a.c", "    int timeout = 30; /* seconds */\n    connect(host, /* retries */ 3);\n");
  const std::string b = dir.file(
      "r/a.c", "    int timeout = 30; /* seconds\n    connect(host, /* retries */ 3);\n");
  const RunResult text = run_trv({"--report", "--ignore-comments", a, b});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out,
            header(a + " (UTF-8, LF, 2 lines)", b + " (UTF-8, LF, 2 lines)") +
                "# syntax c / c\n"
                "@@ unimportant L1,1 R1,1 unimportant @@\n"
                "~      1             int timeout = 30; /* seconds */\n"
                "~             1      int timeout = 30; /* seconds\n"
                "@@ changed L2,1 R2,1 important @@\n"
                "-      2             connect(host, /* retries */ 3);\n"
                "+             2      connect(host, /* retries */ 3);\n"
                "# sections=1 important=1 changed=1 left_only=0 right_only=0 unimportant=1\n");
  const RunResult html = run_trv({"--report", "--ignore-comments", "--format", "html", a, b});
  EXPECT_EQ(html.exit_code, 1);
  EXPECT_NE(html.out.find("Important: 1"), std::string::npos);

  const RunResult folder = run_trv(
      {"--report", "--criteria", "rules", "--ignore-comments", dir.path() + "/l", dir.path() + "/r"});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_NE(folder.out.find("\n≠ a.c"), std::string::npos) << folder.out;
  // Only the comment changed: unimportant, marked `~`.
  dir.file("r/a.c", "    int timeout = 30; /* minutes */\n    connect(host, /* retries */ 3);\n");
  const RunResult quiet = run_trv({"--report", "--criteria", "rules", "--ignore-comments",
                                   "--folder-filter", "all", dir.path() + "/l", dir.path() + "/r"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_NE(quiet.out.find("\n~ a.c"), std::string::npos) << quiet.out;
}

// Whether the rule could be applied to each side, by its size and by its
// work: a side over the 8 MiB highlighting limit, and one whose highlighting
// runs over its budget (a string among unclosed braces, which the error
// recovery takes in quadratic time), have their comments compared as text,
// and both forms say so with the reason, where the rules are shown.
TEST(TrvTextReport, CommentsComparedAsTextSayWhy) {
  const TempDir dir;
  // JSON with a comment that differs between the sides, and `filler` lines
  // of 1,000 bytes with their line feeds.
  const auto json = [](std::string_view comment, std::size_t filler) {
    std::string text = "// " + std::string(comment) + "\n[\n";
    const std::string line = "  " + std::string(997, '1') + ",\n";
    for (std::size_t i = 0; i < filler; ++i) text += line;
    return text + "  2\n]\n";
  };
  constexpr std::size_t kOverLimit = 8'388'608 / 1'000 + 1;
  const std::string hostile =
      "// one\n" + std::string(10'000, '{') + "\"a\"" + std::string(10'000, '{') + "\n";
  struct Case {
    const char* what;
    std::string left;
    std::string right;
    const char* word;  // after "comments compared as text: "; none when applied
    bool html;         // the HTML form too
  };
  const Case cases[] = {
      {"small", json("one", 3), json("two", 3), nullptr, true},
      {"left over the limit", json("one", kOverLimit), json("two", 3),
       "over the 8 MiB highlighting limit (left)", true},
      {"both over the limit", json("one", kOverLimit), json("two", kOverLimit),
       "over the 8 MiB highlighting limit (both sides)", false},
      {"right spends its budget", json("one", 3), hostile,
       "highlighting ran over its work budget (right)", true},
      {"over the limit and spent", json("one", kOverLimit), hostile,
       "over the 8 MiB highlighting limit (left); highlighting ran over its work budget "
       "(right)",
       false},
      // The first lines are equal: with the rule on one side only they
      // would differ.
      {"the same comment, right spends its budget", "// one\n[1]\n", hostile,
       "highlighting ran over its work budget (right)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string left = dir.file("left.json", c.left);
    const std::string right = dir.file("right.json", c.right);
    const RunResult text = run_trv({"--report", "--ignore-comments", left, right});
    ASSERT_TRUE(text.exit_code == 0 || text.exit_code == 1) << text.err;
    EXPECT_NE(text.out.find("# syntax json / json\n"), std::string::npos)
        << text.out.substr(0, 300);
    const std::string line = c.word ? std::string("comments compared as text: ") + c.word : "";
    if (c.word == nullptr) {
      EXPECT_EQ(text.exit_code, 0) << "the comment difference does not count";
      EXPECT_EQ(text.out.find("compared as text"), std::string::npos);
    } else {
      // The first line is a comment difference, which counts.
      EXPECT_EQ(text.exit_code, 1);
      EXPECT_NE(text.out.find("# syntax json / json\n# " + line + "\n"), std::string::npos)
          << text.out.substr(0, 300);
      // Both sides' comments count: the comparison is the one without the
      // rule.
      const RunResult plain = run_trv({"--report", left, right});
      EXPECT_EQ(text.out.substr(text.out.rfind("# sections=")),
                plain.out.substr(plain.out.rfind("# sections=")));
    }
    if (!c.html) continue;
    const RunResult html =
        run_trv({"--report", "--ignore-comments", "--format", "html", left, right});
    ASSERT_EQ(html.exit_code, text.exit_code) << html.err;
    const std::size_t rules = html.out.find("<p class=\"rules\">");
    ASSERT_NE(rules, std::string::npos);
    if (c.word == nullptr) {
      EXPECT_EQ(html.out.find("compared as text"), std::string::npos);
    } else {
      EXPECT_EQ(html.out.find(line), html.out.find('\n', rules) + 1) << "the line after the rules";
    }
  }
}

TEST(TrvTextReport, NullDeviceIsAnEmptyFile) {
  const TempDir dir;
  const std::string f = dir.file("f.txt", "x\n");
  const RunResult r = run_trv({"--report", "//dev/./null", f});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            header("//dev/./null (UTF-8, no EOL, 0 lines)", f + " (UTF-8, LF, 1 lines)") +
                "@@ right-only L1,0 R1,1 important @@\n"
                "+             1  x\n"
                "# sections=1 important=1 changed=0 left_only=0 right_only=1 unimportant=0\n");
}

struct MergeCase {
  std::string name;
  std::string left, right, base;
  std::string body;  // what follows the three description lines
  int exit_code;
};

// The merge report of three inputs written to `dir`.
struct MergeRun {
  std::string l, r, b;
  RunResult out;
};
MergeRun run_merge(const TempDir& dir, const std::string& left, const std::string& right,
                   const std::string& base) {
  MergeRun run{dir.file("l", left), dir.file("r", right), dir.file("b", base), {}};
  run.out = run_trv({"--report", run.l, run.r, run.b});
  return run;
}

TEST(TrvMergeReport, RegionsAndCounts) {
  const std::vector<MergeCase> cases = {
      {"left change", "one\ntwo\nthree\n", "one\n2\nthree\n", "one\n2\nthree\n",
       "@@ unchanged L1,1 B1,1 R1,1 @@\none\n"
       "@@ left-change L2,1 B2,1 R2,1 @@\ntwo\n"
       "@@ unchanged L3,1 B3,1 R3,1 @@\nthree\n"
       "# regions=3 conflicts=0 left_changes=1 right_changes=0 both_same=0\n",
       0},
      {"right change", "one\n", "ONE\n", "one\n",
       "@@ right-change L1,1 B1,1 R1,1 @@\nONE\n"
       "# regions=1 conflicts=0 left_changes=0 right_changes=1 both_same=0\n",
       0},
      {"both same", "x\nnew\n", "x\nnew\n", "x\nold\n",
       "@@ unchanged L1,1 B1,1 R1,1 @@\nx\n"
       "@@ both-same L2,1 B2,1 R2,1 @@\nnew\n"
       "# regions=2 conflicts=0 left_changes=0 right_changes=0 both_same=1\n",
       0},
      {"identical", "a\nb\n", "a\nb\n", "a\nb\n",
       "@@ unchanged L1,2 B1,2 R1,2 @@\na\nb\n"
       "# regions=1 conflicts=0 left_changes=0 right_changes=0 both_same=0\n",
       0},
      {"all empty", "", "", "",
       "# regions=0 conflicts=0 left_changes=0 right_changes=0 both_same=0\n", 0},
      // The unterminated last line is a change, and still ends with a line feed.
      {"open end", "a\nb", "a\nb\n", "a\nb\n",
       "@@ unchanged L1,1 B1,1 R1,1 @@\na\n"
       "@@ left-change L2,1 B2,1 R2,1 @@\nb\n"
       "# regions=2 conflicts=0 left_changes=1 right_changes=0 both_same=0\n",
       0},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const RunResult out = run_merge(dir, c.left, c.right, c.base).out;
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.err, "");
    const std::size_t third = out.out.find("\n+++ ");
    ASSERT_NE(third, std::string::npos) << out.out;
    EXPECT_EQ(out.out.substr(out.out.find('\n', third + 1) + 1), c.body);
  }
}

TEST(TrvMergeReport, NullBaseMakesEveryLineAChange) {
  const TempDir dir;
  const std::string l = dir.file("l", "a\n");
  const std::string r = dir.file("r", "b\n");
  const RunResult out = run_trv({"--report", l, r, "/dev/null"});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out,
            "--- " + l + " (UTF-8, LF, 1 lines)\n||| /dev/null (UTF-8, no EOL, 0 lines)\n+++ " + r +
                " (UTF-8, LF, 1 lines)\n"
                "@@ conflict L1,1 B1,0 R1,1 @@\n<<<<<<< LEFT\na\n||||||| BASE\n=======\nb\n"
                ">>>>>>> RIGHT\n"
                "# regions=1 conflicts=1 left_changes=0 right_changes=0 both_same=0\n");
}

// Lines decoded with replacements merge by their bytes: the regions, the
// counts and the exit code; a side decoded with replacements is described
// as lossy.
TEST(TrvMergeReport, BytesBehindReplacementCharactersCount) {
  const std::map<std::string, char> letters = {{"unchanged", 'U'},   {"left-change", 'L'},
                                               {"right-change", 'R'}, {"both-same", 'B'},
                                               {"conflict", 'C'}};
  for (const auto& c : tarvel_core::text::testing::lossy_merge_cases()) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto [l, r, b, out] = run_merge(dir, c.left, c.right, c.base);
    EXPECT_EQ(out.exit_code, c.conflicts != 0 ? 1 : 0);
    EXPECT_EQ(out.err, "");
    std::string kinds;
    std::size_t at = 0;
    while ((at = out.out.find("\n@@ ", at)) != std::string::npos) {
      at += 4;
      const std::string name = out.out.substr(at, out.out.find(' ', at) - at);
      ASSERT_TRUE(letters.contains(name)) << name;
      kinds += letters.at(name);
    }
    EXPECT_EQ(kinds, c.kinds) << out.out;
    EXPECT_TRUE(out.out.ends_with(
        fmt::format("# regions={} conflicts={} left_changes={} right_changes={} both_same={}\n",
                    kinds.size(), c.conflicts, c.left_changes, c.right_changes, c.both_same)))
        << out.out;
    const auto described = [](const std::string& bytes) {
      return tarvel_core::text::testing::holds_replaced_bytes(bytes)
                 ? " (UTF-8, lossy, LF, 5 lines)\n"
                 : " (UTF-8, LF, 5 lines)\n";
    };
    EXPECT_TRUE(out.out.starts_with("--- " + l + described(c.left) + "||| " + b +
                                    described(c.base) + "+++ " + r + described(c.right)))
        << out.out;
  }
}

// With broken-pipe signals ignored, a failed write must not pass for a
// finished report: every form ends with "stdout: <error>" and exit code 2.
TEST(TrvOutputFailure, EveryFormReportsTheFailedWrite) {
  const std::string data = test_dir() + "/data/";
  const std::vector<Args> runs = {
      {"--report", "--context", "1", data + "text-example/a.txt", data + "text-example/b.txt"},
      {"--report", data + "text-example/a.txt", data + "text-example/a.txt"},
      {"--report", "--format", "html", data + "text-example/a.txt", data + "text-example/b.txt"},
      {"--report", data + "merge-example/a.txt", data + "merge-example/b.txt",
       data + "merge-example/base.txt"},
      {"--report", "--table", data + "table-example/a.csv", data + "table-example/b.csv"},
      {"--report", "--hex", data + "hex-example/a.bin", data + "hex-example/b.bin"},
      {"--report", "--image", data + "image-example/a.png", data + "image-example/b.png"},
      {"--report", "--folder-filter", "all", data + "text-example", data + "merge-example"},
      {"--report", "--format", "html", data + "text-example", data + "merge-example"},
  };
  for (const Args& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult full = run_trv(args, {.stdout_to = StdoutTo::DevFull});
    EXPECT_EQ(full.signal, 0);
    EXPECT_EQ(full.exit_code, 2);
    EXPECT_EQ(full.err, "trv: stdout: No space left on device (os error 28)\n");
    const RunResult closed = run_trv(args, {.stdout_to = StdoutTo::ClosedPipe});
    EXPECT_EQ(closed.signal, 0);
    EXPECT_EQ(closed.exit_code, 2);
    EXPECT_EQ(closed.err, "trv: stdout: Broken pipe (os error 32)\n");
  }
  const RunResult help = run_trv({"--help"}, {.stdout_to = StdoutTo::DevFull});
  EXPECT_EQ(help.exit_code, 2);
}

TEST(TrvOutputFailure, BinaryVerdictAlsoReportsTheFailedWrite) {
  const TempDir dir;
  const std::string b1 = dir.file("a.bin", std::string("\0\1", 2));
  const RunResult full = run_trv({"--report", b1, b1}, {.stdout_to = StdoutTo::DevFull});
  EXPECT_EQ(full.exit_code, 2);
  EXPECT_EQ(full.err, "trv: stdout: No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace trv
