// Helpers of the folder comparison tests: two temporary trees side by side,
// files with set times, and a recording progress sink.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api::testing {

// A scratch folder holding "left" and "right" trees (and anything else a
// test wants beside them).
class FolderPair {
 public:
  FolderPair() {
    std::filesystem::create_directories(left());
    std::filesystem::create_directories(right());
  }

  std::string left() const { return dir_.path("left"); }
  std::string right() const { return dir_.path("right"); }
  std::string root(Side side) const { return side == Side::left ? left() : right(); }
  std::string path(std::string_view rel) const { return dir_.path(rel); }

  // Writes `root/rel` (creating folders) with a fixed modification time, so
  // that equal files pair as same under the quick rule.
  std::string file(Side side, const std::string& rel, const std::string& content,
                   std::int64_t mtime_s = 1'600'000'000) const {
    const std::filesystem::path p = std::filesystem::path(root(side)) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    set_mtime(p.string(), mtime_s);
    return p.string();
  }
  // The same file on both sides.
  void both(const std::string& rel, const std::string& content) const {
    file(Side::left, rel, content);
    file(Side::right, rel, content);
  }
  std::string dir(Side side, const std::string& rel) const {
    const std::filesystem::path p = std::filesystem::path(root(side)) / rel;
    std::filesystem::create_directories(p);
    return p.string();
  }
  static void set_mtime(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

 private:
  TempDir dir_;
};

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Options without exclusions and with the quick rule, so that every test
// item takes part.
inline FolderOptions plain_options() {
  FolderOptions options = defaultFolderOptions();
  options.exclude.clear();
  return options;
}

inline std::shared_ptr<FolderComparison> scanned(const FolderPair& pair,
                                                 FolderOptions options = plain_options()) {
  auto made = FolderComparison::create(pair.left(), pair.right(), options);
  EXPECT_TRUE(made) << made.error().errorDescription();
  if (!made) return nullptr;
  const auto summary = (*made)->scan(nullptr, CancelToken::create());
  EXPECT_TRUE(summary) << summary.error().errorDescription();
  return *made;
}

// The node id of a relative path, failing the test when there is none.
inline std::uint32_t id_of(FolderComparison& c, std::string_view rel) {
  const auto id = c.find(rel);
  EXPECT_TRUE(id.has_value()) << rel;
  return id.value_or(0);
}

// A sink that keeps every report and can run a hook (once) on the first.
class RecordingSink final : public ProgressSink {
 public:
  struct Report {
    std::uint64_t done;
    std::uint64_t total;
    std::string current;
  };
  std::function<void()> on_first;

  void progress(std::uint64_t done, std::uint64_t total, std::string current) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({done, total, std::move(current)});
      if (reports_.size() == 1) hook = std::move(on_first);
    }
    if (hook) hook();
  }
  std::vector<Report> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

inline EngineError engine_error(auto error_case) { return EngineError{std::move(error_case)}; }

}  // namespace tarvel::api::testing
