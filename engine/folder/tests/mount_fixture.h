// A small tmpfs mounted on a folder for the length of a test: a volume of its
// own (its top folder is where the volume's Trash lives), and one that can
// be filled up. Mounting needs root or CAP_SYS_ADMIN; where the system
// refuses it, the test that needs it is skipped with the reason.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace tarvel_core::folder::testing {

class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      dir_ = dir;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return !dir_.empty(); }
  bool remount_read_only() const {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
  }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  std::string why_;
};

// Writes a file at `path` until the volume holding it has no room left;
// answers whether it ended with ENOSPC.
inline bool fill_volume(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string block(4096, 'x');
  int err = 0;
  for (;;) {
    if (::write(fd, block.data(), block.size()) < 0) {
      err = errno;
      break;
    }
  }
  // Also the last partial page.
  while (::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
  return err == ENOSPC;
}

}  // namespace tarvel_core::folder::testing

#define TARVEL_SKIP_UNLESS_MOUNTED(m) \
  if (!(m).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (m).why()
