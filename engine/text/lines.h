// Line splitting: a text becomes its lines (without their breaks) and one
// line-ending code per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel_core::text {

// The line ending of one line, one byte as it crosses the engine interface.
enum class Eol : std::uint8_t {
  None = 0,  // the last line, without a break
  Lf = 1,
  CrLf = 2,
  Cr = 3,
};

}  // namespace tarvel_core::text

namespace tarvel_core::text::lines {

// Leaves new elements uninitialised on resize, so a buffer about to be
// written in full costs no clearing pass.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A random-access iterator over a list of lines read by index as views.
template <class List>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using reference = std::string_view;
  using pointer = void;

  IndexIterator() = default;
  IndexIterator(const List* list, std::size_t i) : list_(list), i_(i) {}
  std::string_view operator*() const { return (*list_)[i_]; }
  std::string_view operator[](difference_type d) const {
    return (*list_)[static_cast<std::size_t>(static_cast<difference_type>(i_) + d)];
  }
  IndexIterator& operator++() { ++i_; return *this; }
  IndexIterator operator++(int) { auto t = *this; ++i_; return t; }
  IndexIterator& operator--() { --i_; return *this; }
  IndexIterator operator--(int) { auto t = *this; --i_; return t; }
  IndexIterator& operator+=(difference_type d) {
    i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + d);
    return *this;
  }
  IndexIterator& operator-=(difference_type d) { return *this += -d; }
  friend IndexIterator operator+(IndexIterator it, difference_type d) { return it += d; }
  friend IndexIterator operator+(difference_type d, IndexIterator it) { return it += d; }
  friend IndexIterator operator-(IndexIterator it, difference_type d) { return it -= d; }
  friend difference_type operator-(IndexIterator a, IndexIterator b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  friend bool operator==(IndexIterator a, IndexIterator b) { return a.i_ == b.i_; }
  friend auto operator<=>(IndexIterator a, IndexIterator b) { return a.i_ <=> b.i_; }

 private:
  const List* list_ = nullptr;
  std::size_t i_ = 0;
};

// A list of lines held as one buffer plus the byte range of each line in it,
// so a file of millions of lines costs a few allocations rather than one per
// line; the buffer of a split text is the text itself, breaks and all, so
// splitting copies nothing. Lines are UTF-8 (not checked) and read as views
// that stay valid until the list is changed or destroyed. A plain value:
// copyable and movable.
class LineList {
 public:
  using const_iterator = IndexIterator<LineList>;

  LineList() = default;
  LineList(std::initializer_list<std::string_view> lines);
  explicit LineList(std::span<const std::string> lines);

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // The bytes the lines are held in, their breaks included.
  std::size_t byte_size() const { return bytes_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint64_t start = starts_[i] & kStartMask;
    const std::uint64_t next = i + 1 < starts_.size() ? starts_[i + 1] & kStartMask : bytes_.size();
    return std::string_view(bytes_.data() + start, next - start - (starts_[i] >> kBreakShift));
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(std::string_view line);
  void reserve(std::size_t lines, std::size_t bytes);
  void clear();

  std::vector<std::string> to_strings() const;

  // Equal when the lines are equal, however they are stored.
  friend bool operator==(const LineList& a, const LineList& b);

 private:
  friend struct Splitter;
  // Each entry is a line's start in bytes_ with, in the top two bits, the
  // length of the break that follows the line there (0 to 2 bytes): a line
  // ends where the next begins less its break, so 8 bytes describe a line.
  static constexpr int kBreakShift = 62;
  static constexpr std::uint64_t kStartMask = (std::uint64_t{1} << kBreakShift) - 1;
  std::string bytes_;
  std::vector<std::uint64_t, UninitAllocator<std::uint64_t>> starts_;
};

// Lines read by index, seen through views: either an array of views or a
// line list's own lines, so that work over a loaded file needs no array of
// views beside it (16 bytes a line). A plain value, cheap to copy, valid as
// long as what it reads.
class LineSeq {
 public:
  using const_iterator = IndexIterator<LineSeq>;

  LineSeq() = default;
  LineSeq(std::span<const std::string_view> views)  // NOLINT: implicit on purpose
      : views_(views.data()), size_(views.size()) {}
  LineSeq(const std::vector<std::string_view>& views)  // NOLINT
      : LineSeq(std::span<const std::string_view>(views)) {}
  LineSeq(const LineList& list)  // NOLINT
      : list_(&list), size_(list.size()) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    return list_ != nullptr ? (*list_)[first_ + i] : views_[i];
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  // Lines [start, start + count), which must exist.
  LineSeq subspan(std::size_t start, std::size_t count) const {
    LineSeq sub = *this;
    if (list_ != nullptr) {
      sub.first_ = first_ + start;
    } else {
      sub.views_ = views_ + start;
    }
    sub.size_ = count;
    return sub;
  }
  // The views of the lines when they are held as an array, else none.
  std::optional<std::span<const std::string_view>> views() const {
    if (list_ != nullptr) return std::nullopt;
    return std::span<const std::string_view>(views_, size_);
  }

 private:
  const std::string_view* views_ = nullptr;  // the array, when there is no list
  const LineList* list_ = nullptr;
  std::size_t first_ = 0;  // in the list
  std::size_t size_ = 0;
};

struct SplitText {
  LineList lines;
  std::vector<Eol> eols;  // parallel to `lines`
};

// Splits `text` in one scan: LF ends a line (Lf), CR LF ends one (CrLf), a CR
// not followed by LF ends one (Cr); text after the last break is a last line
// with Eol::None. A text ending with a break has no empty line after it; an
// empty text has no lines. Form feed, U+0085 and U+2028 are ordinary
// characters. Takes the text by value to reuse its buffer.
SplitText split_lines(std::string text);

// split_lines for a text that must be well-formed UTF-8, checked in the same
// pass (64 bytes at a time where the processor allows): the lines, taking over
// the buffer of `text`, or none with `text` unchanged when it is not UTF-8.
std::optional<SplitText> split_utf8(std::string& text);

}  // namespace tarvel_core::text::lines
