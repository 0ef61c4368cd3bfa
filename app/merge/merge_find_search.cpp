#include <QString>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "app/merge/merge_find.h"
#include "app/merge/merge_output_text.h"

namespace tarvel::merge {

using models::IndexRange;
namespace TextSearch = models::TextSearch;

models::TextLines searchLines(const MergeOutputText& text) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(text.lines().lineCount()));
  for (std::int64_t l = 0; l < text.lines().lineCount(); ++l) {
    const std::u16string_view units = text.line(l);
    lines.push_back(QString::fromRawData(reinterpret_cast<const QChar*>(units.data()),
                                         static_cast<qsizetype>(units.size()))
                        .toStdString());
  }
  return models::TextLines(lines);
}

std::optional<OutputMatch> findInOutput(const MergeOutputText& text, const models::TextLines& lines,
                                        const models::SearchQuery& query, std::int64_t from,
                                        bool forward) {
  const auto [line, column] = text.lineAndColumn(from);
  const std::optional<TextSearch::Match> match =
      TextSearch::find(query, lines, models::TextPosition{line, column}, forward);
  if (!match) return std::nullopt;
  const std::int64_t start = text.lines().startOfLine(match->range.lower.line);
  return OutputMatch{{start + match->range.lower.column, start + match->range.upper.column},
                     match->wrapped};
}

OutputMatchCount countInOutput(const MergeOutputText& text, const models::TextLines& lines,
                               const models::SearchQuery& query, IndexRange selection) {
  OutputMatchCount count;
  const std::optional<TextSearch::Collected> all =
      TextSearch::collect(query, lines, std::numeric_limits<std::int64_t>::max(), nullptr);
  if (!all) return count;
  count.total = all->total;
  // The selection is a match when one starts there and is as long.
  const auto [line, column] = text.lineAndColumn(selection.lower);
  const models::TextPosition start{line, column};
  const auto it = std::lower_bound(all->starts.begin(), all->starts.end(), start);
  if (it != all->starts.end() && *it == start && !selection.isEmpty() &&
      TextSearch::find(query, lines, start, true) ==
          std::optional<TextSearch::Match>(
              TextSearch::Match{{start, {line, column + selection.count()}}, false})) {
    count.current = (it - all->starts.begin()) + 1;
  }
  return count;
}

}  // namespace tarvel::merge
