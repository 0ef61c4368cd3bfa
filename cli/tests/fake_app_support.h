// The fake application of the hand-off tests, seen from a test: its files in
// a temporary folder, the environment that points `trv` at it, and what it
// recorded.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine-interface/ipc/protocol.h"

namespace trv::proc {

// The built fake application.
std::string fake_app_binary();

class FakeApp {
 public:
  // `script`: the actions, one per line (see fake_app.cpp).
  explicit FakeApp(const std::string& script);
  // Stops a fake that is still running (only if it is still our program).
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  const std::string& dir() const { return dir_.path(); }
  const std::string& socket() const { return socket_; }

  // For `trv`: the socket, the script and log of the fake, and TARVEL_APP
  // naming the fake (so that `trv` can start it).
  std::vector<std::string> env() const;
  // The same, with TARVEL_APP naming a program that does not exist: `trv`
  // must find the fake already running.
  std::vector<std::string> env_running() const;

  // Starts the fake now (as user `uid` when given, from a copy that user can
  // reach) and returns once it listens; false when it did not within 10 s.
  bool start(std::optional<uid_t> uid = std::nullopt);

  // The lines of its log, and the messages it received.
  std::vector<std::string> log() const;
  std::vector<tarvel_ipc::protocol::Message::Open> requests() const;
  // The value of the first log line "<key> <value>", or nothing.
  std::optional<std::string> logged(const std::string& key) const;

 private:
  TempDir dir_;
  // The program started by `start` for another user.
  std::unique_ptr<ReachableCopy> copy_;
  std::string socket_;
  std::string script_;
  std::string log_;
  pid_t child_ = -1;
};

}  // namespace trv::proc
