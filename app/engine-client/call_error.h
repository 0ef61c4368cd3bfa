// What the application receives from an engine call made through the client
// layer: the value, or why there is none.
//
// Engine calls return their `EngineError` as a value. A call can also break
// off unexpectedly (the interface throws `InternalFailure`); the client layer
// turns that into an `InternalError` of the same call instead of letting it
// end the process, and memory running out (`std::bad_alloc`) into the
// engine's `OutOfMemory` error, which the user is shown in their words. Both
// travel as a `CallError`, so an awaiting model handles one error type and
// still sees every EngineError exactly as the engine made it.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "engine-interface/api/error.h"
#include "engine-interface/ipc/handler.h"

namespace tarvel::client {

// A call that broke off unexpectedly. The application shows it by its
// description alone, so that the engine's own words reach the user. Has no
// equality on purpose: callers are not meant to test for particular faults.
struct InternalError {
  std::string operation;  // the call that failed, e.g. "TextSession.diff"; may be empty
  std::string message;    // never empty

  const std::string& errorDescription() const noexcept { return message; }
};

class CallError {
 public:
  CallError(api::EngineError error) : value_(std::move(error)) {}  // NOLINT: implicit on purpose
  CallError(InternalError error) : value_(std::move(error)) {}     // NOLINT

  // The engine's error, or null for an internal failure.
  const api::EngineError* engineError() const noexcept {
    return std::get_if<api::EngineError>(&value_);
  }
  const InternalError* internalError() const noexcept {
    return std::get_if<InternalError>(&value_);
  }
  // Whether this is the engine's error of that case, e.g. is<Cancelled>().
  template <class Case>
  bool is() const noexcept {
    const api::EngineError* e = engineError();
    return e != nullptr && e->get_if<Case>() != nullptr;
  }

  // The engine error's debug rendering, or the internal failure's message.
  std::string errorDescription() const;

 private:
  std::variant<api::EngineError, InternalError> value_;
};

// The outcome of one call: the value, or the error of that call.
template <class T>
using Outcome = std::expected<T, CallError>;

// The error of the exception being handled; call it only inside a catch
// block. Memory running out is the engine's OutOfMemory error with the limit
// of now; the interface's InternalFailure an InternalError of the call it
// names; any other exception an InternalError of `operation` (which may be
// empty) with its text.
CallError currentFailure(std::string operation);

// The debug renderings of the socket server's error and of the command-line
// handler's refusal, in the same form as EngineError's:
//   TarvelEngine.IpcError.AlreadyRunning(path: "/run/trv.sock")
//   TarvelEngine.IpcError.Io(message: "...")
//   TarvelEngine.CliRejection.Rejected(message: "...")
std::string errorDescription(const tarvel_ipc::IpcError& error);
std::string errorDescription(const tarvel_ipc::CliRejection& rejection);

}  // namespace tarvel::client
