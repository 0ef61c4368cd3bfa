/*
 * Opens a connection to the server's socket and writes messages to it. Connecting runs in a fixed
 * order: socket, address, connect, owner check, then the second descriptor for reading. An early
 * return closes whatever was opened, because each descriptor is already held by a UniqueFd.
 */
#include "engine-interface/ipc/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine-interface/ipc/internal/socket.h"

namespace tarvel_ipc::client {

Result<Client> Client::connect(std::string_view path) {
  auto socket = detail::stream_socket();
  if (!socket) return std::unexpected(socket.error());
  auto address = detail::socket_address(path);
  if (!address) return std::unexpected(address.error());
  while (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address->addr),
                   address->len) != 0) {
    // A Unix-domain connect that a signal interrupted (while waiting for room
    // in a full backlog) leaves the socket unconnected: try again.
    if (errno == EINTR) continue;
    return std::unexpected(IoError::os(errno));
  }
  auto peer = detail::peer_uid(socket->get());
  if (!peer) return std::unexpected(peer.error());
  if (*peer != ::geteuid()) {
    return std::unexpected(
        IoError::permission_denied(std::string(path) + " belongs to another user"));
  }
  // Socket and reader each close their own descriptor, so they need two numbers; sharing one would
  // close it twice.
  auto reader = detail::duplicate(socket->get());
  if (!reader) return std::unexpected(reader.error());
  return Client(std::move(*socket), std::move(*reader));
}

Result<void> Client::send(const protocol::Message& message) {
  return detail::send_all(socket_.get(), protocol::encode(message));
}

}  // namespace tarvel_ipc::client
