/*
 * Loads two files, compares them under the rules of the command line and writes a text listing or
 * an HTML page to a descriptor. Control starts in report, which checks memory, settles binary
 * files without a line comparison, builds comment masks and runs the diff. The resulting blocks go
 * to write_block, one call for each block that is not the same, or to html_form, which walks them
 * all. Both read lines through the references in Inputs, so the loaded files must outlive them. A
 * run writes either through Output or through the page's writer, not through both.
 */
#include "cli/text_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "cli/output.h"
#include "cli/paths.h"
#include "engine/memory.h"
#include "engine/report/html.h"
#include "engine/report/report.h"
#include "engine/report/writer.h"
#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"
#include "engine/text/encoding.h"
#include "engine/text/masks.h"
#include "engine/text/write.h"

namespace trv {

namespace {

namespace text = tarvel_core::text;
namespace diff = tarvel_core::text::diff;
using tarvel_core::EngineError;
using tarvel_core::Result;
using text::file::TextFile;

// Indexed by the numeric value of BlockKind, so the order here must follow that enumeration. The
// names appear in the "@@" headers and also as the row classes of the HTML page.
constexpr std::array<std::string_view, 5> kKindNames = {"same", "unimportant", "changed",
                                                        "left-only", "right-only"};
// Indexed by the numeric value of Eol, with the missing ending first.
constexpr std::array<std::string_view, 4> kEolNames = {"no EOL", "LF", "CRLF", "CR"};

// How many lines of a file its language detection looks at.
constexpr std::size_t kDetectHeadLines = 40;

std::string_view kind_name(diff::BlockKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string_view eol_name(text::Eol eol) {
  // Unlike kind_name, this tests the index and shows "?" for a value beyond the table.
  const auto i = static_cast<std::size_t>(eol);
  return i < kEolNames.size() ? kEolNames[i] : std::string_view("?");
}

// Byte length of the UTF-8 sequence led by `lead`; a stray or invalid byte
// counts as one, so every walk advances.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Bytes above 0xF4 also get past the first test, hence the upper bound here: 0xEF gives 3, 0xF5
  // gives 1.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  // Continuation bytes (0x80 to 0xBF) and the invalid leads 0xC0 and 0xC1 fall through to 1.
  if (lead >= 0xC2) return 2;
  return 1;
}

// The language of one side for comment masks: the --syntax row, else the
// one detected from the file name and the first lines.
const tarvel_core::syntax::Language* language_of(const Cli& cli, std::string_view path,
                                                 const TextFile& file) {
  // A given --syntax row applies to both sides and skips detection. The result may be null, which
  // report prints as "none".
  if (cli.syntax) return tarvel_core::syntax::languages::by_id(*cli.syntax);
  std::string head;
  const std::size_t n = std::min(file.lines.size(), kDetectHeadLines);
  // Lines are joined with a bare line feed, whatever endings the file has, and the last one gets
  // none.
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) head.push_back('\n');
    head.append(file.lines[i]);
  }
  return tarvel_core::syntax::languages::detect(file_name_of(path), head);
}

// The comment masks of one side, within a budget of its own; a side without
// a language has none.
tarvel_core::syntax::SideComments masks_of(const tarvel_core::syntax::Language* language,
                                           const TextFile& file) {
  tarvel_core::syntax::WorkBudget budget;
  return tarvel_core::syntax::side_comments(language, file.lines, budget);
}

// The line prefix of a left or right line and of a context line, written by
// hand: these run once per printed line, where a format string costs more
// than the line itself.
constexpr std::size_t kNumberWidth = 6;

// Writes `value` right-aligned in kNumberWidth columns (a wider number in
// full) at `at`; returns the end.
char* put_number(char* at, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the array is never overrun.
  char digits[20];
  std::size_t n = 0;
  // Digits come out lowest first and are copied back in reverse below. Testing at the end makes 0
  // yield one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // For 42, n is 2, so four blanks come before the digits. A number of six or more digits gets no
  // padding.
  for (std::size_t k = n; k < kNumberWidth; ++k) *at++ = ' ';
  while (n > 0) *at++ = digits[--n];
  return at;
}

