#include "engine/text/internal/diff_keys.h"

#include <functional>
#include <limits>

namespace tarvel_core::text::diff {

SideKeys normalized_keys(lines::LineSeq lines, std::span<const Eol> eols,
                         bool compare_eols, MaskView masks, const Normalizer& normalizer,
                         bool raw, const LossyLines* lossy) {
  SideKeys out;
  const std::size_t n = lines.size();
  const std::span<const LossyLines::Entry> entries =
      lossy != nullptr ? lossy->entries() : std::span<const LossyLines::Entry>{};
  // The digest that goes into the key of a lossy line: only while its key
  // keeps a replacement character (the rules may take those out, and then
  // the bytes behind them do not count either).
  const auto digest_in = [](std::string_view key, const LossyLines::Entry* entry) {
    const bool kept = entry != nullptr && key.find(kReplacementCharacter) != key.npos;
    return kept ? &entry->digest : nullptr;
  };
  // Writes a key that is not a view of its line to the arena, followed by
  // the line's ending when endings count and by CR and `digest`. Returns its
  // offset and length; views are made once the arena is complete, since
  // appending may move it.
  const auto to_arena = [&](std::string_view key, std::size_t i, const LossyLines::Digest* digest)
      -> std::pair<std::size_t, std::size_t> {
    const std::size_t offset = out.arena.size();
    out.arena.insert(out.arena.end(), key.begin(), key.end());
    if (compare_eols) {
      out.arena.push_back('\n');
      out.arena.push_back(static_cast<char>('0' + static_cast<int>(eols[i])));
    }
    if (digest != nullptr) {
      out.arena.push_back('\r');
      out.arena.insert(out.arena.end(), digest->begin(), digest->end());
    }
    return {offset, out.arena.size() - offset};
  };
  if (raw && !compare_eols) {
    // Borrowed: no rule changes a line, so the line is its key; only lossy
    // lines have keys of their own.
    out.keys = lines;
    if (entries.empty()) return out;
    out.owned.assign(lines.begin(), lines.end());
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    placed.reserve(entries.size());
    for (const LossyLines::Entry& entry : entries) {
      if (entry.line >= n) break;
      const std::string_view line = lines[entry.line];
      placed.push_back(to_arena(line, entry.line, digest_in(line, &entry)));
    }
    // Entries are in line order, so those placed are the first ones.
    for (std::size_t k = 0; k < placed.size(); ++k) {
      const auto [offset, size] = placed[k];
      out.owned[entries[k].line] = std::string_view(out.arena.data() + offset, size);
    }
    out.keys = out.owned;
    return out;
  }
  constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();
  out.owned.resize(n);
  std::vector<std::uint64_t> offsets(n, kNoOffset);
  KeyBuffer buffer;
  const std::less<const char*> before;
  auto entry = entries.begin();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    const std::string_view key =
        raw ? line : normalizer.normalize_masked(line, masks.at(static_cast<std::uint32_t>(i)), buffer);
    while (entry != entries.end() && entry->line < i) ++entry;
    const LossyLines::Digest* digest =
        digest_in(key, entry != entries.end() && entry->line == i ? &*entry : nullptr);
    const bool inside = key.empty() || (!before(key.data(), line.data()) &&
                                        !before(line.data() + line.size(), key.data() + key.size()));
    if (inside && !compare_eols && digest == nullptr) {
      out.owned[i] = key;
      continue;
    }
    const auto [offset, size] = to_arena(key, i, digest);
    offsets[i] = offset;
    out.owned[i] = std::string_view(line.data(), size);  // length only; fixed below
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (offsets[i] != kNoOffset) {
      out.owned[i] = std::string_view(out.arena.data() + offsets[i], out.owned[i].size());
    }
  }
  out.keys = out.owned;
  return out;
}

std::optional<std::vector<std::uint32_t>> kept(lines::LineSeq lines, MaskView masks,
                                               const Normalizer& normalizer) {
  if (lines.empty()) return std::nullopt;
  std::vector<std::uint32_t> list;
  list.reserve(lines.size());
  KeyBuffer buffer;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    if (!normalizer.ignorable(lines[i], masks.at(i), buffer)) list.push_back(i);
  }
  if (list.size() == lines.size()) return std::nullopt;
  return list;
}

lines::LineSeq compressed(lines::LineSeq keys, const std::vector<std::uint32_t>* kept,
                          std::vector<std::string_view>& storage) {
  if (kept == nullptr) return keys;
  storage.clear();
  storage.reserve(kept->size());
  for (const std::uint32_t i : *kept) storage.push_back(keys[i]);
  return storage;
}

}  // namespace tarvel_core::text::diff
