// Paths and names in plain-text reports: control characters are escaped so
// that a file name cannot forge report lines or reach the terminal, and the
// escaped form reads back to exactly one name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/paths.h"
#include "cli/tests/run_trv.h"
#include "engine/error.h"

namespace trv {
namespace {

using proc::run_trv;
using proc::RunResult;
using proc::TempDir;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  return out;
}

// Reads a shown name back by the rule `shown_name` documents: a name shown
// between double quotes (one that begins or ends with a space, or begins
// with a double quote) is what is between them; \n \r \t and \xNN are
// escapes, "\\" is one backslash, "\<" is a "<" that starts no written-out
// character, any other backslash is itself; "<U+XXXX>" is the character of
// that code point.
std::string read_back(std::string_view shown) {
  if (shown.starts_with('"')) shown = shown.substr(1, shown.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.substr(i).starts_with("<U+")) {
      const std::size_t end = shown.find('>', i);
      const std::string digits(shown.substr(i + 3, end - i - 3));
      const auto cp = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
      out += utf8_of(cp);
      i = end;
      continue;
    }
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      out.push_back(shown[i]);
      continue;
    }
    const char next = shown[i + 1];
    if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\');
      ++i;
    } else if (next == 'x' && i + 3 < shown.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else if (shown.substr(i + 1).starts_with("<U+")) {
      out.push_back('<');
      ++i;
    } else {
      out.push_back('\\');
    }
  }
  return out;
}

struct NameCase {
  std::string name;
  std::string shown;
};

// "x", a character drawn as blank (not the plain space), "y.txt", and how
// the name shows.
std::vector<NameCase> blank_names() {
  std::vector<char32_t> blanks = {0x00A0, 0x202F, 0x205F, 0x3000, 0x2800, 0x1D159};
  for (char32_t c = 0x2000; c <= 0x200A; ++c) blanks.push_back(c);
  std::vector<NameCase> names;
  for (const char32_t c : blanks) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "x<U+%04X>y.txt", static_cast<unsigned>(c));
    names.push_back({"x" + utf8_of(c) + "y.txt", shown});
  }
  return names;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(TrvShownName, ControlsEscapedBackslashesOnlyWhereAmbiguous) {
  const std::vector<NameCase> cases = {
      {"plain name.txt", "plain name.txt"},
      {"a\n+++ forged", "a\\n+++ forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"del\x7f", "del\\x7f"},
      // U+009B, the one-byte control sequence introducer of some terminals.
      {"c1\xc2\x9b[m", "c1\\xc2\\x9b[m"},
      // Bidirectional controls would reorder the line around the name: they
      // show by their code points, as in a window or a page.
      {"bidi-\xe2\x80\xaetxt.exe", "bidi-<U+202E>txt.exe"},
      {"iso\xe2\x81\xa6x\xe2\x81\xa9", "iso<U+2066>x<U+2069>"},
      {"mark\xe2\x80\x8f\xd8\x9c", "mark<U+200F><U+061C>"},
      {"emb\xe2\x80\xaa", "emb<U+202A>"},
      // That form written out in a name has its "<" escaped, and a backslash
      // before it doubled; a "<" that starts no such form stays.
      {"bidi-<U+202E>txt.exe", "bidi-\\<U+202E>txt.exe"},
      {"<U+", "\\<U+"},
      {"\\<U+202E>", "\\\\\\<U+202E>"},
      {"\\\xe2\x80\xae", "\\\\<U+202E>"},
      {"a<b>.txt", "a<b>.txt"},
      {"<u+202e>", "<u+202e>"},
      {"\\<b", "\\<b"},
      // Neighbours of the controls are ordinary characters.
      {"dash\xe2\x80\x90\xe2\x81\xa5", "dash\xe2\x80\x90\xe2\x81\xa5"},
      // Printable characters outside ASCII stay; the no-break space, drawn
      // as the plain one, is written out.
      {"caf\xc3\xa9\xc2\xa0x", "caf\xc3\xa9<U+00A0>x"},
      // Each byte that is not UTF-8 shows as \xFF; a valid neighbour stays.
      {"bad\xff", "bad\\xFF"},
      {"bad\xff\xfename.txt", "bad\\xFF\\xFEname.txt"},
      {"caf\xe9.txt", "caf\\xE9.txt"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\x80", "\\x80"},
      {"\xe6\x97\xa5\xe6", "\xe6\x97\xa5\\xE6"},
      // A backslash before such a byte is doubled, so the two read apart.
      {"\\\xff", "\\\\\\xFF"},
      // Backslashes that cannot be read as an escape stay single.
      {"C:\\Users\\me\\", "C:\\Users\\me\\"},
      {"a\\b", "a\\b"},
      // Backslashes that would read as an escape are doubled.
      {"a\\nb", "a\\\\nb"},
      {"\\x41", "\\\\x41"},
      {"two\\\\", "two\\\\\\"},
      {"slash\\\n", "slash\\\\\\n"},
      {"\\\x01", "\\\\\\x01"},
      // Characters that draw nothing show by their code points, unless a
      // script or an emoji needs them where they stand.
      {"zw\u200bj.txt", "zw<U+200B>j.txt"},
      {"zw\u200dj.txt", "zw<U+200D>j.txt"},
      {"zw\ufeffj.txt", "zw<U+FEFF>j.txt"},
      {"shy\u00adx.txt", "shy<U+00AD>x.txt"},
      {"tag\U000E0041", "tag<U+E0041>"},
      {"ls\u2028sep", "ls<U+2028>sep"},
      {"\U0001F468\u200D\U0001F467", "\U0001F468\u200D\U0001F467"},
      {"\\\u200b", "\\\\<U+200B>"},
      // Spaces at either end: the name is quoted; so is one that begins
      // with a quote, and only then does a shown name begin with one.
      {"  e.txt", "\"  e.txt\""},
      {"e.txt ", "\"e.txt \""},
      {"e  .txt", "e  .txt"},
      {"\"  e.txt\"", "\"\"  e.txt\"\""},
      {"\"", "\"\"\""},
      {"e\"", "e\""},
  };
  for (const NameCase& c : cases) {
    const std::string shown = shown_name(c.name);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(shown.find_first_of(std::string("\n\r\t\x1b\x7f\0", 6)), std::string::npos) << shown;
    EXPECT_EQ(tarvel_core::escape_invalid_utf8(shown), shown);  // never a raw invalid byte
    // Round trip: every name is found again, whether UTF-8 or not.
    EXPECT_EQ(read_back(shown), c.name) << shown;
  }
  // Names that differ never look the same.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t j = i + 1; j < cases.size(); ++j) {
      EXPECT_NE(shown_name(cases[i].name), shown_name(cases[j].name)) << i << " " << j;
    }
  }
}