// Checks no bound: the caller's buffer must have room. The longest prefix, a context line with two
// ten-digit numbers, takes 2 + 10 + 1 + 10 + 2 = 25 of the 64 bytes.
char* put_blanks(char* at, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) *at++ = ' ';
  return at;
}

// Ends the line with a line feed whatever the file's own ending is; a differing ending is shown by
// name through print_block instead.
void finish_line(std::string& out, const char* prefix, const char* end, std::string_view text) {
  out.append(prefix, static_cast<std::size_t>(end - prefix));
  out.append(text);
  out.push_back('\n');
}

// "- " line number, the empty right number column, two blanks, the text.
void left_line(std::string& out, char marker, std::uint32_t index, std::string_view text) {
  char prefix[64];
  char* at = prefix;
  *at++ = marker;
  *at++ = ' ';
  // Indexes count from 0 and printed numbers from 1. Widening before the addition keeps the
  // largest 32-bit index from wrapping to 0.
  at = put_number(at, std::uint64_t{index} + 1);
  at = put_blanks(at, 1 + kNumberWidth + 2);
  finish_line(out, prefix, at, text);
}

// The mirror of left_line: the left number column stays blank. With numbers of up to six digits
// all three prefixes are 17 characters long (here 1 + 8 + 6 + 2), so the texts line up; change one
// and the others must follow.
void right_line(std::string& out, char marker, std::uint32_t index, std::string_view text) {
  char prefix[64];
  char* at = prefix;
  *at++ = marker;
  at = put_blanks(at, 1 + kNumberWidth + 1);
  at = put_number(at, std::uint64_t{index} + 1);
  at = put_blanks(at, 2);
  finish_line(out, prefix, at, text);
}

// Carries both line numbers, since the same line can stand at different places in the two files,
// and has two blanks where the others have their marker.
void context_line(std::string& out, std::uint32_t left, std::uint32_t right,
                  std::string_view text) {
  char prefix[64];
  char* at = put_blanks(prefix, 2);
  at = put_number(at, std::uint64_t{left} + 1);
  *at++ = ' ';
  at = put_number(at, std::uint64_t{right} + 1);
  at = put_blanks(at, 2);
  finish_line(out, prefix, at, text);
}

// A block's text goes to the output in pieces of about this size, so a block
// of many lines never needs one large string.
constexpr std::size_t kSpillSize = 64 * 1024;

// Holds references only and owns nothing; report keeps the options and both files alive while
// either form is written.
struct Inputs {
  const Cli& cli;
  const TextFile& left;
  const TextFile& right;
};

