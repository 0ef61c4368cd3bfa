/*
 * Opens paths without waiting on pipes, tells what they are, and reads regular files up to an
 * optional size cap. Both public functions open first and then examine the descriptor with fstat,
 * so the kind found belongs to the very file that was opened. readOpened leaves the descriptor
 * open, and its caller closes it whatever the result.
 */
#include "app/shell/shared/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel::shell {

namespace {

int openWithoutWaiting(const std::string& path) {
  // O_NOCTTY: a terminal device must not become ours by being looked at.
  int fd;
  do {
    // O_NONBLOCK lets the open return at once on a pipe that has no writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ReadableKind kindOf(const struct stat& meta) {
  if (S_ISREG(meta.st_mode)) return ReadableKind::regular;
  // The null device is character device 1:3 wherever it is linked from.
  if (S_ISCHR(meta.st_mode) && ::major(meta.st_rdev) == 1 && ::minor(meta.st_rdev) == 3) {
    return ReadableKind::nullDevice;
  }
  return ReadableKind::other;
}

SmallFileRead readOpened(int fd, std::optional<std::size_t> cap, std::string& out) {
  struct stat meta {};
  if (::fstat(fd, &meta) != 0 || kindOf(meta) != ReadableKind::regular) {
    return SmallFileRead::failed;
  }
  if (cap && static_cast<std::size_t>(meta.st_size) > *cap) return SmallFileRead::failed;
  // Failures before this point leave `out` untouched; a later one may leave part of the file in
  // it.
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return SmallFileRead::read;
    if (got < 0) {
      if (errno == EINTR) continue;
      return SmallFileRead::failed;
    }
    out.append(buffer, static_cast<std::size_t>(got));
    // The file may grow while it is read.
    if (cap && out.size() > *cap) return SmallFileRead::failed;
  }
}

}  // namespace

std::expected<ReadableKind, int> readableKind(const std::string& path) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  const int fd = openWithoutWaiting(path);
  if (fd < 0) return std::unexpected(errno);
  struct stat meta {};
  const bool examined = ::fstat(fd, &meta) == 0;
  // Saved before the close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!examined) return std::unexpected(error);
  return kindOf(meta);
}

SmallFileRead readSmallFile(const std::string& path, std::optional<std::size_t> cap,
                            std::string& out) {
  if (path.find('\0') != std::string::npos) return SmallFileRead::failed;
  const int fd = openWithoutWaiting(path);
  if (fd < 0) {
    // ENOTDIR means that a component before the last is not a folder, so nothing can exist at the
    // path.
    return errno == ENOENT || errno == ENOTDIR ? SmallFileRead::missing : SmallFileRead::failed;
  }
  const SmallFileRead result = readOpened(fd, cap, out);
  ::close(fd);
  return result;
}

}  // namespace tarvel::shell
