/*
 * Collects report bytes and passes them to a descriptor in blocks. Once a write has failed,
 * draining only empties the buffer and nothing more reaches the descriptor, so the caller learns
 * of it from the final flush.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>

#include "engine/error.h"

namespace trv {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string stdout_error(int error_number) {
  return tarvel_core::EngineError::io("stdout", error_number).to_string();
}

void Output::drain() {
  if (!error_) {
    if (const int e = write_all(fd_, buffer_); e != 0) error_ = e;
  }
  // Emptied after a failure too, so later writes are dropped cheaply.
  buffer_.clear();
}

void Output::write_slow(std::string_view bytes) {
  drain();
  // The buffer is empty here, so order holds either way: 8191 bytes are buffered, 8192 go straight
  // out.
  if (bytes.size() < kOutputBufferSize) {
    buffer_.append(bytes);
  } else if (!error_) {
    if (const int e = write_all(fd_, bytes); e != 0) error_ = e;
  }
}

bool Output::flush() {
  drain();
  return !error_;
}

std::string Output::error_message() const { return error_ ? stdout_error(*error_) : std::string(); }

}  // namespace trv
