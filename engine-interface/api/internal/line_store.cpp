#include "engine-interface/api/internal/line_store.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace tarvel::api::internal {

namespace {

bool inside(const LineStore::Owner& owner, std::string_view line) {
  // Compared as addresses of one buffer or unrelated ones: std::less gives a
  // total order over pointers either way.
  const std::less<const char*> less;
  return !less(line.data(), owner.begin) && !less(owner.begin + owner.size, line.data() + line.size());
}

void add_owner(std::vector<LineStore::Owner>& owners, const LineStore::Owner& owner) {
  const auto known = std::ranges::find_if(
      owners, [&](const LineStore::Owner& o) { return o.keep == owner.keep; });
  if (known == owners.end()) {
    owners.push_back(owner);
    return;
  }
  // One object held for two ranges of it: whether a line still needs the
  // owner is judged by its range, so it must cover both, or the owner would
  // be let go while a line of the second range still points into it.
  const std::less<const char*> less;
  const char* begin = std::min(known->begin, owner.begin, less);
  const char* end = std::max(known->begin + known->size, owner.begin + owner.size, less);
  known->begin = begin;
  known->size = static_cast<std::size_t>(end - begin);
}

}  // namespace

std::shared_ptr<const LineStore> LineStore::single_empty_line() {
  return over(std::vector<std::string_view>(1), Owner{});
}

std::shared_ptr<const LineStore> LineStore::over(std::vector<std::string_view> lines,
                                                 Owner owner) {
  auto store = std::make_shared<LineStore>();
  for (std::size_t at = 0; at < lines.size(); at += kChunkLines) {
    auto chunk = std::make_shared<Chunk>();
    const auto from = lines.begin() + static_cast<std::ptrdiff_t>(at);
    chunk->lines.assign(from, from + static_cast<std::ptrdiff_t>(
                                         std::min(kChunkLines, lines.size() - at)));
    if (owner.keep) chunk->owners.push_back(owner);
    store->chunks_.push_back(std::move(chunk));
  }
  store->index_chunks();
  // The loaded array is already the flat form.
  std::call_once(store->flat_once_, [&] { store->flat_ = std::move(lines); });
  return store;
}

std::string_view LineStore::operator[](std::size_t i) const noexcept {
  const std::size_t c = chunk_of(i);
  return chunks_[c]->lines[i - starts_[c]];
}

