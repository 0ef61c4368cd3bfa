/*
 * Turns report data into HTML pieces streamed through a `Writer`, and into the sentences that go
 * with them. A document needs `header` first, then the caller's own content, then `footer`,
 * because the first opens the body element and the last closes it; `cell` supplies two cells of a
 * row whose table and row tags the caller writes. The functions that write return the writer's
 * status, while those that return a string give plain text that still has to be escaped. Only
 * constant tables are shared, so nothing carries over between calls.
 */
#include "engine/report/html.h"

#include <array>

namespace tarvel_core::report {

namespace {

// The one style sheet of every report, 26 rules without separators. Rows of
// class "same" have no rule of their own; the folder classes serve the
// folder report.
constexpr std::string_view kStyleSheet =
    ":root{color-scheme:light}"
    "*{box-sizing:border-box}"
    "body{font:14px system-ui,sans-serif;color:#243047;margin:32px;background:#fff}"
    "h1{font-size:26px;margin-bottom:8px}"
    "header{margin-bottom:24px}"
    "p{overflow-wrap:anywhere}"
    ".summary{padding:12px 16px;background:#f1f5f9;border-radius:8px}"
    ".rules{color:#526079;font-size:12px;white-space:pre-wrap}"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}"
    "th,td{border:1px solid #dce2eb;padding:6px 10px;vertical-align:top;text-align:left;"
    "overflow-wrap:anywhere}"
    "th{background:#eef2f7}"
    "td.code{white-space:pre-wrap;tab-size:4;font:12px ui-monospace,Menlo,monospace}"
    ".line{width:64px;color:#718096;text-align:right;background:#f8fafc}"
    ".changed{background:#fff0ee}"
    ".left-only,.right-only{background:#f3ecff}"
    ".unimportant{background:#fff8df}"
    ".missing{background:#edf0f4}"
    "mark{background:#ffb6ad;color:inherit}"
    ".minor{background:#ffe7a1}"
    ".omitted td{text-align:center;color:#718096}"
    ".status{width:120px}"
    ".number{width:110px}"
    ".date{width:190px;font-size:12px}"
    ".error{color:#a31515}"
    "footer{margin-top:24px;color:#718096;font-size:12px}"
    "@media print{body{margin:0;font-size:10px}thead{display:table-header-group}"
    "tr{break-inside:avoid}td.code{font-size:9px}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}";

// The index is the line-end value 0 to 3. The size, 4, equals `kNoEolMark`, so the range check in
// `cell` is also what suppresses the mark; a fifth entry here would need a new value for that
// constant.
constexpr std::array<std::string_view, 4> kEolMarks = {"no EOL", "LF", "CRLF", "CR"};

// Words of the rules line: English, Chinese.
struct RuleWords {
  std::string_view caseSensitive;
  std::string_view ignoreCase;
  std::array<std::string_view, 6> whitespace;  // by `Whitespace` value
  std::string_view blankLines;
  std::string_view lineEndings;
  std::string_view comments;
  std::string_view patterns;
};

// Filled by position: the six white space texts have to follow the order of the `Whitespace`
// values, here and in the Chinese table, since `rules_text` picks them by number.
constexpr RuleWords kRuleWordsEn = {
    "Case sensitive",
    "Ignore case",
    {"Compare whitespace", "Ignore leading whitespace", "Ignore trailing whitespace",
     "Ignore surrounding whitespace", "Ignore whitespace", "Ignore whitespace amount"},
    "Ignore blank lines",
    "Compare line endings",
    "Ignore comments",
    "Unimportant patterns",
};

constexpr RuleWords kRuleWordsZh = {
    "区分大小写",
    "忽略大小写",
    {"比较空白", "忽略行首空白", "忽略行尾空白", "忽略首尾空白", "忽略所有空白", "忽略空白数量"},
    "忽略空行",
    "比较换行符",
    "忽略注释",
    "不重要文本规则",
};

// Bytes of the UTF-8 sequence led by `lead`. A stray continuation or invalid
// lead byte counts as one byte, so the walk always advances.
std::size_t sequence_length(unsigned char lead) {
  // Covers ASCII and the continuation bytes 0x80 to 0xBF. Above them the ranges follow the high
  // bits of the lead: 0xE6, for instance, leads three bytes.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// `write_marked` copies runs of text as they are and only breaks them for these characters, so one
// missing here would reach the page unescaped in a line with marks.
bool is_special(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

// Which mark element is open; marks never nest, so one value is enough.
enum class MarkState : std::uint8_t { none, important, minor };

// The line text with its marks, in one pass: plain runs go out in one piece;
// a run ends where a mark opens or closes or a special character needs its
// entity.
void write_marked(Writer& out, std::string_view line, std::span<const text::diff::Span> spans) {
  if (spans.empty()) {
    out << escape(line);
    return;
  }
  MarkState open = MarkState::none;
  std::size_t next_span = 0;
  std::uint64_t position = 0;  // UTF-16 code units before byte i
  // Bytes before `run` are already written, and those from `run` up to `i` are plain text still
  // waiting. Each write below has to move `run` along, or text would be lost or doubled.
  std::size_t run = 0;         // first byte not yet written
  std::size_t i = 0;
  while (i < line.size()) {
    // Spans are only ever walked forward: the first one ending beyond the
    // position decides.
    while (next_span < spans.size() &&
           std::uint64_t{spans[next_span].start} + spans[next_span].len <= position) {
      // A span of length 0 is passed over here as soon as the position reaches it, so it never
      // opens a mark.
      ++next_span;
    }
    MarkState want = MarkState::none;
    if (next_span < spans.size() && position >= spans[next_span].start) {
      want = spans[next_span].important ? MarkState::important : MarkState::minor;
    }
    // Tags are written only where the state changes, so two touching spans of the same importance
    // share one mark element, while touching spans of different importance close one and open the
    // next. The waiting run goes out first, to stay on its own side of the tag.
    if (want != open) {
      out << line.substr(run, i - run);
      run = i;
      if (open != MarkState::none) out << "</mark>";
      if (want == MarkState::important) out << "<mark>";
      if (want == MarkState::minor) out << "<mark class=\"minor\">";
      open = want;
    }
    std::size_t length = sequence_length(static_cast<unsigned char>(line[i]));
    // A sequence cut off by the end of the line counts only the bytes that are there, which keeps
    // `i` within the line.
    if (length > line.size() - i) length = line.size() - i;
    if (length == 1 && is_special(line[i])) {
      out << line.substr(run, i - run) << escape(line.substr(i, 1));
      run = i + 1;
    }
    i += length;
    // Spans count UTF-16 units while `i` counts bytes. After one four-byte character `i` is 4 but
    // the position is 2, so a span starting at 2 marks the character right after it.
    position += length == 4 ? 2 : 1;  // characters above U+FFFF take a surrogate pair
  }
  out << line.substr(run);
  // The loop closes a mark only on meeting a later character outside it, so a span that reaches
  // the end of the line is closed here.
  if (open != MarkState::none) out << "</mark>";
}

}  // namespace

Result<void> header(Writer& out, const Labels& labels, std::string_view title,
                    std::string_view rules) {
  out << "<!doctype html><html lang=\"" << (labels.chinese ? "zh-Hans" : "en")
      << "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width\"><title>"
      << escape(title) << "</title><style>\n"
      << kStyleSheet << "\n</style></head><body><header><h1>" << escape(title) << "</h1><p>"
      << escape_name(labels.left) << "<br>" << escape_name(labels.right);
  // One note serves both sides: it follows the right label even when only the left side has
  // unsaved edits.
  if (labels.unsaved) {
    out << "<strong> &mdash; "
        << escape(labels.chinese ? "包含未保存的编辑" : "Includes unsaved edits") << "</strong>";
  }
  out << "</p><p class=\"rules\">" << escape(rules) << "</p></header>";
  return out.status();
}

Result<void> footer(Writer& out) {
  out << "<footer>Tarvel Compare &middot; HTML</footer></body></html>\n";
  return out.status();
}

Result<void> cell(Writer& out, text::lines::LineSeq lines, bool present, std::uint32_t index,
                  std::span<const text::diff::Span> spans, std::uint8_t eol) {
  // Both cells are written even without a line, to keep the row's column count. `present` is
  // tested first, so `index`, `spans` and `eol` do not matter when it is false.
  if (!present || index >= lines.size()) {
    out << "<td class=\"line\"></td><td class=\"code missing\"></td>";
    return out.status();
  }
  // `index` counts from 0 and the page from 1; widening before the addition keeps the largest
  // 32-bit index from wrapping to 0.
  out << "<td class=\"line\">" << decimal(std::uint64_t{index} + 1) << "</td><td class=\"code\">";
  write_marked(out, lines[index], spans);
  if (eol < kEolMarks.size()) out << " <small>[" << kEolMarks[eol] << "]</small>";
  out << "</td>";
  return out.status();
}

// Case and white space are named even at their plainest setting, the other rules only when
// switched on, for example "Ignore case · Compare whitespace · Ignore blank lines". The folder
// report uses the same text in its own rules line.
std::string rules_text(const text::TextRules& rules, const Labels& labels) {
  const RuleWords& words = labels.chinese ? kRuleWordsZh : kRuleWordsEn;
  constexpr std::string_view kJoin = " · ";
  std::string line(rules.ignoreCase ? words.ignoreCase : words.caseSensitive);
  const auto ws = static_cast<std::size_t>(rules.whitespace);
  // A value beyond the table drops this part instead of reading past the end.
  if (ws < words.whitespace.size()) line.append(kJoin).append(words.whitespace[ws]);
  if (rules.ignoreBlankLines) line.append(kJoin).append(words.blankLines);
  if (rules.compareEol) line.append(kJoin).append(words.lineEndings);
  if (rules.ignoreComments) line.append(kJoin).append(words.comments);
  if (!rules.unimportantRegexes.empty()) {
    line.append(kJoin).append(words.patterns).append(": ");
    for (std::size_t i = 0; i < rules.unimportantRegexes.size(); ++i) {
      if (i > 0) line.append(", ");
      line.append(rules.unimportantRegexes[i]);
    }
  }
  return line;
}

namespace {

std::string_view as_text_reason(syntax::CommentsAsText reason, bool chinese) {
  switch (reason) {
    case syntax::CommentsAsText::TooLarge:
      return chinese ? "超过 8 MiB 的高亮上限" : "over the 8 MiB highlighting limit";
    case syntax::CommentsAsText::BudgetSpent:
      return chinese ? "高亮超出了工作预算" : "highlighting ran over its work budget";
    case syntax::CommentsAsText::Cancelled:
      return chinese ? "高亮已取消" : "highlighting was cancelled";
    case syntax::CommentsAsText::Failed:
      // Leaves the switch for the general wording below, which also covers a value outside the
      // enumeration. Having no default case lets compilers warn when an enumerator is added.
      break;
  }
  return chinese ? "高亮失败" : "highlighting failed";
}

}  // namespace

std::string comments_as_text(std::optional<syntax::CommentsAsText> left,
                             std::optional<syntax::CommentsAsText> right, bool chinese) {
  if (!left && !right) return {};
  std::string line(chinese ? "注释按普通文本比较：" : "comments compared as text: ");
  const auto side = [&](syntax::CommentsAsText reason, std::string_view which) {
    line.append(as_text_reason(reason, chinese));
    line.append(chinese ? "（" : " (").append(which).append(chinese ? "）" : ")");
  };
  // Equal reasons are said once for both sides. Different ones give, for example, "over the 8 MiB
  // highlighting limit (left); highlighting was cancelled (right)".
  if (left && right && *left == *right) {
    side(*left, chinese ? "两侧" : "both sides");
    return line;
  }
  if (left) side(*left, chinese ? "左侧" : "left");
  if (left && right) line.append(chinese ? "；" : "; ");
  if (right) side(*right, chinese ? "右侧" : "right");
  return line;
}

// The two languages differ in detail: English lists each difference, while Chinese counts a
// byte-order mark as part of the encoding. With `bom` and `eols` set, English ends in "byte-order
// mark, line endings" and Chinese gives "文本相同，换行符和编码不同".
std::string same_text_words(const BytesApart& apart, bool chinese) {
  if (chinese) {
    const bool encodings = apart.encoding || apart.bom;
    // The combined case has to come first, since the test for line endings alone would also match
    // it.
    if (apart.eols && encodings) return "文本相同，换行符和编码不同";
    if (apart.eols) return "文本相同，换行符不同";
    if (encodings) return "文本相同，编码不同";
    return {};
  }
  std::string what;
  const auto add = [&what](std::string_view name) {
    // The separator depends on what is already there, so the first name gets none, whichever flag
    // supplies it.
    what.append(what.empty() ? "" : ", ").append(name);
  };
  if (apart.encoding) add("encoding");
  if (apart.bom) add("byte-order mark");
  if (apart.eols) add("line endings");
  if (what.empty()) return {};
  return "texts are the same, bytes differ: " + what;
}

}  // namespace tarvel_core::report
