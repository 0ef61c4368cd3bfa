// Memory for the bytes of a line of megabytes whose whole pages another
// block can take as they are, sharing the memory, instead of copying them.
// Lines pasted into the middle of a line of 100 MB make two new lines, its
// head with the first pasted line after it and the last pasted line with its
// tail before it; the undo joins the two again. Lines are contiguous bytes,
// so each new line needs its halves in new memory: copied, 100 MB a step.
// Shared, each half's pages are mapped at the right place of the new line's
// block and only the pages around them are written.
//
// The bytes live in a memory file of the block's own; a stretch mapped from
// another block reads that block's file (or whichever file it maps there
// itself). Only whole pages that hold written bytes are ever shared, and
// bytes once written never change, so a block never sees another's writes.
// Where the system has no memory files, or the process holds many already
// (each takes a descriptor), a block is plain memory and nothing is shared
// from it: its line is copied when edited, as a plain string would be.
//
// Thread-safety: a block is built by one thread; once built, any thread may
// read it and map from it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tarvel::models::internal {

class PageBlock {
 public:
  // A block of at least `size` bytes, whole pages. Throws std::bad_alloc
  // when the system gives no memory.
  explicit PageBlock(std::size_t size);
  ~PageBlock();
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  static std::size_t pageSize() noexcept;

  char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  // Maps the whole pages of [at, at + length) to the memory that holds
  // `from`'s bytes [fromAt, fromAt + length), when the two stretches start
  // at the same place in a page; those bytes must be written and never be
  // written again. Returns the stretch mapped as offsets of this block,
  // page-aligned and empty when nothing was; the rest the caller copies.
  struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  Stretch share(std::size_t at, const PageBlock& from, std::size_t fromAt, std::size_t length);

  // Whether nothing else maps its own memory, so that it may be written anew
  // (after `reclaim`) for another line.
  bool reusable() const noexcept;
  // Makes every page its own again, as a new block's.
  void reclaim();
  // Bytes of [begin, end) mapped from other blocks.
  std::size_t sharedWithin(std::size_t begin, std::size_t end) const noexcept;

 private:
  struct File;
  // A stretch of this block mapped from another's file.
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::shared_ptr<File> file;
    std::size_t fileAt = 0;
  };
  // Whether the stretch [begin, end) of this block can be mapped elsewhere;
  // calls `each(begin, end, file, fileAt)` for the parts of it in order.
  template <class Each>
  bool eachPart(std::size_t begin, std::size_t end, Each each) const;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<File> own_;  // null where the system has no memory files
  std::vector<Run> runs_;      // ordered, disjoint
};

}  // namespace tarvel::models::internal
