// Runs the real `trv` binary as a child process and collects what it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trv::proc {

enum class StdoutTo {
  Capture,     // a pipe read to the end
  DevFull,     // /dev/full: every write fails with "no space"
  ClosedPipe,  // a pipe whose reading end is already closed
};

struct RunOptions {
  std::string cwd;  // the child's working folder; empty: the test's own
  StdoutTo stdout_to = StdoutTo::Capture;
  // Changes to the test's environment: "NAME=VALUE" sets, "NAME" removes.
  std::vector<std::string> env;
  // Run as this user and group (the test must be root). The program then
  // runs from a `ReachableCopy`; the working folder and the data must be
  // reachable by that user too.
  std::optional<unsigned> uid;
  // The child's address-space limit in bytes, as `ulimit -v` sets it. A
  // program built with a sanitizer cannot start under one.
  std::optional<std::uint64_t> address_space;
};

struct RunResult {
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// `args` without the program name.
RunResult run_trv(const std::vector<std::string>& args, const RunOptions& options = {});

// Any program; `argv[0]` is its path.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The test's environment with `changes` applied, as "NAME=VALUE" entries.
std::vector<std::string> environment_with(const std::vector<std::string>& changes);

// The built `trv`.
std::string trv_binary();

// The folder of the test inputs and golden files.
std::string test_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A fresh empty folder under the system's temporary folder, removed with
// its content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file inside the folder and returns its full path.
  std::string file(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// A copy of a program, with the modules (*.so) beside it that it may load,
// for running it as another user: the build tree may lie in a folder that
// only its owner can enter (a clone under /root), so the copies go into a
// fresh temporary folder that every user may enter but not list. Removed
// with its folder.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program);
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace trv::proc
