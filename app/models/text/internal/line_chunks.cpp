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

std::vector<UTF8Place> placesOf(std::string_view line) {
  std::vector<UTF8Place> places;
  places.reserve(line.size() / kPlaceBytes);
  UTF8Place at;
  while (line.size() - at.offset > kPlaceBytes) {
    std::size_t end = at.offset + kPlaceBytes;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    at.column += utf16Count(line.data() + at.offset, static_cast<std::int64_t>(end - at.offset));
    at.offset = end;
    places.push_back(at);
  }
  return places;
}

std::size_t LineTree::chunkOf(std::int64_t line) const noexcept {
  // The last chunk whose first line is not after `line`.
  const auto it = std::upper_bound(starts.begin(), starts.end() - 1, line);
  return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin() - 1);
}

void ChunkBuilder::add(std::string_view line, std::int64_t utf16, api::Eol eol) {
  // A line that kept bytes can take is copied into shared bytes now, a
  // chunk of its own.
  if (spare_ != nullptr && line.size() >= byteLimit_ && line.size() >= SpareBytes::kMinimum) {
    auto bytes = LineBytes::make(line, spare_);
    const std::size_t at = bytes->start();
    add(std::move(bytes), at, line.size(), utf16, eol, placesOf(line));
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
  // is then copied (see copyParts).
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

// Copies each part to its place. A line of many megabytes is copied by
// several threads: a key typed into the middle of a line of 100 MB copies
// the half it cannot share, about 5 ms on one core. The copy waits only for
// its own parts (the calling thread takes no other work of the pool
// meanwhile).
struct CopyPart {
  char* to;
  const char* from;
  std::size_t size;
};

void copyParts(std::span<const CopyPart> parts) {
  constexpr std::size_t kParallel = 8 << 20;
  constexpr std::size_t kGrain = 2 << 20;
  std::size_t length = 0;
  for (const CopyPart& part : parts) length += part.size;
  if (length < kParallel) {
    for (const CopyPart& part : parts) {
      if (part.size > 0) std::memcpy(part.to, part.from, part.size);
    }
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, length, kGrain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        // The share of each part that falls in the range.
                        std::size_t start = 0;
                        for (const CopyPart& part : parts) {
                          const std::size_t from = std::max(range.begin(), start);
                          const std::size_t until = std::min(range.end(), start + part.size);
                          if (from < until) {
                            std::memcpy(part.to + (from - start), part.from + (from - start),
                                        until - from);
                          }
                          start += part.size;
                        }
                      });
  });
}

// Pieces this long are shared with the line they come from rather than
// copied, where their places in a page agree.
constexpr std::size_t kShareMinimum = 256 * 1024;

}  // namespace

std::size_t LineBytes::roomFor(std::size_t size) noexcept {
  return std::max<std::size_t>(64 * 1024, size / 64);
}

std::shared_ptr<LineBytes> LineBytes::make(std::string_view text,
                                           const std::shared_ptr<SpareBytes>& spare) {
  const LinePiece piece{text};
  return make(std::span<const LinePiece>(&piece, 1), spare);
}

std::shared_ptr<LineBytes> LineBytes::make(std::span<const LinePiece> pieces,
                                           const std::shared_ptr<SpareBytes>& spare) {
  std::size_t length = 0;
  for (const LinePiece& piece : pieces) length += piece.text.size();
  const std::size_t room = roomFor(length);
  const std::size_t page = PageBlock::pageSize();
  const std::size_t size = length + 2 * room + page;
  const auto shareable = [](const LinePiece& piece) {
    return piece.in != nullptr && piece.text.size() >= kShareMinimum;
  };
  // One piece of another line's bytes is shared for sure: the line starts
  // where that piece's bytes take the same place in a page as in theirs.
  // It is the longest, bytes its line shares itself counting twice: a key
  // typed again and again in the middle of a line then shares the same
  // side each time, and the bytes of the version before, which hold the
  // side copied, are shared by no other line and can be kept for the next.
  const LinePiece* anchor = nullptr;
  std::size_t anchorAt = 0;
  std::size_t anchorWorth = 0;
  std::size_t offset = 0;
  for (const LinePiece& piece : pieces) {
    if (shareable(piece)) {
      const auto from = static_cast<std::size_t>(piece.text.data() - piece.in->data());
      const std::size_t worth =
          piece.text.size() + piece.in->block_->sharedWithin(from, from + piece.text.size());
      if (worth > anchorWorth) {
        anchor = &piece;
        anchorAt = offset;
        anchorWorth = worth;
      }
    }
    offset += piece.text.size();
  }

  std::shared_ptr<LineBytes> out(new LineBytes());
  // Kept bytes spare the faults of new pages for what is copied; where a
  // stretch is shared, their own pages there stay unused until the block
  // is kept and taken again.
  out->block_ = spare != nullptr ? spare->take(size) : std::make_unique<PageBlock>(size);
  out->spare_ = spare;
  PageBlock& block = *out->block_;
  std::size_t start = room;
  if (anchor != nullptr) {
    const auto want = reinterpret_cast<std::uintptr_t>(anchor->text.data()) % page;
    const auto have = reinterpret_cast<std::uintptr_t>(block.data() + start + anchorAt) % page;
    start += (want + page - have) % page;
  }

  std::vector<CopyPart> copies;
  copies.reserve(2 * pieces.size());
  std::size_t at = start;
  for (const LinePiece& piece : pieces) {
    const std::size_t n = piece.text.size();
    PageBlock::Stretch shared;
    if (shareable(piece)) {
      shared = block.share(at, *piece.in->block_,
                           static_cast<std::size_t>(piece.text.data() - piece.in->data()), n);
    }
    if (shared.end > shared.begin) {
      copies.push_back({block.data() + at, piece.text.data(), shared.begin - at});
      copies.push_back({block.data() + shared.end, piece.text.data() + (shared.end - at),
                        at + n - shared.end});
    } else if (n > 0) {
      copies.push_back({block.data() + at, piece.text.data(), n});
    }
    at += n;
  }
  std::size_t copied = 0;
  for (const CopyPart& part : copies) {
    copied += part.size;
    if (part.size >= SpareBytes::kMinimum) populate(part.to, part.size);
  }
  copyParts(copies);
  out->start_ = start;
  out->copied_ = copied;
  out->low_ = start;
  out->high_ = start + length;
  out->lowWritten_ = start;
  out->highWritten_ = start + length;
  return out;
}

