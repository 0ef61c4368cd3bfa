// Grammar scanners keep state between tokens (the SQL scanner the tag of an
// open dollar-quoted string); every parse must give back all it took, since
// the text window parses again on every edit. The leak checker of the
// address sanitizer is the judge.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"

namespace tarvel_core::syntax {
namespace {

TEST(SyntaxScannerMemory, DollarQuotedSqlLeavesNothingBehind) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the address sanitizer's leak checker";
#else
  const Language* sql = languages::by_id("sql");
  ASSERT_NE(sql, nullptr);
  // Both sides of a comparison under the ignore-comments rule, many
  // functions each.
  std::vector<std::vector<std::string> > sides(2);
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 300; ++i) {
      sides[side].push_back("CREATE FUNCTION f" + std::to_string(i) + "() RETURNS int AS $$");
      sides[side].push_back("  SELECT " + std::to_string(side + 1) + ";");
      sides[side].push_back("$$ LANGUAGE sql; -- f" + std::to_string(i));
    }
  }
  // On a thread of its own, whose stack is gone when the checker looks, so
  // that no stale pointer left there keeps a lost block reachable.
  std::thread([&] {
    for (const auto& lines : sides) {
      const auto result = run_highlight(*sql, lines);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->line_count, lines.size());
      // The comment after each function is read as one.
      EXPECT_FALSE(result->comments.line(2).empty());
    }
  }).join();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the parses leaked (report above)";
#endif
}

}  // namespace
}  // namespace tarvel_core::syntax
