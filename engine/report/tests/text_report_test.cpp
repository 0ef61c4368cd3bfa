/*
 * Renders small texts to HTML and checks the result as plain strings: which rows appear, what
 * class each one gets, where marks fall and what the header says. A typical test builds a
 * TextSource from literal lines, sets its rules, passes it to render_text with a view, and
 * searches the document or just its table body. For the choice of rows, shown_rows shortens the
 * body to a line of numbers that can be compared at a glance. Renderings meant to fail call text()
 * directly, since render_text expects success. The expected strings repeat the markup exactly, so
 * a change of markup has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/report/report.h"
#include "engine/report/tests/samples.h"
#include "engine/report/tests/support.h"
#include "engine/syntax/languages.h"

namespace tarvel_core::report {
namespace {

using testing::body_of;
using testing::count_of;
using testing::render_text;
using testing::side;
using testing::StringWriter;

// Has no newline at its end, unlike the other rows, which end in "</tr>\n". shown_rows relies on
// that when it steps over one.
constexpr std::string_view kOmitted = "<tr class=\"omitted\"><td colspan=\"4\">&hellip;</td></tr>";

// Sets only the view and the context; the paths, labels and other options keep their defaults.
HtmlOptions view(std::uint8_t v, std::uint32_t context = 0) {
  HtmlOptions o;
  o.view = v;
  o.context = context;
  return o;
}

// The rows of a document, space-separated: the left line number of a shown
// row ("-" when it has no left line), "." for an omitted row.
std::string shown_rows(const std::string& doc) {
  // Without a table body_of gives "<no table>", which the loop below turns into "<bad row>", so a
  // broken document cannot pass for an empty one.
  const std::string body = body_of(doc);
  // The first such cell after the start of a row holds the left number; the right number sits in
  // the second one and is not read.
  const std::string head = "<td class=\"line\">";
  std::string out;
  for (std::size_t at = 0; at < body.size();) {
    if (!out.empty()) out += ' ';
    if (body.compare(at, kOmitted.size(), kOmitted) == 0) {
      out += '.';
      at += kOmitted.size();
      continue;
    }
    const auto row_end = body.find("</tr>\n", at);
    const auto cell = body.find(head, at);
    // Keeps what was read so far, so a failed comparison shows how far the rows were well formed,
    // for example "1 2 <bad row>".
    if (row_end == std::string::npos || cell == std::string::npos) return out + "<bad row>";
    const auto number_end = body.find("</td>", cell);
    const std::string number = body.substr(cell + head.size(), number_end - cell - head.size());
    // A row without a left line has an empty number cell, which would vanish from the output if it
    // were not written as "-".
    out += number.empty() ? "-" : number;
    // Six is the length of "</tr>\n", newline included, so `at` lands on the start of the next
    // row.
    at = row_end + 6;
  }
  return out;
}

// Eleven lines with line 6 changed: blocks same(5), changed(1), same(5).
TextSource middle_change() {
  std::vector<std::string> left;
  // Gives "line b" for i = 1 up to "line l" for i = 11. No two lines are equal, so the unchanged
  // ones can be paired in one way only.
  for (int i = 1; i <= 11; ++i) left.push_back("line " + std::string(1, char('a' + i)));
  std::vector<std::string> right = left;
  right[5] = "changed";
  TextSource s;
  s.left = side(left);
  s.right = side(right);
  return s;
}

TEST(ReportText, IdenticalTextsInDifferencesViewGiveOneOmittedRowAndZeros) {
  // The empty braces are the rules, all at their defaults.
  const TextSource same{side({"a", "b", "c"}), side({"a", "b", "c"}), {}};
  const std::string doc = render_text(same, view(1));
  EXPECT_EQ(body_of(doc), kOmitted);
  EXPECT_NE(doc.find("<p class=\"summary\">Sections: 0 · Important: 0 · changed=0 · left_only=0 "
                     "· right_only=0 · unimportant=0</p>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\nDifferences</p>"), std::string::npos);
}

TEST(ReportText, ViewsChooseTheRows) {
  struct Case {
    std::uint8_t view;
    std::uint32_t context;
    std::string rows;  // left line numbers, "." an omitted row
    std::string_view view_line;
  };
  const Case cases[] = {
      {0, 0, "1 2 3 4 5 6 7 8 9 10 11", "All rows"},
      {1, 0, ". 6 .", "Differences"},
      {1, 9, ". 6 .", "Differences"},  // context only counts in view 2
      {2, 0, ". 6 .", "Context lines: 0"},
      // The first block keeps only its tail, the last only its head.
      {2, 2, ". 4 5 6 7 8 .", "Context lines: 2"},
      {2, 4, ". 2 3 4 5 6 7 8 9 10 .", "Context lines: 4"},
      {2, 5, "1 2 3 4 5 6 7 8 9 10 11", "Context lines: 5"},
      {2, 4000000000u, "1 2 3 4 5 6 7 8 9 10 11", "Context lines: 4000000000"},
      {3, 0, "1 2 3 4 5 7 8 9 10 11", "Matching rows"},
      {4, 0, "1 2 3 4 5 6 7 8 9 10 11", "All rows"},
      {255, 3, "1 2 3 4 5 6 7 8 9 10 11", "All rows"},
  };
  for (const Case& c : cases) {
    const std::string doc = render_text(middle_change(), view(c.view, c.context));
    EXPECT_EQ(shown_rows(doc), c.rows) << "view " << int(c.view) << " context " << c.context;
    // The newline before and the closing tags after pin the view line as the last line of the
    // header.
    EXPECT_NE(doc.find("\n" + std::string(c.view_line) + "</p></header>"), std::string::npos)
        << "view " << int(c.view);
  }
}

TEST(ReportText, ViewsOfOneSameBlockAndChineseViewLines) {
  // Both sides are equal, so the whole comparison is one block with no change beside it for the
  // context lines to surround. That is why even a context of 10, more than its three lines, shows
  // none of them.
  const TextSource same{side({"a", "b", "c"}), side({"a", "b", "c"}), {}};
  // The only block is neither after nor before another one.
  EXPECT_EQ(shown_rows(render_text(same, view(2, 10))), ".");
  EXPECT_EQ(shown_rows(render_text(same, view(3))), "1 2 3");

  // The last member switches the report to Chinese, and both labels are empty.
  const Labels zh{"", "", false, true};
  const std::pair<HtmlOptions, std::string_view> cases[] = {
      {view(0), "全部行"}, {view(1), "差异"},   {view(2, 7), "上下文行数: 7"},
      {view(3), "相同行"}, {view(9), "全部行"},
  };
  for (const auto& [options, line] : cases) {
    const std::string doc = render_text(same, options, zh);
    // The rules line and the view line are searched for as one piece, which also fixes their
    // order. View 9 is unknown and gets the words of view 0.
    EXPECT_NE(doc.find("区分大小写 · 比较空白\n" + std::string(line) + "</p>"), std::string::npos)
        << line;
  }
}

TEST(ReportText, MatchingViewWritesNoOmittedRowAndNoOtherRows) {
  // Two lines against three with nothing in common, so there is no matching row to show.
  const TextSource differ{side({"x", "y"}), side({"p", "q", "r"}), {}};
  const std::string doc = render_text(differ, view(3));
  EXPECT_EQ(body_of(doc), "");
  // The counts come from the comparison and not from the rows shown: the table is empty, yet the
  // section is still counted.
  EXPECT_NE(doc.find("Sections: 1 · Important: 1"), std::string::npos);
}

TEST(ReportText, RowClassesFollowTheBlocks) {
  TextSource s;
  s.left = side({"keep", "gone", "keep2", "  ", "keep3", "v1", "old"});
  s.right = side({"keep", "keep2", "added", "keep3", "v2", "new"});
  // The fourth left line holds two spaces, and it counts as blank under this rule.
  s.rules.ignoreBlankLines = true;
  s.rules.unimportantRegexes = {"\\d"};
  const std::string body = body_of(render_text(s, view(0)));
  // "gone": deleted on its own; "added" inserted on its own; the blank line
  // is ignorable, so its one-sided block is not important.
  EXPECT_NE(body.find("<tr class=\"left-only\"><td class=\"line\">2</td><td class=\"code\">gone"),
            std::string::npos)
      << body;
  // A row with no left line still has all four cells: the left number is empty and the left code
  // cell carries the extra class "missing".
  EXPECT_NE(body.find("<tr class=\"right-only\"><td class=\"line\"></td><td class=\"code "
                      "missing\"></td><td class=\"line\">3</td><td class=\"code\">added"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<tr class=\"unimportant\"><td class=\"line\">4</td>"), std::string::npos)
      << body;
  // "v1" and "v2" differ only in a digit, which the pattern covers, and the row carries no marks.
  EXPECT_NE(body.find("<tr class=\"unimportant\"><td class=\"line\">6</td><td "
                      "class=\"code\">v1</td><td class=\"line\">5</td><td class=\"code\">v2"),
            std::string::npos)
      << body;
  // This pair directly follows the unimportant one, yet it gets a class of its own, and the words
  // are marked whole.
  EXPECT_NE(body.find("<tr class=\"changed\"><td class=\"line\">7</td><td class=\"code\">"
                      "<mark>old</mark></td><td class=\"line\">6</td><td class=\"code\">"
                      "<mark>new</mark></td></tr>\n"),
            std::string::npos)
      << body;
  // Just the three "keep" lines are left over as equal rows.
  EXPECT_EQ(count_of(body, "<tr class=\"same\">"), 3u);
}

TEST(ReportText, LineEndMarksOnlyWhenEndingsCountAndDiffer) {
  using text::Eol;
  TextSource s;
  // The first lines are equal in text and ending; the second ones differ only in that the left has
  // no ending.
  s.left = side({"a", "b"}, {Eol::Lf, Eol::None});
  s.right = side({"a", "b"}, {Eol::Lf, Eol::Lf});
  s.rules.compareEol = true;
  const std::string counted = body_of(render_text(s, view(0)));
  EXPECT_NE(counted.find("<td class=\"code\">b <small>[no EOL]</small></td><td "
                         "class=\"line\">2</td><td class=\"code\">b <small>[LF]</small></td>"),
            std::string::npos)
      << counted;
  // One mark on each side of row 2; row 1, with LF on both sides, gets none.
  EXPECT_EQ(count_of(counted, "<small>"), 2u);

  // With the rule off the same two texts count as equal, so both the marks and the section go
  // away.
  s.rules.compareEol = false;
  const std::string ignored = render_text(s, view(0));
  EXPECT_EQ(count_of(ignored, "<small>"), 0u);
  EXPECT_NE(ignored.find("Sections: 0"), std::string::npos);

  // CRLF against CR.
  s.left = side({"x"}, {Eol::CrLf});
  s.right = side({"x"}, {Eol::Cr});
  s.rules.compareEol = true;
  const std::string crs = body_of(render_text(s, view(0)));
  EXPECT_NE(crs.find("x <small>[CRLF]</small>"), std::string::npos) << crs;
  EXPECT_NE(crs.find("x <small>[CR]</small>"), std::string::npos) << crs;
}

TEST(ReportText, TextsOfFilesLabelsAndPatternsAreEscaped) {
  TextSource s;
  // The line holds each character that HTML needs escaped, and a tab, which is expected to come
  // through unchanged.
  s.left = side({"<b>\"bold\" & 'x'</b>\tend"});
  s.right = side({"<b>\"bold\" & 'x'</b>\tend"});
  s.rules.unimportantRegexes = {"<[a-z]+>", "a&b"};
  const Labels labels{"<left>", "r&r", false, false};
  const std::string doc = render_text(s, view(0), labels);
  EXPECT_NE(doc.find("&lt;b&gt;&quot;bold&quot; &amp; &#39;x&#39;&lt;/b&gt;\tend"),
            std::string::npos);
  EXPECT_NE(doc.find("<p>&lt;left&gt;<br>r&amp;r</p>"), std::string::npos);
  EXPECT_NE(doc.find("Unimportant patterns: &lt;[a-z]+&gt;, a&amp;b\nAll rows</p>"),
            std::string::npos);
  // Searches the whole document, so a raw tag from the header would be found as well as one from a
  // row.
  EXPECT_EQ(doc.find("<b>"), std::string::npos);
}

TEST(ReportText, DiffErrorsEndTheReportBeforeAnythingIsWritten) {
  TextSource bad_pattern{side({"a"}), side({"b"}), {}};
  // The first pattern is valid, so the error has to name the second one, the one that failed, and
  // not simply the first in the list.
  bad_pattern.rules.unimportantRegexes = {"ok", "(unclosed"};
  StringWriter w;
  const auto failed = text(w.writer, bad_pattern, view(0), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorCase::InvalidRegex);
  EXPECT_EQ(failed.error().pattern, "(unclosed");
  // take() flushes first, so an empty string means that nothing was written, not that something
  // still waits in the buffer.
  EXPECT_EQ(w.take(), "");

  TextSource mismatch{side({"a", "b"}), side({"a"}), {}};
  // side() gave each line an ending; taking one away leaves two lines with a single ending.
  mismatch.left.eols.pop_back();
  mismatch.rules.compareEol = true;  // endings are only checked when they count
  StringWriter m;
  const auto bad = text(m.writer, mismatch, view(0), {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorCase::Mismatch);
  EXPECT_EQ(m.take(), "");
}

TEST(ReportText, CommentsAreMaskedOnlyForSidesWithALanguage) {
  // The first lines differ only inside the comment, so whether the comment is masked decides alone
  // if the change is important.
  TextSource s;
  s.left = side({"int a = 1; // first", "int b;"});
  s.right = side({"int a = 1; // second", "int b;"});
  s.rules.ignoreComments = true;
  // Without a language there are no comment masks: the comment counts.
  EXPECT_NE(render_text(s, view(0)).find("Important: 1"), std::string::npos);

  const syntax::Language* cpp = syntax::languages::by_id("cpp");
  ASSERT_NE(cpp, nullptr);
  s.left.syntax = cpp;
  s.right.syntax = cpp;
  const std::string masked = render_text(s, view(0));
  // Masking does not remove the section; it only stops counting as important, and its row stays in
  // the table.
  EXPECT_NE(masked.find("Sections: 1 · Important: 0"), std::string::npos) << masked;
  EXPECT_NE(masked.find("<tr class=\"unimportant\"><td class=\"line\">1</td>"), std::string::npos);

  // Comments count again when the rule is off, languages or not.
  s.rules.ignoreComments = false;
  EXPECT_NE(render_text(s, view(0)).find("Important: 1"), std::string::npos);
}

// A comment left open on one side takes in code of the next line, whose
// bytes did not change: that line is a change, marked where the code went.
TEST(ReportText, CodeTakenIntoACommentOnAnUnchangedLineIsAChange) {
  const syntax::Language* c = syntax::languages::by_id("c");
  ASSERT_NE(c, nullptr);
  TextSource s;
  s.left = side({"    int timeout = 30; /* seconds */", "    connect(host, /* retries */ 3);"});
  s.right = side({"    int timeout = 30; /* seconds", "    connect(host, /* retries */ 3);"});
  s.left.syntax = c;
  s.right.syntax = c;
  s.rules.ignoreComments = true;
  const std::string doc = render_text(s, view(1));
  EXPECT_NE(doc.find("Sections: 1 · Important: 1"), std::string::npos) << doc;
  const std::string body = body_of(doc);
  EXPECT_NE(body.find("<tr class=\"unimportant\"><td class=\"line\">1</td>"), std::string::npos)
      << body;
  // The text of both cells is the same; the marks cover only the part that is code on one side and
  // comment on the other.
  EXPECT_NE(body.find("<tr class=\"changed\"><td class=\"line\">2</td><td class=\"code\">"
                      "<mark>    connect(host, </mark>/* retries */ 3);</td><td class=\"line\">2"
                      "</td><td class=\"code\"><mark>    connect(host, </mark>/* retries */ "
                      "3);</td></tr>\n"),
            std::string::npos)
      << body;
}

