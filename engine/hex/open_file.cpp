/*
 * Opens a file read-only and checks it before a caller reads from it. open() gives the descriptor
 * to an OpenFile at once, then examines it. Ownership passes on by leaving -1 in fd_, which the
 * destructor skips.
 */
#include "engine/hex/internal/open_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "engine/text/file.h"

namespace tarvel_core::hex {

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), st_(other.st_) {}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t OpenFile::reported() const {
  // A negative st_size would become a huge number in the cast and exceed the size limit.
  return static_cast<std::uint64_t>(std::max<off_t>(st_.st_size, 0));
}

int OpenFile::release() { return std::exchange(fd_, -1); }

Result<OpenFile> OpenFile::open(const std::string& path, bool wait_for_writer) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait_for_writer ? 0 : O_NONBLOCK);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  OpenFile file(fd);  // closed on every way out
  // errno goes into the error before file's destructor closes the descriptor, which could change
  // it.
  if (::fstat(fd, &file.st_) != 0) return std::unexpected(EngineError::io(path, errno));
  if (file.reported() > text::file::kMaxFileSize) {
    return std::unexpected(EngineError::too_large(file.reported(), text::file::kMaxFileSize));
  }
  // The flag only kept open() from waiting.
  if (!wait_for_writer) (void)::fcntl(fd, F_SETFL, 0);
  return Result<OpenFile>(std::move(file));
}

}  // namespace tarvel_core::hex
