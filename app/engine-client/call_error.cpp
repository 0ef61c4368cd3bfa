/*
 * Converts the exception being handled into a CallError and renders error values as debug text.
 * currentFailure sorts by exception type, and its catch clauses must stay ordered from specific to
 * general. The errorDescription functions turn the results, and the socket server's own errors,
 * into strings.
 */
#include "app/engine-client/call_error.h"

#include <exception>
#include <new>

#include "engine/error.h"
#include "engine/memory.h"

namespace tarvel::client {

namespace {
constexpr const char* kUnknownFault = "the engine failed unexpectedly";
}  // namespace

CallError currentFailure(std::string operation) {
  try {
    // Rethrows the caller's current exception so that the clauses below can sort it; with none in
    // flight, this calls std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    const tarvel_core::EngineError ran_out = tarvel_core::memory::ran_out();
    return CallError(api::EngineError{api::EngineError::OutOfMemory{ran_out.size, ran_out.limit}});
  } catch (const api::InternalFailure& failure) {
    return CallError(InternalError{failure.operation(), failure.what()});
  } catch (const std::exception& e) {
    std::string what = e.what();
    // An exception may carry an empty text, which would leave the message blank.
    if (what.empty()) what = kUnknownFault;
    return CallError(InternalError{std::move(operation), std::move(what)});
  } catch (...) {
    return CallError(InternalError{std::move(operation), kUnknownFault});
  }
}

std::string CallError::errorDescription() const {
  if (const api::EngineError* e = engineError()) return e->errorDescription();
  return std::get<InternalError>(value_).message;
}

std::string errorDescription(const tarvel_ipc::IpcError& error) {
  using tarvel_core::quote_text;
  // Io breaks out to the return below, which therefore also serves any value outside the two
  // enumerators.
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
