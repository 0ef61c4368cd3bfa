// The rules of the header and status texts, case by case.
#include "app/text/text_window_texts.h"

#include <gtest/gtest.h>

#include "engine-interface/api/error.h"

namespace tarvel::text {
namespace {

using Counts = std::array<std::int64_t, 4>;  // none, LF, CRLF, CR

// The first count, lines without an ending, never decides the result: {1, 0, 4, 0} is still CRLF.
// Exactly one non-zero count among the other three names that ending, two or more give the mixed
// text, and none at all falls back to LF, so an unterminated one-line text still gets a name.
TEST(TextWindowTextsTest, LineEndingSummary) {
  struct Case {
    const char* name;
    Counts counts;
    const char* expected;
  };
  const Case cases[] = {
      {"only LF", {0, 5, 0, 0}, "LF"},
      {"only CRLF, last line without ending", {1, 0, 4, 0}, "CRLF"},
      {"only CR", {0, 0, 0, 2}, "CR"},
      {"no line has an ending", {1, 0, 0, 0}, "LF"},
      {"LF and CRLF", {0, 3, 1, 0}, "混合换行"},
      {"CR and LF", {1, 1, 0, 1}, "混合换行"},
  };
  for (const Case& c : cases) {
    // The expected texts are UTF-8 char strings, so they are decoded before the comparison. The
    // streamed name tells which row failed, since all rows share this one line.
    EXPECT_EQ(eolSummary(c.counts), QString::fromUtf8(c.expected)) << c.name;
  }
}

TEST(TextWindowTextsTest, SameTextStatusNamesWhatDiffers) {
  struct Case {
    const char* name;
    SameTextFacts facts;
    const char* expected;
  };
  // Arguments come in pairs, left before right. Neighbours of the same type can be swapped without
  // a compile error, so a new row needs its order checked by eye.
  const auto facts = [](std::string le, std::string re, bool lb, bool rb, std::int64_t ln,
                        std::int64_t rn, Counts lc, Counts rc) {
    SameTextFacts f;
    f.encodings = {std::move(le), std::move(re)};
    f.hasBom = {lb, rb};
    f.lineCounts = {ln, rn};
    f.eolCounts = {lc, rc};
    return f;
  };
  // Each row's ending counts add up to that side's line count, as in {1, 2, 0, 0} for 3 lines. A
  // BOM on one side counts as an encoding difference even when the names match. Differing endings
  // are reported only when both sides have the same number of lines; with 2 against 3 the plain
  // equality text is expected.
  const Case cases[] = {
      {"all equal", facts("UTF-8", "UTF-8", false, false, 3, 3, {0, 3, 0, 0}, {0, 3, 0, 0}),
       "内容相同"},
      {"encoding names differ",
       facts("UTF-8", "GBK", false, false, 3, 3, {0, 3, 0, 0}, {0, 3, 0, 0}), "文本相同，编码不同"},
      {"one side has a BOM", facts("UTF-8", "UTF-8", true, false, 3, 3, {0, 3, 0, 0}, {0, 3, 0, 0}),
       "文本相同，编码不同"},
      {"endings differ, same line count",
       facts("UTF-8", "UTF-8", false, false, 2, 2, {0, 0, 2, 0}, {0, 2, 0, 0}),
       "文本相同，换行符不同"},
      {"endings and encodings differ",
       facts("UTF-8", "GBK", false, false, 2, 2, {0, 0, 2, 0}, {0, 2, 0, 0}),
       "文本相同，换行符和编码不同"},
      {"endings differ but line counts too",
       facts("UTF-8", "UTF-8", false, false, 2, 3, {0, 0, 2, 0}, {1, 2, 0, 0}), "内容相同"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameTextStatus(c.facts), QString::fromUtf8(c.expected)) << c.name;
  }
}

// 999 and 1000 sit on either side of the switch from a bare count to a rounded size with the exact
// count in brackets. The rounded part has one decimal at most and drops a zero one: 1.2 MB, but 1
// KB.
TEST(TextWindowTextsTest, ByteSizeAddsTheExactCountFromOneThousandBytes) {
  EXPECT_EQ(byteSizeText(0), QStringLiteral("0 字节"));
  EXPECT_EQ(byteSizeText(999), QStringLiteral("999 字节"));
  EXPECT_EQ(byteSizeText(1000), QStringLiteral("1 KB（1000 字节）"));
  EXPECT_EQ(byteSizeText(1234567), QStringLiteral("1.2 MB（1234567 字节）"));
  // Beyond the signed range the count is clamped, not wrapped.
  EXPECT_TRUE(byteSizeText(UINT64_MAX).endsWith(QStringLiteral("（9223372036854775807 字节）")));
}

// Pins both which parts appear and their order: counts, equality text or failure first, then a
// note on updating or on comments, then caret, language and finally the unwatched notice. A binary
// state replaces everything except that last notice.
TEST(TextWindowTextsTest, StatusLine) {
  api::DiffStats stats;
  stats.sections = 3;
  stats.importantSections = 2;
  stats.changedRows = 4;
  stats.leftOnlyRows = 1;
  // Zero on purpose: this count is still printed as 0, whereas the unimportant rows disappear from
  // the text when there are none.
  stats.rightOnlyRows = 0;
  api::DiffStats withUnimportant = stats;
  withUnimportant.unimportantRows = 7;

  // Both sides agree, so the equality text is the plain one. It shows only in rows whose stats
  // have no sections.
  SameTextFacts same;
  same.encodings = {"UTF-8", "UTF-8"};
  same.lineCounts = {1, 1};

  struct Case {
    const char* name;
    StatusFacts facts;
    const char* expected;
  };
  const auto make = [&](api::DiffStats s, std::optional<models::TextPosition> caret,
                        std::optional<QString> language) {
    StatusFacts f;
    f.stats = s;
    f.same = same;
    f.caret = caret;
    f.language = std::move(language);
    return f;
  };
  // Stats, caret and language are filled in so that the expected text proves the binary state
  // suppresses them.
  StatusFacts binary = make(stats, models::TextPosition{0, 0}, QStringLiteral("C++"));
  binary.binaryStatus = QStringLiteral("二进制文件内容不同");
  // Carries real counts, which must vanish because they belong to the last successful comparison;
  // the caret part stays.
  StatusFacts failed = make(stats, models::TextPosition{1, 0}, std::nullopt);
  failed.diffFailure = QStringLiteral("无法比较当前文本（x），显示的是上次的比较结果");
  StatusFacts unwatched = make(api::DiffStats{}, models::TextPosition{0, 0}, std::nullopt);
  unwatched.unwatched = true;
  // Copied only after binaryStatus is set, so the two cases differ in the unwatched flag alone.
  // The copies of the failed case below depend on the same order.
  StatusFacts binaryUnwatched = binary;
  binaryUnwatched.unwatched = true;
  StatusFacts updating = make(stats, models::TextPosition{0, 0}, std::nullopt);
  updating.updating = true;
  StatusFacts updatingFailed = failed;
  updatingFailed.updating = true;
  StatusFacts asText = make(stats, models::TextPosition{0, 0}, QStringLiteral("C"));
  asText.commentsAsText = QStringLiteral("注释按普通文本比较：高亮失败（左侧）");
  StatusFacts asTextFailed = failed;
  asTextFailed.commentsAsText = asText.commentsAsText;
  const Case cases[] = {
      {"counts and caret", make(stats, models::TextPosition{9, 4}, std::nullopt),
       "3 处差异（重要 2 处）  ·  变更 4 行  ·  左独有 1 行  ·  右独有 0 行  ·  行 10，列 5"},
      {"unimportant rows shown only when there are some",
       make(withUnimportant, std::nullopt, std::nullopt),
       "3 处差异（重要 2 处）  ·  变更 4 行  ·  左独有 1 行  ·  右独有 0 行  ·  不重要 7 行"},
      {"no sections: the equality text, then caret and language",
       make(api::DiffStats{}, models::TextPosition{0, 0}, QStringLiteral("Python")),
       "内容相同  ·  行 1，列 1  ·  Python"},
      {"hidden caret line: no caret and no language",
       make(api::DiffStats{}, std::nullopt, QStringLiteral("Python")), "内容相同"},
      {"binary: its state alone", binary, "二进制文件内容不同"},
      {"failed diff: no counts of stale rows", failed,
       "无法比较当前文本（x），显示的是上次的比较结果  ·  行 2，列 1"},
      {"files not watched: said last", unwatched,
       "内容相同  ·  行 1，列 1  ·  无法监视文件的变化，不会自动刷新"},
      {"files not watched: said beside the binary state too", binaryUnwatched,
       "二进制文件内容不同  ·  无法监视文件的变化，不会自动刷新"},
      {"rows being updated: said after the counts", updating,
       "3 处差异（重要 2 处）  ·  变更 4 行  ·  左独有 1 行  ·  右独有 0 行  ·  "
       "正在更新比较结果…  ·  行 1，列 1"},
      {"rows being updated: not said of a failed diff", updatingFailed,
       "无法比较当前文本（x），显示的是上次的比较结果  ·  行 2，列 1"},
      {"comments compared as text: said after the counts", asText,
       "3 处差异（重要 2 处）  ·  变更 4 行  ·  左独有 1 行  ·  右独有 0 行  ·  "
       "注释按普通文本比较：高亮失败（左侧）  ·  行 1，列 1  ·  C"},
      {"comments compared as text: not said of stale rows", asTextFailed,
       "无法比较当前文本（x），显示的是上次的比较结果  ·  行 2，列 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusText(c.facts), QString::fromUtf8(c.expected)) << c.name;
  }
}

// An empty side has nothing to report. Equal reasons on both sides merge into one entry marked for
// both, while different reasons are listed left first, each with its own side.
TEST(TextWindowTextsTest, TheCommentRuleNotHeldIsSaidWithItsReasonPerSide) {
  using R = api::CommentsAsText;
  struct Case {
    std::optional<R> left;
    std::optional<R> right;
    const char* expected;  // none: nothing is said
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {R::overHighlightLimit, R::overHighlightLimit,
       "注释按普通文本比较：超过 8 MiB 的高亮上限（两侧）"},
      {R::budgetSpent, std::nullopt, "注释按普通文本比较：高亮超出了工作预算（左侧）"},
      {std::nullopt, R::cancelled, "注释按普通文本比较：高亮已取消（右侧）"},
      {R::overHighlightLimit, R::budgetSpent,
       "注释按普通文本比较：超过 8 MiB 的高亮上限（左侧）；高亮超出了工作预算（右侧）"},
  };
  for (const Case& c : cases) {
    const std::optional<QString> text = commentsAsTextStatus({c.left, c.right});
    // The null case needs its own branch: decoding a null pointer gives a null QString, which is a
    // value and would not equal an empty optional. The message after the check dereferences the
    // optional, but it is evaluated only when the check fails, and then a value exists.
    if (c.expected == nullptr) {
      EXPECT_FALSE(text.has_value()) << text->toStdString();
    } else {
      EXPECT_EQ(text, QString::fromUtf8(c.expected));
    }
  }
}

TEST(TextWindowTextsTest, HeaderLine) {
  HeaderFacts text;
  text.name = QStringLiteral("/tmp/a.txt");
  text.encoding = "UTF-8";
  // One unterminated line plus 41 LF lines make the 42 of lineCount, and the summary is still LF.
  text.eolCounts = {1, 41, 0, 0};
  text.lineCount = 42;
  // The variants are built by copying, so each inherits what was set before it: lossy keeps the
  // BOM and the edit mark. Changing an earlier one changes the later expectations too.
  HeaderFacts bom = text;
  bom.hasBom = true;
  bom.edited = true;
  HeaderFacts lossy = bom;
  lossy.lossy = true;
  // Encoding, endings and line count are still set from the text case, yet the header must replace
  // them with the binary label and the size.
  HeaderFacts binary = text;
  binary.anySideBinary = true;
  binary.isBinary = true;
  binary.edited = true;  // never marked
  binary.size = 2048;
  // Only anySideBinary is set, so this side gets the label for being compared as binary instead of
  // the one for being binary.
  HeaderFacts other = text;
  other.anySideBinary = true;
  other.size = 10;
  // Inherits a size of 10, which shows that the null device flag, not a missing size, removes that
  // part.
  HeaderFacts nullDevice = other;
  nullDevice.name = QStringLiteral("/dev/null");
  nullDevice.isNullDevice = true;

  struct Case {
    const char* name;
    HeaderFacts facts;
    const char* expected;
  };
  const Case cases[] = {
      {"text", text, "/tmp/a.txt  ·  UTF-8  ·  LF  ·  42 行"},
      {"byte-order mark and edits", bom, "● /tmp/a.txt  ·  UTF-8 BOM  ·  LF  ·  42 行"},
      {"decoded with replacements", lossy, "● /tmp/a.txt  ·  UTF-8 BOM  ·  有损  ·  LF  ·  42 行"},
      {"binary side", binary, "/tmp/a.txt  ·  二进制  ·  2 KB（2048 字节）"},
      {"text side of a binary pair", other, "/tmp/a.txt  ·  按二进制比较  ·  10 字节"},
      {"null device: no size", nullDevice, "/dev/null  ·  按二进制比较"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerText(c.facts), QString::fromUtf8(c.expected)) << c.name;
  }
}

TEST(TextWindowTextsTest, DiffFailureNamesTheEnginesMessage) {
  const client::CallError error(api::EngineError{api::EngineError::InvalidArgument{"bad rules"}});
  const QString text = diffFailureText(error);
  EXPECT_TRUE(text.startsWith(QStringLiteral("无法比较当前文本（"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("），显示的是上次的比较结果"))) << text.toStdString();
  // StatusLine joins a failure text of this form with other parts on a single line, which a line
  // break would split.
  EXPECT_FALSE(text.contains(QLatin1Char('\n')));
}

}  // namespace
}  // namespace tarvel::text
