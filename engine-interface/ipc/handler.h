// What the socket server hands to the application, and how the application
// answers. The application implements `CliHandler`; the server calls it on
// its connection threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tarvel_ipc {

// A comparison or merge request from the command-line tool.
struct CliRequest {
  std::string id;                   // never empty; unique among waiting requests
  std::vector<std::string> paths;   // left, right (, base, output) as the tool sent them
  bool wait = false;                // the tool waits for the window's exit code
  std::vector<std::string> titles;  // carried for the application; may be empty

  friend bool operator==(const CliRequest&, const CliRequest&) = default;
};

// The application's refusal of a request (its one case, Rejected); the
// client receives `message` as it is.
struct CliRejection {
  std::string message;

  friend bool operator==(const CliRejection&, const CliRejection&) = default;
};

// Implemented by the application. Both calls may run on several connection
// threads at once, and neither may wait for `Server::stop` running on another
// thread (stop waits for them); either may call `stop` itself.
class CliHandler {
 public:
  virtual ~CliHandler() = default;

  // Once per valid open request. A value accepts; a CliRejection refuses. An
  // exception also refuses, with "Tarvel Compare failed to handle the
  // request: " and its what(). `Server::complete` may be called for a waited
  // request as soon as this call has begun.
  virtual std::expected<void, CliRejection> openComparison(const CliRequest& request) = 0;

  // A request accepted with wait and not yet completed lost its client (it
  // went away, or could not be told "accepted"). Never called while the
  // server is stopping. Must not fail.
  virtual void clientDisconnected(const std::string& requestId) = 0;
};

// Why the server could not start.
struct IpcError {
  enum class Kind : std::uint8_t {
    AlreadyRunning,  // another server answers at `path` (as given to start)
    Io,              // anything else; `message` says what
  };
  Kind kind = Kind::Io;
  std::string path;
  std::string message;

  static IpcError already_running(std::string path) {
    return {Kind::AlreadyRunning, std::move(path), {}};
  }
  static IpcError io(std::string message) { return {Kind::Io, {}, std::move(message)}; }

  friend bool operator==(const IpcError&, const IpcError&) = default;
};

}  // namespace tarvel_ipc
