#include "app/models/text/internal/line_chunks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace tarvel::models::internal {

std::size_t LineTree::chunkOf(std::int64_t line) const noexcept {
  // The last chunk whose first line is not after `line`.
  const auto it = std::upper_bound(starts.begin(), starts.end() - 1, line);
  return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin() - 1);
}

void ChunkBuilder::add(std::string_view line, std::int64_t utf16, api::Eol eol) {
  // A line that kept bytes can take is copied into shared bytes now, a
  // chunk of its own.
  if (spare_ != nullptr && line.size() >= byteLimit_ && line.size() >= SpareBytes::kMinimum) {
    add(LineBytes::make(line, spare_), LineBytes::roomFor(line.size()), line.size(), utf16, eol);
    return;
  }
  if (current_ != nullptr &&
      (current_->size() >= lineLimit_ || current_->text.size() + line.size() > byteLimit_))
    close();
  if (current_ == nullptr) {
    current_ = std::make_shared<LineChunk>();
    current_->ends.reserve(lineLimit_);
    current_->utf16.reserve(lineLimit_);
    current_->eols.reserve(lineLimit_);
  }
  current_->text.append(line);
  current_->ends.push_back(current_->text.size());
  current_->utf16.push_back(utf16);
  current_->eols.push_back(eol);
}

namespace {

// Makes the pages of new room for a line of megabytes present in one call
// rather than one fault at a time as the line is written into them.
void populate(char* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end <= begin) return;
  // Older systems refuse the request; the pages then come as written. Room
  // for a line of many megabytes is made present by several threads, as it
  // is then copied (see copyPieces).
  constexpr std::uintptr_t kGrain = 4 << 20;
  if (end - begin < 2 * kGrain) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::uintptr_t>(begin, end, kGrain),
                      [page](const tbb::blocked_range<std::uintptr_t>& range) {
                        const std::uintptr_t from = range.begin() / page * page;
                        const std::uintptr_t until = range.end() / page * page;
                        if (until > from) {
                          madvise(reinterpret_cast<void*>(from), until - from, MADV_POPULATE_WRITE);
                        }
                      });
  });
}

// Room a string holds beyond its own inline space.
std::size_t room(const std::string& s) noexcept {
  return s.capacity() > std::string().capacity() ? s.capacity() : 0;
}

// Copies the pieces back to back to `to`. A line of many megabytes is
// copied by several threads: lines pasted into the middle of a line of
// 100 MB copy both its halves into new bytes, about 10 ms a half on one
// core. The copy waits only for its own parts (the calling thread takes no
// other work of the pool meanwhile).
void copyPieces(char* to, std::span<const std::string_view> pieces, std::size_t length) {
  constexpr std::size_t kParallel = 8 << 20;
  constexpr std::size_t kGrain = 2 << 20;
  if (length < kParallel) {
    for (const std::string_view piece : pieces) {
      if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
      to += piece.size();
    }
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, length, kGrain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        // The part of each piece that falls in the range.
                        std::size_t start = 0;
                        for (const std::string_view piece : pieces) {
                          const std::size_t from = std::max(range.begin(), start);
                          const std::size_t until = std::min(range.end(), start + piece.size());
                          if (from < until) {
                            std::memcpy(to + from, piece.data() + (from - start), until - from);
                          }
                          start += piece.size();
                        }
                      });
  });
}

}  // namespace

std::size_t LineBytes::roomFor(std::size_t size) noexcept {
  return std::max<std::size_t>(64 * 1024, size / 64);
}

std::shared_ptr<LineBytes> LineBytes::make(std::string_view text,
                                           const std::shared_ptr<SpareBytes>& spare) {
  return make(std::span<const std::string_view>(&text, 1), spare);
}