std::size_t LineStore::chunk_of(std::size_t i) const noexcept {
  // starts_ holds size_ last, so the bound is found for every line.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

void LineStore::index_chunks() {
  starts_.clear();
  starts_.reserve(chunks_.size() + 1);
  std::size_t at = 0;
  for (const auto& chunk : chunks_) {
    starts_.push_back(at);
    at += chunk->lines.size();
  }
  starts_.push_back(at);
  size_ = at;
}

const std::vector<std::string_view>& LineStore::lines() const {
  std::call_once(flat_once_, [this] {
    flat_.reserve(size_);
    for (const auto& chunk : chunks_) {
      flat_.insert(flat_.end(), chunk->lines.begin(), chunk->lines.end());
    }
  });
  return flat_;
}

std::size_t LineStore::owner_count() const {
  std::vector<Owner> owners;
  for (const auto& chunk : chunks_) {
    for (const Owner& owner : chunk->owners) add_owner(owners, owner);
  }
  return owners.size();
}

bool LineStore::shares_chunk(const LineStore& other, std::size_t chunk) const noexcept {
  return chunk < chunks_.size() &&
         std::ranges::find(other.chunks_, chunks_[chunk]) != other.chunks_.end();
}

std::shared_ptr<const LineStore> LineStore::replaced(std::size_t start, std::size_t remove,
                                                     std::span<const std::string> inserted) const {
  const std::vector<std::string_view> views(inserted.begin(), inserted.end());
  return replaced(start, remove, views, {});
}

std::shared_ptr<const LineStore> LineStore::replaced(std::size_t start, std::size_t remove,
                                                     std::span<const std::string_view> inserted,
                                                     std::span<const Owner> shared) const {
  // The chunks the edit touches: the one holding its first line up to the
  // one holding its last (or the one it appends to).
  std::size_t first = 0;
  std::size_t last = 0;  // one past
  if (!chunks_.empty()) {
    first = start < size_ ? chunk_of(start) : chunks_.size() - 1;
    const std::size_t end = start + remove;
    last = (remove > 0 ? chunk_of(end - 1) : first) + 1;
  }
  // What is left of them, plus the new lines, shrunk below the minimum
  // takes a neighbour along.
  const auto new_count = [&] {
    return starts_[last] - starts_[first] - remove + inserted.size();
  };
  while (!chunks_.empty() && new_count() < kMinChunkLines && last - first < chunks_.size()) {
    if (last < chunks_.size()) {
      ++last;
    } else {
      --first;
    }
  }

  Chunk merged;
  // Each new line's holder among `shared`, or none: then it is copied into
  // one new buffer.
  std::vector<const Owner*> holders(inserted.size(), nullptr);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    const std::string_view line = inserted[i];
    if (line.empty()) continue;
    const auto holder = std::ranges::find_if(
        shared, [&](const Owner& owner) { return owner.keep && inside(owner, line); });
    if (holder != shared.end()) {
      holders[i] = &*holder;
    } else {
      bytes += line.size();
    }
  }
  Owner added;
  std::shared_ptr<std::string> buffer;
  if (bytes > 0) {
    buffer = std::make_shared<std::string>();
    buffer->reserve(bytes);
    for (std::size_t i = 0; i < inserted.size(); ++i) {
      if (holders[i] == nullptr) buffer->append(inserted[i]);
    }
    added = Owner{buffer, buffer->data(), bytes};
  }
  merged.lines.reserve(new_count());
  const std::size_t base = chunks_.empty() ? 0 : starts_[first];
  const auto copy_old = [&](std::size_t from, std::size_t to) {  // store line numbers
    for (std::size_t c = first; c < last && from < to; ++c) {
      const auto& lines = chunks_[c]->lines;
      const std::size_t lo = std::max(from, starts_[c]);
      const std::size_t hi = std::min(to, starts_[c + 1]);
      if (lo >= hi) continue;
      merged.lines.insert(merged.lines.end(),
                          lines.begin() + static_cast<std::ptrdiff_t>(lo - starts_[c]),
                          lines.begin() + static_cast<std::ptrdiff_t>(hi - starts_[c]));
    }
  };
  const std::size_t end = chunks_.empty() ? 0 : starts_[last];
  copy_old(base, start);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    const std::string_view line = inserted[i];
    if (holders[i] != nullptr) {
      merged.lines.push_back(line);
    } else {
      merged.lines.emplace_back(buffer ? std::string_view(*buffer).substr(offset, line.size())
                                       : std::string_view());
      offset += line.size();
    }
  }
  copy_old(start + remove, end);
  // Only the buffers some line still points into stay: a line replaced
  // again and again must not keep every former version of itself alive.
  // Each owner is judged once, however many of the touched chunks hold it
  // (a loaded text is the owner of all of them): a whole side replaced
  // would otherwise scan its new lines once per old chunk.
  std::vector<std::pair<const Owner*, bool>> judged;
  const auto used = [&](const Owner& owner) {
    const auto same = std::ranges::find_if(judged, [&](const auto& j) {
      return j.first->keep == owner.keep && j.first->begin == owner.begin &&
             j.first->size == owner.size;
    });
    if (same != judged.end()) return same->second;
    const bool answer = std::ranges::any_of(merged.lines, [&](std::string_view line) {
      return !line.empty() && inside(owner, line);
    });
    judged.emplace_back(&owner, answer);
    return answer;
  };
  for (std::size_t c = first; c < last; ++c) {
    for (const Owner& owner : chunks_[c]->owners) {
      if (used(owner)) add_owner(merged.owners, owner);
    }
  }
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    if (holders[i] != nullptr) add_owner(merged.owners, *holders[i]);
  }
  if (buffer) merged.owners.push_back(std::move(added));
  if (merged.owners.size() > kMaxOwners) compact(merged);

  auto store = std::make_shared<LineStore>();
  // Split evenly, so no piece is left far below the others.
  const std::size_t pieces =
      merged.lines.empty() ? 0
      : merged.lines.size() > 2 * kChunkLines
          ? (merged.lines.size() + kChunkLines - 1) / kChunkLines
          : 1;
  store->chunks_.reserve(chunks_.size() - (last - first) + pieces);
  store->chunks_.insert(store->chunks_.end(), chunks_.begin(),
                        chunks_.begin() + static_cast<std::ptrdiff_t>(first));
  if (pieces == 1) {
    store->chunks_.push_back(std::make_shared<const Chunk>(std::move(merged)));
  } else if (pieces > 1) {
    const std::size_t per = (merged.lines.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < merged.lines.size(); at += per) {
      auto piece = std::make_shared<Chunk>();
      const auto from = merged.lines.begin() + static_cast<std::ptrdiff_t>(at);
      piece->lines.assign(
          from, from + static_cast<std::ptrdiff_t>(std::min(per, merged.lines.size() - at)));
      for (const Owner& owner : merged.owners) {
        if (std::ranges::any_of(piece->lines, [&](std::string_view line) {
              return !line.empty() && inside(owner, line);
            })) {
          piece->owners.push_back(owner);
        }
      }
      store->chunks_.push_back(std::move(piece));
    }
  }
  store->chunks_.insert(store->chunks_.end(),
                        chunks_.begin() + static_cast<std::ptrdiff_t>(last), chunks_.end());
  store->index_chunks();
  return store;
}

void LineStore::compact(Chunk& chunk) {
  const auto largest = std::max_element(
      chunk.owners.begin(), chunk.owners.end(),
      [](const Owner& a, const Owner& b) { return a.size < b.size; });
  Owner kept = *largest;
  std::size_t bytes = 0;
  for (const std::string_view line : chunk.lines) {
    if (!line.empty() && !inside(kept, line)) bytes += line.size();
  }
  auto merged = std::make_shared<std::string>();
  merged->reserve(bytes);
  for (std::string_view& line : chunk.lines) {
    if (line.empty() || inside(kept, line)) continue;
    const std::size_t at = merged->size();
    merged->append(line);
    line = std::string_view(merged->data() + at, line.size());
  }
  chunk.owners.clear();
  chunk.owners.push_back(std::move(kept));
  if (bytes > 0) {
    const char* begin = merged->data();
    chunk.owners.push_back(Owner{std::move(merged), begin, bytes});
  }
}

}  // namespace tarvel::api::internal
