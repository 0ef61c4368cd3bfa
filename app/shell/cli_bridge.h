// The part of the command-line bridge that runs on the socket server's
// connection threads: it decides at once whether a request from trv is
// taken, and keeps the waiting requests that are not finished yet and
// whether the application has begun to quit. Everything else about a
// request happens on the main thread (cli_sessions.h).
//
// Plain C++; the state is guarded by one lock, held only for a map
// operation or for reading the quitting flag with one.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine-interface/ipc/handler.h"

namespace tarvel::shell {

// Why the paths of a request are refused, or none when they are taken: two
// paths (files or folders, not one of each), or four for a merge (LEFT,
// RIGHT, BASE, OUTPUT; no folder; OUTPUT exists or its folder does). Each
// path passes the checks trv itself makes before sending (absolute, no NUL,
// a regular file, a folder, "/dev/null" or nothing at all); OUTPUT is never
// the null device. A side at which nothing exists is taken: the window
// tells what it cannot open.
std::optional<std::string> validateRequestPaths(const std::vector<std::string>& paths);

// A received path as the window opens it: a path with a ".." component is
// resolved (through its links when a ".." crosses one, else lexically, so
// it keeps the names given); any other path is left as it is, links
// included, and so is one whose ".." cannot be resolved.
std::string resolvedRequestPath(const std::string& path);
// The same for a merge's OUTPUT, which may not exist yet: its folder is
// resolved then, and the last name appended.
std::string resolvedOutputPath(const std::string& path);

class CliBridge {
 public:
  static constexpr char kQuitting[] = "Tarvel Compare is quitting";

  // Connection thread: validates, then (unless quitting) records a waiting
  // request, true for a merge. Refused with the validation message or, once
  // quitting began, with kQuitting.
  std::expected<void, tarvel_ipc::CliRejection> admit(const tarvel_ipc::CliRequest& request);
  // Connection thread or main thread: the request needs no answer any more.
  void remove(const std::string& id);

  // Main thread, at quit: refuses every later request and gives the waiting
  // requests the main thread may not have seen yet.
  std::map<std::string, bool> close();
  bool isClosed() const;
  std::map<std::string, bool> accepted() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> accepted_;
  bool closed_ = false;
};

}  // namespace tarvel::shell
