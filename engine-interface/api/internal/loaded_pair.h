// The two files a hex or table session compares: their paths and what was
// loaded from them, kept under one lock so that a swap moves both together.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "engine-interface/api/error.h"

namespace tarvel::api::internal {

template <class T>
class LoadedPair {
 public:
  struct Contents {
    std::array<std::string, 2> paths;
    std::array<T, 2> loaded;
  };

  // Loads both sides with `load` (path -> Result<T>), left first.
  template <class Load>
  static Result<Contents> load_both(const Load& load, const std::string& left,
                                    const std::string& right) {
    auto l = load(left);
    if (!l) return std::unexpected(std::move(l.error()));
    auto r = load(right);
    if (!r) return std::unexpected(std::move(r.error()));
    return Contents{{left, right}, {std::move(*l), std::move(*r)}};
  }

  void set(Contents contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
  }

  Contents snapshot() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }

  // Loads both paths again outside the lock; a failed load keeps what was there.
  template <class Load>
  Result<void> reload(const Load& load) {
    std::array<std::string, 2> paths;
    {
      std::lock_guard lock(mutex_);
      paths = contents_.paths;
    }
    auto fresh = load_both(load, paths[0], paths[1]);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    std::lock_guard lock(mutex_);
    // Paths change only by swap: when one ran while the files were read,
    // what was read for the old left path now belongs on the right.
    if (contents_.paths == paths) {
      contents_.loaded = std::move(fresh->loaded);
    } else {
      contents_.loaded = {std::move(fresh->loaded[1]), std::move(fresh->loaded[0])};
    }
    return {};
  }

  void swap() {
    std::lock_guard lock(mutex_);
    std::swap(contents_.paths[0], contents_.paths[1]);
    std::swap(contents_.loaded[0], contents_.loaded[1]);
  }

 private:
  mutable std::mutex mutex_;  // guards contents_
  Contents contents_;
};

}  // namespace tarvel::api::internal
