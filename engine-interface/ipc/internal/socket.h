// Socket plumbing shared by the client and the server.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "engine-interface/ipc/error.h"
#include "engine-interface/ipc/fd.h"

namespace tarvel_ipc::detail {

// The socket path rule with its inputs given (null: variable unset).
std::string socket_path_for(const char* tarvel_socket, const char* home, unsigned euid);

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
};

// The address of a filesystem socket. An empty path is refused too: on Linux
// it would name an abstract socket instead of a file.
Result<SocketAddress> socket_address(std::string_view path);

// A Unix-domain stream socket, close-on-exec.
Result<UniqueFd> stream_socket();

// A second descriptor onto the same socket, close-on-exec, numbered 3 or
// higher so that it never lands on a standard stream.
Result<UniqueFd> duplicate(int fd);

// The user id of the connected peer, as the kernel recorded it at connect.
Result<uid_t> peer_uid(int fd);

// Writes all of `bytes`; interrupted and partial writes continue. A closed
// peer gives EPIPE instead of SIGPIPE.
Result<void> send_all(int fd, std::string_view bytes);

}  // namespace tarvel_ipc::detail
