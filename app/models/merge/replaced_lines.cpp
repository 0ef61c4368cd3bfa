/*
 * Walks the merge output line by line, in step with the tracked regions, and reports the lines
 * whose U+FFFD came from an input line listed as replaced. A line is first traced by its position
 * in its region, and that guess counts only if the text still matches. Otherwise it is looked up
 * in an index of the region's replaced lines, built when first needed. The walk relies on regions
 * in text order and on increasing line lists.
 */
#include "app/models/merge/replaced_lines.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarvel::models {
namespace {

constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";
constexpr char16_t kReplacement = u'\uFFFD';

using Source = std::pair<MergeColumn, std::int64_t>;

IndexRange within(const TextBuffer& buffer, IndexRange lines) {
  const std::int64_t count = buffer.lineCount();
  return {std::clamp<std::int64_t>(lines.lower, 0, count),
          std::clamp<std::int64_t>(lines.upper, 0, count)};
}

// The input line the `k`th line of a region's text was taken from, when the
// region holds what a command or the first output put there; none for a
// conflict edited by hand or past the region's lines.
std::optional<Source> takenFrom(const ConflictTracker::Region& tracked,
                                const api::MergeRegion& region, const MergeSources& sources,
                                std::int64_t k) {
  std::vector<MergeOutputBuilder::Piece> pieces;
  if (tracked.resolution) {
    pieces = MergeOutputBuilder::parts(*tracked.resolution, region);
  } else {
    const MergeColumn column = MergeOutputBuilder::initialSource(region.kind);
    pieces = {{column, linesOf(region, column)}};
  }
  for (const MergeOutputBuilder::Piece& piece : pieces) {
    const IndexRange lines = within(sources.buffer(piece.column), piece.lines);
    const std::int64_t length = lines.upper - lines.lower;
    if (k < length) return Source{piece.column, lines.lower + k};
    k -= length;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::int64_t> linesWithReplacements(const TextBuffer& buffer) {
  std::vector<std::int64_t> lines;
  for (std::int64_t i = 0; i < buffer.lineCount(); ++i) {
    // Searches the stored bytes, so a character written as such in the input is found as well as
    // one put in by decoding.
    if (buffer.line(i).find(kReplacementUTF8) != std::string_view::npos) lines.push_back(i);
  }
  return lines;
}

std::vector<ReplacedLine> replacedLines(std::u16string_view output, const ConflictTracker& tracker,
                                        const std::vector<api::MergeRegion>& regions,
                                        const MergeSources& sources,
                                        const std::array<std::vector<std::int64_t>, 3>& replaced) {
  std::vector<ReplacedLine> out;
  const auto& tracked = tracker.regions();
  if (tracked.size() != regions.size() ||
      std::ranges::all_of(replaced, [](const auto& lines) { return lines.empty(); })) {
    return out;
  }
  // Binary search, so each list in `replaced` must be increasing.
  const auto isReplaced = [&](const Source& source) {
    return std::ranges::binary_search(replaced[static_cast<std::size_t>(source.first)],
                                      source.second);
  };
  // The same conversion that built the output, so a line nobody touched compares equal to its
  // source.
  const auto textOf = [&](const Source& source) {
    return MergeOutputBuilder::toUTF16(sources.buffer(source.first).line(source.second));
  };

  // The replaced lines of the current region by their text, the region's
  // sources first: made when a line cannot be traced by its place.
  std::optional<std::size_t> indexed;
  std::unordered_map<std::u16string, Source> byText;
  const auto indexRegion = [&](std::size_t r) {
    // The walk never returns to an earlier region, so each region is indexed at most once and one
    // map is enough.
    if (indexed == r) return;
    indexed = r;
    byText.clear();
    std::vector<MergeColumn> order;
    if (tracked[r].resolution) {
      for (const auto& piece : MergeOutputBuilder::parts(*tracked[r].resolution, regions[r])) {
        order.push_back(piece.column);
      }
    } else {
      order.push_back(MergeOutputBuilder::initialSource(regions[r].kind));
    }
    for (const MergeColumn column : kMergeColumns) {
      // An unresolved conflict gives the order base, left, right; a `manual` region has no pieces
      // and gets left, base, right.
      if (std::ranges::find(order, column) == order.end()) order.push_back(column);
    }
    for (const MergeColumn column : order) {
      const auto& lines = replaced[static_cast<std::size_t>(column)];
      const IndexRange span = linesOf(regions[r], column);
      const auto first = std::ranges::lower_bound(lines, span.lower);
      for (auto it = first; it != lines.end() && *it < span.upper; ++it) {
        // `try_emplace` keeps the first entry, so when texts are equal the earlier column in
        // `order` wins, and within a column the lowest line.
        byText.try_emplace(textOf({column, *it}), Source{column, *it});
      }
    }
  };

  std::vector<std::int64_t> firstLine(tracked.size(), -1);
  std::size_t region = 0;
  std::int64_t lineNumber = 0;
  std::size_t start = 0;
  // `start` may equal the size: after a final LF one last empty line is visited, and an empty
  // output has one line.
  while (start <= output.size()) {
    const std::size_t end = std::min(output.find(u'\n', start), output.size());
    // A region owns the lines that start inside it; empty regions are passed over. If a region
    // begins with the break that ends the previous line, its first line is the one after that
    // break.
    const auto at = static_cast<std::int64_t>(start);
    while (region < tracked.size() && tracked[region].range.upper <= at) ++region;
    if (region < tracked.size() && tracked[region].range.lower <= at) {
      if (firstLine[region] < 0) firstLine[region] = lineNumber;
      const std::u16string_view line = output.substr(start, end - start);
      if (line.find(kReplacement) != std::u16string_view::npos) {
        std::optional<Source> source;
        if (tracked[region].resolution != MergeResolution::manual) {
          source =
              takenFrom(tracked[region], regions[region], sources, lineNumber - firstLine[region]);
        }
        // Edits can shift lines within a region, so the position alone proves nothing. When the
        // text does match, the source is settled: if it is not a replaced line, nothing is
        // reported and the index is not asked.
        if (source && textOf(*source) == line) {
          if (isReplaced(*source)) out.push_back({lineNumber, source->first, source->second});
        } else {
          indexRegion(region);
          // The index holds only replaced lines, so a match needs no further check and a line
          // typed by hand usually finds none.
          if (const auto found = byText.find(std::u16string(line)); found != byText.end()) {
            out.push_back({lineNumber, found->second.first, found->second.second});
          }
        }
      }
    }
    if (end == output.size()) break;
    start = end + 1;
    ++lineNumber;
  }
  return out;
}

}  // namespace tarvel::models
