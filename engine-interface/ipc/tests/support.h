// Helpers shared by the socket tests: temporary folders, readable failures,
// and a child process that drops root.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "engine-interface/ipc/error.h"
#include "engine-interface/ipc/protocol.h"

namespace tarvel_ipc {

inline void PrintTo(const IoError& e, std::ostream* os) {
  *os << "IoError(kind " << static_cast<int>(e.kind) << ", errno " << e.os_code << ", \"" << e.text
      << "\")";
}

namespace protocol {
// A message reads as its own wire form.
inline void PrintTo(const Message& m, std::ostream* os) {
  std::string line = encode(m);
  line.pop_back();
  *os << line;
}
}  // namespace protocol

namespace testing_support {

// The user a child process switches to in permission tests.
inline constexpr uid_t kNobody = 65534;

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tarvel-ipc-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Fails a read that would otherwise hang a broken test for good.
inline void limit_reads(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Starts `body` in a child process as user and group 65534; its result is
// the child's exit status. The child of a threaded process may only make
// plain system calls: `body` must not allocate or take locks.
template <class Body>
pid_t spawn_as_nobody(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(body());
  }
  return pid;
}

// The exit status of a child, or -1.
inline int wait_child(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace testing_support
}  // namespace tarvel_ipc
