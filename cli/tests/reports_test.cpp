// The folder, table, byte and image reports, run through the real `trv`:
// golden outputs of the worked examples and the cases around them.
#include "cli/reports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine/hex/source.h"
#include "engine/tests/peak_memory.h"

namespace trv {
namespace {

using proc::read_file;
using proc::run_trv;
using proc::RunResult;
using proc::TempDir;
using proc::test_dir;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Keeps the two style tags and puts "..." in place of the text between them, so a page can be
// compared with its golden file whatever the stylesheet says. Only the first pair is handled, and
// a page without a complete pair comes back unchanged.
std::string without_style(std::string html) {
  const std::size_t open = html.find("<style>");
  const std::size_t close = html.find("</style>");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    // The 7 is the length of "<style>". With the opening tag at 10 and the closing one at 50, the
    // replaced text starts at 17 and is 33 characters long.
    html.replace(open + 7, close - open - 7, "...");
  }
  return html;
}

// ---------------------------------------------------------------------------
// Folder report

// Sets a modification time in whole seconds since 1970.
void set_time(const std::string& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time. AT_SYMLINK_NOFOLLOW
  // stamps a link itself, which the link pairs below depend on: their targets do not exist, so
  // following them would fail.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes `size` bytes.
std::string file_of(const TempDir& dir, const std::string& name, std::size_t size) {
  // The name may hold folders, so they are made before the file is written. The content is nothing
  // but 'x', so two files of equal size are also equal in content. The returned path goes straight
  // into set_time.
  fs::create_directories(fs::path(dir.path() + "/" + name).parent_path());
  return dir.file(name, std::string(size, 'x'));
}

// Two trees "old" and "new": docs/readme.md the same on both sides,
// src/main.c changed and newer on the right, src/old.c only on the left,
// zeta.txt only on the right, and a .git folder on each side.
class FolderExample : public ::testing::Test {
 protected:
  // Contents and times are both fixed, because the report prints sizes and says which side is
  // newer. With times left to the clock, the golden outputs would depend on how fast the files
  // were written.
  void SetUp() override {
    constexpr std::int64_t t = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    // The two readme files are equal in content but one second apart. The tests expect a plain "="
    // line for them with no "newer" mark, so this pair also covers a small time difference. main.c
    // is a whole hour apart and does get "newer R".
    set_time(file_of(dir, "old/docs/readme.md", 120), t);
    set_time(file_of(dir, "new/docs/readme.md", 120), t + 1);
    set_time(file_of(dir, "old/src/main.c", 2048), t);
    set_time(file_of(dir, "new/src/main.c", 2100), t + 3600);
    set_time(file_of(dir, "old/src/old.c", 300), t);
    set_time(file_of(dir, "new/zeta.txt", 42), t + 60);
    file_of(dir, "old/.git/HEAD", 5);
    file_of(dir, "new/.git/HEAD", 5);
    // Folder times come last because creating an entry inside a folder updates that folder's own
    // modification time. Stamped before the files were written, they would be overwritten by the
    // clock.
    for (const char* folder : {"old/docs", "new/docs", "old/src", "new/src"}) {
      set_time(dir.path() + "/" + folder, t - 86'400);
    }
  }
  // Puts the caller's options between "--report" and the two folder names: run({"--folder-filter",
  // "all"}) becomes --report --folder-filter all old new. Running inside the temporary folder
  // keeps the printed names short and free of a path that changes from run to run.
  RunResult run(Args args) {
    args.insert(args.begin(), "--report");
    args.insert(args.end(), {"old", "new"});
    return run_trv(args, {.cwd = dir.path()});
  }
  // GoogleTest builds a new fixture object for each test, so each test gets trees of its own and
  // cannot see what another one did to them.
  TempDir dir;
};

// The filter decides which lines are printed, but not the counts or the exit code: the same
// summary ends each report here, and the code stays 1 even when only equal files are listed. The
// counts are of files, so docs/ and src/ add nothing; excluded=2 is the .git folder of each side.
TEST_F(FolderExample, TextTreeWithEveryFilter) {
  const std::string head = "--- old\n+++ new\n";
  const std::string summary =
      "# same=1 unimportant=0 different=1 left_only=1 right_only=1 errors=0 excluded=2\n";
  const RunResult all = run({"--folder-filter", "all"});
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out, read_file(test_dir() + "/golden/folder-example.txt"));

  // Without a filter only differences are listed. src/ appears because it holds some, docs/ is
  // left out, and main.c is marked "newer R" because its right copy is 3600 seconds later.
  const RunResult diffs = run({});
  EXPECT_EQ(diffs.exit_code, 1);
  EXPECT_EQ(diffs.out, head +
                           "≠ src/\n"
                           "≠   main.c  2048 | 2100  newer R\n"
                           "<   old.c  300 | -\n"
                           "> zeta.txt  - | 42\n" +
                           summary);
  const RunResult same = run({"--folder-filter", "same"});
  EXPECT_EQ(same.exit_code, 1);
  EXPECT_EQ(same.out, head + "= docs/\n=   readme.md  120 | 120\n" + summary);
  // src/ holds an item that is only on the left, so it is printed as the parent of old.c, still
  // with its own "≠" mark. The changed main.c beside it is left out.
  const RunResult orphans = run({"--folder-filter", "orphans"});
  EXPECT_EQ(orphans.out, head + "≠ src/\n<   old.c  300 | -\n> zeta.txt  - | 42\n" + summary);
}

TEST_F(FolderExample, HtmlPage) {
  const RunResult html = run({"--format", "html", "--folder-filter", "all"});
  EXPECT_EQ(html.exit_code, 1);
  EXPECT_EQ(html.err, "");
  EXPECT_EQ(without_style(html.out),
            without_style(read_file(test_dir() + "/golden/folder-example.html")));
}

// Giving one --exclude drops the default list, so .git is compared here: same=2 is .git/HEAD and
// readme.md. excluded=3 is main.c on both sides plus old.c on the left. With its files gone, src/
// has nothing left that differs and turns "=".
TEST_F(FolderExample, ExcludeReplacesTheDefaults) {
  const RunResult r = run({"--exclude", "*.c", "--folder-filter", "all"});
  EXPECT_EQ(r.out,
            "--- old\n+++ new\n"
            "= .git/\n"
            "=   HEAD  5 | 5\n"
            "= docs/\n"
            "=   readme.md  120 | 120\n"
            "= src/\n"
            "> zeta.txt  - | 42\n"
            "# same=2 unimportant=0 different=0 left_only=0 right_only=1 errors=0 excluded=3\n");
  EXPECT_EQ(r.exit_code, 1);
  // Hidden items go only when asked; naming the default again changes nothing.
  const RunResult hidden = run({"--exclude", "*.c", "--hide-hidden", "--folder-filter", "all"});
  // The --exclude on this command line has already switched off the default that drops .git, so
  // its absence here can only come from --hide-hidden.
  EXPECT_EQ(hidden.out.find(".git"), std::string::npos) << hidden.out;
  // --show-hidden given after --hide-hidden takes it back, so the output has to match a run with
  // neither option.
  const RunResult shown = run({"--hide-hidden", "--show-hidden", "--folder-filter", "all"});
  EXPECT_EQ(shown.out, run({"--folder-filter", "all"}).out);
}

struct FolderCase {
  std::string name;
  // The last two arguments must be the left and the right folder, in that order, because the loop
  // reads them from the end to build the expected header lines.
  Args args;
  std::string out;  // after the two header lines
  int exit_code;
};

// Each numbered pair of folders serves its own cases, so a file added for one case does not change
// the counts of another.
TEST(TrvFolderReport, CasesAroundTheExample) {
  const TempDir dir;
  const std::string& d = dir.path();
  for (const char* side : {"l", "r"}) {
    set_time(file_of(dir, std::string(side) + "/same.txt", 3), 1'000'000);
  }
  // The folders are made explicitly because r2 has to exist although it stays empty, and because
  // create_symlink does not create missing parent folders for the links in l4 and r4.
  for (const char* folder : {"l2/empty", "r2", "l3", "r3", "l4", "r4", "l5", "r5"}) {
    fs::create_directories(d + "/" + folder);
  }
  dir.file("l3/a.txt", "Hello\n");
  dir.file("r3/a.txt", "hello\n");
  // The targets do not exist, so a link can only be compared by the target text stored in it. The
  // report prints that text, once when both sides agree and as a pair when they do not, with 0 for
  // both sizes.
  fs::create_symlink("target-one", d + "/l4/link");
  fs::create_symlink("target-two", d + "/r4/link");
  fs::create_symlink("same-target", d + "/l4/same");
  fs::create_symlink("same-target", d + "/r4/same");
  dir.file("l5/<&>.txt", "x");
  dir.file("r5/<&>.txt", "y");
  // One time for every item: made a second apart on a busy machine, a pair
  // would be reported "newer".
  for (const char* item : {"l3/a.txt", "r3/a.txt", "l4/link", "r4/link", "l4/same", "r4/same",
                           "l5/<&>.txt", "r5/<&>.txt"}) {
    set_time(d + "/" + item, 1'000'000);
  }

  // The exit code does not simply follow the counts. An empty folder on one side leaves all counts
  // at zero and still gives 1, since folders are not counted, while a pair that differs only in
  // unimportant ways is printed with "~" and gives 0.
  const std::vector<FolderCase> cases = {
      {"identical, differences only",
       {"l", "r"},
       "# same=1 unimportant=0 different=0 left_only=0 right_only=0 errors=0 excluded=0\n",
       0},
      {"identical, all",
       {"--folder-filter", "all", "l", "r"},
       "= same.txt  3 | 3\n"
       "# same=1 unimportant=0 different=0 left_only=0 right_only=0 errors=0 excluded=0\n",
       0},
      {"empty one-sided folder",
       {"l2", "r2"},
       "< empty/\n"
       "# same=0 unimportant=0 different=0 left_only=0 right_only=0 errors=0 excluded=0\n",
       1},
      {"only unimportant differences",
       {"--criteria", "rules", "--ignore-case", "--folder-filter", "all", "l3", "r3"},
       "~ a.txt  6 | 6\n"
       "# same=0 unimportant=1 different=0 left_only=0 right_only=0 errors=0 excluded=0\n",
       0},
      {"content",
       {"--criteria", "content", "l3", "r3"},
       "≠ a.txt  6 | 6\n"
       "# same=0 unimportant=0 different=1 left_only=0 right_only=0 errors=0 excluded=0\n",
       1},
      {"links",
       {"--folder-filter", "all", "l4", "r4"},
       "≠ link -> target-one | target-two  0 | 0\n"
       "= same -> same-target  0 | 0\n"
       "# same=1 unimportant=0 different=1 left_only=0 right_only=0 errors=0 excluded=0\n",
       1},
      {"names are printed as they are",
       {"--criteria", "content", "l5", "r5"},
       "≠ <&>.txt  1 | 1\n"
       "# same=0 unimportant=0 different=1 left_only=0 right_only=0 errors=0 excluded=0\n",
       1},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Args args = {"--report"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_trv(args, {.cwd = d});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, "");
    // The names are taken from the end of the case's arguments, so options in front of them do not
    // matter. For {"--folder-filter", "all", "l", "r"} this gives "l", and the next line gives
    // "r".
    const std::string left = c.args[c.args.size() - 2];
    const std::string right = c.args.back();
    EXPECT_EQ(r.out, "--- " + left + "\n+++ " + right + "\n" + c.out);
  }
  // Escaped in HTML.
  const RunResult html =
      run_trv({"--report", "--format", "html", "--criteria", "content", "l5", "r5"}, {.cwd = d});
  EXPECT_NE(html.out.find("<tr class=\"changed\"><td>&lt;&amp;&gt;.txt</td><td>different</td>"),
            std::string::npos)
      << html.out;
  // A bad pattern is refused before anything is printed.
  const RunResult bad =
      run_trv({"--report", "--criteria", "rules", "--unimportant", "(", "l3", "r3"}, {.cwd = d});
  // Exit code 2 stands for a report that could not be made, as against 1 for one that found
  // differences. Standard output has to stay empty, without even the two header lines.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("trv: invalid regex \"(\": ")) << bad.err;
}

// Folders that cannot be read show up as errors and make the exit code 1;
// run as an ordinary user, since root reads everything.
TEST(TrvFolderReport, UnreadableItemsAreErrors) {
  // Only a privileged process can start a child under another user id. Without root the test is
  // skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the report as another user";
  const TempDir dir;
  const std::string& d = dir.path();
  ::chmod(d.c_str(), 0755);
  // The temporary folder and both sides are opened to other users, so the only place the other
  // user is stopped is "locked". That folder loses all its permission bits on both sides.
  for (const char* side : {"l", "r"}) {
    const std::string locked = d + "/" + side + "/locked";
    fs::create_directories(locked);
    dir.file(std::string(side) + "/locked/inside.txt", "x");
    ::chmod((d + "/" + side).c_str(), 0755);
    ::chmod(locked.c_str(), 0);
  }
  const proc::RunOptions as_nobody{.cwd = d, .uid = 65534};
  const RunResult text = run_trv({"--report", "l", "r"}, as_nobody);
  // An error alone is enough for exit code 1. All the difference counts in the summary below are
  // zero, because nothing inside the locked folders could be compared.
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_EQ(text.out,
            "--- l\n+++ r\n"
            "! locked/  error: cannot read folder: Permission denied\n"
            "# same=0 unimportant=0 different=0 left_only=0 right_only=0 errors=1 excluded=0\n");
  const RunResult html = run_trv({"--report", "--format", "html", "l", "r"}, as_nobody);
  EXPECT_EQ(html.exit_code, 1);
  EXPECT_NE(html.out.find("<tr class=\"error\"><td>locked/</td><td>error</td>"), std::string::npos)
      << html.out;
  // The message stands here twice because the folder is locked on both sides. The text report
  // gives the pair a single line, and both count it as one item in error.
  EXPECT_NE(html.out.find("<td class=\"error\">cannot read folder: Permission denied<br>cannot "
                          "read folder: Permission denied<br></td></tr>"),
            std::string::npos)
      << html.out;
}

// ---------------------------------------------------------------------------
// Table report

TEST(TrvTableReport, WorkedExample) {
  // The working directory is the data folder, so the report prints the bare names a.csv and b.csv
  // and the golden file need not hold a path that differs between machines.
  const RunResult r = run_trv({"--report", "--table", "--key", "id", "a.csv", "b.csv"},
                              {.cwd = test_dir() + "/data/table-example"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file(test_dir() + "/golden/table-example.txt"));
}

// `trv --report --table` with `options` over a.csv and b.csv holding `left`
// and `right`.
RunResult run_table(const std::string& left, const std::string& right, const Args& options) {
  // Each call gets a folder of its own, so the fixed names a.csv and b.csv cannot clash between
  // cases. Those names also appear in the descriptions that ReplacedBytesAndExactNumbers checks,
  // so changing them here breaks that test.
  const TempDir dir;
  dir.file("a.csv", left);
  dir.file("b.csv", right);
  Args args = {"--report", "--table"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"a.csv", "b.csv"});
  return run_trv(args, {.cwd = dir.path()});
}

// The exit code decides how a case is read. With 2, `out` is the whole of standard error and
// standard output must be empty; with 0 or 1 it is the report that follows the descriptions, and
// standard error must be empty.
struct TableCase {
  std::string name;
  std::string left, right;
  Args options;
  std::string out;  // after the two description lines; or the message
  int exit_code;
};

// Exit code 1 needs an important difference, and that may lie in the columns alone: an extra or
// renamed column gives 1 with all row and cell counts at zero. Unimportant rows are printed and
// still give 0. A rename that --ignore-case covers stays visible in the columns line but is
// counted as renamed=0.
TEST(TrvTableReport, Cases) {
  // The summary of a report with nothing to count. It is a plain character pointer, so the cases
  // that use it wrap the text before it in std::string; a literal and a pointer cannot be added.
  constexpr const char* kZero =
      "# rows: sections=0 important=0 changed=0 left_only=0 right_only=0 unimportant=0; cells: "
      "changed=0 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n";
  const std::vector<TableCase> cases = {
      {"equal tables",
       "id,v\n1,a\n",
       "id,v\n1,a\n",
       {},
       std::string("columns: id | v\n") + kZero,
       0},
      {"key by number",
       "id,v\n1,a\n2,b\n",
       "id,v\n2,b\n1,A\n",
       {"--key", "+1"},
       "columns: id (key) | v\n"
       "@@ changed @@\n"
       "-      2         1 | [-a-]\n"
       "+             3  1 | {+A+}\n"
       "# rows: sections=1 important=1 changed=1 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=1 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       1},
      {"key name folded",
       "id,v\n1,a\n",
       "id,v\n1,b\n",
       {"--key", "ID"},
       "columns: id (key) | v\n"
       "@@ changed @@\n"
       "-      2         1 | [-a-]\n"
       "+             2  1 | {+b+}\n"
       "# rows: sections=1 important=1 changed=1 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=1 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       1},
      {"a number is never a name",
       "a,b,c,d,2\n1,2,3,4,5\n",
       "a,b,c,d,2\n1,2,3,4,5\n",
       {"--key", "2"},
       std::string("columns: a | b (key) | c | d | 2\n") + kZero,
       0},
      {"column 0",
       "id\n1\n",
       "id\n1\n",
       {"--key", "0"},
       "trv: column 0 is out of range (the tables have 1 aligned columns)\n",
       2},
      {"column too far",
       "id\n1\n",
       "id\n1\n",
       {"--ignore-column", "2"},
       "trv: column 2 is out of range (the tables have 1 aligned columns)\n",
       2},
      {"no such name",
       "id\n1\n",
       "id\n1\n",
       {"--key", "x\"y"},
       "trv: no column named \"x\\\"y\"\n",
       2},
      {"right-only column",
       "id\n1\n",
       "id,extra\n1,z\n",
       {},
       "columns: id | +extra\n"
       "# rows: sections=0 important=0 changed=0 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=0 unimportant=0; columns: left_only=0 right_only=1 renamed=0\n",
       1},
      {"renamed column",
       "id,Name\n1,a\n",
       "id,name\n1,a\n",
       {},
       "columns: id | Name → name\n"
       "# rows: sections=0 important=0 changed=0 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=0 unimportant=0; columns: left_only=0 right_only=0 renamed=1\n",
       1},
      {"renamed only in case, case ignored",
       "id,Name\n1,a\n",
       "id,name\n1,a\n",
       {"--ignore-case"},
       "columns: id | Name → name\n"
       "# rows: sections=0 important=0 changed=0 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=0 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       0},
      {"only unimportant",
       "id,v\n1,Apple\n",
       "id,v\n1,apple\n",
       {"--ignore-case"},
       "columns: id | v\n"
       "@@ unimportant @@\n"
       "-      2         1 | (~Apple~)\n"
       "+             2  1 | (~apple~)\n"
       "# rows: sections=1 important=0 changed=0 left_only=0 right_only=0 unimportant=1; cells: "
       "changed=0 unimportant=1; columns: left_only=0 right_only=0 renamed=0\n",
       0},
      {"numeric tolerance",
       "id,v\n1,1.0\n",
       "id,v\n1,1\n",
       {"--numeric-tolerance", "0"},
       "columns: id | v\n"
       "@@ unimportant @@\n"
       "-      2         1 | (~1.0~)\n"
       "+             2  1 | (~1~)\n"
       "# rows: sections=1 important=0 changed=0 left_only=0 right_only=0 unimportant=1; cells: "
       "changed=0 unimportant=1; columns: left_only=0 right_only=0 renamed=0\n",
       0},
      {"ignored column",
       "id,v\n1,a\n",
       "id,v\n1,b\n",
       {"--ignore-column", "v"},
       "columns: id | v (ignored)\n"
       "@@ unimportant @@\n"
       "-      2         1 | (~a~)\n"
       "+             2  1 | (~b~)\n"
       "# rows: sections=1 important=0 changed=0 left_only=0 right_only=0 unimportant=1; cells: "
       "changed=0 unimportant=1; columns: left_only=0 right_only=0 renamed=0\n",
       0},
      {"escapes and records over two lines",
       "id,v\n1,\"a\nb\"\n2,\"t\tx\"\n",
       "id,v\n1,\"a\nb\"\n3,c\n",
       {},
       "columns: id | v\n"
       "@@ changed @@\n"
       "-      4         [-2-] | [-t\\tx-]\n"
       "+             4  {+3+} | {+c+}\n"
       "# rows: sections=1 important=1 changed=1 left_only=0 right_only=0 unimportant=0; cells: "
       "changed=2 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       1},
      {"left-only rows",
       "1\n2\n3\n",
       "1\n",
       {"--no-header"},
       "columns: 1\n"
       "@@ left-only @@\n"
       "-      2         2\n"
       "-      3         3\n"
       "# rows: sections=1 important=1 changed=0 left_only=2 right_only=0 unimportant=0; cells: "
       "changed=0 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       1},
      // Rows without key columns pair as the text report pairs their key
      // texts ("", "x" against "y", "", ""): the blank row of the left is
      // the first blank row of the right, x faces the second.
      {"blank row keys pair as lines",
       ",1\nx,1\n",
       "y,1\n,1\n,1\n",
       {"--no-header", "--ignore-column", "2"},
       "columns: 1 | 2 (ignored)\n"
       "@@ right-only @@\n"
       "+             1  y | 1\n"
       "@@ changed @@\n"
       "-      2         [-x-] | 1\n"
       "+             3  {++} | 1\n"
       "# rows: sections=2 important=2 changed=1 left_only=0 right_only=1 unimportant=0; cells: "
       "changed=1 unimportant=0; columns: left_only=0 right_only=0 renamed=0\n",
       1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_table(c.left, c.right, c.options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // A refused request prints no description lines, so the case ends here, before the code that
    // looks for them.
    if (c.exit_code == 2) {
      EXPECT_EQ(r.err, c.out);
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.err, "");
    // The inner search finds the end of the first line, and the outer one starts just after it.
    // With no line break at all, npos + 1 wraps to 0, the outer search fails as well, and the
    // assertion below stops the test with the output shown.
    const std::size_t second = r.out.find('\n', r.out.find('\n') + 1);
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(second + 1), c.out);
  }
}

// Tables that differ only in bytes decoding replaced, or in numbers a
// double cannot tell apart, differ; the descriptions say which side was
// decoded with replacements.
TEST(TrvTableReport, ReplacedBytesAndExactNumbers) {
  // A header and 200 rows of Chinese text, `row` in the middle: enough for
  // decoding to take the file as UTF-8 despite a byte that is not.
  const auto rows = [](const std::string& row) {
    std::string out = "id,text\n";
    for (int i = 0; i < 200; ++i) {
      out += i == 100 ? row : std::to_string(i) + ",\xE4\xB8\xAD\xE6\x96\x87 " + std::to_string(i);
      out += "\n";
    }
    return out;
  };
  struct Case {
    std::string name;
    std::string left, right;
    Args options;
    // Looked for anywhere in the output, so a case names just the counts it is about.
    std::string summary;  // a part of the summary line
    int exit_code;
    bool left_lossy, right_lossy;
  };
  // Near this size a double steps in units of 16, so both ids round to 123456789012345680.
  // Compared as doubles the rows would pair in file order, 10 with 10 and 20 with 20, and show no
  // change. Compared exactly, id ...678 has 10 on the left and 20 on the right, and ...679 the
  // reverse, which gives changed=2.
  const std::string ids_left = "id,amount\n123456789012345678,10\n123456789012345679,20\n";
  const std::string ids_right = "id,amount\n123456789012345679,10\n123456789012345678,20\n";
  // The bytes FF and FE both decode to the same replacement character, so the decoded texts are
  // equal and the difference has to come from the original bytes. In "one side lossy" the left
  // file really contains that character in valid UTF-8, so only the right one is lossy. As keys
  // the two bytes must not pair: one row is left-only and one right-only. 9007199254740993 rounds
  // to 9007199254740992 as a double, yet counts as changed at tolerance 0, while 1.0 against 1 is
  // merely unimportant.
  const std::vector<Case> cases = {
      {"replaced bytes differ", rows("100,x\xFFy"), rows("100,x\xFEy"), {}, "cells: changed=1 unimportant=0", 1,
       true, true},
      {"replaced bytes differ, by key", rows("100,x\xFFy"), rows("100,x\xFEy"), {"--key", "id"},
       "cells: changed=1 unimportant=0", 1, true, true},
      {"replaced bytes differ, ignoring case", rows("100,x\xFFy"), rows("100,x\xFEy"), {"--ignore-case"},
       "cells: changed=1 unimportant=0", 1, true, true},
      {"replaced bytes equal", rows("100,x\xFFy"), rows("100,x\xFFy"), {"--key", "id"},
       "important=0 changed=0 left_only=0 right_only=0 unimportant=0; cells: changed=0 unimportant=0",
       0, true, true},
      {"one side lossy", rows("100,x\xEF\xBF\xBDy"), rows("100,x\xFFy"), {"--key", "id"},
       "cells: changed=1 unimportant=0", 1, false, true},
      {"lossy key cells", rows("k\xFF,1"), rows("k\xFE,1"), {"--key", "id"},
       "left_only=1 right_only=1", 1, true, true},
      {"identifiers beyond 2^53 by key", ids_left, ids_right,
       {"--header", "--key", "id", "--numeric-tolerance", "0.001"}, "cells: changed=2 unimportant=0", 1, false,
       false},
      {"2^53 + 1 against 2^53", "v\n9007199254740993\n", "v\n9007199254740992\n",
       {"--no-header", "--numeric-tolerance", "0"}, "cells: changed=1 unimportant=0", 1, false, false},
      {"equal values written apart", "v\n1.0\n", "v\n1\n", {"--no-header", "--numeric-tolerance", "0"},
       "cells: changed=0 unimportant=1", 0, false, false},
      {"digits beyond a double within the tolerance", "v\n0.1\n", "v\n0.10000000000000001\n",
       {"--no-header", "--numeric-tolerance", "0.001"}, "cells: changed=0 unimportant=1", 0, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_table(c.left, c.right, c.options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    const std::size_t first = r.out.find('\n');
    ASSERT_NE(first, std::string::npos);
    const std::string left_line = r.out.substr(0, first);
    // The length is the distance between the two line breaks less one. With breaks at 5 and 11 the
    // right line starts at 6 and has 5 characters.
    const std::string right_line = r.out.substr(first + 1, r.out.find('\n', first + 1) - first - 1);
    // The result is compared with the flag rather than just required, so a side that decoded
    // without replacements must also not be called lossy.
    EXPECT_EQ(left_line.starts_with("--- a.csv (UTF-8, lossy, "), c.left_lossy) << left_line;
    EXPECT_EQ(right_line.starts_with("+++ b.csv (UTF-8, lossy, "), c.right_lossy) << right_line;
  }
}

// Encoding and delimiter are found for each file on its own: a tab on one side and a semicolon
// behind a byte order mark on the other. With --no-header the first line counts as a row, which
// makes 2 rows for t.tsv and 3 for s.csv.
TEST(TrvTableReport, Descriptions) {
  const TempDir dir;
  dir.file("t.tsv", "a\tb\n1\t2\n");
  dir.file("s.csv", "\xEF\xBB\xBFx;y\n1;2\n3;4\n");
  const RunResult r =
      run_trv({"--report", "--table", "--no-header", "t.tsv", "s.csv"}, {.cwd = dir.path()});
  EXPECT_TRUE(
      r.out.starts_with("--- t.tsv (UTF-8, delimiter tab, no header, 2 rows, 2 columns)\n"
                        "+++ s.csv (UTF-8 BOM, delimiter \";\", no header, 3 rows, 2 "
                        "columns)\n"))
      << r.out;
}

// ---------------------------------------------------------------------------
// Byte report

TEST(TrvHexReport, WorkedExample) {
  const RunResult r = run_trv({"--report", "--hex", "--by-offset", "a.bin", "b.bin"},
                              {.cwd = test_dir() + "/data/hex-example"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file(test_dir() + "/golden/hex-example.txt"));
}

struct HexCase {
  std::string name;
  std::string left, right;
  // False leaves the option out and so tests the default, which aligns the two sides and lets
  // inserted bytes shift what follows. True compares the bytes at equal offsets.
  bool by_offset;
  std::string out;  // after the two description lines
  int exit_code;
};

TEST(TrvHexReport, Cases) {
  // A report row shows 16 bytes, so this text fills exactly one row and whatever is appended to it
  // starts at offset 10 hexadecimal, in the second row.
  const std::string sixteen = "0123456789abcdef";
  // The line under a pair marks changed bytes with ^^, left-only ones with -- and right-only ones
  // with ++. In "inserted bytes, aligned" the second row holds the two new bytes and 14 equal
  // ones; the third holds the last two, "ef", and is counted in rows=3 though not printed. The two
  // runs of "runs at the start and the end" change 2 + 3 = 5 bytes, and the equal row between them
  // splits them into two sections. "text column" passes the length 6 because its text begins with
  // a zero byte, where a plain literal would end.
  const std::vector<HexCase> cases = {
      {"identical", sixteen + "x", sixteen + "x", false,
       "# sections=0 rows=2 changed_bytes=0 left_only_bytes=0 right_only_bytes=0\n", 0},
      {"empty", "", "", true,
       "# sections=0 rows=0 changed_bytes=0 left_only_bytes=0 right_only_bytes=0\n", 0},
      {"longer left by offset", sixteen + "WXYZ", sixteen, true,
       "@@ L00000010 R- @@\n"
       "- 00000010  57 58 59 5a                                       |WXYZ            |\n"
       "           -- -- -- --\n"
       "# sections=1 rows=2 changed_bytes=0 left_only_bytes=4 right_only_bytes=0\n",
       1},
      {"inserted bytes, aligned", sixteen + sixteen, sixteen + "++" + sixteen, false,
       // The row holding the insertion also holds equal bytes; the row after
       // it is equal again and left out.
       "@@ L00000010 R00000010 @@\n"
       "- 00000010        30 31 32 33 34 35  36 37 38 39 61 62 63 64  |  0123456789abcd|\n"
       "+ 00000010  2b 2b 30 31 32 33 34 35  36 37 38 39 61 62 63 64  |++0123456789abcd|\n"
       "           ++ ++\n"
       "# sections=1 rows=3 changed_bytes=0 left_only_bytes=0 right_only_bytes=2\n",
       1},
      {"equal by offset", sixteen + "x", sixteen + "x", true,
       "# sections=0 rows=2 changed_bytes=0 left_only_bytes=0 right_only_bytes=0\n", 0},
      {"runs at the start and the end by offset", sixteen + sixteen + "01234567",
       "XY" + sixteen.substr(2) + sixteen + "01234zzz", true,
       "@@ L00000000 R00000000 @@\n"
       "- 00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
       "+ 00000000  58 59 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |XY23456789abcdef|\n"
       "           ^^ ^^\n"
       "@@ L00000020 R00000020 @@\n"
       "- 00000020  30 31 32 33 34 35 36 37                           |01234567        |\n"
       "+ 00000020  30 31 32 33 34 7a 7a 7a                           |01234zzz        |\n"
       "                          ^^ ^^ ^^\n"
       "# sections=2 rows=3 changed_bytes=5 left_only_bytes=0 right_only_bytes=0\n",
       1},
      {"longer right by offset, a change in the row the left ends in", sixteen + "WXYZ",
       sixteen + "WxYZtail", true,
       "@@ L00000010 R00000010 @@\n"
       "- 00000010  57 58 59 5a                                       |WXYZ            |\n"
       "+ 00000010  57 78 59 5a 74 61 69 6c                           |WxYZtail        |\n"
       "              ^^       ++ ++ ++ ++\n"
       "# sections=1 rows=2 changed_bytes=1 left_only_bytes=0 right_only_bytes=4\n",
       1},
      {"empty left by offset", "", "ab", true,
       "@@ L- R00000000 @@\n"
       "+ 00000000  61 62                                             |ab              |\n"
       "           ++ ++\n"
       "# sections=1 rows=1 changed_bytes=0 left_only_bytes=0 right_only_bytes=2\n",
       1},
      {"text column", std::string("\x00\x7f\x80\xff \x41", 6),
       std::string("\x00\x7f\x80\xfe \x41", 6), true,
       "@@ L00000000 R00000000 @@\n"
       "- 00000000  00 7f 80 ff 20 41                                 |.... A          |\n"
       "+ 00000000  00 7f 80 fe 20 41                                 |.... A          |\n"
       "                    ^^\n"
       "# sections=1 rows=1 changed_bytes=1 left_only_bytes=0 right_only_bytes=0\n",
       1},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    dir.file("l", c.left);
    dir.file("r", c.right);
    Args args = {"--report", "--hex"};
    if (c.by_offset) args.push_back("--by-offset");
    args.insert(args.end(), {"l", "r"});
    const RunResult r = run_trv(args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, "");
    // The sizes come from the strings themselves, so a case need not repeat them. Only the left
    // description names the way of comparing.
    EXPECT_EQ(r.out, "--- l (" + std::to_string(c.left.size()) + " bytes, " +
                         (c.by_offset ? "by offset" : "aligned") + ")\n+++ r (" +
                         std::to_string(c.right.size()) + " bytes)\n" + c.out);
  }
}

TEST(TrvHexReport, FoldersAndUnreadableFilesAreRefused) {
  const TempDir dir;
  fs::create_directories(dir.path() + "/f1");
  fs::create_directories(dir.path() + "/f2");
  dir.file("x", "x");
  // The message names the left folder only, and standard output stays empty.
  const RunResult folders = run_trv({"--report", "--hex", "f1", "f2"}, {.cwd = dir.path()});
  EXPECT_EQ(folders.exit_code, 2);
  EXPECT_EQ(folders.err, "trv: f1: --hex compares two files, not folders\n");
  EXPECT_EQ(folders.out, "");
  // /dev/null is a device and not an ordinary file, but it is accepted and read as an empty side.
  // The single byte of x is therefore left-only and the exit code is 1, not 2.
  const RunResult null = run_trv({"--report", "--hex", "x", "/dev/null"}, {.cwd = dir.path()});
  EXPECT_EQ(null.exit_code, 1);
  EXPECT_EQ(null.out,
            "--- x (1 bytes, aligned)\n+++ /dev/null (0 bytes)\n@@ L00000000 R- @@\n"
            "- 00000000  78                                                |x               |\n"
            "           --\n"
            "# sections=1 rows=1 changed_bytes=0 left_only_bytes=1 right_only_bytes=0\n");
}

// Files too large to hold are compared where they differ, as the window
// compares them, and their rows read from the files: the report is the one
// of the same files held whole, byte for byte, for edits scattered over the
// files, an insertion and a deletion that put the sides out of step, one
// side running on, an empty side and equal files. By offset likewise, the
// files read block by block.
TEST(TrvHexReport, FilesReadWhereNeededReportAsFilesHeldWhole) {
  const TempDir dir;
  // The seed is fixed and the standard defines this generator's sequence, so each run builds the
  // same files and a failure can be repeated. The draws are shared by all the cases, so adding one
  // in the middle changes the bytes made after it.
  std::mt19937_64 rng(53);
  const auto random_bytes = [&](std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
  };
  // Inverting all the bits guarantees that the byte differs from what it was, which writing a
  // random byte would not. An offset listed twice would restore it. Each offset must lie inside
  // the string, as [] does not check.
  const auto flipped = [](std::string bytes, std::vector<std::size_t> offsets) {
    for (const std::size_t at : offsets) bytes[at] = static_cast<char>(~bytes[at]);
    return bytes;
  };
  // Larger than the blocks the rows are read in.
  const std::string base = random_bytes(700'000);
  std::vector<std::size_t> scattered;
  // Steps run from 9,000 to 48,999 bytes, which puts between 15 and 78 single-byte edits into the
  // 700,000 bytes, with long equal stretches between them.
  for (std::size_t at = 3; at < base.size(); at += 9'000 + rng() % 40'000) scattered.push_back(at);
  std::string inserted = flipped(base, {1'000, 650'000});
  // The insertion comes after the two flips and moves the second one from 650,000 to 650,777.
  // There is thus one edit before the sides fall out of step and one after.
  inserted.insert(300'000, random_bytes(777));
  std::string deleted = base;
  // The later range is removed first, so both offsets count in the bytes of `base`. The other way
  // round, the first removal would shift the second by 10. What remains is 695,669 bytes.
  deleted.erase(400'000, 4'321);
  deleted.erase(100'000, 10);
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  const std::vector<Case> cases = {
      {"scattered edits", base, flipped(base, scattered)},
      {"an insertion", base, inserted},
      {"deletions", base, deleted},
      {"the right side runs on", base, base + random_bytes(300'000)},
      {"the left side runs on", flipped(base, {5}) + random_bytes(12'345), base},
      {"an empty side", "", base},
      {"equal files", base, base},
  };
  // Writes one report into a file and returns its exit code with its text. A lambda that returns a
  // value cannot use the ASSERT macros, so failures here are recorded with EXPECT and the run goes
  // on.
  const auto report_of = [&](const std::string& l, const std::string& r, bool aligned,
                             std::uint64_t hold_limit) {
    const std::string out = dir.path() + "/out";
    // The same output file serves all the runs. O_TRUNC empties it first, or a shorter report
    // would keep the tail of the one before.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const Outcome outcome = aligned ? hex_report::aligned_report(l, r, fd, hold_limit)
                                    : hex_report::offset_report(l, r, fd, hold_limit);
    ::close(fd);
    EXPECT_TRUE(outcome) << outcome.error();
    // A failed report becomes 2, which the checks below never expect, as they ask for 0 or 1.
    return std::pair(outcome.value_or(2), read_file(out));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string l = dir.file("l", c.left);
    const std::string r = dir.file("r", c.right);
    for (const bool aligned : {true, false}) {
      SCOPED_TRACE(aligned ? "aligned" : "by offset");
      // No size exceeds this limit, so both files are held whole and give the reference. The limit
      // of 0 in the next call asks for the same report made by reading from the files.
      const auto held = report_of(l, r, aligned, UINT64_MAX);
      const auto read = report_of(l, r, aligned, 0);
      EXPECT_EQ(read.first, held.first);
      // Agreement between the two ways is not enough, since both could be wrong alike. The code is
      // therefore also checked against the contents: 0 for equal files, otherwise 1.
      EXPECT_EQ(read.first, c.left == c.right ? 0 : 1);
      ASSERT_EQ(read.second.size(), held.second.size());
      // EXPECT_EQ would print both reports in full on a failure, and they are long. This form
      // prints only the first position where they part. The sizes were asserted equal just before,
      // so that position lies inside both.
      EXPECT_TRUE(read.second == held.second)
          << "the reports part at byte "
          << std::ranges::mismatch(read.second, held.second).in1 - read.second.begin();
    }
  }
}

// By offset, each differing row is written as it is found: the report holds
// neither the files nor their rows, however many rows differ. Here half a
// million: changed ones, then one-sided ones. The report as trv runs it
// reads files block by block too, even those small enough for the other
// reports to hold.
TEST(TrvHexReport, RowsByOffsetAreWrittenAsFoundNotHeld) {
  const TempDir dir;
  // Sparse zeros against a run of 'x' half as long.
  const std::string l = dir.file("l", "");
  // Growing the file fills it with zeros without building 8 MiB in memory. At 16 bytes a row that
  // makes 524,288 rows: the first 262,144 face 'x' and are changed, and the rest have no right
  // side.
  fs::resize_file(l, std::uintmax_t{8} << 20);
  const std::string r = dir.file("r", std::string(std::size_t{4} << 20, 'x'));
  // Checks the premise of the second entry: the larger file is within the limit for holding files
  // whole, so low memory there comes from the way the report is made and not from the file's size.
  ASSERT_LE(fs::file_size(l), tarvel_core::hex::kHoldLimit);
  // The rows are written out and dropped, so half a million of them need no space on disk or in
  // the test.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Both functions hold references to the paths and the descriptor, so they have to run before the
  // descriptor is closed at the end of the test.
  const std::vector<std::pair<const char*, std::function<Outcome()>>> entries = {
      {"read block by block", [&] { return hex_report::offset_report(l, r, fd, 0); }},
      {"as trv runs it", [&] { return hex_report::report(l, r, false, fd); }},
  };
  for (const auto& [name, run] : entries) {
    SCOPED_TRACE(name);
    std::optional<Outcome> outcome;
    // Both files are already on disk when the measurement starts, so the growth covers the
    // report's work and not the building of its input.
    const auto growth = tarvel_core::testing::peak_growth([&] { outcome = run(); });
    // Without a measurement the limit below would prove nothing, so the test fails here instead of
    // passing unnoticed.
    ASSERT_TRUE(growth) << "the peak of resident memory cannot be reset";
    // The optional tells whether the function ran to its end, and the value inside it whether the
    // report succeeded. The message checks in the same order, so it does not read an error out of
    // an empty optional.
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error() : "");
    EXPECT_EQ(**outcome, 1);
    // Two blocks and the output buffer; a record of every row took 20 MiB,
    // and holding both files 12 MiB.
    EXPECT_LE(*growth, std::uint64_t{4} << 20) << *growth / 1024 << " KiB";
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Image report

// A PAM picture (8-bit RGBA) from a function of the pixel position.
template <class Pixel>
void write_pam(const std::string& path, std::uint32_t width, std::uint32_t height, Pixel pixel) {
  // The header is text and ends with the ENDHDR line; the pixel bytes follow directly. Width and
  // height here must match the loops below, since a reader works out the number of bytes from
  // them.
  std::string bytes = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // PAM stores pixels row by row from the top and left to right, so the row loop has to be the
  // outer one.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 4> p = pixel(x, y);
      // The length is given explicitly because the samples are raw bytes, and a zero among them,
      // such as black or full transparency, must not end the text.
      bytes.append(reinterpret_cast<const char*>(p.data()), 4);
    }
  }
  proc::write_file(path, bytes);
}

using Rgba = std::array<std::uint8_t, 4>;

TEST(TrvImageReport, WorkedExample) {
  const RunResult r = run_trv({"--report", "--image", "a.png", "b.png"},
                              {.cwd = test_dir() + "/data/image-example"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  // A region is given as the box around its pixels: 16×8 covers 128 positions, of which 37 differ.
  EXPECT_EQ(r.out,
            "--- a.png (png, 640×480)\n"
            "+++ b.png (png, 640×480)\n"
            "@@ region 1: x=10 y=20 16×8, 37 pixels @@\n"
            "# different=37 left_only=0 right_only=0 regions=1 max_delta=255 tolerance=0\n");
}

TEST(TrvImageReport, Cases) {
  const TempDir dir;
  const std::string& d = dir.path();
  const auto grey = [](std::uint32_t, std::uint32_t) { return Rgba{100, 100, 100, 255}; };
  write_pam(d + "/grey.pam", 100, 100, grey);
  // Every second column differs by 5 in two channels, up in red and down in green, so the
  // tolerance is tested in both directions while the largest difference stays 5.
  write_pam(d + "/grey5.pam", 100, 100, [](std::uint32_t x, std::uint32_t) {
    return x % 2 ? Rgba{105, 95, 100, 255} : Rgba{100, 100, 100, 255};
  });
  write_pam(d + "/dot.pam", 100, 100, [](std::uint32_t x, std::uint32_t y) {
    return x == 40 && y == 7 ? Rgba{0, 0, 0, 255} : Rgba{100, 100, 100, 255};
  });
  write_pam(d + "/wide.pam", 120, 100, grey);
  // Both pictures are fully transparent and differ only in the colours beneath. Nothing of that
  // can be seen, and the comparison below expects them to be equal.
  write_pam(d + "/clear1.pam", 4, 4, [](std::uint32_t, std::uint32_t) { return Rgba{1, 2, 3, 0}; });
  write_pam(d + "/clear2.pam", 4, 4, [](std::uint32_t, std::uint32_t) { return Rgba{9, 8, 7, 0}; });
  // 150 tiles with one differing pixel each, none touching another.
  write_pam(d + "/plain.pam", 480, 320, grey);
  // Multiples of 32 give 15 positions across 480 and 10 across 320, hence 150 pixels. They lie 32
  // apart, so each one becomes a region of its own.
  write_pam(d + "/spots.pam", 480, 320, [](std::uint32_t x, std::uint32_t y) {
    return x % 32 == 0 && y % 32 == 0 ? Rgba{0, 0, 0, 255} : Rgba{100, 100, 100, 255};
  });
  dir.file("text.txt", "not a picture\n");

  const auto run = [&](Args args) {
    args.insert(args.begin(), {"--report", "--image"});
    return run_trv(args, {.cwd = d});
  };
  const RunResult same = run({"grey.pam", "grey.pam"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out,
            "--- grey.pam (pam, 100×100)\n+++ grey.pam (pam, 100×100)\n"
            "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 tolerance=0\n");

  // The tolerance includes its own value: a difference of 5 passes at 5 and fails at 4. The
  // summary still gives max_delta=5, even though no pixel counts as different.
  const RunResult within = run({"--tolerance", "5", "grey.pam", "grey5.pam"});
  EXPECT_EQ(within.exit_code, 0);
  EXPECT_TRUE(within.out.ends_with(
      "# different=0 left_only=0 right_only=0 regions=0 max_delta=5 tolerance=5\n"))
      << within.out;
  EXPECT_EQ(run({"--tolerance", "4", "grey.pam", "grey5.pam"}).exit_code, 1);

  const RunResult dot = run({"grey.pam", "dot.pam"});
  EXPECT_EQ(dot.exit_code, 1);
  EXPECT_NE(dot.out.find("@@ region 1: x=40 y=7 1×1, 1 pixel @@\n"), std::string::npos) << dot.out;

  // The right picture is 20 columns wider and 100 rows high, so 2000 pixels exist on one side
  // only. They form a region and give exit code 1, but count as right_only, not as different, and
  // leave max_delta at 0.
  const RunResult wider = run({"grey.pam", "wide.pam"});
  EXPECT_EQ(wider.exit_code, 1);
  EXPECT_NE(wider.out.find("@@ region 1: x=100 y=0 20×100, 2000 pixels @@\n"), std::string::npos)
      << wider.out;
  EXPECT_TRUE(wider.out.ends_with(
      "# different=0 left_only=0 right_only=2000 regions=1 max_delta=0 tolerance=0\n"));

  const RunResult clear = run({"clear1.pam", "clear2.pam"});
  EXPECT_EQ(clear.exit_code, 0);

  const RunResult many = run({"plain.pam", "spots.pam"});
  EXPECT_EQ(many.exit_code, 1);
  // The report lists 100 regions and sums up the other 50 in one line, while the summary still
  // counts all 150. max_delta=100 is the grey level 100 against black.
  EXPECT_NE(many.out.find("@@ region 100: "), std::string::npos);
  EXPECT_EQ(many.out.find("@@ region 101: "), std::string::npos);
  EXPECT_TRUE(many.out.ends_with(
      "@@ … 50 more regions @@\n"
      "# different=150 left_only=0 right_only=0 regions=150 max_delta=100 tolerance=0\n"))
      << many.out;

  const RunResult text = run({"text.txt", "grey.pam"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.err, "trv: text.txt: not a supported image\n");
  EXPECT_EQ(text.out, "");
}

TEST(TrvImageReport, PicturesTooLargeToCompareAreRefusedInPixels) {
  // A 30,000² bitmap header of a dozen bytes: refused for its pixel count
  // (the canvas limit), not decoded into 3.6 GB of RGBA first; two thin
  // pictures that fit alone but not on one canvas.
  const TempDir dir;
  const std::string& d = dir.path();
  // The file holds a header and no pixels, so only its stated size can cause the refusal: 30,000 ×
  // 30,000 is 900,000,000 pixels, above the limit of 134,217,728.
  dir.file("big.pbm", "P4\n30000 30000\n");
  dir.file("text.txt", "not a picture\n");
  const auto grey = [](std::uint32_t, std::uint32_t) { return Rgba{100, 100, 100, 255}; };
  write_pam(d + "/small.pam", 4, 4, grey);
  // This picture and the next have 100,000 pixels each, well within the limit. A canvas that
  // covers both needs the greater width and the greater height, 100,000 × 100,000, which is
  // 10,000,000,000 pixels.
  write_pam(d + "/wide.pam", 100000, 1, grey);
  write_pam(d + "/tall.pam", 1, 100000, grey);

  struct Case {
    Args args;
    const char* err;
  };
  // The size message names the file and not the side, so big.pbm is tried in both positions.
  const Case cases[] = {
      {{"big.pbm", "small.pam"}, "trv: big.pbm: image too large: 900000000 pixels (limit 134217728)\n"},
      {{"small.pam", "big.pbm"}, "trv: big.pbm: image too large: 900000000 pixels (limit 134217728)\n"},
      // Both decoded at once; the left one's failure is the one told.
      {{"text.txt", "big.pbm"}, "trv: text.txt: not a supported image\n"},
      {{"big.pbm", "text.txt"}, "trv: big.pbm: image too large: 900000000 pixels (limit 134217728)\n"},
      {{"wide.pam", "tall.pam"},
       "trv: images too large to compare: a canvas of 10000000000 pixels (limit 134217728)\n"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), {"--report", "--image"});
    const RunResult r = run_trv(args, {.cwd = d});
    // The expected message is added to the failure text to show which case went wrong, since the
    // cases here have no names to trace.
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace trv
