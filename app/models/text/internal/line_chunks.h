// The storage behind TextLines: lines kept in chunks of a few hundred lines,
// each chunk one immutable block of bytes. A tree (the chunk list plus each
// chunk's first line) is shared by every snapshot of one state; an edit
// rebuilds only the chunks it touches and a new chunk list that shares all
// the others, so a snapshot costs one reference count and a one-line edit in
// a million-line document copies a few kilobytes and a list of pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/text/internal/page_block.h"
#include "app/models/text/utf16.h"
#include "engine-interface/api/records.h"

namespace tarvel::models::internal {

class SpareBytes;
class LineBytes;

// A piece of a new line of megabytes, and the bytes it is a stretch of when
// it is one of another line's (those of `in` from the piece's start are
// then shared rather than copied where they can be; see PageBlock).
struct LinePiece {
  std::string_view text;
  const LineBytes* in = nullptr;
};

// The bytes of a line of megabytes, shared by the versions of it that edits
// made from one another, each version a stretch of them: Return leaves two
// stretches of the bytes it split, its undo the one they made, and a key
// typed at the end (start) of a version that ends (starts) where the bytes
// written so far do is written into the room beyond, the new version one
// character longer, instead of copying the line. Bytes once written never
// change, so a version stays what it was whatever is made after it, and
// room is claimed by one edit only. Any thread may read and claim.
//
// A new version that cannot be a stretch of bytes already written (lines
// pasted into the middle, a key there, the undo joining two lines) is built
// in new bytes: the longest piece it takes from another line's bytes is
// shared page for page (see PageBlock), and what is left is copied.
class LineBytes {
 public:
  // `text` copied into new bytes with room on both sides; the bytes are kept
  // ones of `spare` when it has them, and given back to it when they go.
  static std::shared_ptr<LineBytes> make(std::string_view text,
                                         const std::shared_ptr<SpareBytes>& spare);
  // The pieces joined, sharing what it can of the bytes they are in.
  static std::shared_ptr<LineBytes> make(std::span<const LinePiece> pieces,
                                         const std::shared_ptr<SpareBytes>& spare);
  ~LineBytes();
  LineBytes(const LineBytes&) = delete;
  LineBytes& operator=(const LineBytes&) = delete;

  // The room left on each side of a line of `size` bytes put into new bytes.
  static std::size_t roomFor(std::size_t size) noexcept;
  const char* data() const noexcept { return block_->data(); }
  // Where the line `make` was given starts, and how many of its bytes it
  // copied rather than shared.
  std::size_t start() const noexcept { return start_; }
  std::size_t copied() const noexcept { return copied_; }
  // Writes `text` at `at` when the written bytes end there (`after`) or
  // start at its end (`before`) and the room holds it, or finds it written
  // there already by an earlier edit; false otherwise.
  bool writeAfter(std::size_t at, std::string_view text);
  bool writeBefore(std::size_t at, std::string_view text);
  std::size_t capacity() const noexcept { return block_->size(); }

 private:
  LineBytes() = default;
  std::unique_ptr<PageBlock> block_;  // its whole size usable
  std::size_t start_ = 0;
  std::size_t copied_ = 0;
  std::atomic<std::size_t> low_{0};   // the claimed bytes are [low_, high_)
  std::atomic<std::size_t> high_{0};
  // The claimed bytes known written, [lowWritten_, highWritten_): another
  // edit may take them as they are.
  std::atomic<std::size_t> lowWritten_{0};
  std::atomic<std::size_t> highWritten_{0};
  std::weak_ptr<SpareBytes> spare_;
};

// A line of megabytes knows the UTF-16 column of a character start about
// every this many bytes, so that a column far into it is found by reading
// from the nearest such place rather than from an end of the line (about
// 10 ms to the middle of 100 MB of Chinese).
inline constexpr std::size_t kPlaceBytes = 256 * 1024;
// Those places of a well-formed line, counted.
std::vector<UTF8Place> placesOf(std::string_view line);

// Lines back to back without their breaks. Never changed once built. A
// chunk of one line of megabytes may instead view a stretch of shared
// bytes (`shared`, from `at`), with `text` empty, and then knows places
// along it (ordered; none at the start).
struct LineChunk {
  std::string text;                    // UTF-8, well-formed
  std::vector<std::size_t> ends;       // end of line i in `text`
  std::vector<std::int64_t> utf16;     // UTF-16 length of line i
  std::vector<api::Eol> eols;          // ending of line i
  std::shared_ptr<LineBytes> shared;
  std::size_t at = 0;
  std::vector<UTF8Place> places;

