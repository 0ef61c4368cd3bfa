// Helpers for the client layer's tests: awaiting on the main thread by
// spinning the event loop, with a time limit so that a fault fails the test
// instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/engine-client/engine.h"

namespace tarvel::client {

// Failures name the error as the application would describe it.
inline void PrintTo(const CallError& error, std::ostream* os) { *os << error.errorDescription(); }

}  // namespace tarvel::client

namespace tarvel::client::testing {

using namespace std::chrono_literals;

// Runs the event loop until `done()` holds or `limit` has passed; returns
// whether it holds. The limit only stops a broken test: it is generous, so a
// sanitized build on a machine loaded at three jobs a core still gets there.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Lets posted work run for a while, for tests that check that something
// does not happen.
inline void spinFor(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
}

// Holds every thread of the background pool until `release`: work handed
// to the pool meanwhile waits, with what it captured, for a thread. A state
// that lasts while background work runs (an edit being prepared) is then
// held for as long as a test needs it.
class HeldPool {
 public:
  HeldPool() : threads_(Engine::backgroundThreadLimit()) {
    for (int i = 0; i < threads_; ++i) {
      Engine::runDetached([this] {
        gate_.wait();
        ++released_;
      });
    }
  }
  ~HeldPool() { release(); }
  HeldPool(const HeldPool&) = delete;
  HeldPool& operator=(const HeldPool&) = delete;
  // Lets the threads go and waits until each has.
  bool release() {
    if (!std::exchange(opened_, true)) gate_.count_down();
    return spinUntil([&] { return released_ == threads_; });
  }

 private:
  const int threads_;
  bool opened_ = false;
  std::latch gate_{1};
  std::atomic<int> released_ = 0;
};

template <class T>
QCoro::Task<> awaitInto(Background<T> background, std::optional<Outcome<T>>& out) {
  out.emplace(co_await background);
}

// Awaits a background call in a coroutine on the main thread.
template <class T>
Outcome<T> awaitOnMain(Background<T> background) {
  std::optional<Outcome<T>> out;
  QCoro::Task<> task = awaitInto(std::move(background), out);
  if (!spinUntil([&] { return out.has_value(); })) {
    ADD_FAILURE() << "the background call did not come back";
    std::abort();  // the coroutine still refers to `out`
  }
  return std::move(*out);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvel-client-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name, std::string_view content) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::string path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvel::client::testing
