/*
 * Checks the building blocks that report pages are written from: single table cells, the sentence
 * describing the comparison rules, and the header and footer around a page. Each writing function
 * sends its output to a StringWriter, and the collected text is compared with exact HTML;
 * rules_text() returns its string directly. Escaping is tested where text enters the page, in
 * cell() and header(), whereas rules_text() gives plain text that still has to pass through
 * header(). The style sheet is compared rule by rule in order, so a change to it has to be
 * repeated here.
 */
#include "engine/report/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/report/tests/support.h"
#include "engine/shown_name.h"

namespace tarvel_core::report {
namespace {

using testing::shown_cases;
using testing::ShownCase;
using testing::StringWriter;
using text::diff::Span;

// Writes the line as the only line of a present side, without a line end mark, and cuts off the
// fixed markup around the code. What remains is just the escaped text with its marks, which keeps
// the table of cases short.
std::string code_of(std::string_view line, std::vector<Span> spans) {
  StringWriter w;
  const std::vector<std::string_view> lines{line};
  EXPECT_TRUE(cell(w.writer, lines, true, 0, spans, kNoEolMark).has_value());
  std::string out = w.take();
  const std::string_view head = "<td class=\"line\">1</td><td class=\"code\">";
  EXPECT_TRUE(out.starts_with(head)) << out;
  EXPECT_TRUE(out.ends_with("</td>")) << out;
  // The 5 is the length of the closing td tag checked just above.
  return out.substr(head.size(), out.size() - head.size() - 5);
}

// A span is a start, a length and whether it is important. Positions refer to the line before
// escaping: in "<a&b>" the span {1, 3} covers a&b, although the ampersand takes five characters on
// the page.
TEST(ReportCell, MarksFollowSpansInUtf16Positions) {
  struct Case {
    const char* name;
    std::string_view line;
    std::vector<Span> spans;
    std::string_view code;
  };
  // Spans of the same kind that touch share one mark: {1, 2} ends at 3, where {3, 2} starts,
  // giving "bcde". A change of kind or a gap closes the mark first. Lengths count UTF-16 units and
  // not bytes, so in "中文ab" the letter a is at position 2 although six bytes precede it. A span
  // that runs past the end is closed at the end of the line, and one that is empty or starts
  // beyond the end leaves no mark at all.
  const std::vector<Case> cases = {
      {"no spans", "a < b", {}, "a &lt; b"},
      {"important span", "hello world", {{6, 5, true}}, "hello <mark>world</mark>"},
      {"unimportant span", "v 12", {{2, 2, false}}, "v <mark class=\"minor\">12</mark>"},
      {"span in the middle", "abcdef", {{2, 2, true}}, "ab<mark>cd</mark>ef"},
      {"adjacent important spans share one mark",
       "abcdef",
       {{1, 2, true}, {3, 2, true}},
       "a<mark>bcde</mark>f"},
      {"important then unimportant switches the mark",
       "abcdef",
       {{0, 2, true}, {2, 2, false}},
       "<mark>ab</mark><mark class=\"minor\">cd</mark>ef"},
      {"unimportant then important",
       "abcd",
       {{0, 1, false}, {1, 1, true}},
       "<mark class=\"minor\">a</mark><mark>b</mark>cd"},
      {"gap between spans closes the mark",
       "abcdef",
       {{0, 1, true}, {3, 1, true}},
       "<mark>a</mark>bc<mark>d</mark>ef"},
      {"specials inside and around marks", "<a&b>", {{1, 3, true}}, "&lt;<mark>a&amp;b</mark>&gt;"},
      // U+1F600 takes two UTF-16 positions; "x" after it is position 3.
      {"character above U+FFFF", "a😀x", {{3, 1, true}}, "a😀<mark>x</mark>"},
      {"span covering a surrogate pair", "a😀x", {{1, 2, true}}, "a<mark>😀</mark>x"},
      // Characters of the BMP take one position, whatever their UTF-8 length.
      {"multi-byte characters", "中文ab", {{2, 1, true}}, "中文<mark>a</mark>b"},
      {"span reaching past the end is closed", "abc", {{1, 10, true}}, "a<mark>bc</mark>"},
      {"span wholly past the end", "abc", {{5, 1, true}}, "abc"},
      {"empty span is skipped", "abc", {{1, 0, true}, {2, 1, true}}, "ab<mark>c</mark>"},
      {"tabs and spaces stay", "\ta  b", {{0, 1, true}}, "<mark>\t</mark>a  b"},
      {"empty line", "", {{0, 1, true}}, ""},
  };
  // The case name is printed on failure, since the two strings alone do not tell which rule broke.
  for (const Case& c : cases) EXPECT_EQ(code_of(c.line, c.spans), c.code) << c.name;
}

TEST(ReportCell, MissingSideNumbersAndLineEndMarks) {
  // Two lines make index 1 the last valid one, so index 7 stands for a position past the end.
  const std::vector<std::string_view> lines{"first", "second"};
  struct Case {
    bool present;
    std::uint32_t index;
    std::uint8_t eol;
    std::string_view out;
  };
  // An absent side and an index past the last line give the same empty pair of cells. The index
  // counts from zero and the printed number from one, so index 1 prints 2. Values 0 to 3 each add
  // their line end mark after the text; kNoEolMark and an unknown value such as 9 add nothing.
  const Case cases[] = {
      {false, 0, kNoEolMark, "<td class=\"line\"></td><td class=\"code missing\"></td>"},
      {true, 7, kNoEolMark, "<td class=\"line\"></td><td class=\"code missing\"></td>"},
      {true, 1, kNoEolMark, "<td class=\"line\">2</td><td class=\"code\">second</td>"},
      {true, 0, 0,
       "<td class=\"line\">1</td><td class=\"code\">first <small>[no EOL]</small></td>"},
      {true, 0, 1, "<td class=\"line\">1</td><td class=\"code\">first <small>[LF]</small></td>"},
      {true, 0, 2, "<td class=\"line\">1</td><td class=\"code\">first <small>[CRLF]</small></td>"},
      {true, 0, 3, "<td class=\"line\">1</td><td class=\"code\">first <small>[CR]</small></td>"},
      {true, 0, 9, "<td class=\"line\">1</td><td class=\"code\">first</td>"},
  };
  for (const Case& c : cases) {
    StringWriter w;
    ASSERT_TRUE(cell(w.writer, lines, c.present, c.index, {}, c.eol).has_value());
    // The cast makes the value print as a number, since an eight-bit integer would otherwise be
    // written as a character.
    EXPECT_EQ(w.take(), c.out) << int(c.eol) << " " << c.index;
  }
}

TEST(ReportRulesText, WordsInOrderInBothLanguages) {
  // Default rules still give two phrases, because case and whitespace are stated in either
  // setting. The other rules are mentioned only when switched on.
  text::TextRules plain;
  text::TextRules all;
  all.ignoreCase = true;
  all.whitespace = text::Whitespace::ignoreAmount;
  all.ignoreBlankLines = true;
  all.compareEol = true;
  all.ignoreComments = true;
  // The second pattern shows that rules_text() does not escape: its angle brackets come back
  // unchanged. header() escapes the rules when it writes them, and doing it in both places would
  // show the entities to the reader.
  all.unimportantRegexes = {"\\d+", "<id>"};
  const Labels en{};
  const Labels zh{"", "", false, true};

  EXPECT_EQ(rules_text(plain, en), "Case sensitive · Compare whitespace");
  EXPECT_EQ(rules_text(plain, zh), "区分大小写 · 比较空白");
  EXPECT_EQ(rules_text(all, en),
            "Ignore case · Ignore whitespace amount · Ignore blank lines · Compare line endings · "
            "Ignore comments · Unimportant patterns: \\d+, <id>");
  EXPECT_EQ(
      rules_text(all, zh),
      "忽略大小写 · 忽略空白数量 · 忽略空行 · 比较换行符 · 忽略注释 · 不重要文本规则: \\d+, <id>");

  // Pairs each whitespace mode with its English and Chinese words. A fresh TextRules per mode
  // keeps every other rule at its default, so only the second phrase varies.
  const std::pair<text::Whitespace, std::pair<std::string_view, std::string_view>> modes[] = {
      {text::Whitespace::exact, {"Compare whitespace", "比较空白"}},
      {text::Whitespace::ignoreLeading, {"Ignore leading whitespace", "忽略行首空白"}},
      {text::Whitespace::ignoreTrailing, {"Ignore trailing whitespace", "忽略行尾空白"}},
      {text::Whitespace::ignoreLeadingTrailing, {"Ignore surrounding whitespace", "忽略首尾空白"}},
      {text::Whitespace::ignoreAll, {"Ignore whitespace", "忽略所有空白"}},
      {text::Whitespace::ignoreAmount, {"Ignore whitespace amount", "忽略空白数量"}},
  };
  for (const auto& [mode, words] : modes) {
    text::TextRules r;
    r.whitespace = mode;
    EXPECT_EQ(rules_text(r, en), "Case sensitive · " + std::string(words.first));
    EXPECT_EQ(rules_text(r, zh), "区分大小写 · " + std::string(words.second));
  }

  // With just one optional rule on, the ones left out before it must not leave stray separators
  // behind.
  text::TextRules one_flag;
  one_flag.compareEol = true;
  EXPECT_EQ(rules_text(one_flag, en), "Case sensitive · Compare whitespace · Compare line endings");
}

TEST(ReportFrame, HeaderEscapesEverythingAndAddsTheUnsavedNote) {
  StringWriter w;
  // The title, both labels and the rules text each carry characters that HTML treats specially, so
  // a single missed escape shows up in the expected text. The line break in the rules is kept as
  // it is, and the style sheet displays it through pre-wrap.
  const Labels labels{"a<b>.txt", "it's \"right\" & more", true, false};
  ASSERT_TRUE(header(w.writer, labels, "T<i>tle", "rules & <more>\nsecond").has_value());
  // Nothing is written between header and footer here, so the expected text has the footer
  // directly after the closing header tag.
  ASSERT_TRUE(footer(w.writer).has_value());
  const std::string doc = w.take();
  EXPECT_TRUE(
      doc.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\">"
                      "<title>T&lt;i&gt;tle</title><style>\n:root{color-scheme:light}"))
      << doc;
  EXPECT_NE(doc.find("print-color-adjust:exact}}\n</style></head><body><header>"
                     "<h1>T&lt;i&gt;tle</h1><p>a&lt;b&gt;.txt<br>it&#39;s &quot;right&quot; "
                     "&amp; more<strong> &mdash; Includes unsaved edits</strong></p>"
                     "<p class=\"rules\">rules &amp; &lt;more&gt;\nsecond</p></header>"
                     "<footer>Tarvel Compare &middot; HTML</footer></body></html>\n"),
            std::string::npos)
      << doc;

