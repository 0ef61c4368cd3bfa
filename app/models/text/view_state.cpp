/*
 * Derives the display map from row map, filter and pin, and the search needle from the find query.
 */
#include "app/models/text/view_state.h"

#include <utility>

namespace tarvel::models {

void ViewState::rebuild(const RowMap& rowMap, std::optional<ViewFilter> newFilter) {
  if (newFilter && *newFilter != filter) {
    filter = *newFilter;
    // Left set, the pin would carry its row into the new filter's map.
    editPin.reset();
  }
  std::optional<std::int64_t> keep;
  if (editPin && rowMap.rowCount() > 0 && filter != ViewFilter::all) {
    keep = rowMap.rowForLine(editPin->line, editPin->side);
  }
  display = DisplayMap(rowMap, filter, contextRows, keep);
  ++generation;
}

void ViewState::setHighlight(std::optional<SearchQuery> query) {
  std::optional<SearchQuery> old = std::exchange(highlight, std::move(query));
  if (highlight) {
    // `highlight` already holds the new, equal query here, so the needle made for the old one
    // still fits.
    if (old && old->text == highlight->text && old->caseSensitive == highlight->caseSensitive)
      return;
    highlightNeedle = TextSearch::Needle::make(*highlight);
    return;
  }
  if (!old) return;
  highlightNeedle.reset();
}

}  // namespace tarvel::models
