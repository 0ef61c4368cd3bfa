// The error of the socket layer: a kind and a text for people. Failures of
// the operating system keep their error number so that callers can tell
// "nobody listens" (not found, refused) from other faults.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarvel_ipc {

enum class IoErrorKind : std::uint8_t {
  Os,                // a system call failed; `os_code` holds errno
  InvalidData,       // a message could not be read or decoded
  InvalidInput,      // a socket path cannot form a socket address
  PermissionDenied,  // the peer belongs to another user
  WriteZero,         // a write made no progress
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Os;
  int os_code = 0;   // Os only
  std::string text;  // shown to people as it is

  // The system's description, then " (os error N)".
  static IoError os(int code);
  static IoError invalid_data(std::string text);
  static IoError invalid_input(std::string text);
  static IoError permission_denied(std::string text);
  static IoError write_zero();

  bool is_os(int code) const { return kind == IoErrorKind::Os && os_code == code; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using Result = std::expected<T, IoError>;

}  // namespace tarvel_ipc
