// Keeps the conflict tracker of one merge window in step with the editable
// output text and with the window's undo history. User edits of the output
// go to the tracker, a run of typed text stays in the region it started in,
// resolution commands rewrite a region's range and resolution, and undo and
// redo of any output change restore the tracker exactly as it was. The text
// itself is undone by the text view; this object restores only the tracker
// alongside it, through the window's undo manager.
//
// Expected calling order: every change of the output text first goes
// through the text view's undo registration, which opens an undo group (and
// so makes this object take a snapshot of the tracker before it changes);
// then the window reports a typed edit with `textDidChange`, or, for a
// resolution command that replaced a region's text, calls `resolve` instead
// (the command's own replacement is not reported as a text change).
//
// Undo history holds one snapshot per top-level undo group. Only the newest
// holds a full copy of the tracker; every older one is reduced to a patch of
// the regions that changed, so a long run of edits costs memory in
// proportion to what changed.
//
// Copy: none (the undo history refers to it). Thread-safety: the thread that
// created it only, like the text view and the undo manager it follows;
// reaching it from another thread stops the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/undo_manager.h"
#include "app/models/text/index_range.h"

namespace tarvel::models {

class MergeOutputState {
 public:
  // Where typing goes on: after an insertion into `region`, the offset at
  // which the inserted text ends.
  struct Continuation {
    std::int64_t region = 0;
    std::int64_t offset = 0;
    friend constexpr bool operator==(const Continuation&, const Continuation&) = default;
  };

  MergeOutputState(ConflictTracker tracker, std::shared_ptr<UndoManager> undoManager);
  // Ends the observation of group openings; undo actions already registered
  // stay in the history but find no state to act on.
  ~MergeOutputState();
  MergeOutputState(const MergeOutputState&) = delete;
  MergeOutputState& operator=(const MergeOutputState&) = delete;

  const ConflictTracker& tracker() const noexcept { return tracker_; }
  const std::shared_ptr<UndoManager>& undoManager() const noexcept { return undoManager_; }
  const std::optional<Continuation>& continuation() const noexcept { return continuation_; }

  // After the user replaced the old offsets `replaced` by text of
  // `replacementLength` units. Returns the conflicts the edit resolved.
  // Ignored while undoing or redoing: then the registered actions restore
  // the tracker.
  std::vector<std::int64_t> textDidChange(IndexRange replaced, std::int64_t replacementLength,
                                          bool atLineStart);
  // Typing goes on only from an empty selection at the continuation.
  void selectionDidChange(IndexRange selection) noexcept;
  void endContinuation() noexcept { continuation_.reset(); }
  // After a resolution command replaced the whole text of region `index`.
  void resolve(std::int64_t index, std::int64_t length, std::optional<MergeResolution> resolution);
  // Forces the tracker into the output text's current length; whether
  // anything changed.
  bool reconcile(std::int64_t length);

 private:
  // What an undo action restores: a full tracker for the newest group, a
  // patch from the state it will be applied to otherwise.
  struct Snapshot {
    std::optional<ConflictTracker> full;
    std::optional<ConflictTracker::Patch> patch;
  };
  // Lets undo actions that outlive the state find it gone.
  struct Anchor {
    MergeOutputState* state = nullptr;
  };

  void undoGroupDidOpen();
  void restore(const std::shared_ptr<Snapshot>& snapshot);
  void registerRestore(std::shared_ptr<Snapshot> snapshot);
  void checkThread(const char* operation) const;

  ConflictTracker tracker_;
  std::shared_ptr<UndoManager> undoManager_;
  std::shared_ptr<Anchor> anchor_;
  UndoManager::ObserverToken observer_;
  std::shared_ptr<Snapshot> pending_;
  std::optional<Continuation> continuation_;
  std::thread::id owner_;
};

}  // namespace tarvel::models
