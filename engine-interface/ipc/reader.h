// Reading messages off a stream, one line at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "engine-interface/ipc/error.h"
#include "engine-interface/ipc/fd.h"
#include "engine-interface/ipc/protocol.h"

namespace tarvel_ipc::shared {

// Where a deadline is measured; tests put a clock of their own in.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A read buffer over a descriptor it owns. Used by one thread at a time.
class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(UniqueFd fd, std::size_t capacity = kCapacity);

  int fd() const { return fd_.get(); }

  // From now on every refill must end before `deadline` by `clock`: a refill
  // that would wait past it, or whose bytes arrive at it or later, fails as
  // a timed-out read does (EAGAIN). However the sender spaces its bytes, a
  // message then takes no longer than the deadline allows.
  void set_deadline(std::chrono::steady_clock::time_point deadline, Clock clock);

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
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Clock clock_;

  Result<void> wait_until_readable();
};

// Reads one line (at most 1,048,576 bytes, its LF included) and decodes it.
// nullopt: the stream ended before its first byte, which is no error.
// Errors: a failed read as the system reports it (a passed deadline
// among them); InvalidData "connection closed mid-message" or "message
// exceeds 1 MB"; or a decoding error. Bytes after the LF stay buffered for
// the next call; the bytes of a failed line are dropped.
Result<std::optional<protocol::Message>> read_message(BufferedReader& reader);

}  // namespace tarvel_ipc::shared
