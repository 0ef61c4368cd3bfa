#include <QString>
#include <vector>

#include "app/merge/merge_find.h"
#include "app/merge/merge_output_text.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
namespace TextSearch = models::TextSearch;

std::vector<IndexRange> lineMatches(const MergeOutputText& text, std::int64_t line,
                                    const TextSearch::Needle& needle) {
  const std::u16string_view units = text.line(line);
  const QByteArray utf8 = QString::fromRawData(reinterpret_cast<const QChar*>(units.data()),
                                               static_cast<qsizetype>(units.size()))
                              .toUtf8();
  return TextSearch::matches(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), needle);
}

}  // namespace

std::optional<OutputMatch> findInOutput(const MergeOutputText& text,
                                        const models::SearchQuery& query, std::int64_t from,
                                        bool forward) {
  const std::shared_ptr<const TextSearch::Needle> needle = TextSearch::Needle::make(query);
  if (!needle) return std::nullopt;
  const auto [startLine, column] = text.lineAndColumn(from);
  const std::int64_t lines = text.lines().lineCount();
  const auto at = [&](std::int64_t line, IndexRange r, bool wrapped) {
    const std::int64_t start = text.lines().startOfLine(line);
    return OutputMatch{{start + r.lower, start + r.upper}, wrapped};
  };
  // The start line's part on the searched side, every other line, then the
  // start line's other part after wrapping.
  for (std::int64_t step = 0; step <= lines; ++step) {
    const std::int64_t line =
        forward ? (startLine + step) % lines : ((startLine - step) % lines + lines) % lines;
    const bool wrapped = forward ? startLine + step >= lines || step == lines
                                 : startLine - step < 0 || step == lines;
    const std::vector<IndexRange> found = lineMatches(text, line, *needle);
    if (forward) {
      for (const IndexRange& r : found) {
        if (step == 0 && r.lower < column) continue;
        if (step == lines && r.lower >= column) break;
        return at(line, r, wrapped);
      }
    } else {
      for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (step == 0 && it->lower >= column) continue;
        if (step == lines && it->lower < column) break;
        return at(line, *it, wrapped);
      }
    }
  }
  return std::nullopt;
}

OutputMatchCount countInOutput(const MergeOutputText& text, const models::SearchQuery& query,
                               IndexRange selection) {
  OutputMatchCount count;
  const std::shared_ptr<const TextSearch::Needle> needle = TextSearch::Needle::make(query);
  if (!needle) return count;
  for (std::int64_t line = 0; line < text.lines().lineCount(); ++line) {
    const std::int64_t start = text.lines().startOfLine(line);
    for (const IndexRange& r : lineMatches(text, line, *needle)) {
      ++count.total;
      if (IndexRange{start + r.lower, start + r.upper} == selection) count.current = count.total;
    }
  }
  return count;
}

}  // namespace tarvel::merge