LineBytes::~LineBytes() {
  if (const auto kept = spare_.lock()) kept->give(std::move(block_));
}

bool LineBytes::writeAfter(std::size_t at, std::string_view text) {
  if (at > block_->size() || text.size() > block_->size() - at) return false;
  std::size_t expected = at;
  if (high_.compare_exchange_strong(expected, at + text.size())) {
    if (!text.empty()) std::memcpy(block_->data() + at, text.data(), text.size());
    // Published only when it joins the bytes written before it: one
    // written out of order is not known written.
    std::size_t written = at;
    highWritten_.compare_exchange_strong(written, at + text.size(), std::memory_order_release);
    return true;
  }
  // An edit made before may have written the same bytes there already (a
  // paste at the end undone and made again).
  return at + text.size() <= highWritten_.load(std::memory_order_acquire) &&
         std::memcmp(block_->data() + at, text.data(), text.size()) == 0;
}

bool LineBytes::writeBefore(std::size_t at, std::string_view text) {
  if (text.size() > at) return false;
  std::size_t expected = at;
  if (low_.compare_exchange_strong(expected, at - text.size())) {
    if (!text.empty()) std::memcpy(block_->data() + at - text.size(), text.data(), text.size());
    std::size_t written = at;
    lowWritten_.compare_exchange_strong(written, at - text.size(), std::memory_order_release);
    return true;
  }
  // As above, before the start (lines pasted at a line's start again).
  return at - text.size() >= lowWritten_.load(std::memory_order_acquire) &&
         std::memcmp(block_->data() + at - text.size(), text.data(), text.size()) == 0;
}

std::unique_ptr<PageBlock> SpareBytes::take(std::size_t size) {
  std::unique_ptr<PageBlock> block;
  {
    const std::lock_guard guard(lock_);
    // The smallest that has the room.
    std::unique_ptr<PageBlock>* best = nullptr;
    for (std::unique_ptr<PageBlock>& kept : kept_) {
      if (kept != nullptr && kept->size() >= size &&
          (best == nullptr || kept->size() < (*best)->size())) {
        best = &kept;
      }
    }
    if (best != nullptr) block = std::move(*best);
  }
  if (block == nullptr) {
    // Room to grow, so that the next keys' versions fit in it too.
    return std::make_unique<PageBlock>(size + size / 32);
  }
  block->reclaim();
  return block;
}

void SpareBytes::give(std::unique_ptr<PageBlock> block) {
  if (block == nullptr || !block->reusable()) return;
  std::unique_ptr<PageBlock> dropped;  // freed outside the lock
  const std::lock_guard guard(lock_);
  const auto size = [](const std::unique_ptr<PageBlock>& b) { return b != nullptr ? b->size() : 0; };
  std::unique_ptr<PageBlock>& smallest = size(kept_[0]) <= size(kept_[1]) ? kept_[0] : kept_[1];
  if (block->size() <= size(smallest)) {
    dropped = std::move(block);
    return;
  }
  dropped = std::move(smallest);
  smallest = std::move(block);
}

void SpareBytes::clear() {
  std::array<std::unique_ptr<PageBlock>, 2> dropped;
  const std::lock_guard guard(lock_);
  dropped.swap(kept_);
}

std::array<std::size_t, 2> SpareBytes::capacities() const {
  const std::lock_guard guard(lock_);
  const std::size_t a = kept_[0] != nullptr ? kept_[0]->size() : 0;
  const std::size_t b = kept_[1] != nullptr ? kept_[1]->size() : 0;
  return {std::max(a, b), std::min(a, b)};
}

void ChunkBuilder::add(std::string&& line, std::int64_t utf16, api::Eol eol) {
  if (line.size() < byteLimit_) {
    add(std::string_view(line), utf16, eol);
    return;
  }
  close();
  auto chunk = std::make_shared<LineChunk>();
  chunk->ends.push_back(line.size());
  chunk->text = std::move(line);
  chunk->utf16.push_back(utf16);
  chunk->eols.push_back(eol);
  done_.push_back(std::move(chunk));
}

void ChunkBuilder::add(std::shared_ptr<LineBytes> bytes, std::size_t at, std::size_t size,
                       std::int64_t utf16, api::Eol eol, std::vector<UTF8Place> places) {
  close();
  auto chunk = std::make_shared<LineChunk>();
  chunk->places = std::move(places);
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
        builder.add(line.shared, line.at, line.text.size(), line.utf16, line.eol, line.places);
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
        builder.add(chunk.shared, chunk.at, chunk.ends[0], chunk.utf16[0], chunk.eols[0],
                    chunk.places);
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
