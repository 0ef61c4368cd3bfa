#include "app/models/folder/plan_progress.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tarvel::models {

namespace {

// The totals saturate rather than wrap, so they stay in increasing order.
std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

}  // namespace

PlanProgress::PlanProgress(const std::vector<api::PlanItem>& items,
                           const std::vector<std::uint32_t>& selected) {
  const std::unordered_set<std::uint32_t> wanted(selected.begin(), selected.end());
  for (const api::PlanItem& item : items) {
    if (!wanted.contains(item.id)) continue;
    prefix.push_back(addSaturating(addSaturating(prefix.back(), item.bytes), 1));
    bytesTotal = addSaturating(bytesTotal, item.bytes);
  }
}

PlanProgress::Position PlanProgress::position(std::uint64_t done) const {
  const std::size_t n = count();
  if (n == 0) return {};
  // The largest k with prefix[k] <= done: the number of items finished.
  const auto after = std::upper_bound(prefix.begin(), prefix.end(), done);
  const auto k = static_cast<std::size_t>(after - prefix.begin()) - 1;
  Position out;
  out.index = static_cast<int>(std::min(k + 1, n));
  out.bytes = std::min(done - std::min<std::uint64_t>(k, done), bytesTotal);
  return out;
}

}  // namespace tarvel::models