TEST(TrvShownName, MessagesStayOneLineWithTheirOwnEscapes) {
  EXPECT_EQ(one_line("x\ny: No such file or directory"), "x\\ny: No such file or directory");
  // A path in a message is already in its shown form.
  EXPECT_EQ(one_line("x\\<U+202E><U+202E>: gone"), "x\\<U+202E><U+202E>: gone");
  EXPECT_EQ(one_line("\x1b]0;title\x07"), "\\x1b]0;title\\x07");
  // Quoted values escape their own backslashes; they are left as they are.
  EXPECT_EQ(one_line("invalid regex \"\\\\d(\": missing )"), "invalid regex \"\\\\d(\": missing )");
}

// A picture of one pixel in the PAM form.
std::string one_pixel() {
  return "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
         "\x01\x02\x03\xff";
}

struct ReportCase {
  std::string what;
  Args args;
  std::string head;  // how the report begins
};

// Every plain-text report, given an input whose name holds a line break that
// would otherwise start a forged "+++" line.
TEST(TrvShownName, EveryPlainReportEscapesItsPaths) {
  const TempDir dir;
  const std::string& d = dir.path();
  const std::string evil = "a\n+++ forged";
  dir.file(evil, "one\n");
  dir.file("b", "two\n");
  dir.file(evil + ".csv", "id\n1\n");
  dir.file("b.csv", "id\n2\n");
  dir.file(evil + ".pam", one_pixel());
  dir.file("b.pam", one_pixel());
  const std::vector<ReportCase> cases = {
      {"text",
       {evil, "b"},
       "--- a\\n+++ forged (UTF-8, LF, 1 lines)\n+++ b (UTF-8, LF, 1 lines)\n"},
      {"merge",
       {evil, "b", "b"},
       "--- a\\n+++ forged (UTF-8, LF, 1 lines)\n||| b (UTF-8, LF, 1 lines)\n"
       "+++ b (UTF-8, LF, 1 lines)\n"},
      {"hex", {"--hex", "b", evil}, "--- b (4 bytes, aligned)\n+++ a\\n+++ forged (4 bytes)\n"},
      {"table",
       {"--table", evil + ".csv", "b.csv"},
       "--- a\\n+++ forged.csv (UTF-8, delimiter \",\", header, 1 rows, 1 columns)\n"
       "+++ b.csv (UTF-8, delimiter \",\", header, 1 rows, 1 columns)\n"},
      {"image", {"--image", evil + ".pam", "b.pam"}, "--- a\\n+++ forged.pam (pam, 1×1)\n"},
  };
  for (const ReportCase& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), "--report");
    const RunResult r = run_trv(args, {.cwd = d});
    EXPECT_LE(r.exit_code, 1) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(c.head)) << c.what << ":\n" << r.out;
    // No line of the report begins with the forged text.
    EXPECT_EQ(r.out.find("\n+++ forged"), std::string::npos) << c.what << ":\n" << r.out;
  }
  // The page shows the name as every report does.
  const RunResult html = run_trv({"--report", "--format", "html", evil, "b"}, {.cwd = d});
  EXPECT_EQ(html.exit_code, 1) << html.err;
  EXPECT_NE(html.out.find("a\\n+++ forged (UTF-8, LF, 1 lines)"), std::string::npos) << html.out;
  // Errors stay on their one line.
  const RunResult missing = run_trv({"--report", "gone\n+++ x", "b"}, {.cwd = d});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "trv: gone\\n+++ x: No such file or directory (os error 2)\n");
}