std::shared_ptr<LineBytes> LineBytes::make(std::span<const std::string_view> text,
                                           const std::shared_ptr<SpareBytes>& spare) {
  std::size_t length = 0;
  for (const std::string_view piece : text) length += piece.size();
  const std::size_t room = roomFor(length);
  const std::size_t size = length + 2 * room;
  std::shared_ptr<LineBytes> out(new LineBytes());
  if (spare != nullptr) {
    out->block_ = spare->take(size);
    out->spare_ = spare;
  } else {
    out->block_.reserve(size);
  }
  // All the room usable, written only where claimed.
  out->block_.resize_and_overwrite(out->block_.capacity(), [](char*, std::size_t n) { return n; });
  copyPieces(out->block_.data() + room, text, length);
  const std::size_t at = room + length;
  out->low_ = room;
  out->high_ = at;
  out->lowWritten_ = room;
  out->highWritten_ = at;
  return out;
}

LineBytes::~LineBytes() {
  if (const auto kept = spare_.lock()) kept->give(std::move(block_));
}

bool LineBytes::writeAfter(std::size_t at, std::string_view text) {
  if (at > block_.size() || text.size() > block_.size() - at) return false;
  std::size_t expected = at;
  if (high_.compare_exchange_strong(expected, at + text.size())) {
    if (!text.empty()) std::memcpy(block_.data() + at, text.data(), text.size());
    // Published only when it joins the bytes written before it: one
    // written out of order is not known written.
    std::size_t written = at;
    highWritten_.compare_exchange_strong(written, at + text.size(), std::memory_order_release);
    return true;
  }
  // An edit made before may have written the same bytes there already (a
  // paste at the end undone and made again).
  return at + text.size() <= highWritten_.load(std::memory_order_acquire) &&
         std::memcmp(block_.data() + at, text.data(), text.size()) == 0;
}

bool LineBytes::writeBefore(std::size_t at, std::string_view text) {
  if (text.size() > at) return false;
  std::size_t expected = at;
  if (low_.compare_exchange_strong(expected, at - text.size())) {
    if (!text.empty()) std::memcpy(block_.data() + at - text.size(), text.data(), text.size());
    std::size_t written = at;
    lowWritten_.compare_exchange_strong(written, at - text.size(), std::memory_order_release);
    return true;
  }
  // As above, before the start (lines pasted at a line's start again).
  return at - text.size() >= lowWritten_.load(std::memory_order_acquire) &&
         std::memcmp(block_.data() + at - text.size(), text.data(), text.size()) == 0;
}

std::string SpareBytes::take(std::size_t size) {
  std::string bytes;
  {
    const std::lock_guard guard(lock_);
    // The smallest that has the room.
    std::string* best = nullptr;
    for (std::string& kept : kept_) {
      if (kept.capacity() >= size && (best == nullptr || kept.capacity() < best->capacity())) {
        best = &kept;
      }
    }
    if (best != nullptr) bytes.swap(*best);
  }
  if (bytes.capacity() < size) {
    bytes = std::string();  // too small: freed before the new room is made
    // Room to grow, so that the next keys' versions fit in it too.
    bytes.reserve(size + size / 32);
    populate(bytes.data(), size);
  }
  bytes.clear();
  return bytes;
}

void SpareBytes::give(std::string&& bytes) {
  std::string dropped;  // freed outside the lock
  const std::lock_guard guard(lock_);
  std::string& smallest =
      kept_[0].capacity() <= kept_[1].capacity() ? kept_[0] : kept_[1];
  if (bytes.capacity() <= smallest.capacity()) return;
  dropped.swap(smallest);
  smallest = std::move(bytes);
}

void SpareBytes::clear() {
  std::array<std::string, 2> dropped;
  const std::lock_guard guard(lock_);
  dropped.swap(kept_);
}

std::array<std::size_t, 2> SpareBytes::capacities() const {
  const std::lock_guard guard(lock_);
  const std::size_t a = room(kept_[0]);
  const std::size_t b = room(kept_[1]);
  return {std::max(a, b), std::min(a, b)};
}

