#include "app/engine-client/call_error.h"

#include "engine/error.h"

namespace tarvel::client {

std::string CallError::errorDescription() const {
  if (const api::EngineError* e = engineError()) return e->errorDescription();
  return std::get<InternalError>(value_).message;
}

std::string errorDescription(const tarvel_ipc::IpcError& error) {
  using tarvel_core::quote_text;
  switch (error.kind) {
    case tarvel_ipc::IpcError::Kind::AlreadyRunning:
      return "TarvelEngine.IpcError.AlreadyRunning(path: " + quote_text(error.path) + ")";
    case tarvel_ipc::IpcError::Kind::Io:
      break;
  }
  return "TarvelEngine.IpcError.Io(message: " + quote_text(error.message) + ")";
}

std::string errorDescription(const tarvel_ipc::CliRejection& rejection) {
  return "TarvelEngine.CliRejection.Rejected(message: " + tarvel_core::quote_text(rejection.message) +
         ")";
}

}  // namespace tarvel::client