// Writes one difference with its context: the end of a preceding same block, the header, the rows,
// then the start of a following same block. `line` is a buffer lent by the caller, so its storage
// is reused from block to block; its old content is dropped.
void write_block(Output& out, std::string& line, const Inputs& in,
                 const std::vector<diff::DiffBlock>& blocks, std::size_t b) {
  const Cli& cli = in.cli;
  const diff::DiffBlock& block = blocks[b];
  line.clear();
  // Tested between lines, so a piece may exceed the limit by the lines added since the last test.
  const auto spill = [&] {
    if (line.size() >= kSpillSize) {
      out.write(line);
      line.clear();
    }
  };
  if (b > 0 && blocks[b - 1].kind == diff::BlockKind::same) {
    const diff::DiffBlock& prev = blocks[b - 1];
    const std::uint32_t n = std::min(prev.leftLen, cli.context);
    // Takes the last n lines of the block: with leftLen 10 and a context of 3, k runs over 7, 8
    // and 9. A shorter block is shown whole. The printed text is the left side's, also where the
    // rules let the right side differ.
    for (std::uint32_t k = prev.leftLen - n; k < prev.leftLen; ++k) {
      context_line(line, prev.leftStart + k, prev.rightStart + k,
                   in.left.lines[prev.leftStart + k]);
    }
  }
  // Starts are printed from 1, lengths as they are: leftStart 4 with leftLen 2 gives "L5,2".
  fmt::format_to(std::back_inserter(line), "@@ {} L{},{} R{},{} {} @@\n", kind_name(block.kind),
                 std::uint64_t{block.leftStart} + 1, block.leftLen,
                 std::uint64_t{block.rightStart} + 1, block.rightLen,
                 block.important ? "important" : "unimportant");
  // A changed or one-sided block can itself be unimportant; it then gets "~" on both sides instead
  // of "-" and "+". Blocks of the unimportant kind write "~" directly.
  const bool minor = !block.important && block.kind != diff::BlockKind::unimportant;
  const char lm = minor ? '~' : '-';
  const char rm = minor ? '~' : '+';
  switch (block.kind) {
    // The caller skips same blocks; their lines appear only as context around a neighbour.
    case diff::BlockKind::same:
      break;
    case diff::BlockKind::unimportant:
      // Lines are paired by position and printed alternately, left then right, with leftLen as the
      // count for both sides.
      for (std::uint32_t i = 0; i < block.leftLen; ++i) {
        left_line(line, '~', block.leftStart + i, in.left.lines[block.leftStart + i]);
        right_line(line, '~', block.rightStart + i, in.right.lines[block.rightStart + i]);
        spill();
      }
      break;
    case diff::BlockKind::changed:
      for (const diff::RowPair& row : block.rows) {
        // Stands at the head of the loop because two branches below leave by continue. What the
        // last row adds goes out with the final write.
        spill();
        if (row.left && row.right) {
          const std::uint32_t li = *row.left;
          const std::uint32_t ri = *row.right;
          // Two lines may differ in nothing but their ending, so both are printed with its name;
          // otherwise they could look the same. Inline marks are added only when asked for.
          if (cli.compare_eol && in.left.eols[li] != in.right.eols[ri]) {
            left_line(line, lm, li,
                      print_block(cli.inline_, in.left, li, row.leftSpans, kLeftMarks));
            right_line(line, rm, ri,
                       print_block(cli.inline_, in.right, ri, row.rightSpans, kRightMarks));
            continue;
          }
          if (cli.inline_) {
            left_line(line, lm, li, marked(in.left.lines[li], row.leftSpans, kLeftMarks));
            right_line(line, rm, ri, marked(in.right.lines[ri], row.rightSpans, kRightMarks));
            continue;
          }
        }
        // Reached by rows with one side only, which carry no inline marks, and by pairs when
        // inline marks are off.
        if (row.left) left_line(line, lm, *row.left, in.left.lines[*row.left]);
        if (row.right) right_line(line, rm, *row.right, in.right.lines[*row.right]);
      }
      break;
    case diff::BlockKind::leftOnly:
      for (std::uint32_t i = 0; i < block.leftLen; ++i) {
        left_line(line, lm, block.leftStart + i, in.left.lines[block.leftStart + i]);
        spill();
      }
      break;
    case diff::BlockKind::rightOnly:
      for (std::uint32_t i = 0; i < block.rightLen; ++i) {
        right_line(line, rm, block.rightStart + i, in.right.lines[block.rightStart + i]);
        spill();
      }
      break;
  }
  // The context after the block mirrors the one before it, but counts from the start of the next
  // block.
  if (b + 1 < blocks.size() && blocks[b + 1].kind == diff::BlockKind::same) {
    const diff::DiffBlock& next = blocks[b + 1];
    const std::uint32_t n = std::min(next.leftLen, cli.context);
    for (std::uint32_t k = 0; k < n; ++k) {
      context_line(line, next.leftStart + k, next.rightStart + k,
                   in.left.lines[next.leftStart + k]);
    }
  }
  // Delivers what the last spill left over; without it the end of the block would be lost.
  out.write(line);
}

// Unimportant differences alone leave the code at 0, in both output forms.
std::uint8_t exit_code(const diff::DiffStats& stats) {
  return stats.importantSections != 0 ? 1 : 0;
}

