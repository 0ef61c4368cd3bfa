#include "engine/linediff/src/histogram/resume.h"

#include "engine/linediff/src/histogram.h"

namespace linediff::detail {

void histogram_diff(const Sides& s, std::uint32_t token_count, DriverStats*) {
  histogram_diff_plain(s, token_count);
}

void histogram_diff_plain(const Sides& s, std::uint32_t token_count) {
  HistogramEnv env(s, token_count);
  run_plain(env, {0, s.before_len, 0, s.after_len});
}

}  // namespace linediff::detail
