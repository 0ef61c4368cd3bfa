#include "engine/folder/progress.h"

namespace tarvel_core::folder::progress {

void Throttle::report(std::uint64_t done, std::uint64_t total, std::string_view current) {
  // Without a receiver the report costs neither a clock read nor a lock.
  if (receiver_ == nullptr) return;
  const Clock::time_point now = now_();
  {
    std::lock_guard lock(mutex_);
    if (last_) {
      // A clock that went backwards counts as no time elapsed.
      const auto elapsed = now > *last_ ? now - *last_ : Clock::duration::zero();
      if (elapsed < interval_) return;
    }
    last_ = now;
  }
  receiver_->report(done, total, current);
}

}  // namespace tarvel_core::folder::progress