// A side over the highlighting limit has its comments compared as text; the
// rules say so, with why and which side, in the report's language; a side
// whose comments were told apart says nothing.
TEST(ReportText, CommentsComparedAsTextAreNamedWithTheRules) {
  const syntax::Language* cpp = syntax::languages::by_id("cpp");
  ASSERT_NE(cpp, nullptr);
  TextSource s;
  // The second line alone is as long as the limit, so together with the first line the left side
  // goes over it. The right side stays short and must not be named.
  s.left = side({"int a = 1; // first", std::string(syntax::MAX_HIGHLIGHT_BYTES, 'b')});
  s.right = side({"int a = 1; // second", "int b;"});
  s.left.syntax = cpp;
  s.right.syntax = cpp;
  s.rules.ignoreComments = true;
  const std::string english = render_text(s, view(1));
  // On failure only the part before the table is printed, because the document itself contains the
  // huge line.
  EXPECT_NE(
      english.find(" · Ignore comments\ncomments compared as text: over the 8 MiB highlighting "
                   "limit (left)\nDifferences</p>"),
      std::string::npos)
      << english.substr(0, english.find("<table"));
  EXPECT_NE(english.find("Important: 1"), std::string::npos);
  Labels chinese;
  chinese.chinese = true;
  const std::string zh = render_text(s, view(1), chinese);
  EXPECT_NE(zh.find("\n注释按普通文本比较：超过 8 MiB 的高亮上限（左侧）\n"), std::string::npos);

  // side() returns a new side without a language, so `syntax` has to be set again.
  s.left = side({"int a = 1; // first", "int b;"});
  s.left.syntax = cpp;
  const std::string applied = render_text(s, view(1));
  EXPECT_EQ(applied.find("compared as text"), std::string::npos);
  EXPECT_NE(applied.find("Important: 0"), std::string::npos);
}

