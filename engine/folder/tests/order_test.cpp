/*
 * Pins down the order in which a folder listing shows names and the rule for which new names are
 * accepted. A table feeds pairs to natural_cmp in both directions, one shuffled folder is sorted
 * with it, and row_before is checked for the layer above, where folders precede files. The last
 * test passes names to check_new_name and looks at the error it returns. The tests share no state
 * and touch no disk.
 */
#include "engine/folder/order.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace tarvel_core::folder::scan {
namespace {

// Turns the ordering into a word so that a failed row prints "less" or "greater", as
// std::strong_ordering has no readable output of its own.
const char* text(std::strong_ordering o) {
  return o < 0 ? "less" : o > 0 ? "greater" : "equal";
}

TEST(FolderNaturalOrder, Table) {
  struct Case {
    std::string a, b;
    const char* expected;
  };
  // Thirty digits exceed a 64-bit integer, which ends near 1.8e19, so this row fails if digit runs
  // are compared by converting them to one.
  const std::string thirty_nines(30, '9');
  const Case cases[] = {
      {"file2", "file10", "less"},
      {"file10", "file10b", "less"},
      {"File10", "file9", "greater"},
      {"a", "B", "less"},
      {"A", "a", "less"},  // tie-break by bytes
      {"file01", "file1", "less"},
      {"x007", "x7", "less"},
      {"x007y", "x7z", "less"},
      {"00", "0", "greater"},
      {"a_b", "ab", "less"},
      {"a1", "a-", "greater"},
      {"\xC3\x84pfel", "apfel", "greater"},  // Äpfel
      {"zebra", "\xC3\x84pfel", "less"},
      {"", "a", "less"},
      {"a", "a", "equal"},
      {"file", "file1", "less"},
      {"file1", "file1a", "less"},
      {"1e10", "1e9", "greater"},
      {thirty_nines, "9", "greater"},
      {"doc01.2", "doc1.10", "less"},
      // Full-width digits are not digits: they sort after all ASCII.
      {"\xEF\xBC\x91", "z", "greater"},
      // Full lower-case mapping: İ becomes i + U+0307, above plain i.
      {"\xC4\xB0", "i", "greater"},
      // Non-ASCII letters compare case-insensitively before the tie-break.
      {"\xC3\x84", "\xC3\xA4", "less"},
      {"\xC3\x84" "b", "\xC3\xA4" "a", "greater"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(text(natural_cmp(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // The order is antisymmetric.
    EXPECT_EQ(natural_cmp(c.a, c.b), 0 <=> natural_cmp(c.b, c.a)) << c.a << " vs " << c.b;
  }
}

TEST(FolderNaturalOrder, SortsATypicalFolder) {
  std::vector<std::string> names{"file10", "File2", "file1", "_x", "b", "A", "a", "file01", ".hidden"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return natural_cmp(x, y) < 0; });
  // "File2" lands between "file1" and "file10" because case is ignored and 2 < 10, while "file01"
  // and "file1" tie on value and fall back to bytes.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "_x", "A", "a", "b", "file01", "file1",
                                              "File2", "file10"}));
}

TEST(FolderRowOrder, FoldersFirst) {
  // Each row is given as folder flag, shown name, then bytes.
  EXPECT_TRUE(row_before(true, "zzz", "zzz", false, "aaa", "aaa"));
  EXPECT_FALSE(row_before(false, "aaa", "aaa", true, "zzz", "zzz"));
  EXPECT_TRUE(row_before(false, "a", "a", false, "b", "b"));
  // Equal shown names (a valid name spelling out the escape of another):
  // the bytes decide.
  EXPECT_TRUE(row_before(false, "a\\xFF", "a\\xFF", false, "a\\xFF", "a\xFF"));
  EXPECT_FALSE(row_before(false, "a\\xFF", "a\xFF", false, "a\\xFF", "a\\xFF"));
}

TEST(FolderNewName, Check) {
  // The length 3 is needed: built from the pointer alone, the last string would stop at the NUL
  // and be the valid name "a".
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                std::string("a/b"), std::string("a\0b", 3)}) {
    auto r = check_new_name(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, ErrorCase::InvalidName);
    EXPECT_EQ(r.error().name, bad);
  }
  for (const std::string good : {"a b", " lead", ".hidden", "back\\slash", "..."}) {
    EXPECT_TRUE(check_new_name(good).has_value()) << good;
  }
}

}  // namespace
}  // namespace tarvel_core::folder::scan
