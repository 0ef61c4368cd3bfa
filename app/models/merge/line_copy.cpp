#include "app/models/merge/line_copy.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarvel::models::LineCopy {

namespace {

using api::Eol;
using api::Side;

// One empty line without an ending.
bool isEmptyDocument(const TextBuffer& buffer) {
  return buffer.lineCount() == 1 && buffer.line(0).empty() && buffer.eol(0) == Eol::none;
}

std::int64_t blockLength(const api::DiffBlock& block, Side side) {
  return side == Side::left ? block.leftLen : block.rightLen;
}

// Whether no row of a section shows a line of `side`: a stretch that exists
// only on the other side, sitting between two lines of this one.
bool hasNoLineOn(IndexRange section, Side side, const RowMap& map) {
  const std::int64_t first = map.blockIndexContainingRow(section.lower);
  const std::int64_t last = map.blockIndexContainingRow(section.upper - 1);
  for (std::int64_t b = first; b <= last; ++b) {
    if (blockLength(map.blocks()[static_cast<std::size_t>(b)], side) > 0) return false;
  }
  return true;
}

TextPosition endOfLine(const TextBuffer& buffer, std::int64_t line) {
  return {line, buffer.lengthOfLine(line)};
}

// The lines of a side shown in a row range: first and last, when there are
// any and the last is a line of the buffer.
struct LineSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

std::optional<LineSpan> linesIn(IndexRange rows, Side side, const RowMap& map,
                                const TextBuffer& buffer) {
  std::optional<std::int64_t> first;
  for (std::int64_t r = rows.lower; r < rows.upper && !first; ++r) first = map.row(r).line(side);
  std::optional<std::int64_t> last;
  for (std::int64_t r = rows.upper - 1; r >= rows.lower && !last; --r) last = map.row(r).line(side);
  if (!first || !last || *last < *first || *last >= buffer.lineCount()) return std::nullopt;
  return LineSpan{*first, *last};
}

LineCopyPlan wholeDocumentPlan(Side source, const TextBuffer& target) {
  const std::int64_t last = target.lineCount() - 1;
  LineCopyPlan plan;
  plan.source = source;
  plan.range = {{0, 0}, endOfLine(target, last)};
  // The result is always an empty document: one empty line, no ending.
  if (target.eol(last) != Eol::none) plan.finalEol = Eol::none;
  plan.caretLine = 0;
  return plan;
}

}  // namespace

IndexRange rows(TextRange selection, Side side, const RowMap& map) {
  if (map.rowCount() == 0) return {0, 0};
  const std::int64_t first = map.rowForLine(selection.lower.line, side);
  std::int64_t lastLine = selection.upper.line;
  // A selection that ends at the start of a later line does not include it.
  if (selection.upper.column == 0 && selection.upper.line > selection.lower.line) --lastLine;
  const std::int64_t last = std::max(first, map.rowForLine(lastLine, side));
  return {first, last + 1};
}

std::optional<IndexRange> section(std::int64_t containing, const RowMap& map) {
  const auto& sections = map.sections();
  const auto it =
      std::partition_point(sections.begin(), sections.end(),
                           [containing](IndexRange s) { return s.lower <= containing; });
  if (it == sections.begin()) return std::nullopt;
  const IndexRange found = *(it - 1);
  if (!found.contains(containing)) return std::nullopt;
  return found;
}

std::optional<IndexRange> section(std::int64_t atCaretLine, bool atLineStart, Side side,
                                  const RowMap& map) {
  if (map.rowCount() == 0) return std::nullopt;
  const std::int64_t r = map.rowForLine(atCaretLine, side);
  if (const auto here = section(r, map)) return here;
  const auto otherSideOnly = [&](std::optional<IndexRange> s) -> std::optional<IndexRange> {
    if (s && hasNoLineOn(*s, side, map)) return s;
    return std::nullopt;
  };
  const auto before = r > 0 ? otherSideOnly(section(r - 1, map)) : std::nullopt;
  const auto after = otherSideOnly(section(r + 1, map));
  if (atLineStart) return before ? before : after;
  return after ? after : before;
}

std::optional<IndexRange> rows(TextRange selection, TextPosition caret, Side side,
                               const RowMap& map, const DisplayMap& display) {
  if (map.rowCount() == 0) return std::nullopt;
  std::optional<IndexRange> range;
  if (selection.lower == selection.upper) {
    range = section(caret.line, caret.column == 0, side, map);
  } else {
    range = rows(selection, side, map);
  }
  if (!range || range->isEmpty() || !display.hiddenSegments(*range).empty()) return std::nullopt;
  const std::int64_t first = map.blockIndexContainingRow(range->lower);
  const std::int64_t last = map.blockIndexContainingRow(range->upper - 1);
  for (std::int64_t b = first; b <= last; ++b) {
    // Unimportant blocks count as differences: the user may still copy them.
    if (map.blocks()[static_cast<std::size_t>(b)].kind != api::BlockKind::same) return range;
  }
  return std::nullopt;
}

