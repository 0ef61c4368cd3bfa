// Report output: a buffered writer over a file descriptor (standard output in
// the tool) that remembers its first failure. Broken-pipe signals are
// ignored by the tool, so a closed reader or a full disk shows up here as an
// error, and every report turns it into "stdout: <error>" and exit code 2
// instead of ending quietly with a truncated report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trv {

// Bytes collected before they are written.
inline constexpr std::size_t kOutputBufferSize = 8192;

// Writes all of `bytes` to `fd`, retrying after interruptions and partial
// writes. Returns 0 or the error number (a write of zero bytes counts as
// EIO).
int write_all(int fd, std::string_view bytes);

// Not copyable; one thread at a time. The destructor does not flush: a
// report flushes once at its end and reports the outcome.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(kOutputBufferSize); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kOutputBufferSize) {
      buffer_.append(bytes);
    } else {
      write_slow(bytes);
    }
  }
  void put(char c) {
    if (buffer_.size() == kOutputBufferSize) drain();
    buffer_.push_back(c);
  }

  // Writes what is buffered; true when every write so far succeeded.
  bool flush();
  // The first error number, if any write failed.
  std::optional<int> error() const { return error_; }
  // "stdout: <system error text>" for the first failure.
  std::string error_message() const;

 private:
  void write_slow(std::string_view bytes);
  void drain();

  int fd_;
  std::string buffer_;
  std::optional<int> error_;
};

// The message of a failed write to standard output.
std::string stdout_error(int error_number);

}  // namespace trv
