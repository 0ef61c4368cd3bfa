/*
 * Wraps the system calls beneath a Unix-domain connection and turns their failures into IoError
 * values. New descriptors go straight into a UniqueFd, which the caller then owns. Where a call
 * fails, errno is read at once, before another call can overwrite it.
 */
#include "engine-interface/ipc/internal/socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine-interface/ipc/socket_path.h"

namespace tarvel_ipc::detail {

Result<SocketAddress> socket_address(std::string_view path) {
  if (path.empty()) return std::unexpected(IoError::invalid_input("socket path must not be empty"));
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::invalid_input("paths must not contain interior null bytes"));
  }
  if (path.size() > kMaxSocketPathBytes) {
    return std::unexpected(IoError::invalid_input("path must be shorter than SUN_LEN"));
  }
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  a.addr.sun_path[path.size()] = '\0';
  // The length counts the family field, the path and its closing zero: on Linux a 9-byte path
  // gives 2 + 9 + 1 = 12.
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

Result<UniqueFd> stream_socket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IoError::os(errno));
  return UniqueFd(fd);
}

Result<UniqueFd> duplicate(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(IoError::os(errno));
  return UniqueFd(copy);
}

Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(IoError::os(errno));
  }
  return cred.uid;
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      // An interrupted send has taken no bytes, so repeating it duplicates nothing.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::os(errno));
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    // Only the accepted part is dropped: if 4 of 10 bytes were taken, the next round sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarvel_ipc::detail
