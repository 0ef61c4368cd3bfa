// Find in the merge window: the find bar above the output, and the find
// commands, which search the output text only.
//
// The search and the count are the text window's: a search runs on the
// main thread within a budget and goes on in the background when it needs
// longer; the count of all matches always runs in the background. Both read
// a snapshot of the output's lines, which an edit keeps current by
// converting only the lines it touched. A background result is dropped when
// the query, the output text (its edit generation) or, for a search, the
// selection changed meanwhile.
#include "app/merge/merge_find.h"

#include <QCheckBox>
#include <QLineEdit>
#include <memory>
#include <string>
#include <utility>

#include "app/merge/merge_view_controller.h"
#include "app/platform/beep.h"
#include "app/views/find_bar.h"

namespace tarvel::merge {

using models::TextSearch::Match;
using models::TextSearch::Outcome;

models::TextLines MergeViewController::searchLines() {
  // Made once; from then on every edit of the output edits them too.
  if (!searchLines_) {
    const bool countWaited = searchLinesJob_ && findCountRequest_;
    if (searchLinesJob_) searchLinesJob_->cancel();
    searchLinesJob_.reset();
    searchLinesPending_.clear();
    searchLines_.emplace(*output_text_);
    if (countWaited) restartFindCount(false);
  }
  return searchLines_->lines();
}

void MergeViewController::prepareSearchLines() {
  if (searchLines_ || searchLinesJob_) return;
  if (output_text_->length() < findLinesInBackgroundFrom) {
    searchLines_.emplace(*output_text_);
    return;
  }
  // Converting every line runs in the background on the text shared as it
  // is now (a copy of a large output held the main thread), and the edits
  // made meanwhile follow it when it is back. The job copies the text to
  // index its lines and lets go of the shared one at once: an edit from
  // then on changes the window's text in place.
  searchLinesJob_ = views::DetachedJob::start(
      [shared = output_text_->snapshot()](const views::DetachedJob&) mutable {
        std::u16string units = *shared;
        shared.reset();
        const MergeOutputText text(std::move(units));
        return MergeSearchLines(text);
      },
      [this](MergeSearchLines lines) {
        searchLinesJob_.reset();
        for (MergeSearchLines::Change& change : searchLinesPending_) {
          if (!lines.apply(std::move(change))) {
            lines = MergeSearchLines(*output_text_);
            break;
          }
        }
        searchLinesPending_.clear();
        lines.conformTo(*output_text_);
        searchLines_ = std::move(lines);
        // The count, and search as you type while nothing moved, waited
        // for the lines.
        const std::optional<models::IndexRange> owed = std::exchange(owedSearch_, std::nullopt);
        if (!findBar_ || findBar_->isHidden() || !output_) return;
        restartFindCount(false);
        if (owed && *owed == output_->selection() && !findQuery_.isEmpty()) {
          startFind(findOrigin_, true, true);
        }
      });
}

models::SearchQuery MergeViewController::findQuery() const {
  if (!findBar_ || findBar_->isHidden()) return findQuery_;
  return models::SearchQuery{findBar_->field()->text().toStdString(),
                             findBar_->caseToggle()->isChecked()};
}

models::FindCountKey MergeViewController::currentFindKey() const {
  return {findQuery(), 0, editGeneration_};
}

void MergeViewController::showFindBar() {
  if (!output_ || !findBar_) {
    platform::beep();
    return;
  }
  if (findBar_->isHidden()) {
    findBar_->field()->setText(QString::fromStdString(findQuery_.text));
    findBar_->setCaseSensitive(findQuery_.caseSensitive);
    findBar_->show();
  }
  prepareSearchLines();
  findOrigin_ = output_->selection().lower;
  findBar_->field()->setFocus(Qt::ShortcutFocusReason);
  findBar_->field()->selectAll();
  restartFindCount(false);
}

void MergeViewController::hideFindBar() {
  if (!findBar_ || findBar_->isHidden()) return;
  findQuery_ = findQuery();
  findBar_->hide();
  findJobs_.cancelCount();
  findJobs_.cancelSearch();
  findCountRequest_.reset();
  findCount_.reset();
  owedSearch_.reset();
  if (output_) output_->setFocus(Qt::OtherFocusReason);
}

void MergeViewController::findQueryDidChange() {
  findQuery_ = findQuery();
  findCount_.reset();
  restartFindCount(true);
  // Searching as the query is typed moves the selection: behind what
  // waits, on the text and the query as they are then.
  if (!output_ || !output_->waitingInput()->keepCommand(this, [](MergeViewController& c) {
        c.searchAsTyped();
        c.updateFindCounter();
      })) {
    searchAsTyped();
  }
  updateFindCounter();
}

void MergeViewController::searchAsTyped() {
  if (!findBar_ || findBar_->isHidden()) return;  // closed before its turn came
  // Search as you type, from where the search began; no beep while typing.
  if (!findQuery_.isEmpty() && output_ && searchLinesJob_) {
    // Searched when the lines are back, unless the selection moved.
    findJobs_.cancelSearch();
    owedSearch_ = output_->selection();
  } else if (!findQuery_.isEmpty() && output_) {
    startFind(findOrigin_, true, true);
  } else {
    findJobs_.cancelSearch();
    owedSearch_.reset();
  }
}

void MergeViewController::find(bool forward) {
  if (!output_) {
    platform::beep();
    return;
  }
  findQuery_ = findQuery();
  if (findQuery_.isEmpty()) {
    showFindBar();
    return;
  }
  const models::IndexRange selection = output_->selection();
  startFind(forward ? selection.upper : selection.lower, forward, false);
}

void MergeViewController::startFind(std::int64_t from, bool forward, bool incremental) {
  findJobs_.cancelSearch();
  owedSearch_.reset();
  const models::SearchQuery query = findQuery_;
  models::TextSearch::Search search(query, searchLines(), outputPosition(*output_text_, from),
                                    forward);
  const Outcome outcome =
      models::searchUntil(search, std::chrono::steady_clock::now() + findMainThreadBudget);
  if (outcome.kind != Outcome::Kind::stopped) {
    finishFind(outcome.match, incremental);
    return;
  }
  const std::int64_t generation = editGeneration_;
  const models::IndexRange selection = output_->selection();
  findJobs_.startSearch(std::move(search),
                        [this, query, generation, selection, incremental](Outcome late) {
                          // Dropped once what it searched is no longer what the user sees.
                          if (!output_ || findQuery() != query || editGeneration_ != generation ||
                              output_->selection() != selection) {
                            return;
                          }
                          finishFind(late.match, incremental);
                        });
}

void MergeViewController::finishFind(const std::optional<Match>& match, bool incremental) {
  if (!match) {
    if (!incremental) {
      platform::beep();
      updateFindCounter();
      return;
    }
    // A query that matches nothing leaves no match shown: the selection the
    // search made becomes a caret at its start; one of the user's own stays.
    const std::optional<models::IndexRange> shown = std::exchange(shownMatch_, std::nullopt);
    if (shown && *shown == output_->selection()) {
      typing_.reset();
      output_->setSelection(shown->lower, shown->lower);
    }
    return;
  }
  const models::IndexRange range = outputRange(*output_text_, match->range);
  if (!incremental) findOrigin_ = range.lower;
  showMatch(range);
  updateFindCounter();
}

void MergeViewController::useSelectionForFind() {
  if (!output_) {
    platform::beep();
    return;
  }
  const models::IndexRange selection = output_->selection();
  const std::u16string_view text = std::u16string_view(output_text_->text())
                                       .substr(static_cast<std::size_t>(selection.lower),
                                               static_cast<std::size_t>(selection.count()));
  if (text.empty() || text.find(u'\n') != std::u16string_view::npos ||
      text.find(char16_t(0x2028)) != std::u16string_view::npos ||
      text.find(char16_t(0x2029)) != std::u16string_view::npos) {
    platform::beep();
    return;
  }
  findQuery_.text = QString::fromStdU16String(std::u16string(text)).toStdString();
  findOrigin_ = selection.lower;
  if (findBar_ && !findBar_->isHidden()) {
    findBar_->field()->setText(QString::fromStdString(findQuery_.text));
    findBar_->setCaseSensitive(findQuery_.caseSensitive);
    findCount_.reset();
    restartFindCount(false);
  }
}

void MergeViewController::showMatch(models::IndexRange range) {
  typing_.reset();
  output_->setSelection(range.lower, range.upper);
  shownMatch_ = range;
  // The columns follow the output's scroll.
  output_->revealCaret();
}

void MergeViewController::restartFindCount(bool debounce) {
  findJobs_.cancelCount();
  if (findBar_ && !findBar_->isHidden() && output_ && !findQuery().isEmpty()) {
    const models::FindCountKey key = currentFindKey();
    findCountRequest_ = key;
    if (searchLinesJob_) {
      // Started again once the lines are back.
      updateFindCounter();
      return;
    }
    findJobs_.startCount(key, searchLines(), debounce, [this](models::FindCount count) {
      findCount_ = std::move(count);
      updateFindCounter();
    });
    updateFindCounter();
    return;
  }
  findCountRequest_.reset();
  findCount_.reset();
  updateFindCounter();
}

void MergeViewController::updateFindCounter() {
  if (!findBar_ || findBar_->isHidden() || !output_) return;
  const models::FindCounter counter = models::findCounter(
      findCount_, currentFindKey(), outputPositions(*output_text_, output_->selection()));
  findBar_->setCounterText(QString::fromStdString(counter.text()));
}

}  // namespace tarvel::merge
