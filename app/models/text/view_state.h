// The display state one comparison window shares between its two side views:
// the row filter and the display map built from the current row map, the
// edited line that must stay visible while a filter hides rows around it,
// the find highlight, the soft-wrap width and the visual height of every
// display row.
//
// The text, table and hex windows each make exactly one and hand both side
// views a reference to it, so a change made through one side is seen by the
// other. The state decides little itself: `rebuild` builds the display map
// with a context of three rows and keeps the pinned line visible, and
// `setHighlight` keeps the prepared needle in step with the query. Every
// other field is read and written directly by the window and its views.
//
// Main thread only, and never captured by background work (re-diffs, wrap
// counts and find counts hand their results to the main thread, which then
// calls `rebuild` or sets the fields), so the last reference always goes
// away on the main thread. Not copyable: the two sides share one object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/models/text/display_map.h"
#include "app/models/text/row_heights.h"
#include "app/models/text/row_map.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/text_search.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

class ViewState {
 public:
  // The line the last edit touched while a filter other than `all` was on.
  struct EditPin {
    api::Side side = api::Side::left;
    std::int64_t line = 0;  // 0-based line of that side's text
    friend bool operator==(const EditPin&, const EditPin&) = default;
  };

  // The match found last. Its range always has the smaller position as its
  // lower bound (make it with `CurrentMatch::of`).
  struct CurrentMatch {
    api::Side side = api::Side::left;
    TextRange range;
    static CurrentMatch of(api::Side side, TextPosition a, TextPosition b) noexcept {
      return {side, a <= b ? TextRange{a, b} : TextRange{b, a}};
    }
    friend bool operator==(const CurrentMatch&, const CurrentMatch&) = default;
  };

  // The rows the `context` filter adds around each difference section.
  static constexpr std::int64_t contextRows = 3;

  // Filter `all`, the display map of no rows, generation 0, nothing pinned,
  // highlighted or wrapped.
  ViewState() = default;
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;

  // Rebuilds `display` over the window's current row map. `newFilter`: the
  // filter the user picked, none to keep the current one. A different
  // filter clears the pin before the map is built; the pinned line's row is
  // kept visible while the filter is not `all`. Always raises `generation`,
  // even when the new map equals the old one.
  void rebuild(const RowMap& rowMap, std::optional<ViewFilter> newFilter = std::nullopt);

  // Stores the find query whose matches are painted (none: no highlight).
  // A query equal in text and case sensitivity to the stored one keeps the
  // very same needle; an empty text has no needle.
  void setHighlight(std::optional<SearchQuery> query);

  ViewFilter filter = ViewFilter::all;
  DisplayMap display{RowMap::empty(), ViewFilter::all, contextRows};
  // Grows by one at every rebuild of `display`: users compare it before and
  // after an action to learn whether the display map was replaced.
  std::int64_t generation = 0;
  // Exists only while `filter` is not `all`.
  std::optional<EditPin> editPin;
  std::optional<SearchQuery> highlight;
  // The needle of `highlight`; none without a query or for an empty text.
  std::shared_ptr<const TextSearch::Needle> highlightNeedle;
  // The only side on which find matches are painted; none paints none.
  std::optional<api::Side> highlightSide;
  std::optional<CurrentMatch> currentMatch;
  // Character columns per visual line while soft wrap is on.
  std::optional<std::int64_t> wrapColumns;
  // Visual lines per display row of `display`.
  RowHeights heights = RowHeights::uniform();
};

}  // namespace tarvel::models
