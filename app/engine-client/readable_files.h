// The application reads a compared file only when it is a regular file or
// the null device, whenever it reads it: at first open and at every reload,
// refresh, drop or reopen, because another program may have put a FIFO or a
// link to a device in its place meanwhile. Reading a FIFO waits for a
// writer that may never come, and a device may never end; either would hold
// a background thread for good. (The command-line tool reads pipes as any
// Unix tool does; this is the application's rule only.)
//
// Any thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine-interface/api/error.h"

namespace tarvel::client {

// The Io error of a path that is not read for its kind.
api::EngineError notRegularFileError(const std::string& path);

// Success when `path` may be read: a regular file, the null device, or a
// path that cannot be opened at all (the read then reports why, as it
// always did). notRegularFileError for anything else.
api::Result<void> checkReadable(const std::string& path);

// The two files of a session that reads them again by itself (table, hex),
// kept to be checked before each read. Reads and swaps may come from
// different threads at once.
class ComparedPaths {
 public:
  ComparedPaths(std::string left, std::string right);

  // checkReadable of both files, the left one first.
  api::Result<void> checkReadable() const;
  // Follows the session's own swap of its sides.
  void swap();

 private:
  mutable std::mutex lock_;  // guards paths_
  std::array<std::string, 2> paths_;
};

// The engine session of a kind that reads its two files again by itself
// (table, hex): both files are checked before every read it makes, and the
// check follows its swaps. `Engine` is the engine's session type.
template <class Engine>
class CheckedPairSession {
 public:
  // Checks both files, then opens the engine's session over them.
  static api::Result<CheckedPairSession> open(const std::string& left, const std::string& right) {
    auto paths = std::make_unique<ComparedPaths>(left, right);
    if (auto readable = paths->checkReadable(); !readable) return std::unexpected(readable.error());
    auto session = Engine::open(left, right);
    if (!session) return std::unexpected(std::move(session.error()));
    return CheckedPairSession(std::move(*session), std::move(paths));
  }
  // An engine object alone: there are no named files to check.
  explicit CheckedPairSession(std::shared_ptr<Engine> session) : session_(std::move(session)) {}

  const std::shared_ptr<Engine>& engine() const noexcept { return session_; }

  api::Result<void> reload() {
    if (paths_) {
      if (auto readable = paths_->checkReadable(); !readable) return readable;
    }
    return session_->reload();
  }

  void swapSides() {
    session_->swapSides();
    if (paths_) paths_->swap();
  }

 private:
  CheckedPairSession(std::shared_ptr<Engine> session, std::unique_ptr<ComparedPaths> paths)
      : session_(std::move(session)), paths_(std::move(paths)) {}

  std::shared_ptr<Engine> session_;
  std::unique_ptr<ComparedPaths> paths_;
};

}  // namespace tarvel::client
