// The application's socket server as an engine object, and the default
// socket path as text. A thin face over engine-interface/ipc, which holds
// the server, the protocol and the values they exchange (CliHandler,
// CliRequest, CliRejection, IpcError).
//
// Shared through std::shared_ptr and callable from any thread. Releasing the
// last holder stops the server as `stop` does.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "engine-interface/ipc/handler.h"

namespace tarvel_ipc::server {
class Server;
}

namespace tarvel::api {

using tarvel_ipc::CliHandler;
using tarvel_ipc::CliRejection;
using tarvel_ipc::CliRequest;
using tarvel_ipc::IpcError;

class IpcServer {
 public:
  // Binds the socket at `socketPath` and starts accepting; the server keeps
  // the handler until it is released. AlreadyRunning when another server
  // answers there; Io for any other failure.
  static std::expected<std::shared_ptr<IpcServer>, IpcError> start(
      const std::string& socketPath, std::shared_ptr<CliHandler> handler);
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Sends "done" with the code to the client waiting on the request, now or
  // as soon as it has been told "accepted"; an id not pending is ignored.
  void complete(const std::string& requestId, std::int32_t exitCode);

  // Stops accepting, ends every connection and removes the socket file;
  // returns once no other thread is inside a handler call. Idempotent.
  void stop();

 private:
  explicit IpcServer(std::unique_ptr<tarvel_ipc::server::Server> server);
  std::unique_ptr<tarvel_ipc::server::Server> server_;
};

// The socket path the application listens on (TARVEL_SOCKET, else under
// HOME, else under /tmp) as UTF-8, with U+FFFD for invalid bytes.
std::string defaultSocketPath();

}  // namespace tarvel::api