// Writes through the report writer to `fd`; a failed write is `Io` on "stdout".
tarvel_core::report::Writer::Sink fd_sink(int fd) {
  return [fd](std::string_view bytes) -> Result<void> {
    if (const int e = write_all(fd, bytes); e != 0) {
      return std::unexpected(EngineError::io("stdout", e));
    }
    return {};
  };
}

// What sets apart the bytes of two loaded texts besides their lines.
tarvel_core::report::BytesApart bytes_apart(const TextFile& left, const TextFile& right) {
  // The endings are compared as whole lists, so one differing ending anywhere is enough.
  return {left.encoding != right.encoding, left.hasBom != right.hasBom, left.eols != right.eols};
}

// Writes the whole page through a writer of its own. Unlike the text form it visits same blocks
// too, showing their lines near a difference and one ellipsis row for a skipped run.
Result<std::uint8_t> html_form(const Inputs& in, const std::string& left_desc,
                               const std::string& right_desc, const text::TextRules& rules,
                               std::string_view comments_as_text, const diff::DiffOutput& result,
                               int fd) {
  namespace report = tarvel_core::report;
  const Cli& cli = in.cli;
  const std::vector<diff::DiffBlock>& blocks = result.blocks;
  const diff::DiffStats& stats = result.stats;

  report::Writer out(fd_sink(fd));
  report::Labels labels;
  labels.left = left_desc;
  labels.right = right_desc;
  std::string rules_line = report::rules_text(rules, labels);
  if (!comments_as_text.empty()) rules_line.append("\n").append(comments_as_text);
  rules_line.append(fmt::format("\nContext lines: {}", cli.context));
  if (auto head = report::header(out, labels, "Text comparison", rules_line); !head) {
    return std::unexpected(head.error());
  }
  report::text_summary(out, stats, bytes_apart(in.left, in.right), false);

  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const diff::DiffBlock& block = blocks[b];
    const bool same = block.kind == diff::BlockKind::same;
    const bool changed = block.kind == diff::BlockKind::changed;
    // A changed block is counted by its row pairs, because a pair may lack a side and there can be
    // more pairs than lines on either side. Other blocks take the longer side.
    const std::uint32_t rows = changed ? static_cast<std::uint32_t>(block.rows.size())
                                       : std::max(block.leftLen, block.rightLen);
    // An unimportant difference is classed as such whatever its kind, so a changed block without
    // weight does not get the class "changed".
    const std::string_view klass =
        !same && !block.important ? std::string_view("unimportant") : kind_name(block.kind);
    bool omitted = false;
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (same) {
        // A line is kept when it lies within the context of a neighbouring block. With 10 rows, a
        // context of 3 and blocks on both sides, rows 0 to 2 and 7 to 9 are shown and 3 to 6
        // omitted. The first block has no neighbour before it and the last none after.
        const bool near_before = b > 0 && r < cli.context;
        // rows - r is at least 1 here, and comparing it this way avoids a sum of r and a large
        // context that could wrap.
        const bool near_after = b + 1 < blocks.size() && cli.context >= rows - r;
        if (!near_before && !near_after) {
          // The flag is reset for each block, so a run of skipped lines gives a single ellipsis
          // row.
          if (!omitted) out << "<tr class=\"omitted\"><td colspan=\"4\">&hellip;</td></tr>";
          omitted = true;
          continue;
        }
      }
      bool has_left = r < block.leftLen;
      bool has_right = r < block.rightLen;
      std::uint32_t li = block.leftStart + r;
      std::uint32_t ri = block.rightStart + r;
      std::span<const diff::Span> left_spans;
      std::span<const diff::Span> right_spans;
      // Positions within a changed block come from its row pairs, not from r. The index 0 for a
      // missing side is a mere filler; has_left and has_right tell whether it counts.
      if (changed) {
        const diff::RowPair& row = block.rows[r];
        has_left = row.left.has_value();
        has_right = row.right.has_value();
        li = row.left.value_or(0);
        ri = row.right.value_or(0);
        left_spans = row.leftSpans;
        right_spans = row.rightSpans;
      }
      std::uint8_t left_mark = report::kNoEolMark;
      std::uint8_t right_mark = report::kNoEolMark;
      // Both sides must be present before the endings are looked up, or a filler index would be
      // compared.
      if (cli.compare_eol && has_left && has_right && in.left.eols[li] != in.right.eols[ri]) {
        left_mark = static_cast<std::uint8_t>(in.left.eols[li]);
        right_mark = static_cast<std::uint8_t>(in.right.eols[ri]);
      }
      out << "<tr class=\"" << klass << "\">";
      (void)report::cell(out, in.left.lines, has_left, li, left_spans, left_mark);
      (void)report::cell(out, in.right.lines, has_right, ri, right_spans, right_mark);
      out << "</tr>\n";
      // The cell results are dropped above, so this test after each shown row is what ends the
      // loop early on a failed write.
      if (!out.ok()) return std::unexpected(out.status().error());
    }
  }
  out << "</tbody></table>";
  (void)report::footer(out);
  // Buffered bytes may fail only now, so the exit code is returned after the flush.
  if (auto flushed = out.flush(); !flushed) return std::unexpected(flushed.error());
  return exit_code(stats);
}

}  // namespace

