// Find in the text window: the find bar above the panes, find next and
// previous with wrap-around on the focused side, search as the query is
// typed (always from where the search began), the selection as the find
// text, the marks of every match on the searched side, and the count of all
// matches beside the field.
//
// A search runs on the main thread for at most 8 ms, so that a key with its
// repaint fits a frame, and goes on in the background, from where it
// stopped, when it needs longer; counting always runs in the background.
// A background result is used only while what it was made for (the side,
// the query, the side's text version and, for a search, the selection) is
// unchanged.
//
// Owned by the window's view controller; main thread only.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/models/text/find_count.h"
#include "app/models/text/text_search.h"
#include "app/views/find_jobs.h"
#include "engine-interface/api/records.h"

namespace tarvel::views {
class FindBar;
}

namespace tarvel::text {

class TextCompareViewController;

class TextFindController {
 public:
  using Side = api::Side;
  static constexpr int kBarHeight = 32;
  static constexpr std::chrono::milliseconds kMainThreadBudget{8};

  explicit TextFindController(TextCompareViewController& owner);
  ~TextFindController();
  TextFindController(const TextFindController&) = delete;
  TextFindController& operator=(const TextFindController&) = delete;

  // --- Commands.

  // Shows the bar, or focuses its field when it is shown already.
  void showFindBar();
  void closeFindBar();
  // With an empty query the bar opens instead.
  void find(bool forward);
  // Takes the focused pane's one-line selection as the query (beeps for
  // none or one spanning lines).
  void useSelectionForFind();

  // --- Hooks of the controller.

  // After a pane reported a caret move (and the focused side was updated).
  void selectionDidChange();
  // After lines of a side were replaced.
  void noteTextChanged(Side side);
  // After new rows: a delayed count when the count last started no longer
  // fits the focused side's text.
  void rowsChanged();

  // How long a search may run on the main thread before it goes on in the
  // background (tests shorten it).
  std::chrono::milliseconds mainThreadBudget = kMainThreadBudget;

  // --- State, for the controller and tests.

  views::FindBar* bar() const noexcept { return bar_; }
  bool isShown() const noexcept;
  const models::SearchQuery& query() const noexcept { return query_; }
  const std::optional<models::TextPosition>& origin() const noexcept { return origin_; }
  const std::optional<models::FindCount>& count() const noexcept { return count_; }
  const std::optional<models::FindCountKey>& countRequest() const noexcept { return countRequest_; }
  bool searchRunning() const { return jobs_.searchRunning(); }
  bool countRunning() const { return jobs_.countRunning(); }
  // Query, focused side and that side's text version.
  models::FindCountKey currentKey() const;
  void restartCount(bool debounce);
  void updateCounter();

 private:
  void makeBar();
  void queryDidChange();
  // Reads the field and the case toggle into the query.
  void takeQueryFromBar();
  void putQueryIntoBar();
  void setHighlightFromQuery();
  void redrawPanes();
  void startFind(models::TextPosition from, bool forward);
  void incrementalFind(models::TextPosition from);
  // The search as the query is typed, from where the search began.
  void searchAsTyped();
  // Goes on with a search in the background from where it stopped; its
  // match or none is used only while nothing it depends on changed.
  void backgroundFind(models::TextSearch::Search search, bool forward, bool incremental);
  void finishFind(std::optional<models::TextSearch::Match> match, bool forward);
  void showMatch(const models::TextSearch::Match& match, Side side);
  // Search as you type found nothing: the match shown for an earlier query
  // is no longer marked or selected.
  void dropMatch(Side side);
  void flashWrapped(bool forward);
  void flashNotFound();

  TextCompareViewController& owner_;
  views::FindBar* bar_ = nullptr;
  models::SearchQuery query_;
  std::optional<models::TextPosition> origin_;
  std::optional<models::FindCount> count_;
  std::optional<models::FindCountKey> countRequest_;
  views::FindJobs jobs_;
};

}  // namespace tarvel::text
