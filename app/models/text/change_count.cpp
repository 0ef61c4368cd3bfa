/*
 * Moves a position through the undo history and keeps the saved position in step, giving it up
 * once an edit discards the branch that held it.
 */
#include "app/models/text/change_count.h"

#include <algorithm>

namespace tarvel::models {

void ChangeCount::record(Kind kind) {
  switch (kind) {
    case Kind::undo:
      --count_;
      return;
    case Kind::redo:
      ++count_;
      top_ = std::max(top_, count_);
      return;
    case Kind::edit:
      if (count_ < top_) {
        truncatedAt_.push_back(count_);
        // The saved state was on the branch being thrown away.
        if (count_ < saved_) saved_ = kUnreachable;
      }
      ++count_;
      top_ = count_;
      return;
  }
}

void ChangeCount::markSaved(Snapshot snapshot) {
  const auto from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(snapshot.truncations, 0, static_cast<std::int64_t>(truncatedAt_.size())));
  // Only branches discarded since the snapshot matter. Snapshot at 3, undo to 1, then edit: 1 < 3,
  // so the saved text is gone. A cut at exactly 3 keeps it.
  const bool rewritten = std::any_of(truncatedAt_.begin() + static_cast<std::ptrdiff_t>(from),
                                     truncatedAt_.end(),
                                     [&](std::int64_t at) { return at < snapshot.count; });
  saved_ = rewritten ? kUnreachable : snapshot.count;
}

}  // namespace tarvel::models