void ChunkBuilder::add(std::string&& line, std::int64_t utf16, api::Eol eol) {
  if (line.size() < byteLimit_) {
    add(std::string_view(line), utf16, eol);
    return;
  }
  close();
  std::shared_ptr<LineChunk> chunk;
  if (spare_ != nullptr && line.size() >= SpareBytes::kMinimum) {
    chunk.reset(new LineChunk(), [spare = std::weak_ptr(spare_)](LineChunk* gone) {
      if (const auto kept = spare.lock()) kept->give(std::move(gone->text));
      delete gone;
    });
  } else {
    chunk = std::make_shared<LineChunk>();
  }
  chunk->ends.push_back(line.size());
  chunk->text = std::move(line);
  chunk->utf16.push_back(utf16);
  chunk->eols.push_back(eol);
  done_.push_back(std::move(chunk));
}

void ChunkBuilder::add(std::shared_ptr<LineBytes> bytes, std::size_t at, std::size_t size,
                       std::int64_t utf16, api::Eol eol) {
  close();
  auto chunk = std::make_shared<LineChunk>();
  chunk->ends.push_back(size);
  chunk->utf16.push_back(utf16);
  chunk->eols.push_back(eol);
  chunk->shared = std::move(bytes);
  chunk->at = at;
  done_.push_back(std::move(chunk));
}

void ChunkBuilder::close() {
  if (current_ == nullptr) return;
  // Give back room only where much of it went unused: a full chunk keeps
  // its buffers rather than copying them once more.
  auto trim = [](auto& v) {
    if (v.capacity() - v.size() > v.capacity() / 4) v.shrink_to_fit();
  };
  trim(current_->text);
  trim(current_->ends);
  trim(current_->utf16);
  trim(current_->eols);
  done_.push_back(std::move(current_));
  current_ = nullptr;
}

std::vector<std::shared_ptr<const LineChunk>> ChunkBuilder::finish() {
  close();
  return std::exchange(done_, {});
}

std::shared_ptr<LineTree> makeTree(std::vector<std::shared_ptr<const LineChunk>> chunks) {
  auto tree = std::make_shared<LineTree>();
  tree->chunks = std::move(chunks);
  tree->starts.clear();
  tree->starts.reserve(tree->chunks.size() + 1);
  std::int64_t at = 0;
  for (const auto& chunk : tree->chunks) {
    tree->starts.push_back(at);
    at += static_cast<std::int64_t>(chunk->size());
  }
  tree->starts.push_back(at);
  return tree;
}