std::string describe(std::string_view path, const TextFile& file) {
  const std::string shown = shown_name(path);
  if (file.isBinary) return shown + " (binary)";
  // Two different endings settle the summary, so the scan stops there. Lines without an ending are
  // passed over.
  std::optional<text::Eol> seen;
  bool mixed = false;
  for (const text::Eol eol : file.eols) {
    if (eol == text::Eol::None) continue;
    if (seen && *seen != eol) {
      mixed = true;
      break;
    }
    seen = eol;
  }
  const std::string_view summary = mixed ? "mixed EOL" : seen ? eol_name(*seen) : "no EOL";
  return fmt::format("{} ({}{}{}, {}, {} lines)", shown,
                     text::encoding::canonical_name(file.encoding), file.hasBom ? " BOM" : "",
                     file.lossy ? ", lossy" : "", summary, file.lines.size());
}

std::string marked(std::string_view line, std::span<const diff::Span> spans, Marks marks) {
  // Byte position of every UTF-16 offset of the line, built once. The second
  // unit of a surrogate pair maps to the start of the next character, so a
  // mark never splits a character.
  std::vector<std::size_t> unit_bytes;
  unit_bytes.reserve(line.size() + 1);
  // A character of up to three bytes is one UTF-16 unit, one of four bytes is two. For "a", a
  // four-byte character and "b" the table is 0, 1, 5, 5. The minimum keeps a sequence cut off at
  // the end of the line inside it.
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t len =
        std::min(sequence_length(static_cast<unsigned char>(line[i])), line.size() - i);
    unit_bytes.push_back(i);
    if (len == 4) unit_bytes.push_back(i + len);
    i += len;
  }
  const auto byte_at = [&](std::uint64_t unit) {
    return unit < unit_bytes.size() ? unit_bytes[unit] : line.size();
  };
  std::string out;
  // Each span adds two marks of two characters.
  out.reserve(line.size() + spans.size() * 4);
  std::size_t pos = 0;
  for (const diff::Span& span : spans) {
    // Clamping to pos keeps overlapping spans from repeating text and the substr lengths from
    // going negative. In "abcd" a left span at 1 of length 2 gives "a[-bc-]d".
    const std::size_t start = std::max(pos, byte_at(span.start));
    // The sum is formed in 64 bits, so a long span cannot wrap round to the start of the line.
    const std::size_t end = std::max(start, byte_at(std::uint64_t{span.start} + span.len));
    const Marks& m = span.important ? marks : kMinorMarks;
    out.append(line.substr(pos, start - pos));
    out.append(m.open);
    out.append(line.substr(start, end - start));
    out.append(m.close);
    pos = end;
  }
  out.append(line.substr(pos));
  return out;
}