std::optional<IndexRange> inlineRows(std::int64_t containing, const RowMap& map) {
  if (containing < 0 || containing >= map.rowCount()) return std::nullopt;
  const Row row = map.row(containing);
  if (row.kind == RowKind::same) return std::nullopt;
  const IndexRange block = map.rowsOfBlock(row.block);
  if (map.blocks()[static_cast<std::size_t>(row.block)].kind != api::BlockKind::changed) {
    return block;
  }
  std::int64_t lower = containing;
  while (lower > block.lower && map.row(lower - 1).kind == row.kind) --lower;
  std::int64_t upper = containing + 1;
  while (upper < block.upper && map.row(upper).kind == row.kind) ++upper;
  return IndexRange{lower, upper};
}

std::optional<LineCopyPlan> plan(IndexRange rows, Side from, const RowMap& map,
                                 const TextBuffer& left, const TextBuffer& right, bool copyEols) {
  const Side to = api::other(from);
  const TextBuffer& source = from == Side::left ? left : right;
  const TextBuffer& target = from == Side::left ? right : left;
  const std::int64_t rowCount = map.rowCount();
  rows = {std::clamp<std::int64_t>(rows.lower, 0, rowCount),
          std::clamp<std::int64_t>(rows.upper, 0, rowCount)};
  if (rows.isEmpty()) return std::nullopt;

  auto sourceLines = linesIn(rows, from, map, source);
  auto targetLines = linesIn(rows, to, map, target);
  const bool sourceEmpty = isEmptyDocument(source);
  const bool targetEmpty = isEmptyDocument(target);
  // The one line of an empty document is no content to copy.
  if (sourceLines && sourceLines->first == 0 && sourceLines->last == 0 && sourceEmpty) {
    sourceLines.reset();
  }
  // A comparison counts no empty last line without an ending: that is only
  // the place after a final break, or all there is of an empty text, and no
  // row shows it. Lines copied there take its place instead of going in
  // front of it (where it would become a line of its own, a break the
  // source does not have).
  if (targetEmpty && sourceLines && !targetLines && map.lineAtOrAfterRow(rowCount, to) == 0) {
    targetLines = LineSpan{0, 0};
  }
  const bool placeAfterEnd = !targetEmpty && target.countedLineCount() < target.lineCount();
  // The target's last counted line, and how many there are.
  const std::int64_t lastTarget = target.lineCount() - (placeAfterEnd ? 2 : 1);
  const std::int64_t targetCount = lastTarget + 1;

  // New breaks take the target's default ending, or the source's when the
  // target is empty and so has no ending of its own to go by.
  const Eol fill = targetEmpty ? source.defaultEol() : target.defaultEol();
  std::optional<Eol> seed;
  if (targetEmpty) {
    const std::int64_t row = map.rowForLine(0, to);
    if (row < rowCount) {
      if (const auto line = map.row(row).line(from); line && *line < source.lineCount()) {
        if (source.eol(*line) != Eol::none) seed = source.eol(*line);
      }
    }
  }
  const auto breaks = [&](std::int64_t a, std::int64_t b) {
    std::vector<Eol> out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(b - a, 0)));
    for (std::int64_t line = a; line < b; ++line) {
      const Eol own = source.eol(line);
      out.push_back(copyEols && own != Eol::none ? own : fill);
    }
    return out;
  };
  const auto segments = [&](std::int64_t a, std::int64_t b) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(b - a, 0)) + 1);
    for (std::int64_t line = a; line < b; ++line) out.emplace_back(source.line(line));
    return out;
  };

  LineCopyPlan out;
  out.source = from;
  // The source line that ends the inserted text, when it is one.
  std::optional<std::int64_t> copiedLastLine;

  if (!sourceLines) {
    if (!targetLines) return std::nullopt;
    // The copy deletes target lines D ... J.
    const std::int64_t d = targetLines->first;
    const std::int64_t j = targetLines->last;
    const std::int64_t outside = targetCount - (j - d + 1);
    if (sourceEmpty && outside == 1) {
      const std::int64_t remaining = d == 0 ? j + 1 : 0;
      if (target.line(remaining).empty()) return wholeDocumentPlan(from, target);
    }
    if (j != lastTarget) {
      // The lines and their breaks go; the following line moves up.
      out.range = {{d, 0}, {j + 1, 0}};
      out.caretLine = d;
    } else if (d == 0) {
      return wholeDocumentPlan(from, target);
    } else {
      // Line D - 1 takes over the ending of the old last line, so whether
      // the document ends with a line ending is kept.
      out.range = {endOfLine(target, d - 1), endOfLine(target, j)};
      out.caretLine = d - 1;
    }
  } else if (!targetLines) {
    // The copy inserts source lines U ... V.
    const std::int64_t u = sourceLines->first;
    const std::int64_t v = sourceLines->last;
    // The first target line shown after the range (the line count when
    // there is none).
    const std::int64_t below = map.lineAtOrAfterRow(rows.upper, to);
    if (below <= lastTarget) {
      // In front of the next target line, each line with its break.
      auto segs = segments(u, v + 1);
      segs.emplace_back();
      out.range = {{below, 0}, {below, 0}};
      out.slice = TextSlice(std::move(segs), breaks(u, v + 1));
      out.finalEol = seed;
      out.caretLine = below;
    } else {
      // Appended after the target's last line.
      const Eol lastEnding = target.eol(lastTarget);
      const Eol joining =
          targetEmpty ? seed.value_or(fill) : (lastEnding != Eol::none ? lastEnding : fill);
      const Eol copiedLast = source.eol(v);
      if (copyEols) {
        if (copiedLast != lastEnding) out.finalEol = copiedLast;
      } else if (targetEmpty && copiedLast != Eol::none) {
        out.finalEol = copiedLast;
      }
      std::vector<std::string> segs{std::string()};
      auto lines = segments(u, v + 1);
      segs.insert(segs.end(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
      std::vector<Eol> brks{joining};
      const auto own = breaks(u, v);
      brks.insert(brks.end(), own.begin(), own.end());
      const TextPosition end = endOfLine(target, lastTarget);
      copiedLastLine = v;
      out.range = {end, end};
      out.slice = TextSlice(std::move(segs), std::move(brks));
      out.caretLine = targetCount;
    }
  } else {
    // The copy replaces target lines D ... J by source lines U ... V.
    const std::int64_t u = sourceLines->first;
    const std::int64_t v = sourceLines->last;
    const std::int64_t d = targetLines->first;
    const std::int64_t j = targetLines->last;
    const Eol copiedLast = source.eol(v);
    if (targetEmpty && copiedLast != Eol::none) out.finalEol = copiedLast;
    if (copyEols && copiedLast != target.eol(j)) {
      if (copiedLast != Eol::none || j == lastTarget) {
        out.finalEol = copiedLast;
      } else {
        out.finalEol.reset();
      }
    }
    copiedLastLine = v;
    out.range = {{d, 0}, endOfLine(target, j)};
    out.slice = TextSlice(segments(u, v + 1), breaks(u, v));
    out.caretLine = d;
  }

  // An empty last line without an ending is no line at all: when the plan
  // would leave one behind in a document of two or more lines, it keeps a
  // break so that the line the user sees stays. Not when that line is a
  // copy, with its ending, of the source's own empty last line: the copy
  // must make the two documents equal, and a break the source does not have
  // would leave a difference that no further copy could remove.
  const bool copiesOwnEnding =
      copyEols && copiedLastLine && source.eol(*copiedLastLine) == Eol::none;
  const bool endsAtEnd = out.range.upper == endOfLine(target, lastTarget);
  const bool lastSegmentEmpty = out.slice.segments.back().empty() &&
                                (out.slice.segments.size() > 1 || out.range.lower.column == 0);
  const std::int64_t newLineCount = targetCount -
                                    (out.range.upper.line - out.range.lower.line + 1) +
                                    static_cast<std::int64_t>(out.slice.segments.size());
  const Eol lastEnding = out.finalEol.value_or(target.eol(lastTarget));
  if (endsAtEnd && lastSegmentEmpty && newLineCount >= 2 && lastEnding == Eol::none &&
      !copiesOwnEnding) {
    out.finalEol = fill;
  }
  // A plan that reaches the end of the counted lines takes the place after
  // them along: its last line then ends as the old last line would have
  // left it, with no empty place behind it that is no line.
  if (placeAfterEnd && endsAtEnd) {
    if (!out.finalEol) out.finalEol = target.eol(lastTarget);
    out.range.upper = {targetCount, 0};
  }
  return out;
}

}  // namespace tarvel::models::LineCopy
