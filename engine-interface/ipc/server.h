// The application's socket server: takes open requests from the command-line
// tool, hands them to a CliHandler and reports exit codes to waiting clients.
//
// Threads: `start`, `complete` and `stop` run on the caller's thread (any
// thread); one accept thread; one detached thread per served connection, on
// which the handler is called. The accept thread checks the peer's user and
// the number of connections served before it starts a thread, so neither
// another user nor a flood of connections can make the server start threads
// without bound. Every lock is the server's own and no lock is held while
// the handler runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine-interface/ipc/fd.h"
#include "engine-interface/ipc/handler.h"
#include "engine-interface/ipc/reader.h"

namespace tarvel_ipc::server {

// Linux keeps 15 bytes of a thread's name.
inline constexpr char kAcceptThreadName[] = "tarvel-ipc-acpt";
inline constexpr char kConnectionThreadName[] = "tarvel-ipc-conn";

// Connections served at once; more are refused with kBusyText. A waiting
// client holds its connection (a thread and four descriptors here) until its
// window closes, and a person keeps far fewer windows open than this, while
// 256 descriptors stay well inside the usual limit of 1,024.
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr char kBusyText[] =
    "Tarvel Compare is serving too many connections; close a comparison window or try again later";

// A client gets this long from its connection to send its whole request;
// then it is answered with a time-out and its place is free again. One
// deadline for the whole message, not one per read: a client that sends a
// byte now and then cannot hold its place longer.
inline constexpr std::chrono::seconds kRequestDeadline{5};

class Server {
 public:
  // Creates the socket's folder if missing (mode 0700; an existing one must
  // belong to us or to root), binds and listens (socket mode 0600) and starts
  // accepting. When the address is in use, a server that answers gives
  // AlreadyRunning; a socket file nobody answers on is removed and bound
  // again if it is a socket of our own user, and anything else at the path
  // is left alone and gives Io.
  // `clock` measures the request deadline (the system's steady clock unless
  // a test gives its own).
  static std::expected<std::unique_ptr<Server>, IpcError> start(
      std::string socket_path, std::shared_ptr<CliHandler> handler,
      shared::Clock clock = &std::chrono::steady_clock::now);

  // Runs stop().
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sends "done" with `exit_code` to the client waiting on `request_id` now,
  // or right after it has been told "accepted". An id that is not pending is
  // ignored.
  void complete(std::string_view request_id, std::int32_t exit_code);

  // Stops accepting, shuts every connection down (waiting clients see the
  // connection end without "done", except one whose code complete recorded
  // before "accepted" was sent: it gets both first), removes the socket file and returns once
  // no other thread is inside a handler call. Idempotent; returns at once
  // when called again from inside a handler.
  void stop();

  const std::string& socket_path() const;

  struct Shared;  // state shared with the server's threads

 private:
  Server(std::shared_ptr<Shared> shared, UniqueFd wake_sender, std::thread accept_thread,
         dev_t socket_device, ino_t socket_inode);

  std::shared_ptr<Shared> shared_;
  std::mutex wake_mutex_;
  UniqueFd wake_sender_;  // empty once stop has run
  std::mutex accept_mutex_;
  std::thread accept_thread_;  // not joinable once stop has joined it
  // The socket file this server bound; stop removes only that file.
  dev_t socket_device_;
  ino_t socket_inode_;
};

}  // namespace tarvel_ipc::server
