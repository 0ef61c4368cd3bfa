#include "app/models/merge/merge_output_state.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tarvel::models {

MergeOutputState::MergeOutputState(ConflictTracker tracker,
                                   std::shared_ptr<UndoManager> undoManager)
    : tracker_(std::move(tracker)),
      undoManager_(std::move(undoManager)),
      anchor_(std::make_shared<Anchor>(Anchor{this})),
      owner_(std::this_thread::get_id()) {
  std::weak_ptr<Anchor> anchor = anchor_;
  observer_ = undoManager_->observeGroupOpened([anchor] {
    if (const auto alive = anchor.lock(); alive && alive->state) alive->state->undoGroupDidOpen();
  });
}

MergeOutputState::~MergeOutputState() {
  observer_.reset();
  anchor_->state = nullptr;
}

void MergeOutputState::checkThread(const char* operation) const {
  if (std::this_thread::get_id() == owner_) return;
  // The tracker, the text view and the undo history change together on one
  // thread; a call from elsewhere would tear them apart.
  std::fprintf(stderr, "MergeOutputState::%s called off its owning thread\n", operation);
  std::abort();
}

std::vector<std::int64_t> MergeOutputState::textDidChange(IndexRange replaced,
                                                          std::int64_t replacementLength,
                                                          bool atLineStart) {
  checkThread("textDidChange");
  if (undoManager_->isUndoing() || undoManager_->isRedoing()) return {};
  std::optional<std::int64_t> continuing;
  if (continuation_ && continuation_->offset == replaced.lower) continuing = continuation_->region;
  auto result = tracker_.applyEdit(replaced, replacementLength, atLineStart, continuing);
  if (result.target) {
    continuation_ = Continuation{*result.target, replaced.lower + replacementLength};
  } else {
    continuation_.reset();
  }
  return std::move(result.resolved);
}

void MergeOutputState::selectionDidChange(IndexRange selection) noexcept {
  if (!continuation_) return;
  if (selection.lower == selection.upper && selection.lower == continuation_->offset) return;
  continuation_.reset();
}

void MergeOutputState::resolve(std::int64_t index, std::int64_t length,
                               std::optional<MergeResolution> resolution) {
  tracker_.replaceRegion(index, length, resolution);
  continuation_.reset();
}

bool MergeOutputState::reconcile(std::int64_t length) { return tracker_.reconcile(length); }

void MergeOutputState::undoGroupDidOpen() {
  checkThread("undoGroupDidOpen");
  // Only top-level groups of new edits: the groups that undo and redo open
  // are served by `restore`, and nested groups belong to their outer one.
  if (undoManager_->groupingLevel() != 1 || undoManager_->isUndoing() ||
      undoManager_->isRedoing()) {
    return;
  }
  // The current tracker is the state at the end of the previous group, the
  // very state the older snapshot will be applied to (later groups are
  // undone first), so that snapshot can shrink to a patch from it.
  if (pending_ && pending_->full) {
    pending_->patch = tracker_.patch(*pending_->full);
    pending_->full.reset();
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->full = tracker_;
  pending_ = snapshot;
  registerRestore(std::move(snapshot));
}

void MergeOutputState::registerRestore(std::shared_ptr<Snapshot> snapshot) {
  std::weak_ptr<Anchor> anchor = anchor_;
  undoManager_->registerUndo(this, [anchor, snapshot = std::move(snapshot)] {
    if (const auto alive = anchor.lock(); alive && alive->state) alive->state->restore(snapshot);
  });
}

void MergeOutputState::restore(const std::shared_ptr<Snapshot>& snapshot) {
  checkThread("restore");
  ConflictTracker old = tracker_;
  if (snapshot->full) {
    tracker_ = *snapshot->full;
  } else if (snapshot->patch) {
    tracker_.apply(*snapshot->patch);
  }
  continuation_.reset();
  if (pending_ == snapshot) pending_.reset();
  // Registered while undoing this becomes the redo action, while redoing the
  // undo action again.
  auto back = std::make_shared<Snapshot>();
  back->patch = tracker_.patch(old);
  registerRestore(std::move(back));
}

}  // namespace tarvel::models
