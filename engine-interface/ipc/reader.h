// Reading messages off a stream, one line at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "engine-interface/ipc/error.h"
#include "engine-interface/ipc/fd.h"
#include "engine-interface/ipc/protocol.h"

namespace tarvel_ipc::shared {

// A read buffer over a descriptor it owns. Used by one thread at a time.
class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(UniqueFd fd, std::size_t capacity = kCapacity);

  int fd() const { return fd_.get(); }

  // The bytes held, refilling from the descriptor when none are; an empty
  // span means end of stream. An interrupted read is repeated.
  Result<std::span<const char>> fill();
  void consume(std::size_t n) { begin_ += n; }

 private:
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads one line (at most 1,048,576 bytes, its LF included) and decodes it.
// nullopt: the stream ended before its first byte, which is no error.
// Errors: a failed read as the system reports it (the server's read time-out
// among them); InvalidData "connection closed mid-message" or "message
// exceeds 1 MB"; or a decoding error. Bytes after the LF stay buffered for
// the next call; the bytes of a failed line are dropped.
Result<std::optional<protocol::Message>> read_message(BufferedReader& reader);

}  // namespace tarvel_ipc::shared
