// A temporary folder tree for tests, removed with everything in it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarvel_core::folder::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-folder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    // Restore access to anything a test locked before removing it.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Writes a file (creating its folders) and, when given, sets its
  // modification time in nanoseconds since 1970.
  std::string file(const std::string& rel, const std::string& content, std::int64_t mtime_ns = -1) const {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    if (mtime_ns >= 0) set_mtime(rel, mtime_ns);
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    if (::symlink(target.c_str(), path(rel).c_str()) != 0) std::abort();
  }
  // Writes other contents into the file itself (the same inode) and sets
  // its modification time back, as a copy or an unpacked archive that keeps
  // times does. Written again until its status-change time has moved on (the
  // clock behind it ticks coarsely), so that the rewrite shows there.
  void rewrite_keeping_time(const std::string& rel, const std::string& content,
                            std::int64_t mtime_ns) const {
    const std::int64_t before = ctime_ns(rel);
    do {
      file(rel, content, mtime_ns);
    } while (ctime_ns(rel) == before);
  }
  // Puts a new file in place of `rel` (renamed over it) with a given time.
  void replace_keeping_time(const std::string& rel, const std::string& content,
                            std::int64_t mtime_ns) const {
    const std::string fresh = file(rel + ".new", content, mtime_ns);
    if (::rename(fresh.c_str(), path(rel).c_str()) != 0) std::abort();
  }
  // Makes `rel` a hard link to the file `target` in place of what it was.
  void hard_link_over(const std::string& rel, const std::string& target) const {
    const std::string linked = path(rel + ".new");
    if (::link(path(target).c_str(), linked.c_str()) != 0 ||
        ::rename(linked.c_str(), path(rel).c_str()) != 0) {
      std::abort();
    }
  }
  std::int64_t ctime_ns(const std::string& rel) const {
    struct stat st {};
    if (::stat(path(rel).c_str(), &st) != 0) std::abort();
    return std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  }
  void set_mtime(const std::string& rel, std::int64_t ns) const {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ns / 1'000'000'000;
    times[1].tv_nsec = ns % 1'000'000'000;
    if (::utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
  }

 private:
  std::string root_;
};

}  // namespace tarvel_core::folder::testing
