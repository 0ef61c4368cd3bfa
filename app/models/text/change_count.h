// Where a document stands in its undo history relative to its last save, so
// a window knows whether it has unsaved changes after undo, redo and edits
// that throw a redo branch away. A save running in the background takes a
// snapshot when it starts and marks that snapshot saved when it ends.
//
// Copy: a plain value.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace tarvel::models {

class ChangeCount {
 public:
  enum class Kind : std::uint8_t { edit = 0, undo = 1, redo = 2 };

  // The state when a save started.
  struct Snapshot {
    std::int64_t count = 0;
    std::int64_t truncations = 0;  // entries of truncatedAt at that time
    friend constexpr bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // `saved` when the saved state can no longer be reached.
  static constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::min();

  ChangeCount() = default;

  bool isDirty() const noexcept { return count_ != saved_; }
  Snapshot snapshot() const noexcept {
    return {count_, static_cast<std::int64_t>(truncatedAt_.size())};
  }
  void record(Kind kind);
  // The state of a snapshot of this value was saved. The saved state is
  // unreachable when a redo branch below it was discarded since.
  void markSaved(Snapshot snapshot);
  // The file no longer holds any state of the history (another program
  // rewrote it and the user kept their text): dirty until the next save,
  // whatever undo and redo reach.
  void forgetSaved() noexcept { saved_ = kUnreachable; }

  // Position in the history: 0 at load, +1 per edit or redo, -1 per undo.
  std::int64_t count() const noexcept { return count_; }
  std::int64_t saved() const noexcept { return saved_; }
  // The highest count redo can reach.
  std::int64_t top() const noexcept { return top_; }
  // The counts at which an edit discarded a redo branch, in order.
  const std::vector<std::int64_t>& truncatedAt() const noexcept { return truncatedAt_; }

  friend bool operator==(const ChangeCount&, const ChangeCount&) = default;

 private:
  std::int64_t count_ = 0;
  std::int64_t saved_ = 0;
  std::int64_t top_ = 0;
  std::vector<std::int64_t> truncatedAt_;
};

}  // namespace tarvel::models