  // The Chinese flag changes both the lang attribute and the wording of the note.
  StringWriter zh;
  ASSERT_TRUE(header(zh.writer, Labels{"l", "r", true, true}, "t", "").has_value());
  const std::string zh_doc = zh.take();
  EXPECT_NE(zh_doc.find("<html lang=\"zh-Hans\">"), std::string::npos);
  EXPECT_NE(zh_doc.find("<p>l<br>r<strong> &mdash; 包含未保存的编辑</strong></p>"),
            std::string::npos);

  // Without unsaved edits the paragraph must end right after the second label, with no empty
  // strong element.
  StringWriter saved;
  ASSERT_TRUE(header(saved.writer, Labels{"l", "r", false, false}, "t", "x").has_value());
  EXPECT_NE(saved.take().find("<p>l<br>r</p><p class=\"rules\">x</p></header>"), std::string::npos);
}

// A label comes with its name in the shown form and a description after
// it; the page writes it as given, a space it would collapse kept.
TEST(ReportFrame, LabelsAreWrittenAsGivenWithEverySpaceKept) {
  for (const ShownCase& c : shown_cases()) {
    SCOPED_TRACE(c.shown);
    StringWriter w;
    // The description is added after shown_name(), as a label has it, so the test also covers how
    // the end of a name meets the text that follows.
    const Labels labels{shown_name(c.name) + " (UTF-8, LF)", "r", false, false};
    ASSERT_TRUE(header(w.writer, labels, "t", "").has_value());
    const std::string doc = w.take();
    EXPECT_NE(doc.find("<p>" + c.page + " (UTF-8, LF)<br>r</p>"), std::string::npos) << doc;
  }
  StringWriter spaces;
  // A browser collapses runs of spaces and drops them at the edges. In "a  b" the second space
  // therefore becomes &nbsp; while the first stays, so the line can still wrap there. Both spaces
  // of " r " are at an edge and are both replaced.
  ASSERT_TRUE(
      header(spaces.writer, Labels{"\" a  b \" (x)", " r ", false, false}, "t", "").has_value());
  EXPECT_NE(spaces.take().find("<p>&quot; a &nbsp;b &quot; (x)<br>&nbsp;r&nbsp;</p>"),
            std::string::npos);
  // Two files never read the same.
  for (std::size_t i = 0; i < shown_cases().size(); ++i) {
    // Starting at i + 1 compares each pair once and never a name with itself.
    for (std::size_t j = i + 1; j < shown_cases().size(); ++j) {
      EXPECT_NE(shown_name(shown_cases()[i].name), shown_name(shown_cases()[j].name));
    }
  }
}

TEST(ReportFrame, StyleSheetHasTheTwentySixRulesOnOneLine) {
  StringWriter w;
  ASSERT_TRUE(header(w.writer, {}, "t", "r").has_value());
  const std::string doc = w.take();
  // Eight is the length of the opening style tag with its line break, so the sheet starts at its
  // first rule.
  const auto start = doc.find("<style>\n") + 8;
  const auto end = doc.find("\n</style>");
  ASSERT_LT(start, end);
  const std::string sheet = doc.substr(start, end - start);
  // The line breaks at both ends were cut off above, so one found here would be inside the rules.
  EXPECT_EQ(sheet.find('\n'), std::string::npos);
  // The rules as the documents must carry them, one row each.
  const std::string_view expected[] = {
      ":root{color-scheme:light}",
      "*{box-sizing:border-box}",
      "body{font:14px system-ui,sans-serif;color:#243047;margin:32px;background:#fff}",
      "h1{font-size:26px;margin-bottom:8px}",
      "header{margin-bottom:24px}",
      "p{overflow-wrap:anywhere}",
      ".summary{padding:12px 16px;background:#f1f5f9;border-radius:8px}",
      ".rules{color:#526079;font-size:12px;white-space:pre-wrap}",
      "table{border-collapse:collapse;width:100%;table-layout:fixed}",
      "th,td{border:1px solid #dce2eb;padding:6px 10px;vertical-align:top;text-align:left;"
      "overflow-wrap:anywhere}",
      "th{background:#eef2f7}",
      "td.code{white-space:pre-wrap;tab-size:4;font:12px ui-monospace,Menlo,monospace}",
      ".line{width:64px;color:#718096;text-align:right;background:#f8fafc}",
      ".changed{background:#fff0ee}",
      ".left-only,.right-only{background:#f3ecff}",
      ".unimportant{background:#fff8df}",
      ".missing{background:#edf0f4}",
      "mark{background:#ffb6ad;color:inherit}",
      ".minor{background:#ffe7a1}",
      ".omitted td{text-align:center;color:#718096}",
      ".status{width:120px}",
      ".number{width:110px}",
      ".date{width:190px;font-size:12px}",
      ".error{color:#a31515}",
      "footer{margin-top:24px;color:#718096;font-size:12px}",
      "@media print{body{margin:0;font-size:10px}thead{display:table-header-group}"
      "tr{break-inside:avoid}td.code{font-size:9px}"
      "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}",
  };
  std::string joined;
  // Rules are joined without a separator, just as the sheet has them, so their order and every
  // character count.
  for (const std::string_view rule : expected) joined += rule;
  EXPECT_EQ(sheet, joined);
  // Top-level rules: count closing braces at nesting depth zero.
  int depth = 0;
  int rules = 0;
  for (const char c : sheet) {
    if (c == '{') ++depth;
    // The depth goes down only on a closing brace, and a rule counts when it returns to zero. The
    // print block holds five rules of its own, but their braces only go back to depth one, so the
    // block counts once.
    if (c == '}' && --depth == 0) ++rules;
  }
  // Has to change together with the list above when a rule is added or removed.
  EXPECT_EQ(rules, 26);
}

}  // namespace
}  // namespace tarvel_core::report
