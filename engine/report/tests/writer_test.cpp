/*
 * Checks the buffered report writer and its HTML escaping through sinks that record what they are
 * handed. Each test streams values into a Writer, flushes it, then compares the collected bytes or
 * the sink's calls. The flush matters, since text that has not filled a buffer stays in the Writer
 * until then. One sink fails on purpose, to show that an error sticks.
 */
#include "engine/report/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarvel_core::report {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  Writer w([&out](std::string_view b) -> Result<void> {
    out.append(b);
    return {};
  });
  w << escape(text);
  EXPECT_TRUE(w.flush().has_value());
  return out;
}

TEST(ReportEscape, SpecialCharactersBecomeEntitiesAndTheRestStays) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&", "&amp;"},
      {"<>", "&lt;&gt;"},
      {"\"quoted\"", "&quot;quoted&quot;"},
      {"it's", "it&#39;s"},
      {"a<b&&c>d", "a&lt;b&amp;&amp;c&gt;d"},
      {"tab\there\nnew line\r\n", "tab\there\nnew line\r\n"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again
      {"中文 😀 é", "中文 😀 é"},
      {"x&", "x&amp;"},
      {"&x", "&amp;x"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(ReportWriter, HandsFullBuffersToTheSinkAndTheRestOnFlush) {
  std::vector<std::size_t> sizes;
  std::string all;
  Writer w([&](std::string_view b) -> Result<void> {
    sizes.push_back(b.size());
    all.append(b);
    return {};
  });
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece = "row " + std::to_string(i) + " <&>\n";
    // Mixes raw text, escaped text, numbers and a single char, so every kind of write has to share
    // one buffer in order; the raw piece keeps its <&> unescaped.
    w << piece << escape("<") << decimal(static_cast<std::uint64_t>(i)) << 'x';
    expected += piece + "&lt;" + std::to_string(i) + "x";
  }
  // One write larger than the buffer goes through in buffer-sized pieces.
  const std::string big(3 * kWriterBufferSize + 17, 'b');
  w << big;
  expected += big;
  ASSERT_TRUE(w.flush().has_value());
  EXPECT_EQ(all, expected);
  ASSERT_GE(sizes.size(), 2u);
  // Only the last call may be short, because it carries what flush found left over.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kWriterBufferSize) << i;
  EXPECT_LE(sizes.back(), kWriterBufferSize);
}

TEST(ReportWriter, DecimalNumbers) {
  std::string out;
  Writer w([&out](std::string_view b) -> Result<void> {
    out.append(b);
    return {};
  });
  // UINT64_MAX has 20 digits, the longest a 64-bit value can need.
  w << decimal(0) << ' ' << decimal(42) << ' ' << decimal(UINT64_MAX);
  ASSERT_TRUE(w.flush().has_value());
  EXPECT_EQ(out, "0 42 18446744073709551615");
}

TEST(ReportWriter, FirstSinkErrorStopsAllOutputAndIsKept) {
  int calls = 0;
  Writer w([&calls](std::string_view) -> Result<void> {
    ++calls;
    if (calls == 2) return std::unexpected(EngineError::io("/target", ENOSPC));
    return {};
  });
  EXPECT_TRUE(w.ok());
  const std::string chunk(kWriterBufferSize, 'a');
  // Each chunk fills the buffer exactly, so the sink is called twice without a flush and the
  // second call fails.
  w << chunk << chunk;
  ASSERT_FALSE(w.ok());
  w << chunk << chunk << escape(chunk) << 'c';
  const auto flushed = w.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), EngineError::io("/target", ENOSPC));
  // Still 2: the writes after the error and the flush itself never reached the sink.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(w.status().has_value());
}

}  // namespace
}  // namespace tarvel_core::report
