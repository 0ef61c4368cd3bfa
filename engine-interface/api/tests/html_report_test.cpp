/*
 * Prepares HTML reports from a text session and from a folder comparison, then writes them to disk
 * and reads the pages back. The tests hinge on what belongs to which step: htmlReport fixes the
 * texts, labels or scanned tree, while write compiles the rules, refuses input paths and reports
 * failure. That is why they change, swap, rescan or destroy the source between the two calls and
 * still expect the earlier content. One report may be written repeatedly, also from two threads at
 * once, with identical output.
 */
#include "engine-interface/api/html_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/tests/folder_fixture.h"
#include "engine-interface/api/text_session.h"

namespace tarvel::api {
namespace {

using testing::FolderPair;
using testing::read_file;
using testing::TempDir;

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// Puts the texts into dir as left.txt and right.txt and loads both. Tests below rely on these
// fixed names when they aim a report at an input. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::shared_ptr<TextSession> loaded(const TempDir& dir, const std::string& left,
                                    const std::string& right) {
  auto s = TextSession::create();
  EXPECT_TRUE(s->load(Side::left, dir.file("left.txt", left), std::nullopt));
  EXPECT_TRUE(s->load(Side::right, dir.file("right.txt", right), std::nullopt));
  return s;
}

TEST(TextHtmlReport, ShowsTheTextsAsPrepared) {
  TempDir dir;
  auto s = loaded(dir, "alpha\nbeta\n", "alpha\ngamma\n");
  HtmlOptions options;
  // The angle brackets must arrive in the page as entities, or the label would be read as a tag.
  options.leftLabel = "Left <one>";
  options.rightLabel = "Right";
  const auto report = s->htmlReport(TextRules{}, options);
  // This edit and the swap come after htmlReport, so the page must still hold "beta" and must not
  // hold the new line.
  const std::string edited[] = {"EDITED-AFTERWARDS"};
  const std::uint8_t lf[] = {1};
  ASSERT_TRUE(s->replaceLines(Side::left, 1, 1, edited, lf));
  s->swapSides();

  ASSERT_TRUE(report->write(dir.path("one.html")));
  ASSERT_TRUE(report->write(dir.path("two.html")));
  const std::string one = read_file(dir.path("one.html"));
  // Equal bytes mean that nothing varying from one write to the next, such as a time of writing,
  // may enter the page.
  EXPECT_EQ(one, read_file(dir.path("two.html")));
  EXPECT_TRUE(contains(one, "beta"));
  EXPECT_TRUE(contains(one, "gamma"));
  EXPECT_TRUE(contains(one, "Left &lt;one&gt;"));
  EXPECT_FALSE(contains(one, "EDITED-AFTERWARDS"));

  // The session goes away; the report still writes the same document.
  s.reset();
  ASSERT_TRUE(report->write(dir.path("three.html")));
  EXPECT_EQ(read_file(dir.path("three.html")), one);
}

// The report compares lines decoded with replacements by their bytes, as
// the session's own diff does, and marks their replacement characters.
TEST(TextHtmlReport, BytesBehindReplacementCharactersCount) {
  TempDir dir;
  // FF and FE are both invalid in UTF-8 and decode to the same replacement character, so the
  // second lines look alike as text and differ only in their bytes.
  auto s = loaded(dir, "\xEF\xBB\xBFok\nbad:\xFF\n", "\xEF\xBB\xBFok\nbad:\xFE\n");
  ASSERT_TRUE(s->htmlReport(TextRules{}, HtmlOptions{})->write(dir.path("r.html")));
  const std::string page = read_file(dir.path("r.html"));
  EXPECT_TRUE(contains(page, "Sections: 1 · Important: 1 · changed=1")) << page;
  // EF BF BD is the replacement character U+FFFD in UTF-8.
  EXPECT_TRUE(contains(page, "bad:<mark>\xEF\xBF\xBD</mark>")) << page;
}

TEST(TextHtmlReport, NeverOverwritesAnInput) {
  TempDir dir;
  auto s = loaded(dir, "a\n", "b\n");
  HtmlOptions options;
  options.leftPath = dir.path("left.txt");
  options.rightPath = dir.path("right.txt");
  const auto report = s->htmlReport(TextRules{}, options);
  // Each side's path is tried, since a check of only one would leave the other file open to being
  // replaced.
  for (const std::string& target : {options.leftPath, options.rightPath}) {
    const auto written = report->write(target);
    ASSERT_FALSE(written);
    const auto* io = written.error().get_if<EngineError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->message, "report must not overwrite an input file");
  }
  EXPECT_EQ(read_file(dir.path("left.txt")), "a\n");

