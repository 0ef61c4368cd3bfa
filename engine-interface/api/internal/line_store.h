// The lines of one text-session side: an immutable list of line views plus
// the buffers that hold their bytes. A side keeps it behind a shared pointer,
// so copying a side for a diff or a highlight costs one reference count and
// no text; an edit builds a new store and swaps it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

  std::size_t size() const noexcept { return lines_.size(); }
  std::string_view operator[](std::size_t i) const noexcept { return lines_[i]; }
  const std::vector<std::string_view>& lines() const noexcept { return lines_; }
  std::size_t owner_count() const noexcept { return owners_.size(); }

 private:
  // Edits add one small buffer each; past this many buffers the store copies
  // every line that lives outside its largest buffer into one new buffer, so
  // a long editing session does not keep a growing chain of small buffers
  // (and copying a store stays cheap).
  static constexpr std::size_t kMaxOwners = 16;

  void compact();

  std::vector<std::string_view> lines_;
  std::vector<Owner> owners_;
};

}  // namespace tarvel::api::internal