  std::size_t size() const noexcept { return ends.size(); }
  std::size_t begin(std::size_t i) const noexcept { return i == 0 ? 0 : ends[i - 1]; }
  // The bytes of its lines together.
  std::size_t bytes() const noexcept { return shared ? ends.back() : text.size(); }
  std::string_view line(std::size_t i) const noexcept {
    if (shared) return {shared->data() + at, ends[0]};
    const std::size_t b = begin(i);
    return std::string_view(text).substr(b, ends[i] - b);
  }
};

struct LineTree {
  std::vector<std::shared_ptr<const LineChunk>> chunks;
  // One entry per chunk plus one: entry c is chunk c's first line, the last
  // entry the number of lines.
  std::vector<std::int64_t> starts{0};

  std::int64_t lineCount() const noexcept { return starts.back(); }
  // The chunk that holds a valid line.
  std::size_t chunkOf(std::int64_t line) const noexcept;
};

// A chunk holds about this many lines, and is closed before a line that
// would take it past this many bytes: the byte bound keeps a very long line
// from being copied again by every edit of its neighbours.
inline constexpr std::size_t kChunkLines = 512;
inline constexpr std::size_t kChunkBytes = 32 * 1024;

// The bytes of a long line that nothing holds any more, kept for the line's
// next copy: a key typed in the middle of a line of megabytes builds the
// line anew (bytes written never change), and writing it into memory
// already in use spares the fresh pages the system would otherwise fault in
// and clear at every such key. Two are kept: while the comparison and the
// highlighting of one version run in the background, the version before it
// is already free. Bytes another line still shares are not kept. Lines are
// let go on any thread.
class SpareBytes {
 public:
  // Lines from this size on are built into kept bytes (and kept as shared
  // bytes, see LineBytes).
  static constexpr std::size_t kMinimum = 1024 * 1024;

  // A block of at least `size` bytes, all its own pages: kept bytes when
  // they have the room, else new ones with some room to grow.
  std::unique_ptr<PageBlock> take(std::size_t size);
  // Keeps `block` in place of the smallest kept when it is more room and
  // nothing else maps its bytes.
  void give(std::unique_ptr<PageBlock> block);
  void clear();
  // The room kept, largest first.
  std::array<std::size_t, 2> capacities() const;

 private:
  mutable std::mutex lock_;  // guards kept_
  std::array<std::unique_ptr<PageBlock>, 2> kept_;
};

// Collects lines into chunks.
class ChunkBuilder {
 public:
  // A line of a chunk of its own returns its bytes to `spare` when its
  // chunk goes.
  ChunkBuilder(std::size_t lineLimit = kChunkLines, std::size_t byteLimit = kChunkBytes,
               std::shared_ptr<SpareBytes> spare = nullptr)
      : lineLimit_(lineLimit), byteLimit_(byteLimit), spare_(std::move(spare)) {}
  // Line bytes must be well-formed UTF-8 without CR or LF; `utf16` is their
  // UTF-16 length.
  void add(std::string_view line, std::int64_t utf16, api::Eol eol);
  // The same, taking the bytes over: a line of a chunk's size or more
  // becomes a chunk of its own without being copied.
  void add(std::string&& line, std::int64_t utf16, api::Eol eol);
  // A line that is `size` bytes of `bytes` from `at`, a chunk of its own,
  // with the places along it known.
  void add(std::shared_ptr<LineBytes> bytes, std::size_t at, std::size_t size, std::int64_t utf16,
           api::Eol eol, std::vector<UTF8Place> places);
  // The chunks built so far; the builder is left empty.
  std::vector<std::shared_ptr<const LineChunk>> finish();

 private:
  void close();
  std::size_t lineLimit_;
  std::size_t byteLimit_;
  std::shared_ptr<SpareBytes> spare_;
  std::shared_ptr<LineChunk> current_;
  std::vector<std::shared_ptr<const LineChunk>> done_;
};

// A line to put into a tree; the bytes must stay alive during the call.
struct NewLine {
  std::string_view text;  // well-formed UTF-8 without CR or LF
  std::int64_t utf16 = 0;
  api::Eol eol = api::Eol::none;
  // When set, the string `text` views, which the tree may take over.
  std::string* owned = nullptr;
  // When set, the shared bytes `text` views, from `at`, and the places
  // known along it.
  std::shared_ptr<LineBytes> shared;
  std::size_t at = 0;
  std::vector<UTF8Place> places;
};

// A tree of the given chunks.
std::shared_ptr<LineTree> makeTree(std::vector<std::shared_ptr<const LineChunk>> chunks);

// Replaces lines [first, first + count) of a tree that the caller holds alone
// by `lines`; the range must lie inside the tree. Only the chunks holding the
// range (and a small neighbour, so that chunks do not dwindle) are rebuilt.
// New long lines give their bytes to `spare` when they go.
void replaceLines(LineTree& tree, std::int64_t first, std::int64_t count,
                  std::span<const NewLine> lines, const std::shared_ptr<SpareBytes>& spare = nullptr);

// Sets the ending of a valid line of a tree that the caller holds alone.
void setEol(LineTree& tree, std::int64_t line, api::Eol eol);

}  // namespace tarvel::models::internal
