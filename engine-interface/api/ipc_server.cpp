/*
 * Wraps the socket server so that every operation on it runs inside `internal::guarded` under its
 * own name. `start` is the one way to an instance, so `server_` is set before `complete` or `stop`
 * can be called.
 */
#include "engine-interface/api/ipc_server.h"

#include <utility>

#include "engine-interface/api/internal/call.h"
#include "engine-interface/ipc/server.h"
#include "engine-interface/ipc/socket_path.h"
#include "engine/error.h"

namespace tarvel::api {

IpcServer::IpcServer(std::unique_ptr<tarvel_ipc::server::Server> server)
    : server_(std::move(server)) {}

// Defined here because the header only declares `Server`, and destroying the `unique_ptr` needs
// the complete type.
IpcServer::~IpcServer() = default;

std::expected<std::shared_ptr<IpcServer>, IpcError> IpcServer::start(
    const std::string& socketPath, std::shared_ptr<CliHandler> handler) {
  return internal::guarded(
      "IpcServer.start", [&]() -> std::expected<std::shared_ptr<IpcServer>, IpcError> {
        // A missing handler breaks the caller's contract and is thrown, while a failed start is
        // returned as an `IpcError` value.
        if (!handler) throw InternalFailure("IpcServer.start", "argument handler: no handler");
        auto server = tarvel_ipc::server::Server::start(socketPath, std::move(handler));
        if (!server) return std::unexpected(std::move(server.error()));
        // `std::make_shared` cannot reach the private constructor, hence the plain `new`.
        return std::shared_ptr<IpcServer>(new IpcServer(std::move(*server)));
      });
}

void IpcServer::complete(const std::string& requestId, std::int32_t exitCode) {
  internal::guarded("IpcServer.complete", [&] { server_->complete(requestId, exitCode); });
}

void IpcServer::stop() {
  internal::guarded("IpcServer.stop", [&] { server_->stop(); });
}

std::string defaultSocketPath() {
  return internal::guarded("defaultSocketPath", [] {
    return tarvel_core::to_utf8_lossy(tarvel_ipc::default_socket_path());
  });
}

}  // namespace tarvel::api
