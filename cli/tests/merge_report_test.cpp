// Loading and keys of the merge report's inputs.
#include "cli/merge_report.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/tests/run_trv.h"

namespace trv {
namespace {

// Checks how merge inputs are loaded, refused and turned into one key per line. A terminated
// line's key drops its line break, while an unterminated last line's key gains one, so "b" and
// "b\n" cannot be equal.
TEST(TrvMergeKeys, UnterminatedLastLineNeverMatchesATerminatedOne) {
  const proc::TempDir dir;
  const auto terminated = merge_report::load(dir.file("t", "a\nb\n"));
  const auto open_end = merge_report::load(dir.file("u", "a\nb"));
  ASSERT_TRUE(terminated && open_end);
  const auto kt = merge_report::keys(*terminated);
  const auto ku = merge_report::keys(*open_end);
  ASSERT_EQ(kt.size(), 2u);
  ASSERT_EQ(ku.size(), 2u);
  EXPECT_EQ(kt[0], ku[0]);
  EXPECT_EQ(kt[1], "b");
  EXPECT_EQ(ku[1], "b\n");
}

// An empty input loads successfully and gives no keys, not one empty key.
TEST(TrvMergeKeys, EmptyInputHasNoKeys) {
  const auto empty = merge_report::load("/dev/null");
  ASSERT_TRUE(empty);
  EXPECT_EQ(merge_report::keys(*empty).size(), 0u);
}

TEST(TrvMergeLoad, RefusalsNameThePathAsGiven) {
  const proc::TempDir dir;
  EXPECT_EQ(merge_report::load(dir.path()).error(), "folder merge is not supported");
  // The explicit length keeps the zero byte, which makes the file binary.
  const std::string bin = dir.file("x.bin", std::string("a\0b", 3));
  EXPECT_EQ(merge_report::load(bin).error(), bin + ": binary files cannot be merged");
  EXPECT_EQ(merge_report::load(dir.path() + "/missing").error(),
            dir.path() + "/missing: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace trv
