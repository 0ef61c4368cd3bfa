// The command-line tool's end of a connection: one request, its answers.
#pragma once

#include <optional>
#include <string_view>

#include "engine-interface/ipc/error.h"
#include "engine-interface/ipc/fd.h"
#include "engine-interface/ipc/protocol.h"
#include "engine-interface/ipc/reader.h"

namespace tarvel_ipc::client {

// Writes go to the socket, reads through an 8 KiB buffer over a duplicate of
// it; releasing the client closes both. No time-outs: a waiting client waits
// as long as the comparison stays open. Movable; used by one thread.
class Client {
 public:
  // Connects and checks that the peer runs as our effective user.
  // Errors: InvalidInput for a path with a zero byte, empty, or longer than
  // 103 bytes; Os as the system reports it (ENOENT: no socket file,
  // ECONNREFUSED: a stale one); PermissionDenied "<path> belongs to another
  // user", before anything is sent.
  static Result<Client> connect(std::string_view path);

  // Encodes the message whole, then writes all of it. A peer that has gone
  // gives an error (EPIPE), never SIGPIPE.
  Result<void> send(const protocol::Message& message);

  // The next answer, as shared::read_message.
  Result<std::optional<protocol::Message>> receive() { return shared::read_message(reader_); }

  shared::BufferedReader& reader() { return reader_; }
  int fd() const { return socket_.get(); }

 private:
  Client(UniqueFd socket, UniqueFd reader)
      : socket_(std::move(socket)), reader_(std::move(reader)) {}

  UniqueFd socket_;
  shared::BufferedReader reader_;
};

}  // namespace tarvel_ipc::client
