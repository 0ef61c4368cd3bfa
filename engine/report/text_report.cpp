// The text comparison report: summary, then a two-sided table of the rows
// the view selects, with inline marks.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "engine/report/report.h"
#include "engine/syntax/highlight.h"
#include "engine/text/diff.h"
#include "engine/text/masks.h"

namespace tarvel_core::report {

namespace {

using text::diff::BlockKind;
using text::diff::DiffBlock;
using text::diff::Span;

struct TextWords {
  std::string_view title;
  std::string_view sections;
  std::string_view important;
  std::string_view left;
  std::string_view right;
  std::array<std::string_view, 4> views;  // by view 0 to 3
};

constexpr TextWords kWordsEn = {
    .title = "Text comparison",
    .sections = "Sections",
    .important = "Important",
    .left = "Left",
    .right = "Right",
    .views = {"All rows", "Differences", "Context lines", "Matching rows"},
};

constexpr TextWords kWordsZh = {
    .title = "文本对比",
    .sections = "差异段",
    .important = "重要差异",
    .left = "左侧",
    .right = "右侧",
    .views = {"全部行", "差异", "上下文行数", "相同行"},
};

enum class View : std::uint8_t { all = 0, differences = 1, context = 2, matching = 3 };

// Values of 4 and up fall back to all rows, which also keeps the later index into the four view
// names in range.
View view_of(std::uint8_t value) { return value < 4 ? static_cast<View>(value) : View::all; }

// The important flag outranks the kind: a leftOnly block that is not important gets "unimportant",
// not "left-only". The return after the switch covers a value outside the enum.
std::string_view row_class(const DiffBlock& block) {
  if (block.kind != BlockKind::same && !block.important) return "unimportant";
  switch (block.kind) {
    case BlockKind::same: return "same";
    case BlockKind::unimportant: return "unimportant";
    case BlockKind::changed: return "changed";
    case BlockKind::leftOnly: return "left-only";
    case BlockKind::rightOnly: return "right-only";
  }
  return "same";
}

// A side without lines counts as empty. The span only points at the side's own storage, so the
// source must outlive it.
std::span<const std::string_view> lines_of(const ReportSide& side) {
  if (!side.lines) return {};
  return *side.lines;
}

// Whether row `i` of the `same` block `b` (of `n`, with `r` rows) is shown.
bool same_row_shown(View view, std::uint32_t context, std::size_t b, std::size_t n, std::uint32_t r,
                    std::uint32_t i) {
  switch (view) {
    case View::all:
    case View::matching: return true;
    case View::differences: return false;
    case View::context: {
      // The test before the subtraction keeps the unsigned value from wrapping when context
      // exceeds r. With r = 10 and context = 3, tail_from is 7: a block between two others shows
      // rows 0 to 2 and 7 to 9. The first block has nothing above it and shows only 7 to 9, the
      // last only 0 to 2, and a lone block shows none.
      const std::uint32_t tail_from = context > r ? 0 : r - context;
      return (b > 0 && i < context) || (b + 1 < n && i >= tail_from);
    }
  }
  return true;
}

}  // namespace

// Leaves the table and its tbody open: the caller must add rows of four cells and then close both.
void text_summary(Writer& out, const text::diff::DiffStats& stats, const BytesApart& apart,
                  bool chinese) {
  const TextWords& words = chinese ? kWordsZh : kWordsEn;
  out << "<p class=\"summary\">" << escape(words.sections) << ": " << decimal(stats.sections)
      << " · " << escape(words.important) << ": " << decimal(stats.importantSections)
      << " · changed=" << decimal(stats.changedRows)
      << " · left_only=" << decimal(stats.leftOnlyRows)
      << " · right_only=" << decimal(stats.rightOnlyRows)
      << " · unimportant=" << decimal(stats.unimportantRows);
  // With no sections the texts compare as the same, so this is where differences in bytes, such as
  // encoding or line endings, can still be mentioned.
  if (stats.sections == 0) {
    const std::string same = same_text_words(apart, chinese);
    if (!same.empty()) out << " · " << escape(same);
  }
  out << "</p>";
  out << "<table><colgroup><col class=\"line\"><col><col class=\"line\"><col></colgroup>"
         "<thead><tr><th>#</th><th>"
      << escape(words.left) << "</th><th>#</th><th>" << escape(words.right)
      << "</th></tr></thead><tbody>";
}

// Runs the diff before writing anything, so a failed diff returns with the writer untouched by
// this function. After that come header, summary, rows and footer, in that order. The writer is
// not flushed here; that is left to the caller.
Result<void> text(Writer& out, const TextSource& source, const HtmlOptions& options,
                  const Labels& labels) {
  const std::span<const std::string_view> left = lines_of(source.left);
  const std::span<const std::string_view> right = lines_of(source.right);
  const text::TextRules& rules = source.rules;

  // These live outside the if block because the mask pointers are still read by the diff after
  // that block ends, and the as_text values later still. The pointers stay null when comments are
  // not ignored.
  const text::LineMasks no_masks;
  syntax::SideComments left_comments;
  syntax::SideComments right_comments;
  const text::LineMasks* left_masks = nullptr;
  const text::LineMasks* right_masks = nullptr;
  if (rules.ignoreComments) {
    syntax::WorkBudget left_budget;
    left_comments = syntax::side_comments(source.left.syntax, left, left_budget);
    // A budget of its own, so work spent on the left side does not cut short the right.
    syntax::WorkBudget right_budget;
    right_comments = syntax::side_comments(source.right.syntax, right, right_budget);
    const syntax::RuleMasks masks = syntax::rule_masks(left_comments, right_comments, no_masks);
    left_masks = masks.left;
    right_masks = masks.right;
  }
  const text::diff::LossyPair lossy{source.left.lossy.get(), source.right.lossy.get()};
  auto diffed =
      text::diff::diff_impl(left, right, text::diff::EolArrays{source.left.eols, source.right.eols},
                            left_masks, right_masks, rules, /*with_inline=*/true, lossy);
  if (!diffed) return std::unexpected(diffed.error());
  // The masks served only the diff.
  left_comments.highlights.reset();
  // Only the highlights are released; as_text is still needed for the rules line below.
  right_comments.highlights.reset();
  const std::vector<DiffBlock>& blocks = diffed->blocks;
  const text::diff::DiffStats& stats = diffed->stats;

  const TextWords& words = labels.chinese ? kWordsZh : kWordsEn;
  const View view = view_of(options.view);
  // Built as lines split by newlines: the rules, the note on comments kept as text if there is
  // one, then the view name, with ": 3" added for a context view of 3.
  std::string rules_line = rules_text(rules, labels);
  const std::string as_text =
      comments_as_text(left_comments.as_text, right_comments.as_text, labels.chinese);
  if (!as_text.empty()) rules_line.append("\n").append(as_text);
  rules_line.push_back('\n');
  rules_line.append(words.views[static_cast<std::size_t>(view)]);
  if (view == View::context) rules_line.append(": ").append(std::to_string(options.context));

  if (auto done = header(out, labels, words.title, rules_line); !done) return done;
  // A side that was not read from a file has no bytes to tell apart but its
  // line endings.
  const bool both_read = !source.left.encoding.empty() && !source.right.encoding.empty();
  const BytesApart apart{both_read && source.left.encoding != source.right.encoding,
                         both_read && source.left.has_bom != source.right.has_bom,
                         source.left.eols != source.right.eols};
  text_summary(out, stats, apart, labels.chinese);

  const std::span<const text::Eol> left_eols = source.left.eols;
  const std::span<const text::Eol> right_eols = source.right.eols;
  const std::size_t n = blocks.size();
  for (std::size_t b = 0; b < n; ++b) {
    const DiffBlock& block = blocks[b];
    const bool same = block.kind == BlockKind::same;
    if (view == View::matching && !same) continue;
    const bool changed = block.kind == BlockKind::changed;
    // A changed block lists its row pairs itself. Other kinds are walked by offset, and the longer
    // side sets the count: leftLen 3 and rightLen 0 give three rows with an empty right side.
    const auto r = changed ? static_cast<std::uint32_t>(block.rows.size())
                           : std::max(block.leftLen, block.rightLen);
    const std::string_view klass = row_class(block);
    // Reset for each block, so a hidden run gets one ellipsis row however long it is. One flag is
    // enough, because the rows hidden within a block are always contiguous.
    bool omitted = false;
    for (std::uint32_t i = 0; i < r; ++i) {
      if (same && !same_row_shown(view, options.context, b, n, r, i)) {
        if (!omitted) out << "<tr class=\"omitted\"><td colspan=\"4\">&hellip;</td></tr>";
        omitted = true;
        continue;
      }
      bool has_left = i < block.leftLen;
      bool has_right = i < block.rightLen;
      std::uint32_t li = block.leftStart + i;
      std::uint32_t ri = block.rightStart + i;
      std::span<const Span> left_spans;
      std::span<const Span> right_spans;
      if (changed) {
        // In a changed block the pair decides which line stands on each side, so the offsets
        // computed above are replaced. The 0 for a missing side is only a filler; has_left and
        // has_right must be checked before li or ri is used.
        const text::diff::RowPair& row = block.rows[i];
        has_left = row.left.has_value();
        has_right = row.right.has_value();
        li = row.left.value_or(0);
        ri = row.right.value_or(0);
        left_spans = row.leftSpans;
        right_spans = row.rightSpans;
      }
      std::uint8_t left_mark = kNoEolMark;
      std::uint8_t right_mark = kNoEolMark;
      // Marks are set on both sides or on neither: the row needs a line on each side, and the
      // endings must differ. The size checks cover a side whose list of endings is shorter than
      // its lines.
      if (has_left && has_right && rules.compareEol && li < left_eols.size() &&
          ri < right_eols.size() && left_eols[li] != right_eols[ri]) {
        left_mark = static_cast<std::uint8_t>(left_eols[li]);
        right_mark = static_cast<std::uint8_t>(right_eols[ri]);
      }
      out << "<tr class=\"" << klass << "\">";
      (void)cell(out, left, has_left, li, left_spans, left_mark);
      (void)cell(out, right, has_right, ri, right_spans, right_mark);
      out << "</tr>\n";
      // The results of cell are dropped above because the writer keeps its first error; this check
      // picks it up and ends the loop early.
      if (!out.ok()) return out.status();
    }
    // Needed besides the check in the row loop, since an omitted row leaves through continue and
    // skips that one.
    if (!out.ok()) return out.status();
  }
  // Closes the table and tbody that text_summary opened.
  out << "</tbody></table>";
  return footer(out);
}

}  // namespace tarvel_core::report
