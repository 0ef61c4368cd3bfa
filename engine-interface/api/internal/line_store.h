// The lines of one text-session side: an immutable list of line views plus
// the buffers that hold their bytes. A side keeps it behind a shared pointer,
// so copying a side for a diff or a highlight costs one reference count and
// no text; an edit builds a new store and swaps it in.
//
// The views are kept in chunks of about a thousand lines that stores share:
// an edit builds new chunks only where it lands and shares the rest, so a
// key typed into a 200,000-line side copies a few thousand views, not all
// of them. Work that wants every line in one array (diff, highlight,
// reports) asks for `lines()`, built once per store on first use, on the
// thread that uses it.
//
// Thread safety: a store never changes after it is built; `lines()` may be
// called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::api::internal {

class LineStore {
 public:
  // A buffer that line views point into, and what keeps it alive.
  struct Owner {
    std::shared_ptr<const void> keep;
    const char* begin = nullptr;
    std::size_t size = 0;
  };

  // One empty line.
  static std::shared_ptr<const LineStore> single_empty_line();
  // Lines that point into `owner`'s bytes.
  static std::shared_ptr<const LineStore> over(std::vector<std::string_view> lines, Owner owner);

  // The store with lines [start, start + remove) replaced by copies of
  // `inserted`; the caller has checked the range.
  std::shared_ptr<const LineStore> replaced(std::size_t start, std::size_t remove,
                                            std::span<const std::string> inserted) const;
  // The same with the new lines as views: a line inside one of `shared`'s
  // buffers points into it (the store keeps that buffer alive), any other is
  // copied.
  std::shared_ptr<const LineStore> replaced(std::size_t start, std::size_t remove,
                                            std::span<const std::string_view> inserted,
                                            std::span<const Owner> shared) const;

  std::size_t size() const noexcept { return size_; }
  std::string_view operator[](std::size_t i) const noexcept;
  // Every line in one array (built on the first call).
  const std::vector<std::string_view>& lines() const;
  // The distinct buffers the lines point into.
  std::size_t owner_count() const;
  // Chunks the lines are kept in, for tests of how edits share them.
  std::size_t chunk_count() const noexcept { return chunks_.size(); }
  bool shares_chunk(const LineStore& other, std::size_t chunk) const noexcept;

  // Lines per chunk as loaded and as split after edits; a chunk that edits
  // shrank below the minimum is merged with a neighbour, one that grew past
  // twice the target is split.
  static constexpr std::size_t kChunkLines = 1024;
  static constexpr std::size_t kMinChunkLines = kChunkLines / 4;

 private:
  struct Chunk {
    std::vector<std::string_view> lines;
    // What `lines` point into. Edits add one small buffer each; past
    // kMaxOwners buffers the chunk copies every line outside its largest
    // buffer into one new buffer, so a long editing session keeps no
    // growing chain of small buffers.
    std::vector<Owner> owners;
  };
  static constexpr std::size_t kMaxOwners = 16;

  static void compact(Chunk& chunk);
  // The chunk holding line i (i < size_).
  std::size_t chunk_of(std::size_t i) const noexcept;
  void index_chunks();

  std::vector<std::shared_ptr<const Chunk>> chunks_;
  // First line of each chunk, and size_ last.
  std::vector<std::size_t> starts_;
  std::size_t size_ = 0;

  mutable std::once_flag flat_once_;
  mutable std::vector<std::string_view> flat_;
};

}  // namespace tarvel::api::internal