std::string print_block(bool with_marks, const TextFile& file, std::uint32_t index,
                        std::span<const diff::Span> spans, Marks marks) {
  std::string out =
      with_marks ? marked(file.lines[index], spans, marks) : std::string(file.lines[index]);
  // A line "x" ending in CRLF becomes "x  [CRLF]".
  out += "  [";
  out += eol_name(file.eols[index]);
  out += ']';
  return out;
}

std::optional<std::string> same_text_note(const TextFile& left, const TextFile& right) {
  const std::string words = tarvel_core::report::same_text_words(bytes_apart(left, right), false);
  if (words.empty()) return std::nullopt;
  return "# " + words + "\n";
}

text::TextRules rules_of(const Cli& cli) {
  text::TextRules rules;
  rules.ignoreCase = cli.ignore_case;
  // The command line's choice is carried over by number, so its values must match the indexes the
  // engine knows; the result is dereferenced without a test.
  rules.whitespace = *text::whitespace_from_index(static_cast<std::uint32_t>(cli.whitespace));
  rules.unimportantRegexes = cli.unimportant;
  rules.ignoreBlankLines = cli.ignore_blank_lines;
  rules.compareEol = cli.compare_eol;
  rules.ignoreComments = cli.ignore_comments;
  return rules;
}

std::string file_name_of(std::string_view path) {
  std::string_view last;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Empty parts and "." do not replace the last name, so "a/b/./" gives "b". A ".." does replace
    // it and leads to the empty result below.
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last == "..") return {};
  return tarvel_core::escape_invalid_utf8(last);
}

namespace {

// Whether two loaded sides, one of them binary, hold the same bytes. Equal
// bytes load alike, so a binary side and a text side differ. A pipe's bytes
// were kept when it was read, its path would read nothing now; regular
// files are read again, in chunks when both are.
Result<bool> same_bytes(const std::string& left_path, const TextFile& left,
                        const std::string& right_path, const TextFile& right) {
  if (left.isBinary != right.isBinary) return false;
  if (!left.onceRead && !right.onceRead) return text::files_equal(left_path, right_path);
  // `bytes` points at the content kept from a pipe or at `read`, which holds what is loaded here,
  // so kept content is not copied.
  std::string read[2];
  const std::string* bytes[2] = {nullptr, nullptr};
  const std::pair<const std::string*, const TextFile*> sides[2] = {{&left_path, &left},
                                                                   {&right_path, &right}};
  for (int i = 0; i < 2; ++i) {
    if (sides[i].second->onceRead) {
      bytes[i] = &*sides[i].second->onceRead;
      continue;
    }
    auto content = text::file::read_capped(*sides[i].first);
    if (!content) return std::unexpected(content.error());
    read[i] = std::move(content->bytes);
    bytes[i] = &read[i];
  }
  return *bytes[0] == *bytes[1];
}

}  // namespace