// Texts the comparison finds no section in whose bytes differ (line
// endings, a missing last one, a byte-order mark, another encoding): the
// summary ends saying so, in the report's language, with the window's
// Chinese words; equal bytes, or a difference, say nothing of it.
TEST(ReportText, TheSummarySaysWhenTheTextsAreTheSameAndTheBytesAreNot) {
  using text::Eol;
  struct Case {
    const char* what;
    std::vector<Eol> left_eols, right_eols;
    const char* left_encoding;
    const char* right_encoding;
    bool left_bom, right_bom;
    const char* english;  // after " · ", or "" for none
    const char* chinese;
  };
  // The English words list each cause, in the order encoding, byte-order mark, line endings. The
  // Chinese words have one term for encoding and mark together, so "both" names two causes
  // although the encodings are equal there.
  const Case cases[] = {
      {"CRLF against LF", {Eol::CrLf, Eol::CrLf}, {Eol::Lf, Eol::Lf}, "UTF-8", "UTF-8", false,
       false, "texts are the same, bytes differ: line endings", "文本相同，换行符不同"},
      {"no last line ending", {Eol::Lf, Eol::None}, {Eol::Lf, Eol::Lf}, "UTF-8", "UTF-8", false,
       false, "texts are the same, bytes differ: line endings", "文本相同，换行符不同"},
      {"UTF-16 with a mark", {Eol::Lf, Eol::Lf}, {Eol::Lf, Eol::Lf}, "UTF-8", "UTF-16LE", false,
       true, "texts are the same, bytes differ: encoding, byte-order mark", "文本相同，编码不同"},
      {"both", {Eol::CrLf, Eol::CrLf}, {Eol::Lf, Eol::Lf}, "UTF-8", "UTF-8", true, false,
       "texts are the same, bytes differ: byte-order mark, line endings",
       "文本相同，换行符和编码不同"},
      {"the same bytes", {Eol::Lf, Eol::Lf}, {Eol::Lf, Eol::Lf}, "UTF-8", "UTF-8", false, false,
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextSource s;
    // compareEol stays at its default, so differing endings give no section and can only show up
    // in the words at the end of the summary.
    s.left = side({"one", "two"}, c.left_eols);
    s.right = side({"one", "two"}, c.right_eols);
    s.left.encoding = c.left_encoding;
    s.right.encoding = c.right_encoding;
    s.left.has_bom = c.left_bom;
    s.right.has_bom = c.right_bom;
    Labels chinese;
    chinese.chinese = true;
    for (const auto& [labels, words] :
         {std::pair{Labels{}, c.english}, std::pair{chinese, c.chinese}}) {
      const std::string doc = render_text(s, view(1), labels);
      const std::size_t summary = doc.find("<p class=\"summary\">");
      ASSERT_NE(summary, std::string::npos);
      // Cuts out the summary paragraph alone; the 4 keeps its closing "</p>", which the checks
      // below end on.
      const std::string line = doc.substr(summary, doc.find("</p>", summary) + 4 - summary);
      EXPECT_TRUE(line.starts_with(labels.chinese ? "<p class=\"summary\">差异段: 0"
                                                  : "<p class=\"summary\">Sections: 0"))
          << line;
      // No words expected means the line must stop right after the counts. Those stay in English
      // in both languages.
      if (*words == '\0') {
        EXPECT_TRUE(line.ends_with("unimportant=0</p>")) << line;
      } else {
        EXPECT_TRUE(line.ends_with("unimportant=0 · " + std::string(words) + "</p>")) << line;
      }
    }
  }
  // A side not read from a file (typed in) has no encoding to tell apart.
  TextSource typed;
  typed.left = side({"one"});
  typed.right = side({"one"});
  // Only the left side is given an encoding and a mark; the right one keeps its defaults.
  typed.left.encoding = "UTF-16LE";
  typed.left.has_bom = true;
  EXPECT_EQ(render_text(typed, view(1)).find("texts are the same"), std::string::npos);
  // Texts that differ say nothing of it.
  TextSource differ;
  // Text and ending both differ here; the difference in text alone is enough to keep the words
  // out.
  differ.left = side({"one"}, {Eol::CrLf});
  differ.right = side({"two"}, {Eol::Lf});
  EXPECT_EQ(render_text(differ, view(1)).find("texts are the same"), std::string::npos);
}

TEST(ReportText, EmptySidesAndNullLines) {
  // These sides do not come from side(), so no list of lines was ever set for them, and rendering
  // has to treat that as zero lines.
  TextSource empty;  // no lines at all on either side
  const std::string doc = render_text(empty, view(0));
  EXPECT_EQ(body_of(doc), "");
  EXPECT_TRUE(
      doc.ends_with("</tbody></table><footer>Tarvel Compare &middot; HTML</footer>"
                    "</body></html>\n"));

  // The left side again has no list, so both right lines appear as one-sided rows.
  TextSource one_sided;
  one_sided.right = side({"only", "right"});
  const std::string body = body_of(render_text(one_sided, view(1)));
  EXPECT_EQ(count_of(body, "<tr class=\"right-only\">"), 2u) << body;
}

// A sink that fails after a while: rendering stops at the first failure and
// reports it.
TEST(ReportText, FirstWriteErrorEndsTheRendering) {
  std::vector<std::string> lines;
  // The lines are many so that the writer hands its output to the sink in at least three pieces.
  for (int i = 0; i < 5000; ++i) lines.push_back("line number " + std::to_string(i));
  const TextSource big{side(lines), side(lines), {}};
  int calls = 0;
  Writer w([&calls](std::string_view) -> Result<void> {
    if (++calls == 3) return std::unexpected(EngineError::io("/t", EIO));
    return {};
  });
  const auto done = text(w, big, view(0), {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), EngineError::io("/t", EIO));
  // Exactly three: after the failed call the sink is not called again, although most of a large
  // document could still be waiting.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tarvel_core::report
