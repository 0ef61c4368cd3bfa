#include "engine/text/merge.h"

#include <array>
#include <chrono>

#include <oneapi/tbb/parallel_invoke.h>

#include "engine/text/internal/merge_intern.h"
#include "engine/text/internal/merge_walk.h"
#include "linediff/diff.h"
#include "linediff/postprocess.h"

namespace tarvel_core::text::merge {
namespace {

// Below this many lines in all, both side diffs run on the calling thread.
constexpr std::size_t kSerialMergeLines = 20'000;

using linediff::Token;

// The changes of one side against the base, both already interned into one
// token space of `token_count` tokens.
std::vector<SideChange> side_changes(std::span<const Token> base, std::span<const Token> side,
                                     std::uint32_t token_count) {
  linediff::Diff diff;
  diff.compute_with(linediff::DiffAlgorithm::histogram, base, side, token_count);
  // No slider heuristic: a movable block stays at its lowest position.
  linediff::postprocess(diff, base, side, nullptr);

  std::vector<SideChange> out;
  linediff::HunkIter hunks = diff.hunks();
  while (const std::optional<linediff::Hunk> hunk = hunks.next()) {
    SideChange c{hunk->before.start, hunk->before.end, hunk->after.start, hunk->after.end};
    // A hunk may begin or end with lines that are equal on both sides (the
    // diff need not pair every equal line); they are no change.
    while (c.base_start < c.base_end && c.side_start < c.side_end &&
           base[c.base_start] == side[c.side_start]) {
      ++c.base_start;
      ++c.side_start;
    }
    while (c.base_start < c.base_end && c.side_start < c.side_end &&
           base[c.base_end - 1] == side[c.side_end - 1]) {
      --c.base_end;
      --c.side_end;
    }
    if (c.base_start == c.base_end && c.side_start == c.side_end) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void KeyList::push(std::string_view key) {
  text_.append(key);
  ends_.push_back(text_.size());
}

void KeyList::append_digest(const LossyLines::Digest& digest) {
  text_.push_back('\r');
  text_.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  ends_.back() = text_.size();
}

KeyList KeyList::from_lines(lines::LineSeq lines, bool last_line_terminated,
                            const LossyLines* lossy) {
  KeyList list;
  if (lines.empty()) {
    list.push("\n");
    return list;
  }
  const std::span<const LossyLines::Entry> entries =
      lossy != nullptr ? lossy->entries() : std::span<const LossyLines::Entry>{};
  std::size_t bytes = 1 + entries.size() * (1 + sizeof(LossyLines::Digest));
  for (const std::string_view line : lines) bytes += line.size();
  list.text_.reserve(bytes);
  list.ends_.reserve(lines.size());
  auto entry = entries.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    list.push(lines[i]);
    if (i + 1 == lines.size() && !last_line_terminated) {
      list.text_.push_back('\n');
      list.ends_.back() = list.text_.size();
    }
    if (entry != entries.end() && entry->line == i) {
      list.append_digest(entry->digest);
      ++entry;
    }
  }
  return list;
}

KeyList KeyList::from_keys(lines::LineSeq keys) {
  KeyList list;
  // Sized once: appending a large file's keys into a growing buffer spent
  // most of the time moving it.
  std::size_t bytes = 0;
  for (const std::string_view key : keys) bytes += key.size();
  list.text_.reserve(bytes);
  list.ends_.reserve(keys.size());
  for (const std::string_view key : keys) list.push(key);
  return list;
}

std::string unterminated_line_key(std::string_view text) {
  std::string key;
  key.reserve(text.size() + 1);
  key.append(text);
  key.push_back('\n');
  return key;
}

std::vector<SideChange> changes(const KeyList& base, const KeyList& side) {
  const std::array<const KeyList*, 2> lists = {&base, &side};
  std::array<std::vector<Token>, 2> tokens;
  const std::uint32_t token_count = internal::intern_lists(lists, tokens);
  return side_changes(tokens[0], tokens[1], token_count);
}

MergeResult merge(const KeyList& left, const KeyList& base, const KeyList& right) {
  const auto started = std::chrono::steady_clock::now();

  // The base first, so its tokens are those a separate interning of base and
  // side would give.
  const std::array<const KeyList*, 3> lists = {&base, &left, &right};
  std::array<std::vector<Token>, 3> tokens;
  const std::uint32_t token_count = internal::intern_lists(lists, tokens);
  const std::vector<Token>& base_tokens = tokens[0];
  const std::vector<Token>& left_tokens = tokens[1];
  const std::vector<Token>& right_tokens = tokens[2];

  std::vector<SideChange> left_changes;
  std::vector<SideChange> right_changes;
  const auto left_side = [&] { left_changes = side_changes(base_tokens, left_tokens, token_count); };
  const auto right_side = [&] {
    right_changes = side_changes(base_tokens, right_tokens, token_count);
  };
  // Small inputs stay on the calling thread: starting the pool's workers
  // would cost more than the second diff.
  if (base_tokens.size() + left_tokens.size() + right_tokens.size() < kSerialMergeLines) {
    left_side();
    right_side();
  } else {
    tbb::parallel_invoke(left_side, right_side);
  }

  MergeResult result;
  internal::walk_chunks(left_changes, right_changes, static_cast<std::uint32_t>(base.size()),
                        left_tokens, right_tokens, result);

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  result.mergeMicros = static_cast<std::uint64_t>(secs.count()) * 1'000'000u +
                       static_cast<std::uint64_t>(nanos.count()) / 1'000u;
  return result;
}

}  // namespace tarvel_core::text::merge
