// Per-token tables that start at zero.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace linediff::detail {

// An array of `T` (all bits zero reads as its starting value) taken from
// calloc, which hands out fresh pages without clearing them: a table sized by
// the token count costs only the pages of the tokens a computation meets,
// where a cleared vector faults in every page of it at once.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Replaces the contents by `n` zeroed elements.
  void allocate(std::size_t n) {
    data_.reset(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T))));
    if (!data_) throw std::bad_alloc();
    size_ = n;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T* data() { return data_.get(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace linediff::detail