void replaceLines(LineTree& tree, std::int64_t first, std::int64_t count,
                  std::span<const NewLine> lines, const std::shared_ptr<SpareBytes>& spare) {
  if (tree.chunks.empty()) {
    ChunkBuilder builder;
    for (const NewLine& line : lines) builder.add(line.text, line.utf16, line.eol);
    tree = std::move(*makeTree(builder.finish()));
    return;
  }
  const std::int64_t total = tree.lineCount();
  // The chunks [lo, hi] hold the range; an insertion at the very end goes
  // into the last chunk.
  std::size_t lo = tree.chunkOf(std::min(first, total - 1));
  std::size_t hi = count > 0 ? tree.chunkOf(first + count - 1) : lo;

  std::size_t newBytes = 0;
  for (const NewLine& line : lines) newBytes += line.text.size();
  auto spanLines = [&] { return tree.starts[hi + 1] - tree.starts[lo]; };
  auto spanBytes = [&] {
    std::size_t bytes = 0;
    for (std::size_t c = lo; c <= hi; ++c) bytes += tree.chunks[c]->bytes();
    return bytes;
  };
  std::int64_t outLines = spanLines() - count + static_cast<std::int64_t>(lines.size());
  std::size_t outBytes = spanBytes() + newBytes;
  // Take a neighbour in when the result would be a small chunk, so that many
  // deletions do not leave a long list of tiny chunks behind.
  // A neighbour holding a line of a chunk's size or more is never taken:
  // it would be copied whole at every key typed beside it.
  const auto small = [&](std::size_t c) { return tree.chunks[c]->bytes() < kChunkBytes; };
  if (outLines < static_cast<std::int64_t>(kChunkLines / 4) && outBytes < kChunkBytes / 4 &&
      tree.chunks.size() > 1) {
    if (hi + 1 < tree.chunks.size() && small(hi + 1)) {
      ++hi;
    } else if (lo > 0 && small(lo - 1)) {
      --lo;
    }
    outLines = spanLines() - count + static_cast<std::int64_t>(lines.size());
    outBytes = spanBytes() + newBytes;
  }

  // Up to twice the standard size stays one chunk; more is cut into equal
  // pieces of at most the standard size.
  std::size_t lineLimit = 2 * kChunkLines;
  std::size_t byteLimit = 2 * kChunkBytes;
  if (outLines > static_cast<std::int64_t>(2 * kChunkLines) || outBytes > 2 * kChunkBytes) {
    const std::size_t pieces = (static_cast<std::size_t>(outLines) + kChunkLines - 1) / kChunkLines;
    lineLimit = (static_cast<std::size_t>(outLines) + pieces - 1) / pieces;
    byteLimit = kChunkBytes;
  }
  ChunkBuilder builder(std::max<std::size_t>(lineLimit, 1), byteLimit, spare);
  auto addNew = [&] {
    for (const NewLine& line : lines) {
      if (line.shared != nullptr) {
        builder.add(line.shared, line.at, line.text.size(), line.utf16, line.eol);
      } else if (line.owned != nullptr) {
        builder.add(std::move(*line.owned), line.utf16, line.eol);
      } else {
        builder.add(line.text, line.utf16, line.eol);
      }
    }
  };
  std::int64_t g = tree.starts[lo];
  for (std::size_t c = lo; c <= hi; ++c) {
    const LineChunk& chunk = *tree.chunks[c];
    for (std::size_t i = 0; i < chunk.size(); ++i, ++g) {
      if (g == first) addNew();
      if (g >= first && g < first + count) continue;
      if (chunk.shared != nullptr) {
        builder.add(chunk.shared, chunk.at, chunk.ends[0], chunk.utf16[0], chunk.eols[0]);
      } else {
        builder.add(chunk.line(i), chunk.utf16[i], chunk.eols[i]);
      }
    }
  }
  if (first == g) addNew();
  auto rebuilt = builder.finish();

  const auto at = tree.chunks.begin() + static_cast<std::ptrdiff_t>(lo);
  const std::size_t replaced = hi - lo + 1;
  if (rebuilt.size() == replaced) {
    std::move(rebuilt.begin(), rebuilt.end(), at);
  } else {
    tree.chunks.erase(at, at + static_cast<std::ptrdiff_t>(replaced));
    tree.chunks.insert(tree.chunks.begin() + static_cast<std::ptrdiff_t>(lo),
                       std::make_move_iterator(rebuilt.begin()),
                       std::make_move_iterator(rebuilt.end()));
  }
  tree.starts.resize(tree.chunks.size() + 1);
  for (std::size_t c = lo; c < tree.chunks.size(); ++c)
    tree.starts[c + 1] = tree.starts[c] + static_cast<std::int64_t>(tree.chunks[c]->size());
}

void setEol(LineTree& tree, std::int64_t line, api::Eol eol) {
  const std::size_t c = tree.chunkOf(line);
  const auto i = static_cast<std::size_t>(line - tree.starts[c]);
  if (tree.chunks[c]->eols[i] == eol) return;
  auto copy = std::make_shared<LineChunk>(*tree.chunks[c]);
  copy->eols[i] = eol;
  tree.chunks[c] = std::move(copy);
}

}  // namespace tarvel::models::internal
