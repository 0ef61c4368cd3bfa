// Conflict navigation and resolution of the merge window, and undo and redo
// of the output.
#include <cmath>

#include "app/merge/merge_texts.h"
#include "app/merge/merge_view_controller.h"
#include "app/models/merge/merge_output_state.h"
#include "app/models/merge/undo_manager.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"

namespace tarvel::merge {

// The lower end of the selection is asked about first, with the last navigated conflict passed
// along. The result is an index into the tracker's regions, which hold more than conflicts, so it
// is not a count of conflicts.
std::optional<std::int64_t> MergeViewController::currentConflict() const {
  if (!state_) return std::nullopt;
  const models::ConflictTracker& tracker = state_->tracker();
  if (output_) {
    if (const std::optional<std::int64_t> atCaret =
            tracker.conflict(output_->selection().lower, lastNavigated_)) {
      return atCaret;
    }
  }
  // A caret outside every conflict leaves the one navigated to last current,
  // so the take commands still act on it.
  if (lastNavigated_ && *lastNavigated_ >= 0 &&
      *lastNavigated_ < static_cast<std::int64_t>(tracker.regions().size()) &&
      tracker.regions()[static_cast<std::size_t>(*lastNavigated_)].isConflict()) {
    return lastNavigated_;
  }
  return std::nullopt;
}

// False covers more than an open conflict: an index outside the regions, a region that is no
// conflict and a window without state give it too.
bool MergeViewController::isResolved(std::int64_t region) const {
  if (!state_) return false;
  const auto& regions = state_->tracker().regions();
  if (region < 0 || region >= static_cast<std::int64_t>(regions.size())) return false;
  const auto& r = regions[static_cast<std::size_t>(region)];
  return r.isConflict() && r.resolution.has_value();
}

// The columns stay where they are, as the clicked row is already in view, and the output is
// brought to them. The flag is a plain bool that a scrolling selectConflict() clears at its end,
// so it is raised after that call, not around it.
void MergeViewController::columnDidSelectConflict(std::int64_t region) {
  selectConflict(region, false);
  syncingScroll_ = true;
  syncOutputToColumns();
  syncingScroll_ = false;
}

void MergeViewController::nextConflict() {
  if (!state_ || !output_) {
    platform::beep();
    return;
  }
  const std::int64_t offset = output_->selection().lower;
  std::optional<std::int64_t> current;
  // Unlike currentConflict(), this does not fall back to the last navigated conflict: with the
  // caret outside every conflict `current` stays empty and the search has only the offset to go
  // by.
  if (lastNavigated_) current = state_->tracker().conflict(offset, lastNavigated_);
  const auto found = state_->tracker().nextConflict(offset, current);
  if (!found) {
    platform::beep();
    return;
  }
  selectConflict(found->index, true);
  if (found->wrapped) flashStatus(wrappedToFirstConflict());
}

void MergeViewController::previousConflict() {
  if (!state_ || !output_) {
    platform::beep();
    return;
  }
  const std::int64_t offset = output_->selection().lower;
  std::optional<std::int64_t> current;
  if (lastNavigated_) current = state_->tracker().conflict(offset, lastNavigated_);
  const auto found = state_->tracker().previousConflict(offset, current);
  if (!found) {
    platform::beep();
    return;
  }
  selectConflict(found->index, true);
  if (found->wrapped) flashStatus(wrappedToLastConflict());
}

// Both navigation commands and clicks in a column end here. An index out of range is ignored
// without a beep. `lastNavigated_` is set before the selection moves and before outputDidChange(),
// so that currentConflict() asked from either already goes by the new region.
void MergeViewController::selectConflict(std::int64_t region, bool scroll) {
  if (!state_ || !output_) return;
  const auto& regions = state_->tracker().regions();
  if (region < 0 || region >= static_cast<std::int64_t>(regions.size())) return;
  lastNavigated_ = region;
  state_->endContinuation();
  const models::IndexRange range = regions[static_cast<std::size_t>(region)].range;
  output_->setSelection(range.lower, range.upper);

  if (scroll) {
    syncingScroll_ = true;
    // The region's first line comes to rest a third of the way down, in
    // the columns and in the output alike.
    if (region < static_cast<std::int64_t>(layout_.regions().size()) && !columns_.empty()) {
      const std::int64_t firstRow = layout_.rowsOfRegion(region).lower;
      const double visible = columns_.front()->visibleHeight();
      const double target =
          metrics_.lineHeight * static_cast<double>(firstRow) - std::floor(visible / 3);
      for (MergeColumnView* column : columns_) {
        scrollTo(*column, std::min(target, column->documentHeight()));
      }
    }
    // The output has its own line numbers, without the filler rows of the layout, so its target is
    // worked out from the region's offset and not from `firstRow`.
    const std::int64_t line = output_text_->lines().lineContaining(range.lower);
    scrollOutputTo(metrics_.lineHeight * static_cast<double>(line) -
                   std::floor(output_->visibleHeight() / 3));
    output_->ruler()->update();
    syncingScroll_ = false;
  }
  outputDidChange();
}

// One index serves both lists: the tracker's region says where the conflict lies in the output
// now, the layout's region says what the inputs hold for it.
void MergeViewController::applyResolution(models::MergeResolution resolution,
                                          const QString& actionName) {
  const std::optional<std::int64_t> index = currentConflict();
  if (!state_ || !output_ || !index ||
      *index >= static_cast<std::int64_t>(layout_.regions().size())) {
    platform::beep();
    return;
  }
  // Taken as a copy, because the replace and resolve() below change what the tracker's regions
  // describe while the old lower end is still needed for the selection.
  const models::IndexRange range =
      state_->tracker().regions()[static_cast<std::size_t>(*index)].range;
  const std::u16string& text = output_text_->text();
  if (output_text_->length() < range.upper) {
    platform::beep();  // tracker and text out of step
    return;
  }
  // The start of the text counts as following a line break, and testing it first keeps the index
  // from becoming -1.
  const bool precededByLineBreak =
      range.lower == 0 || text[static_cast<std::size_t>(range.lower - 1)] == u'\n';
  const bool atEnd = range.upper == output_text_->length();
  const std::u16string replacement = models::MergeOutputBuilder::text(
      resolution, layout_.regions()[static_cast<std::size_t>(*index)], sources_,
      precededByLineBreak, atEnd);

  // One undo step: opening it takes the tracker's snapshot, the text
  // registers its own inverse, and the step carries the command's name.
  undo_->beginUndoGrouping();
  applyingResolution_ = true;
  output_text_->replace(range, replacement, undo_.get());
  applyingResolution_ = false;
  const auto length = static_cast<std::int64_t>(replacement.size());
  // The tracker learns the new length and the choice here, inside the still open undo group, so
  // that text and resolution belong to one step.
  state_->resolve(*index, length, resolution);
  undo_->setActionName(actionName.toStdString());
  undo_->endUndoGrouping();
  outputTextDidChange();

  lastNavigated_ = *index;
  // A range 10 to 14 replaced by 7 units ends up selected as 10 to 17; an empty replacement leaves
  // a caret at 10.
  output_->setSelection(range.lower, range.lower + length);
  outputDidChange();
}

// When the command is kept, this method runs again at its turn, so whether there is a step to undo
// is judged then and not now.
void MergeViewController::undo() {
  if (output_ && output_->waitingInput()->keepCommand(this, &MergeViewController::undo)) return;
  if (!state_ || !output_ || !undo_->canUndo()) {
    platform::beep();
    return;
  }
  replay(true);
}

void MergeViewController::redo() {
  if (output_ && output_->waitingInput()->keepCommand(this, &MergeViewController::redo)) return;
  if (!state_ || !output_ || !undo_->canRedo()) {
    platform::beep();
    return;
  }
  replay(false);
}

std::shared_ptr<views::WaitingInput> MergeViewController::waitingInput() const {
  return output_ ? output_->waitingInput() : nullptr;
}

bool MergeViewController::inputMustWait() const {
  return output_ && output_->waitingInput()->commandMustWait();
}

void MergeViewController::replay(bool undoing) {
  // A step that puts much text back (a large cut undone, a large paste
  // redone) has that text's replacement prepared in the background first,
  // the output busy; the step then runs as any other and takes it in.
  const std::shared_ptr<const MergeOutputText::Inverse> inverse =
      MergeOutputText::inverseOf(undoing ? undo_->nextUndoAbout(output_text_.get())
                                         : undo_->nextRedoAbout(output_text_.get()));
  if (inverse && static_cast<std::int64_t>(inverse->removed().size()) >=
                     platform::kBackgroundClipboardUnits) {
    // Nothing is undone or redone yet when this returns; the step runs in the callback. Holding
    // `inverse` there keeps it alive for the comparison, which drops the prepared text if another
    // step has become the next one meanwhile.
    output_->prepareReplay(inverse, [this, undoing, inverse](MergeOutputText::Prepared prepared) {
      const auto next = undoing ? undo_->nextUndoAbout(output_text_.get())
                                : undo_->nextRedoAbout(output_text_.get());
      if (!state_ || next.get() != inverse.get()) {
        platform::beep();
        return false;
      }
      // The prepared text must be staged before the step runs, since the step's own replace takes
      // it up, and unstaged straight after.
      output_text_->stage(std::move(prepared));
      runReplay(undoing);
      return output_text_->unstage();
    });
    chromeChanged();
    return;
  }
  runReplay(undoing);
}

void MergeViewController::runReplay(bool undoing) {
  // The typing run's step is no longer the newest: typing starts anew.
  typing_.reset();
  // Cleared first, so that a value found at the end comes from this step; a step that records no
  // edit leaves the selection alone.
  lastEdit_.reset();
  if (undoing) {
    undo_->undo();
  } else {
    undo_->redo();
  }
  outputTextDidChange();
  if (lastEdit_) output_->setSelection(lastEdit_->lower, lastEdit_->upper);
}

}  // namespace tarvel::merge
