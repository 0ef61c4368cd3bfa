/*
 * Assembles merge output text from the three inputs and splits finished text back into UTF-8 lines
 * for saving. The initial output and a region's replacement text take the same path: a region kind
 * or a resolution picks columns, their line ranges are cut to the loaded buffers, and each line is
 * converted and given a LF. Both drop that LF only for the very last output line, and only when
 * its source line had no ending. No state is kept between calls, so the caller of `text` must say
 * what surrounds the region.
 */
#include "app/models/merge/merge_output_builder.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace tarvel::models::MergeOutputBuilder {

namespace {

using api::Eol;

// A piece's lines with the upper end cut at the column's line count; the
// lower end too where `clampLower` is set.
IndexRange clampedLines(const TextBuffer& buffer, IndexRange lines, bool clampLower) {
  const std::int64_t count = buffer.lineCount();
  const std::int64_t upper = std::clamp<std::int64_t>(lines.upper, 0, count);
  const std::int64_t lower = clampLower ? std::clamp<std::int64_t>(lines.lower, 0, count)
                                        : std::max<std::int64_t>(lines.lower, 0);
  return {lower, std::max(lower, upper)};
}

// Returns the U+2028 and U+2029 appended: each ends a line of the output.
std::int64_t appendUTF16(std::u16string& out, std::string_view utf8) {
  std::int64_t separators = 0;
  out.reserve(out.size() + utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::int64_t length = static_cast<std::int64_t>(utf8.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and has already moved past it, so
    // the loop still advances.
    if (c < 0) c = 0xFFFD;
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
      if (c == 0x2028 || c == 0x2029) ++separators;
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return separators;
}

}  // namespace

std::u16string toUTF16(std::string_view utf8) {
  std::u16string out;
  appendUTF16(out, utf8);
  return out;
}

std::string toUTF8(std::u16string_view utf16) {
  std::string out;
  // A lower bound only: U+20AC is one unit here but three bytes in UTF-8.
  out.reserve(utf16.size());
  const char16_t* s = utf16.data();
  const std::int64_t length = static_cast<std::int64_t>(utf16.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U16_NEXT(s, i, length, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;  // a lone half of a pair
    std::array<std::uint8_t, 4> bytes{};
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(bytes.data(), n, c);
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
  }
  return out;
}

MergeColumn initialSource(api::RegionKind kind) noexcept {
  switch (kind) {
    case api::RegionKind::rightChange: return MergeColumn::right;
    case api::RegionKind::conflict: return MergeColumn::base;
    case api::RegionKind::unchanged:
    case api::RegionKind::leftChange:
    case api::RegionKind::bothSame: return MergeColumn::left;
  }
  return MergeColumn::left;
}

std::vector<Piece> parts(MergeResolution resolution, const api::MergeRegion& region) {
  // The ranges come straight from the engine's region and may be empty; code that reads lines
  // through them must cut them to the buffer first.
  const auto piece = [&](MergeColumn column) { return Piece{column, linesOf(region, column)}; };
  switch (resolution) {
    case MergeResolution::left: return {piece(MergeColumn::left)};
    case MergeResolution::right: return {piece(MergeColumn::right)};
    case MergeResolution::leftThenRight:
      return {piece(MergeColumn::left), piece(MergeColumn::right)};
    case MergeResolution::rightThenLeft:
      return {piece(MergeColumn::right), piece(MergeColumn::left)};
    case MergeResolution::base: return {piece(MergeColumn::base)};
    case MergeResolution::manual: return {};
  }
  return {};
}

Initial initial(const std::vector<api::MergeRegion>& regions, const MergeSources& sources,
                std::vector<InitialLongLine>* longLines) {
  Initial out;
  if (regions.empty()) {
    out.tracker = ConflictTracker({{api::RegionKind::unchanged, {0, 0}, std::nullopt}});
    return out;
  }
  std::vector<IndexRange> taken;
  taken.reserve(regions.size());
  std::optional<std::size_t> lastContributing;
  // A pass of its own, because whether a line is the last of the output depends on later regions:
  // those that are empty in their source column add no line and must not count.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const MergeColumn column = initialSource(regions[i].kind);
    taken.push_back(clampedLines(sources.buffer(column), linesOf(regions[i], column), true));
    if (!taken.back().isEmpty()) lastContributing = i;
  }

  std::vector<ConflictTracker::Region> tracked;
  tracked.reserve(regions.size());
  std::int64_t outputLine = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const TextBuffer& buffer = sources.buffer(initialSource(regions[i].kind));
    // Each region starts where the text ended after the previous one, so the tracked ranges tile
    // the text without gaps, and a region without lines gets an empty range.
    const auto lower = static_cast<std::int64_t>(out.text.size());
    for (std::int64_t line = taken[i].lower; line < taken[i].upper; ++line) {
      const std::string_view bytes = buffer.line(line);
      const std::int64_t separators = appendUTF16(out.text, bytes);
      // A line a separator cut is more than one line of the output.
      if (longLines && separators == 0 &&
          static_cast<std::int64_t>(bytes.size()) > InitialLongLine::kRecordedBytes) {
        longLines->push_back({outputLine, initialSource(regions[i].kind), line});
      }
      const bool lastOfOutput = lastContributing == i && line + 1 == taken[i].upper;
      // The last line of an input can land in the middle of the output, when a later region brings
      // lines from another column. It has no ending there but still gets a LF, or the next line
      // would be joined to it.
      if (!(lastOfOutput && buffer.eol(line) == Eol::none)) out.text.push_back(u'\n');
      outputLine += 1 + separators;
    }
    tracked.push_back(
        {regions[i].kind, {lower, static_cast<std::int64_t>(out.text.size())}, std::nullopt});
  }
  out.tracker = ConflictTracker(std::move(tracked));
  return out;
}

std::u16string text(MergeResolution resolution, const api::MergeRegion& region,
                    const MergeSources& sources, bool precededByLineBreak, bool atEnd) {
  struct Line {
    const TextBuffer* buffer;
    std::int64_t line;
  };
  std::vector<Line> lines;
  for (const Piece& piece : parts(resolution, region)) {
    const TextBuffer& buffer = sources.buffer(piece.column);
    const IndexRange range = clampedLines(buffer, piece.lines, false);
    for (std::int64_t line = range.lower; line < range.upper; ++line)
      lines.push_back({&buffer, line});
  }
  std::u16string out;
  // Returning before the leading break is added lets a region rewritten to nothing also lose the
  // break that separated it from the line before.
  if (lines.empty()) return out;
  // The region's first line starts a line of its own.
  if (!precededByLineBreak) out.push_back(u'\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    appendUTF16(out, lines[i].buffer->line(lines[i].line));
    const bool last = i + 1 == lines.size();
    // For left "a" and right "b", both without an ending, leftThenRight at the end of the output
    // gives "a", LF, "b": only the final line may go without a break.
    if (!(last && atEnd && lines[i].buffer->eol(lines[i].line) == Eol::none)) out.push_back(u'\n');
  }
  return out;
}

SaveForm saveForm(std::u16string_view text, api::Eol eol) {
  TextSlice split({}, {});
  std::size_t segmentStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    split.segments.push_back(toUTF8(text.substr(segmentStart, i - segmentStart)));
    split.breaks.push_back(eol);
    // Steps over the LF of a CR LF pair so that it makes one break; counted apart, it would add an
    // empty line.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    segmentStart = i + 1;
  }
  // Added even when empty, so there is one more segment than breaks: "a" and a LF give the
  // segments "a" and "" with one break.
  split.segments.push_back(toUTF8(text.substr(segmentStart)));
  // A final break is the last line's ending, as for a paste over a whole
  // side of a comparison.
  WholeContent whole = TextSlice::whole(std::move(split));
  SaveForm out;
  out.lines = std::move(whole.slice.segments);
  out.eols = std::move(whole.slice.breaks);
  out.eols.push_back(whole.finalEol);
  return out;
}

api::Eol lineEnding(const TextBuffer& left, const TextBuffer& base) {
  const auto mostCommon = [](const TextBuffer& buffer) -> std::optional<Eol> {
    // Indexed by the value of `Eol`, which must stay below 4. Lines without an ending are counted
    // too, but `none` is not among the candidates below.
    std::array<std::int64_t, 4> counts{};
    for (std::int64_t line = 0; line < buffer.lineCount(); ++line) {
      ++counts[static_cast<std::size_t>(buffer.eol(line))];
    }
    Eol best = Eol::lf;
    for (const Eol kind : {Eol::crLf, Eol::cr}) {
      // Strictly greater, so a tie keeps the earlier candidate: 2 LF and 2 CRLF give LF, while 1
      // LF, 3 CRLF and 3 CR give CRLF.
      if (counts[static_cast<std::size_t>(kind)] > counts[static_cast<std::size_t>(best)])
        best = kind;
    }
    if (counts[static_cast<std::size_t>(best)] > 0) return best;
    return std::nullopt;
  };
  if (const auto eol = mostCommon(left)) return *eol;
  if (const auto eol = mostCommon(base)) return *eol;
  return Eol::lf;
}

}  // namespace tarvel::models::MergeOutputBuilder
