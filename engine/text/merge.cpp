#include "engine/text/merge.h"

#include <chrono>

#include <oneapi/tbb/parallel_invoke.h>

#include "engine/text/internal/merge_walk.h"
#include "linediff/diff.h"
#include "linediff/intern.h"
#include "linediff/postprocess.h"

namespace tarvel_core::text::merge {

using internal::key_text;

LineKey line_key(std::string_view text) { return std::make_shared<const std::string>(text); }

LineKey unterminated_line_key(std::string_view text) {
  std::string key;
  key.reserve(text.size() + 1);
  key.append(text);
  key.push_back('\n');
  return std::make_shared<const std::string>(std::move(key));
}

KeyList line_keys(std::span<const std::string_view> lines, bool last_line_terminated) {
  KeyList keys;
  if (lines.empty()) {
    keys.push_back(unterminated_line_key({}));
    return keys;
  }
  keys.reserve(lines.size());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) keys.push_back(line_key(lines[i]));
  keys.push_back(last_line_terminated ? line_key(lines.back())
                                      : unterminated_line_key(lines.back()));
  return keys;
}

std::vector<SideChange> changes(std::span<const LineKey> base, std::span<const LineKey> side) {
  // The views point into the keys, which outlive this call.
  linediff::InternedInput<std::string_view> input;
  input.reserve(base.size(), side.size());
  for (const LineKey& key : base) input.before.push_back(input.interner.intern(key_text(key)));
  for (const LineKey& key : side) input.after.push_back(input.interner.intern(key_text(key)));

  linediff::Diff diff;
  diff.compute_with(linediff::DiffAlgorithm::histogram, input.before, input.after,
                    input.token_count());
  // No slider heuristic: a movable block stays at its lowest position.
  linediff::postprocess(diff, input.before, input.after, nullptr);

  std::vector<SideChange> out;
  linediff::HunkIter hunks = diff.hunks();
  while (const std::optional<linediff::Hunk> hunk = hunks.next()) {
    SideChange c{hunk->before.start, hunk->before.end, hunk->after.start, hunk->after.end};
    // A hunk may begin or end with lines that are equal on both sides (the
    // diff need not pair every equal line); they are no change.
    while (c.base_start < c.base_end && c.side_start < c.side_end &&
           input.before[c.base_start] == input.after[c.side_start]) {
      ++c.base_start;
      ++c.side_start;
    }
    while (c.base_start < c.base_end && c.side_start < c.side_end &&
           input.before[c.base_end - 1] == input.after[c.side_end - 1]) {
      --c.base_end;
      --c.side_end;
    }
    if (c.base_start == c.base_end && c.side_start == c.side_end) continue;
    out.push_back(c);
  }
  return out;
}

MergeResult merge(std::span<const LineKey> left, std::span<const LineKey> base,
                  std::span<const LineKey> right) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<SideChange> left_changes;
  std::vector<SideChange> right_changes;
  tbb::parallel_invoke([&] { left_changes = changes(base, left); },
                       [&] { right_changes = changes(base, right); });

  MergeResult result;
  internal::walk_chunks(left_changes, right_changes, static_cast<std::uint32_t>(base.size()), left,
                        right, result);

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  result.mergeMicros = static_cast<std::uint64_t>(secs.count()) * 1'000'000u +
                       static_cast<std::uint64_t>(nanos.count()) / 1'000u;
  return result;
}

}  // namespace tarvel_core::text::merge