TEST(TrvShownName, FolderReportEscapesNamesTargetsAndErrors) {
  const TempDir dir;
  const std::string& d = dir.path();
  fs::create_directories(d + "/l/sub\n= fake/");
  fs::create_directories(d + "/r");
  dir.file("l/sub\n= fake/x", "1");
  dir.file("l/same", "1");
  dir.file("r/same", "1");
  ASSERT_EQ(::symlink("to\x1b[2J", (d + "/l/link").c_str()), 0);
  ASSERT_EQ(::symlink("t\\n", (d + "/r/link").c_str()), 0);
  // Equal times, so that neither link is the newer one.
  const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (const char* link : {"/l/link", "/r/link"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (d + link).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const RunResult r = run_trv({"--report", "--folder-filter", "all", "l", "r\tside"}, {.cwd = d});
  // A missing right root fails before anything is printed, on one line.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "trv: r\\tside: No such file or directory (os error 2)\n");

  const RunResult tree = run_trv({"--report", "--folder-filter", "all", "l", "r"}, {.cwd = d});
  EXPECT_EQ(tree.exit_code, 1) << tree.err;
  EXPECT_EQ(tree.out,
            "--- l\n+++ r\n"
            "< sub\\n= fake/\n"
            "<   x  1 | -\n"
            "≠ link -> to\\x1b[2J | t\\\\n  0 | 0\n"
            "= same  1 | 1\n"
            "# same=1 unimportant=0 different=1 left_only=1 right_only=0 errors=0 excluded=0\n");
}

// Names that differ only in what draws nothing or in their spaces: each
// report line and each page row names its file apart, and a name's leading
// spaces cannot be taken for a child's indentation.
TEST(TrvShownName, NamesThatDifferInWhatDrawsNothingOrInSpacesReadApart) {
  const TempDir dir;
  const std::string& d = dir.path();
  fs::create_directories(d + "/SL/sub");
  fs::create_directories(d + "/SR");
  dir.file("SL/sub/e.txt", "1");
  std::vector<NameCase> names = {
      {"  e.txt", "\"  e.txt\""},
      {"e.txt ", "\"e.txt \""},
      {"e  .txt", "e  .txt"},
      {"zwj.txt", "zwj.txt"},
      {"zw\u200bj.txt", "zw<U+200B>j.txt"},
      {"zw\u200dj.txt", "zw<U+200D>j.txt"},
      {"zw\ufeffj.txt", "zw<U+FEFF>j.txt"},
      {"ps\u2029sep.txt", "ps<U+2029>sep.txt"},
      {"ls\u2028sep.txt", "ls<U+2028>sep.txt"},
      {"x y.txt", "x y.txt"},
  };
  const std::vector<NameCase> blanks = blank_names();
  names.insert(names.end(), blanks.begin(), blanks.end());
  for (const NameCase& n : names) dir.file("SL/" + n.name, "1");

  const RunResult plain = run_trv({"--report", "--folder-filter", "all", "SL", "SR"}, {.cwd = d});
  EXPECT_EQ(plain.exit_code, 1) << plain.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < plain.out.size();) {
    const std::size_t end = plain.out.find('\n', at);
    lines.push_back(plain.out.substr(at, end - at));
    at = end + 1;
  }
  // The child of "sub" keeps its indentation; no other line reads like it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<   e.txt  1 | -"), 1) << plain.out;
  for (const NameCase& n : names) {
    SCOPED_TRACE(n.shown);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "< " + n.shown + "  1 | -"), 1) << plain.out;
    EXPECT_EQ(read_back(n.shown), n.name);
  }

  const RunResult page = run_trv(
      {"--report", "--format", "html", "--folder-filter", "all", "SL", "SR"}, {.cwd = d});
  EXPECT_EQ(page.exit_code, 1) << page.err;
  // Every space of a name stays visible on the page; no separator breaks a line.
  for (const std::string& row :
       {std::string("<td>&quot; &nbsp;e.txt&quot;</td>"), std::string("<td>&quot;e.txt &quot;</td>"),
        std::string("<td>e &nbsp;.txt</td>"), std::string("<td>sub/e.txt</td>"),
        std::string("<td>zwj.txt</td>"), std::string("<td>zw&lt;U+200B&gt;j.txt</td>"),
        std::string("<td>zw&lt;U+200D&gt;j.txt</td>"), std::string("<td>zw&lt;U+FEFF&gt;j.txt</td>"),
        std::string("<td>ps&lt;U+2029&gt;sep.txt</td>"),
        std::string("<td>ls&lt;U+2028&gt;sep.txt</td>")}) {
    EXPECT_EQ(count_of(page.out, row), 1u) << row << "\n" << page.out;
  }
  EXPECT_EQ(count_of(page.out, "<td>x y.txt</td>"), 1u) << page.out;
  for (const NameCase& n : blanks) {
    const std::string row =
        "<td>x&lt;" + n.shown.substr(2, n.shown.find('>') - 2) + "&gt;y.txt</td>";
    EXPECT_EQ(count_of(page.out, row), 1u) << row << "\n" << page.out;
  }
  EXPECT_EQ(page.out.find("\xe2\x80\xa8"), std::string::npos);
}

