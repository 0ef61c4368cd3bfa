// The pieces every HTML report is made of: the document frame (head with the
// embedded style sheet, header block, footer), the two cells of one side of
// a text row with its inline marks, and the line describing the comparison
// rules. The engine's reports and the command line tool's reports are
// written with these, so both produce the same documents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/report/writer.h"
#include "engine/syntax/highlight.h"
#include "engine/text/diff.h"
#include "engine/text/rules.h"

namespace tarvel_core::report {

// What the header block shows besides the title, and the report's language.
struct Labels {
  // Each side's label as it is shown: its path or name already in the one
  // shown form of names (`shown_name`), perhaps followed by a description
  // of the file. Written as given, HTML-escaped with every space kept.
  std::string left;      // label of the left side
  std::string right;     // label of the right side
  bool unsaved = false;  // some side has edits that are not saved
  bool chinese = false;  // written in Chinese, else in English
};

// Everything from the document type to the end of the header block: head
// with `title` and the style sheet, the title heading, both labels, the
// unsaved note when asked, and `rules` (may hold line feeds; shown as
// written). All texts are escaped here. Returns the writer's status.
Result<void> header(Writer& out, const Labels& labels, std::string_view title,
                    std::string_view rules);

// The footer and the end of the document. Returns the writer's status.
Result<void> footer(Writer& out);

// The line-end mark value that asks `cell` for none.
inline constexpr std::uint8_t kNoEolMark = 4;

// The two cells (line number, code) of one side of one text row.
// `present`: the side has a line in this row, line `index` of `lines`.
// `spans`: the line's changed stretches in UTF-16 code units, sorted and not
// overlapping; important ones are marked "<mark>", the others
// "<mark class="minor">". `eol`: the line-end mark to show (an `Eol` value
// 0 to 3), or `kNoEolMark`. An index outside `lines` writes the cells of a
// side without a line. Returns the writer's status.
Result<void> cell(Writer& out, text::lines::LineSeq lines, bool present, std::uint32_t index,
                  std::span<const text::diff::Span> spans, std::uint8_t eol);

// The comparison rules as one line in the report's language: case, white
// space, then the switched-on flags (blank lines, line endings, comments),
// then the unimportant patterns, parts joined by " · ". Not escaped.
std::string rules_text(const text::TextRules& rules, const Labels& labels);

// Under the ignore-comments rule, the words telling that a side's comments
// were compared as text and why, in the report's language: "comments
// compared as text: " and the reason, then which side: "(left)", "(right)",
// or "(both sides)" when both have the same reason (each side with its own
// reason otherwise). Empty when both sides' comments were told apart.
std::string comments_as_text(std::optional<syntax::CommentsAsText> left,
                             std::optional<syntax::CommentsAsText> right, bool chinese);

// What still sets apart the bytes of two texts in which the comparison
// found no difference section.
struct BytesApart {
  bool encoding = false;  // the encodings' names differ
  bool bom = false;       // one has a byte-order mark, the other not
  bool eols = false;      // the line endings differ (a missing last one too)
};

// The words saying that the texts are the same while their bytes are not,
// in the report's language: "texts are the same, bytes differ: " and what
// differs ("encoding", "byte-order mark", "line endings"); in Chinese the
// words of the text window's status ("文本相同，换行符不同" and so on).
// Empty when nothing differs.
std::string same_text_words(const BytesApart& apart, bool chinese);

}  // namespace tarvel_core::report