// The order matters: load, memory check and the refusal of binary files for HTML all come before
// the first output, so these failures leave the descriptor untouched.
Result<std::uint8_t> report(const Cli& cli, int fd, std::uint64_t memory_limit) {
  auto [left, right] = text::file::load_text_pair(cli.left, cli.right);
  if (!left) return std::unexpected(left.error());
  if (!right) return std::unexpected(right.error());
  const std::uint64_t needed = diff::side_memory(left->lines.size(), left->lines.byte_size()) +
                               diff::side_memory(right->lines.size(), right->lines.byte_size());
  if (auto room = tarvel_core::memory::fits(needed, memory_limit); !room) {
    return std::unexpected(room.error());
  }
  const Inputs in{cli, *left, *right};
  const bool html = cli.format == FormatArg::html;

  if (html && (left->isBinary || right->isBinary)) {
    // When both sides are binary, the error names the left one.
    return std::unexpected(EngineError::not_text(left->isBinary ? cli.left : cli.right));
  }
  // Both forms name a file alike: the page escapes the line's text for HTML.
  const std::string left_desc = describe(cli.left, *left);
  const std::string right_desc = describe(cli.right, *right);

  Output out(fd);
  // Text that was printed before a failure is still delivered.
  const auto fail = [&](EngineError error) -> Result<std::uint8_t> {
    // The result of this flush is ignored so that the original error is the one returned.
    out.flush();
    return std::unexpected(std::move(error));
  };
  const auto finish = [&](std::uint8_t code) -> Result<std::uint8_t> {
    // Success is reported only once the buffer is out; write errors met earlier also surface here.
    if (!out.flush()) return std::unexpected(EngineError::io("stdout", *out.error()));
    return code;
  };

  if (!html) {
    out.write(fmt::format("--- {}\n+++ {}\n", left_desc, right_desc));
    if (left->isBinary || right->isBinary) {
      auto equal = same_bytes(cli.left, *left, cli.right, *right);
      if (!equal) return fail(equal.error());
      out.write(*equal ? "# binary files are identical\n" : "# binary files differ\n");
      // Binary files end here in the text form and above in the HTML form, so the code below
      // handles text only.
      return finish(*equal ? 0 : 1);
    }
  }

  const text::TextRules rules = rules_of(cli);
  tarvel_core::syntax::SideComments left_masks;
  tarvel_core::syntax::SideComments right_masks;
  const text::LineMasks no_masks;
  // Languages matter only for comment masks. Without the option nothing is detected and the masks
  // stay empty.
  if (cli.ignore_comments) {
    const auto* left_language = language_of(cli, cli.left, *left);
    const auto* right_language = language_of(cli, cli.right, *right);
    if (!html) {
      out.write(fmt::format("# syntax {} / {}\n",
                            left_language ? left_language->id : std::string_view("none"),
                            right_language ? right_language->id : std::string_view("none")));
    }
    left_masks = masks_of(left_language, *left);
    right_masks = masks_of(right_language, *right);
  }
  // Comments that could not be told apart count as text: say so, and why.
  const std::string comments_as_text =
      tarvel_core::report::comments_as_text(left_masks.as_text, right_masks.as_text, false);
  if (!html && !comments_as_text.empty()) out.write(fmt::format("# {}\n", comments_as_text));

  tarvel_core::syntax::RuleMasks masks;
  if (cli.ignore_comments) masks = tarvel_core::syntax::rule_masks(left_masks, right_masks, no_masks);
  // Spans within rows are requested only where they are used: html_form passes them to its cells,
  // write_block shows them only with inline marks.
  auto result = diff::diff_impl(
      left->lines, right->lines, diff::EolArrays{left->eols, right->eols}, masks.left,
      masks.right, rules, html || cli.inline_,
      diff::LossyPair{&left->lossyLines, &right->lossyLines}, memory_limit);
  if (!result) return fail(result.error());
  // The masks served only the comparison.
  left_masks = {};
  right_masks = {};

  // Nothing has been written to `out` for a page, so its buffer cannot mix with that of the page's
  // writer on the same descriptor.
  if (html) return html_form(in, left_desc, right_desc, rules, comments_as_text, *result, fd);

  std::string line;
  for (std::size_t b = 0; b < result->blocks.size(); ++b) {
    if (result->blocks[b].kind == diff::BlockKind::same) continue;
    write_block(out, line, in, result->blocks, b);
    // A failed write makes further blocks pointless; finish turns it into the returned error.
    if (out.error()) break;
  }
  const diff::DiffStats& s = result->stats;
  // Without any section the listing would not show that the bytes may still differ, for example in
  // encoding, so a note says it.
  if (s.sections == 0) {
    if (auto note = same_text_note(*left, *right)) out.write(*note);
  }
  // This closing line is written even when there are no differences.
  out.write(fmt::format(
      "# sections={} important={} changed={} left_only={} right_only={} unimportant={}\n",
      s.sections, s.importantSections, s.changedRows, s.leftOnlyRows, s.rightOnlyRows,
      s.unimportantRows));
  return finish(exit_code(s));
}

}  // namespace trv