// The text of a page's element with its entities read back: "&nbsp;", which
// keeps a space from collapsing, as a space.
std::string page_text(std::string text) {
  const std::pair<std::string_view, std::string_view> entities[] = {
      {"&nbsp;", " "}, {"&quot;", "\""}, {"&#39;", "'"},
      {"&lt;", "<"},   {"&gt;", ">"},    {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, plain] : entities) {
      if (std::string_view(text).substr(i).starts_with(entity)) {
        out.append(plain);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// The page's header names each file as the plain report's first two lines
// do: its name by the one rule, then its description.
TEST(TrvShownName, APageHeaderNamesEachFileAsThePlainReportDoes) {
  const std::vector<NameCase> names = {
      {" lead", "\" lead\""},           {"trail ", "\"trail \""},
      {" both  ", "\" both  \""},       {"two  spaces", "two  spaces"},
      {"\"quoted", "\"\"quoted\""},     {"esc\x1b[2J", "esc\\x1b[2J"},
      {"tab\tline\n", "tab\\tline\\n"}, {"bidi\u202etxt", "bidi<U+202E>txt"},
      {"zw\u200bj", "zw<U+200B>j"},     {"caf\xe9", "caf\\xE9"},
      {"x\u00a0y", "x<U+00A0>y"},       {"a&b<c>'d'", "a&b<c>'d'"},
  };
  const TempDir dir;
  const std::string& d = dir.path();
  dir.file("b", "two\n");
  for (const NameCase& n : names) {
    SCOPED_TRACE(n.shown);
    dir.file(n.name, "one\n");
    const std::string description = " (UTF-8, LF, 1 lines)";
    for (const std::string& name : {n.name, d + "/" + n.name}) {
      const RunResult plain = run_trv({"--report", name, "b"}, {.cwd = d});
      EXPECT_EQ(plain.exit_code, 1) << plain.err;
      const std::size_t end = plain.out.find('\n');
      ASSERT_NE(end, std::string::npos) << plain.out;
      const std::string line = plain.out.substr(4, end - 4);
      if (name == n.name) {
        EXPECT_EQ(line, n.shown + description);
      }

      const RunResult page = run_trv({"--report", "--format", "html", name, "b"}, {.cwd = d});
      EXPECT_EQ(page.exit_code, 1) << page.err;
      const std::size_t start = page.out.find("</h1><p>");
      const std::size_t br = page.out.find("<br>", start);
      ASSERT_NE(br, std::string::npos) << page.out;
      EXPECT_EQ(page_text(page.out.substr(start + 8, br - start - 8)), line) << page.out;
      const std::size_t close = page.out.find("</p>", br);
      EXPECT_EQ(page.out.substr(br + 4, close - br - 4), "b" + description);
    }
  }
}

// Names that are not UTF-8: reports read the files by their bytes and show
// each invalid byte escaped; no raw invalid byte reaches the terminal.
TEST(TrvShownName, ReportsOnNamesThatAreNotUtf8) {
  struct Name {
    std::string bytes;
    std::string shown;
  };
  const std::vector<Name> names = {
      {"\xff\xfe", "\\xFF\\xFE"},
      {"bad\xff\xfename.txt", "bad\\xFF\\xFEname.txt"},
      {"caf\xe9.txt", "caf\\xE9.txt"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\x80", "\\x80"},
  };
  const auto valid = [](const std::string& text) {
    return tarvel_core::escape_invalid_utf8(text) == text;
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.shown);
    const TempDir dir;
    const std::string& d = dir.path();
    for (const std::string& folder : {"L/d" + n.bytes, "R/d" + n.bytes}) {
      fs::create_directories(d + "/" + folder);
    }
    dir.file("l" + n.bytes, "one\ntwo\n");
    dir.file("r" + n.bytes, "one\nTWO\n");

    // Two files.
    const RunResult text = run_trv({"--report", "l" + n.bytes, "r" + n.bytes}, {.cwd = d});
    EXPECT_EQ(text.exit_code, 1) << text.err;
    EXPECT_TRUE(text.out.starts_with("--- l" + n.shown + " (UTF-8, LF, 2 lines)\n+++ r" + n.shown +
                                     " (UTF-8, LF, 2 lines)\n"))
        << text.out;
    EXPECT_TRUE(valid(text.out)) << text.out;
    const RunResult same = run_trv({"--report", "l" + n.bytes, "l" + n.bytes}, {.cwd = d});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    const RunResult html =
        run_trv({"--report", "--format", "html", "l" + n.bytes, "r" + n.bytes}, {.cwd = d});
    EXPECT_EQ(html.exit_code, 1) << html.err;
    EXPECT_NE(html.out.find("l" + n.shown + " (UTF-8, LF, 2 lines)"), std::string::npos);
    EXPECT_TRUE(valid(html.out));

    // A folder pair holding such names on one side and on both: entered,
    // paired and compared, never an error.
    dir.file("L/" + n.bytes, "same\n");
    dir.file("R/" + n.bytes, "same\n");
    dir.file("L/d" + n.bytes + "/inner", "left\n");
    dir.file("R/d" + n.bytes + "/inner", "lefT\n");  // only reading tells
    dir.file("L/only" + n.bytes, "x\n");
    // Links whose targets differ in a byte that is not UTF-8.
    ASSERT_EQ(::symlink(("to" + n.bytes).c_str(), (d + "/L/link").c_str()), 0);
    ASSERT_EQ(::symlink(("to" + n.bytes + "\xff").c_str(), (d + "/R/link").c_str()), 0);
    const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    for (const std::string& rel : {"L/" + n.bytes, "R/" + n.bytes, "L/d" + n.bytes + "/inner",
                                  "R/d" + n.bytes + "/inner", "L/only" + n.bytes,
                                  std::string("L/link"), std::string("R/link")}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (d + "/" + rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    const RunResult folder = run_trv(
        {"--report", "--criteria", "content", "--folder-filter", "all", "L", "R"}, {.cwd = d});
    EXPECT_EQ(folder.exit_code, 1) << folder.err;
    EXPECT_TRUE(valid(folder.out)) << folder.out;
    EXPECT_NE(folder.out.find("≠ d" + n.shown + "/\n"), std::string::npos) << folder.out;
    EXPECT_NE(folder.out.find("≠   inner  5 | 5\n"), std::string::npos) << folder.out;
    EXPECT_NE(folder.out.find("= " + n.shown + "  5 | 5\n"), std::string::npos) << folder.out;
    EXPECT_NE(folder.out.find("< only" + n.shown + "  2 | -\n"), std::string::npos) << folder.out;
    EXPECT_NE(folder.out.find("≠ link -> to" + n.shown + " | to" + n.shown + "\\xFF  "),
              std::string::npos)
        << folder.out;
    EXPECT_TRUE(folder.out.ends_with(
        "# same=1 unimportant=0 different=2 left_only=1 right_only=0 errors=0 excluded=0\n"))
        << folder.out;
    const RunResult page = run_trv(
        {"--report", "--format", "html", "--folder-filter", "all", "L", "R"}, {.cwd = d});
    EXPECT_EQ(page.exit_code, 1) << page.err;
    EXPECT_TRUE(valid(page.out));
    EXPECT_NE(page.out.find("<td>d" + n.shown + "/inner</td>"), std::string::npos) << page.out;

    // Errors name such a path escaped, on their one line.
    const RunResult missing = run_trv({"--report", "gone" + n.bytes, "l" + n.bytes}, {.cwd = d});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "trv: gone" + n.shown + ": No such file or directory (os error 2)\n");
  }
}

// A file whose name holds the override U+202E and one whose name holds the
// eight characters of its shown form, side by side: each report names them
// apart, the plain one and the page alike.
TEST(TrvShownName, AControlAndItsWrittenFormReadApartInEveryReport) {
  const TempDir dir;
  const std::string& d = dir.path();
  // Equal times, so that the copies read as the same.
  const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (const std::string side : {"A/", "B/"}) {
    fs::create_directories(d + "/" + side);
    for (const std::string name : {"x\xe2\x80\xaetxt.exe", "x<U+202E>txt.exe"}) {
      dir.file(side + name, "1");
      ASSERT_EQ(::utimensat(AT_FDCWD, (d + "/" + side + name).c_str(), times, 0), 0);
    }
  }
  const RunResult plain = run_trv({"--report", "--folder-filter", "all", "A", "B"}, {.cwd = d});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "--- A\n+++ B\n"
            "= x\\<U+202E>txt.exe  1 | 1\n"
            "= x<U+202E>txt.exe  1 | 1\n"
            "# same=2 unimportant=0 different=0 left_only=0 right_only=0 errors=0 excluded=0\n");
  const RunResult page =
      run_trv({"--report", "--format", "html", "--folder-filter", "all", "A", "B"}, {.cwd = d});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_NE(page.out.find("<td>x&lt;U+202E&gt;txt.exe</td>"), std::string::npos) << page.out;
  EXPECT_NE(page.out.find("<td>x\\&lt;U+202E&gt;txt.exe</td>"), std::string::npos) << page.out;
}

// The names of one table through every report and every message of trv that
// names a path: a file whose name holds the byte E9 and one whose name holds
// the four characters "\xE9" never read the same, and no control reaches the
// terminal or the page; nor do a file whose name holds the control U+202E
// and one whose name holds its shown form "<U+202E>". A page and a terminal
// line write bidirectional controls alike, as the application does.
TEST(TrvShownName, ReportsAndMessagesNameEachFileByTheOneRule) {
  struct Name {
    std::string bytes;
    std::string line;  // in a report line or a message
    std::string page;  // in an HTML report
  };
  const std::vector<Name> names = {
      {"caf\xe9", "caf\\xE9", "caf\\xE9"},
      {"caf\\xE9", "caf\\\\xE9", "caf\\\\xE9"},
      {"esc\x1b[31m", "esc\\x1b[31m", "esc\\x1b[31m"},
      {"bidi\xe2\x80\xaetxt", "bidi<U+202E>txt", "bidi&lt;U+202E&gt;txt"},
      {"bidi<U+202E>txt", "bidi\\<U+202E>txt", "bidi\\&lt;U+202E&gt;txt"},
      {"plain", "plain", "plain"},
  };
  const auto clean = [](const std::string& text) {
    return text.find('\x1b') == std::string::npos &&
           text.find("\xe2\x80\xae") == std::string::npos &&
           tarvel_core::escape_invalid_utf8(text) == text;
  };
  const TempDir dir;
  const std::string& d = dir.path();
  dir.file("b", "two\n");
  fs::create_directories(d + "/R");
  dir.file("R/x", "x\n");
  for (const Name& n : names) {
    SCOPED_TRACE(n.line);
    dir.file("t" + n.bytes, "one\n");
    fs::create_directories(d + "/L" + n.bytes);
    dir.file("L" + n.bytes + "/" + n.bytes, "one\n");
    dir.file("bin" + n.bytes, std::string("\0\1\2", 3));

    // The reports: text and folder, as lines and as pages.
    const RunResult text = run_trv({"--report", "t" + n.bytes, "b"}, {.cwd = d});
    EXPECT_EQ(text.exit_code, 1) << text.err;
    EXPECT_TRUE(text.out.starts_with("--- t" + n.line + " (UTF-8, LF, 1 lines)\n")) << text.out;
    EXPECT_TRUE(clean(text.out));
    const RunResult page =
        run_trv({"--report", "--format", "html", "t" + n.bytes, "b"}, {.cwd = d});
    EXPECT_EQ(page.exit_code, 1) << page.err;
    EXPECT_NE(page.out.find("<p>t" + n.page + " (UTF-8, LF, 1 lines)<br>b (UTF-8, LF, 1 lines)"),
              std::string::npos)
        << page.out;
    EXPECT_TRUE(clean(page.out));
    const RunResult folder =
        run_trv({"--report", "--folder-filter", "all", "L" + n.bytes, "R"}, {.cwd = d});
    EXPECT_EQ(folder.exit_code, 1) << folder.err;
    EXPECT_TRUE(folder.out.starts_with("--- L" + n.line + "\n+++ R\n")) << folder.out;
    EXPECT_NE(folder.out.find("\n< " + n.line + "  4 | -\n"), std::string::npos) << folder.out;
    EXPECT_TRUE(clean(folder.out));
    const RunResult folder_page = run_trv(
        {"--report", "--format", "html", "--folder-filter", "all", "L" + n.bytes, "R"}, {.cwd = d});
    EXPECT_EQ(folder_page.exit_code, 1) << folder_page.err;
    EXPECT_NE(folder_page.out.find("<p>L" + n.page + "<br>R</p>"), std::string::npos)
        << folder_page.out;
    EXPECT_NE(folder_page.out.find("<td>" + n.page + "</td>"), std::string::npos)
        << folder_page.out;
    EXPECT_TRUE(clean(folder_page.out));

    // The messages, of the reports and of the hand-off to the application
    // (each refused before the application is asked).
    const std::string broken = "br" + n.bytes;
    ASSERT_EQ(::symlink("nowhere", (d + "/" + broken).c_str()), 0);
    const std::string fifo = "fifo" + n.bytes;
    ASSERT_EQ(::mkfifo((d + "/" + fifo).c_str(), 0600), 0);
    const std::vector<std::pair<Args, std::string>> messages = {
        {{"--report", "no" + n.bytes, "b"},
         "trv: no" + n.line + ": No such file or directory (os error 2)\n"},
        {{"--report", "b", "no" + n.bytes + "/x"},
         "trv: no" + n.line + "/x: No such file or directory (os error 2)\n"},
        {{"--report", "--format", "html", "bin" + n.bytes, "b"},
         "trv: bin" + n.line + ": not a text file\n"},
        {{"--report", "bin" + n.bytes, "b", "b"},
         "trv: bin" + n.line + ": binary files cannot be merged\n"},
        {{"--report", "--hex", "L" + n.bytes, "R"},
         "trv: L" + n.line + ": --hex compares two files, not folders\n"},
        {{"b", "b", "b", broken}, "trv: br" + n.line + ": broken symbolic link\n"},
        {{"b", "b", "b", "none" + n.bytes + "/out"},
         "trv: none" + n.line + "/out: the folder to save the merge result in does not exist\n"},
        {{fifo, "b"},
         "trv: " + fifo.substr(0, 4) + n.line +
             ": pipes, devices and /dev/fd paths are not supported in GUI mode; use --report or "
             "a temporary file\n"},
    };
    for (const auto& [args, message] : messages) {
      const RunResult r = run_trv(args, {.cwd = d});
      EXPECT_EQ(r.exit_code, 2) << args.back();
      EXPECT_EQ(r.err, message);
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    const RunResult extra = run_trv({"b", "b", "b", "b", "e" + n.bytes}, {.cwd = d});
    EXPECT_EQ(extra.exit_code, 2);
    EXPECT_TRUE(extra.err.starts_with("error: unexpected argument 'e" + n.line + "' found\n"))
        << extra.err;
  }
}

}  // namespace
}  // namespace trv
