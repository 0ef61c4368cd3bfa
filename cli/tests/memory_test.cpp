// What inputs of millions of tiny pieces cost `trv`: files that are mostly
// line breaks, and a table of one row of many empty fields, for every report
// kind. Each run takes a bounded number of bytes a line (a field), and a
// comparison that would need more than the memory it may take is refused
// with a message naming that limit, never an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/tests/run_trv.h"
#include "engine/tests/peak_memory.h"

namespace trv {
namespace {

using proc::read_file;
using proc::TempDir;

struct Measured {
  int exit_code = -1;
  std::string err;
  std::uint64_t peak = 0;  // resident memory taken at the peak, over what was before
};

// Runs trv in this process with `memory_limit` as what a comparison may
// take, its report thrown away.
Measured run(std::vector<std::string> args, std::uint64_t memory_limit, const TempDir& dir) {
  args.insert(args.begin(), "trv");
  const std::string err_path = dir.path() + "/err";
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  Measured r;
  const std::optional<std::uint64_t> peak = tarvel_core::testing::peak_growth(
      [&] { r.exit_code = trv::main(args, out, err, memory_limit); });
  ::close(out);
  ::close(err);
  EXPECT_TRUE(peak.has_value()) << "the peak of resident memory cannot be reset";
  r.peak = peak.value_or(0);
  r.err = read_file(err_path);
  return r;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;

// A budget of `per_unit` bytes for each of `units` pieces, with the eighth a
// sanitizer keeps beside what it watches and a few MiB for the program.
std::uint64_t budget(std::uint64_t units, std::uint64_t per_unit) {
  return units * per_unit * 9 / 8 + 8 * kMiB;
}

// A table of (shape, lines or columns, rows, cell size) → exit code, message
// and peak memory, for every report kind, under a limit that fits and one
// that does not. Lines and empty fields are the smallest pieces a file can
// hold; the line breaks once took about 50 bytes a line a side, an empty
// field about 80.
TEST(TrvMemory, TinyPiecesCostFewBytesAndWhatDoesNotFitIsRefused) {
  const TempDir dir;
  constexpr std::uint64_t kLines = 600'000;
  // Mostly line breaks: one line differs, in the middle.
  const std::string breaks(kLines, '\n');
  const std::string breaks_x = std::string(kLines / 2, '\n') + "x" + std::string(kLines / 2, '\n');
  const std::string a = dir.file("a", breaks);
  const std::string b = dir.file("b", breaks_x);
  // Every line differs: one hunk whose every line makes a row.
  constexpr std::uint64_t kRows = 150'000;
  std::string all_a;
  std::string all_b;
  for (std::uint64_t i = 0; i < kRows; ++i) {
    all_a += "a\n";
    all_b += "b\n";
  }
  const std::string rows_a = dir.file("rows_a", all_a);
  const std::string rows_b = dir.file("rows_b", all_b);
  // The same pair in two folders, compared by the rules.
  ASSERT_EQ(::mkdir((dir.path() + "/old").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/new").c_str(), 0755), 0);
  dir.file("old/t.txt", breaks);
  dir.file("new/t.txt", breaks_x);
  // One row of empty fields, the last one holding x on the right.
  constexpr std::uint64_t kFields = 500'000;
  const std::string c = dir.file("c.csv", std::string(kFields - 1, ','));
  const std::string d = dir.file("d.csv", std::string(kFields - 1, ',') + "x");
  const std::string old_folder = dir.path() + "/old";
  const std::string new_folder = dir.path() + "/new";

  // What the text of the line breaks needs at least: both sides' bytes and
  // 14 bytes a line a side.
  const std::uint64_t text_floor = 2 * kLines + 1 + 2 * kLines * 14;
  // The hunk of every line: 14 bytes a line and 80 a row.
  const std::uint64_t rows_needed = 2 * kRows * 14 + 2 * kRows * 80;
  const std::uint64_t small = 20 * kMiB;
  const std::uint64_t tiny = 10 * kMiB;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t limit;
    int exit_code;
    std::string err;
    std::uint64_t peak;
  };
  const auto needs = [](std::uint64_t needed, std::uint64_t limit) {
    return "trv: not enough memory: the comparison needs " + std::to_string(needed) +
           " bytes (limit " + std::to_string(limit) + ")\n";
  };
  const std::vector<Case> cases = {
      {"text", {"--report", a, b}, kPlenty, 1, "", budget(2 * kLines, 20)},
      {"html", {"--report", "--format", "html", a, b}, kPlenty, 1, "", budget(2 * kLines, 20)},
      {"merge", {"--report", a, b, a}, kPlenty, 0, "", budget(3 * kLines, 30)},
      {"folder by rules",
       {"--report", "--criteria", "rules", old_folder, new_folder},
       kPlenty,
       1,
       "",
       budget(2 * kLines, 20)},
      {"table", {"--report", "--table", c, d}, kPlenty, 1, "", budget(kFields, 40)},
      {"text of every line changed",
       {"--report", rows_a, rows_b},
       kPlenty,
       1,
       "",
       budget(2 * kRows, 14 + 80)},
      // Over the limit: refused once the files are loaded, before the
      // comparison takes its memory.
      {"text over the limit",
       {"--report", a, b},
       tiny,
       2,
       needs(text_floor, tiny),
       budget(2 * kLines, 12)},
      {"html over the limit",
       {"--report", "--format", "html", a, b},
       tiny,
       2,
       needs(text_floor, tiny),
       budget(2 * kLines, 12)},
      {"merge over the limit",
       {"--report", a, b, a},
       small,
       2,
       needs(3 * (2 * kLines + 22 * kLines) + 2, small),
       budget(3 * kLines, 12)},
      {"table over the limit",
       {"--report", "--table", c, d},
       tiny,
       2,
       needs(2 * kFields + 2 * (4 * kFields + 12) + 20 * kFields + 2 * 72, tiny),
       budget(kFields, 12)},
      // A pair too large to compare by the rules differs, as a pair too
      // large to load does.
      {"folder by rules over the limit",
       {"--report", "--criteria", "rules", old_folder, new_folder},
       tiny,
       1,
       "",
       budget(2 * kLines, 12)},
      // Refused by the comparison itself once it knows its rows.
      {"text of every line changed over the limit",
       {"--report", rows_a, rows_b},
       small,
       2,
       needs(rows_needed, small),
       budget(2 * kRows, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured r = run(c.args, c.limit, dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_LE(r.peak, c.peak) << r.peak / kMiB << " MiB, allowed " << c.peak / kMiB << " MiB";
  }
}

// Memory running out anywhere, here under an address-space limit as
// `ulimit -v` sets one, while files are read or split, ends trv with a
// message naming the limit and exit 2, never an abort. The address space of
// a program built with a sanitizer cannot be limited: this runs against a
// build without one.
TEST(TrvMemory, RunningOutUnderAnAddressSpaceLimitIsAMessageNotAnAbort) {
#ifndef TRV_STATIC_RUNTIME
  GTEST_SKIP() << "trv is built with a sanitizer, which cannot start under an address-space limit";
#endif
  const TempDir dir;
  constexpr std::size_t kLines = 8'000'000;
  const std::string a = dir.file("a", std::string(kLines, '\n'));
  const std::string b =
      dir.file("b", std::string(kLines / 2, '\n') + "x" + std::string(kLines / 2, '\n'));
  // Tables whose reading alone does not fit: the pool's threads, which
  // cannot be started once the space is spent, are never asked for.
  const std::string c = dir.file("c.csv", std::string(std::size_t{64} << 20, ','));
  const std::string d = dir.file("d.csv", std::string(std::size_t{64} << 20, ',') + "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"text", {"--report", a, b}},
      {"html", {"--report", "--format", "html", a, b}},
      {"merge", {"--report", a, b, a}},
      {"table", {"--report", "--table", c, d}},
  };
  constexpr std::uint64_t kAddressSpace = std::uint64_t{96} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const proc::RunResult r = proc::run_trv(c.args, {.address_space = kAddressSpace});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "trv: not enough memory (limit " + std::to_string(kAddressSpace) + " bytes)\n");
  }
}

}  // namespace
}  // namespace trv
