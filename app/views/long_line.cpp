#include "app/views/long_line.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/views/line_layout.h"

namespace tarvel::views {

void editLongLine(LongLineText& line, LineCache& cache, std::int64_t from, std::int64_t to,
                  QStringView inserted) {
  const std::int64_t length = line.text.size();
  from = std::clamp<std::int64_t>(from, 0, length);
  to = std::clamp<std::int64_t>(to, from, length);
  // The cells before a checkpoint depend on the unit after it too (the
  // high half of a pair counts the pair): those before the unit ahead of
  // the edit hold for the new text.
  std::vector<std::int64_t> checkpoints;
  std::optional<std::int64_t> cells = line.cells;
  if (line.laid) {
    checkpoints = line.laid->checkpointsUpTo(from - 1);
    if (!cells && !line.tabs) cells = line.laid->knownCells();
  }
  line.laid = nullptr;
  cache.forget(line.text);
  const bool tabs = line.tabs || inserted.contains(u'\t');
  // Without tabs a unit's cells depend on its neighbours only: the count
  // changes over the edit and one unit on either side.
  const std::int64_t before = std::max<std::int64_t>(from - 1, 0);
  if (cells && !tabs) *cells -= cellsWithin(line.text, before, to + 1);
  line.text.replace(from, to - from, inserted.data(), inserted.size());
  if (cells && !tabs) *cells += cellsWithin(line.text, before, from + inserted.size() + 1);
  line.tabs = tabs;
  line.cells = tabs ? std::nullopt : cells;
  cache.seed(line.text, {std::move(checkpoints), line.cells});
}

}  // namespace tarvel::views