  // With both paths empty there is nothing to protect.
  const auto open_report = s->htmlReport(TextRules{}, HtmlOptions{});
  // The session loaded this very file, yet the write succeeds: protection follows the paths in the
  // options, not the files the session read.
  ASSERT_TRUE(open_report->write(dir.path("left.txt")));
  EXPECT_TRUE(contains(read_file(dir.path("left.txt")), "<html"));
}

TEST(TextHtmlReport, RulesAreCompiledWhenWritten) {
  TempDir dir;
  auto s = loaded(dir, "a\n", "b\n");
  TextRules rules;
  // An unclosed group is not a valid regular expression.
  rules.unimportantRegexes = {"("};
  const auto report = s->htmlReport(rules, HtmlOptions{});  // preparing cannot fail
  const std::string target = dir.file("target.html", "before");
  const auto written = report->write(target);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), EngineError::Case::InvalidRegex);
  // The failed write must leave an existing target as it was, so the rules have to compile before
  // the file is replaced.
  EXPECT_EQ(read_file(target), "before");
}

// Two writes of one report run at once while its session is being edited.
TEST(TextHtmlReport, WritesRunAtOnceWhileTheSessionChanges) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  auto s = loaded(dir, text, text + "tail\n");
  const auto report = s->htmlReport(TextRules{}, HtmlOptions{});
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    const std::string line[] = {"x"};
    const std::uint8_t lf[] = {1};
    while (!stop) (void)s->replaceLines(Side::left, 0, 1, line, lf);
  });
  std::thread a([&] { EXPECT_TRUE(report->write(dir.path("a.html"))); });
  std::thread b([&] { EXPECT_TRUE(report->write(dir.path("b.html"))); });
  a.join();
  b.join();
  // The editor stops only after both writes have ended, so edits can overlap them throughout. It
  // must be joined before the session and the flag it uses go out of scope.
  stop = true;
  editor.join();
  EXPECT_EQ(read_file(dir.path("a.html")), read_file(dir.path("b.html")));
  EXPECT_TRUE(contains(read_file(dir.path("a.html")), "line 0"));
}

TEST(FolderHtmlReport, CapturesTheTreeWhenPrepared) {
  FolderPair pair;
  pair.both("first-scan.txt", "1");
  auto c = testing::scanned(pair);
  HtmlOptions options;
  options.leftPath = pair.left();
  const auto report = c->htmlReport(options);
  // Unlike the text session's, this htmlReport returns a result that must be checked before the
  // report is taken out of it.
  ASSERT_TRUE(report);
  pair.both("second-scan.txt", "2");
  // The second scan updates the same comparison object, so a report that merely pointed at its
  // live tree would list second-scan.txt.
  ASSERT_TRUE(c->scan(nullptr, CancelToken::create()));

  TempDir out;
  ASSERT_TRUE((*report)->write(out.path("report.html")));
  const std::string html = read_file(out.path("report.html"));
  EXPECT_TRUE(contains(html, "first-scan.txt"));
  EXPECT_FALSE(contains(html, "second-scan.txt"));

  // The left root itself is an input.
  const auto over_input = (*report)->write(pair.left());
  ASSERT_FALSE(over_input);
  EXPECT_EQ(over_input.error().kind(), EngineError::Case::Io);
}

}  // namespace
}  // namespace tarvel::api
