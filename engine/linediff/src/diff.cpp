/*
 * Computes the change flags of a diff by clearing both flag arrays, trimming the common prefix and
 * suffix, and handing the middle to the chosen algorithm. The algorithms mark changes through
 * pointers into the flag arrays, so these must not be resized while one runs. The counts read the
 * finished flags.
 */
#include <algorithm>

#include "engine/linediff/src/core.h"
#include "engine/pages.h"
#include "engine/linediff/src/histogram/resume.h"
#include "engine/linediff/src/myers.h"
#include "engine/linediff/src/trim.h"
#include "linediff/diff.h"

namespace linediff {

namespace {

// Sets `flags` to n zeros. Fresh room is faulted in with one call rather
// than a fault per page, as every byte is written at once.
void clear_flags(std::vector<std::uint8_t>& flags, std::size_t n) {
  // Swapping with an empty vector drops the old buffer first, so reserve has no stale flags to
  // copy.
  if (flags.capacity() < n) {
    std::vector<std::uint8_t>().swap(flags);
    flags.reserve(n);
    tarvel_core::prepare_pages(flags.data(), n);
  }
  flags.assign(n, 0);
}

}  // namespace

void Diff::compute_with(DiffAlgorithm algorithm, std::span<const Token> before,
                        std::span<const Token> after, std::uint32_t token_count) {
  clear_flags(removed, before.size());
  clear_flags(added, after.size());
  const detail::Trim trim = detail::common_prefix_suffix(before, after);
  // Index 0 of each shifted pointer is the first untrimmed token; trimmed ends keep flag 0.
  detail::Sides s;
  s.before = before.data() + trim.prefix;
  s.after = after.data() + trim.prefix;
  s.removed = removed.data() + trim.prefix;
  s.added = added.data() + trim.prefix;
  // For example, 10 tokens with prefix 3 and suffix 2 leave 5.
  s.before_len = static_cast<std::uint32_t>(before.size() - trim.prefix - trim.suffix);
  s.after_len = static_cast<std::uint32_t>(after.size() - trim.prefix - trim.suffix);
  switch (algorithm) {
    case DiffAlgorithm::histogram:
      detail::histogram_diff(s, token_count);
      return;
    case DiffAlgorithm::myers:
      detail::Myers(token_count).run(s, 0, s.before_len, 0, s.after_len, false);
      return;
    default:
      detail::Myers(token_count).run(s, 0, s.before_len, 0, s.after_len, true);
      return;
  }
}

std::uint32_t Diff::count_removed() const {
  // Counts flags equal to 1, the value the marking helpers write.
  return static_cast<std::uint32_t>(std::count(removed.begin(), removed.end(), 1));
}

std::uint32_t Diff::count_added() const {
  return static_cast<std::uint32_t>(std::count(added.begin(), added.end(), 1));
}

}  // namespace linediff
