// Reports of inputs that can be read only once: process substitution, a
// FIFO, standard input. Every report compares what it read, as for files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/tests/run_trv.h"

namespace trv {
namespace {

using proc::RunResult;
using proc::TempDir;

// How a side reaches trv: "file" as a path, "pipe" by process substitution,
// "fifo" through a named pipe a background writer fills, "stdin" as
// /dev/stdin fed by a pipe (the left side only). Every run is bounded: trv by `timeout`,
// and a writer whose FIFO was never opened is ended after trv.
constexpr const char* kScript = R"(
set -u
trv=$1 kind=$2 dir=$3 l=$4 r=$5
shift 5
case $kind in
  file) exec timeout 60 "$trv" --report "$@" "$l" "$r" ;;
  pipe) exec timeout 60 "$trv" --report "$@" <(cat "$l") <(cat "$r") ;;
  stdin) cat "$l" | timeout 60 "$trv" --report "$@" /dev/stdin "$r"; exit $? ;;
  fifo)
    mkfifo "$dir/left.fifo" "$dir/right.fifo" || exit 99
    cat "$l" > "$dir/left.fifo" & a=$!
    cat "$r" > "$dir/right.fifo" & b=$!
    timeout 60 "$trv" --report "$@" "$dir/left.fifo" "$dir/right.fifo"
    rc=$?
    kill $a $b 2>/dev/null
    wait
    rm -f "$dir/left.fifo" "$dir/right.fifo"
    exit $rc ;;
esac
exit 98
)";

RunResult run_as(const std::string& kind, const TempDir& dir, const std::string& left,
                 const std::string& right, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"/bin/bash", "-c",       kScript, "bash", proc::trv_binary(),
                                   kind,        dir.path(), left,    right};
  argv.insert(argv.end(), options.begin(), options.end());
  return proc::run(argv);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  bytes[0] = '\0';  // binary whatever the rest holds
  return bytes;
}

std::string pam(unsigned char grey) {
  std::string bytes = "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int i = 0; i < 8; ++i) bytes += {static_cast<char>(grey), 'x', 'y', '\xff'};
  return bytes;
}

class TrvOnceReadInputs : public ::testing::TestWithParam<const char*> {};

TEST_P(TrvOnceReadInputs, EveryReportComparesWhatWasRead) {
  const std::string kind = GetParam();
  const TempDir dir;
  const std::string blob = random_bytes(100'000, 7);
  std::string blob2 = blob;
  blob2[54'321] = static_cast<char>(blob2[54'321] ^ 1);
  const std::string text = dir.file("text.txt", "one\ntwo\nthree\n");
  const std::string text2 = dir.file("text2.txt", "one\nTWO\nthree\n");
  const std::string bin = dir.file("a.bin", blob);
  const std::string bin_same = dir.file("a-copy.bin", blob);
  const std::string bin2 = dir.file("b.bin", blob2);
  const std::string short_bin = dir.file("short.bin", std::string("a\0", 2));
  const std::string long_bin = dir.file("long.bin", std::string("a\0b", 3));
  const std::string csv = dir.file("a.csv", "id,name\n1,ann\n2,bob\n");
  const std::string csv2 = dir.file("b.csv", "id,name\n1,ann\n2,bea\n");
  const std::string img = dir.file("a.pam", pam(10));
  const std::string img2 = dir.file("b.pam", pam(20));
  const std::string null = "/dev/null";

  struct Case {
    std::vector<std::string> options;
    std::string left;
    std::string right;
    int exit_code;
    std::string verdict;  // found on standard output, or on errors for exit 2
  };
  const Case cases[] = {
      // Text report: text and binary inputs.
      {{}, text, text, 0, "# sections=0 important=0"},
      {{}, text, text2, 1, "# sections=1 important=1"},
      {{}, bin, bin_same, 0, "# binary files are identical\n"},
      {{}, bin, bin2, 1, "# binary files differ\n"},
      {{}, short_bin, long_bin, 1, "# binary files differ\n"},
      {{}, null, bin, 1, "# binary files differ\n"},
      {{}, text, bin, 1, "# binary files differ\n"},
      // HTML page.
      {{"--format", "html"}, text, text, 0, "Important: 0"},
      {{"--format", "html"}, text, text2, 1, "Important: 1"},
      {{"--format", "html"}, bin, bin_same, 2, "not a text file"},
      // Byte reports, aligned and by offset.
      {{"--hex"}, bin, bin_same, 0, "(100000 bytes, aligned)"},
      {{"--hex"}, bin, bin2, 1, "^^"},
      {{"--hex", "--by-offset"}, short_bin, long_bin, 1, "++"},
      // Tables and images.
      {{"--table"}, csv, csv, 0, "cells: changed=0"},
      {{"--table"}, csv, csv2, 1, "cells: changed=1"},
      {{"--image"}, img, img, 0, "# different=0"},
      {{"--image"}, img, img2, 1, "# different=8"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_as(kind, dir, c.left, c.right, c.options);
    const std::string where =
        kind + " " + c.left + " " + c.right + " " + (c.options.empty() ? "" : c.options[0]);
    EXPECT_EQ(r.exit_code, c.exit_code) << where << "\n" << r.out << r.err;
    const std::string& shown = c.exit_code == 2 ? r.err : r.out;
    EXPECT_NE(shown.find(c.verdict), std::string::npos) << where << "\n" << r.out << r.err;
  }
}

// Files as the reference; the others are read once.
INSTANTIATE_TEST_SUITE_P(Kinds, TrvOnceReadInputs,
                         ::testing::Values("file", "pipe", "fifo", "stdin"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace trv
