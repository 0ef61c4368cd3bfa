#include "engine/text/internal/diff_keys.h"

#include <functional>
#include <limits>

namespace tarvel_core::text::diff {

SideKeys normalized_keys(lines::LineSeq lines, std::span<const Eol> eols,
                         bool compare_eols, MaskView masks, const Normalizer& normalizer,
                         bool raw) {
  SideKeys out;
  const std::size_t n = lines.size();
  if (raw && !compare_eols) {
    // Borrowed: no rule changes a line, so the line is its key.
    out.keys = lines;
    return out;
  }
  constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();
  out.owned.resize(n);
  std::vector<std::uint64_t> offsets(n, kNoOffset);
  KeyBuffer buffer;
  const std::less<const char*> before;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    const std::string_view key =
        raw ? line : normalizer.normalize_masked(line, masks.at(static_cast<std::uint32_t>(i)), buffer);
    if (compare_eols) {
      offsets[i] = out.arena.size();
      out.arena.insert(out.arena.end(), key.begin(), key.end());
      out.arena.push_back('\n');
      out.arena.push_back(static_cast<char>('0' + static_cast<int>(eols[i])));
      out.owned[i] = std::string_view(line.data(), key.size() + 2);  // length only; fixed below
      continue;
    }
    const bool inside = key.empty() || (!before(key.data(), line.data()) &&
                                        !before(line.data() + line.size(), key.data() + key.size()));
    if (inside) {
      out.owned[i] = key;
    } else {
      offsets[i] = out.arena.size();
      out.arena.insert(out.arena.end(), key.begin(), key.end());
      out.owned[i] = std::string_view(line.data(), key.size());  // length only; fixed below
    }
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
