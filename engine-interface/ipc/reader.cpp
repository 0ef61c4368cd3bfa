/*
 * Collects one line from a descriptor and passes it to the decoder. read_message loops over fill,
 * which lends a view of the buffered bytes, and consume, which steps past those taken. With a
 * deadline set, a refill polls before it reads.
 */
#include "engine-interface/ipc/reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tarvel_ipc::shared {

BufferedReader::BufferedReader(UniqueFd fd, std::size_t capacity)
    : fd_(std::move(fd)), buffer_(new char[capacity]), capacity_(capacity) {}

void BufferedReader::set_deadline(std::chrono::steady_clock::time_point deadline, Clock clock) {
  deadline_ = deadline;
  clock_ = std::move(clock);
}

Result<void> BufferedReader::wait_until_readable() {
  using namespace std::chrono;
  for (;;) {
    // Measured anew each round, so an interrupted or capped poll just leads to another: with 90 s
    // left it waits 60 s, then about 30.
    const auto left = *deadline_ - clock_();
    if (left <= steady_clock::duration::zero()) return std::unexpected(IoError::os(EAGAIN));
    // Rounded up, so that the wait never ends just short of the deadline
    // and spins; capped to what poll takes.
    const auto wait = std::min(ceil<milliseconds>(left), milliseconds(60'000));
    pollfd fd{fd_.get(), POLLIN, 0};
    const int r = ::poll(&fd, 1, static_cast<int>(wait.count()));
    // A hang-up or socket error also counts as ready; the read that follows reports it.
    if (r > 0) return {};
    // Nothing yet: the clock says whether the time is up.
    if (r < 0 && errno != EINTR) return std::unexpected(IoError::os(errno));
  }
}

Result<std::span<const char>> BufferedReader::fill() {
  // Held bytes are returned without a look at the deadline. A refill overwrites the buffer, which
  // ends earlier spans.
  if (begin_ == end_) {
    begin_ = end_ = 0;
    for (;;) {
      if (deadline_) {
        if (auto ready = wait_until_readable(); !ready) return std::unexpected(ready.error());
      }
      ssize_t n = ::read(fd_.get(), buffer_.get(), capacity_);
      if (n >= 0) {
        // Bytes that came after the deadline came too late.
        if (n > 0 && deadline_ && clock_() >= *deadline_)
          return std::unexpected(IoError::os(EAGAIN));
        // At end of stream n is 0, so both offsets stay 0 and the span is empty.
        end_ = static_cast<std::size_t>(n);
        break;
      }
      if (errno != EINTR) return std::unexpected(IoError::os(errno));
    }
  }
  return std::span<const char>(buffer_.get() + begin_, end_ - begin_);
}

Result<std::optional<protocol::Message>> read_message(BufferedReader& reader) {
  std::size_t allowance = protocol::kMaxMessageBytes;
  std::string line;
  bool complete = false;
  while (allowance > 0) {
    auto held = reader.fill();
    if (!held) return std::unexpected(held.error());
    if (held->empty()) break;
    // With 6 bytes of allowance left, an LF in the seventh held byte is not seen and the line
    // fails as too long.
    std::size_t look = std::min(held->size(), allowance);
    const void* lf = std::memchr(held->data(), '\n', look);
    std::size_t take =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - held->data()) + 1 : look;
    line.append(held->data(), take);
    reader.consume(take);
    allowance -= take;
    if (lf) {
      complete = true;
      break;
    }
  }
  // A bare LF is not empty here and goes to decode.
  if (line.empty()) return std::nullopt;
  if (!complete) {
    return std::unexpected(IoError::invalid_data(line.size() >= protocol::kMaxMessageBytes
                                                     ? "message exceeds 1 MB"
                                                     : "connection closed mid-message"));
  }
  auto message = protocol::decode(line);
  if (!message) return std::unexpected(message.error());
  return std::optional<protocol::Message>(std::move(*message));
}

}  // namespace tarvel_ipc::shared
