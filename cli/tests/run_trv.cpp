/*
 * Starts a program as a child with a chosen environment, user, folder, memory limit and standard
 * output, and gathers its output and how it ended. run_trv builds the command line and a guarded
 * environment for run, which prepares its strings before the fork, drains the pipes and then
 * waits. The temporary folder classes hold test files and the program copy that another user can
 * start; their destruction removes the content, so they must outlive every use of their paths.
 */
#include "cli/tests/run_trv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace trv::proc {

namespace {

// Does one read of at most 64 KiB; the caller polls again for the rest. End of stream or an error
// other than EINTR clears `open`, while an interrupted read leaves it set for another try.
void read_into(int fd, std::string& out, bool& open) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The name must be followed by '=': the change "A=1" drops "A=0" but keeps "AB=2". Dropping
    // before adding also means that the last of several changes to one name wins.
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::string trv_binary() { return TRV_BINARY; }

RunResult run_trv(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  argv.push_back(TRV_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  // A test never reaches a real application: unless the test says otherwise,
  // the hand-off finds no socket and no program to start.
  RunOptions guarded = options;
  // These go in front because later changes win, so a test that sets either name itself replaces
  // the guard.
  guarded.env.insert(guarded.env.begin(), {"TARVEL_SOCKET=/nonexistent/trv-test.sock",
                                           "TARVEL_APP=/nonexistent/TarvelCompare"});
  return run(argv, guarded);
}

RunResult run(const std::vector<std::string>& program_argv, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the started program. The copies that dup2 makes on 1
  // and 2 lack that flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int child_stdout = out_pipe[1];
  int dev_full = -1;
  if (options.stdout_to == StdoutTo::DevFull) {
    dev_full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    child_stdout = dev_full;
  }
  // With the reading end closed before the fork, neither process holds one, so the child's writes
  // find a broken pipe. The -1 keeps the loop below from polling it.
  if (options.stdout_to == StdoutTo::ClosedPipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  std::vector<std::string> argv_store = program_argv;
  // Declared at function level so that the copied program exists until the child has been waited
  // for.
  std::optional<ReachableCopy> copy;
  if (options.uid) {
    copy.emplace(program_argv.at(0));
    argv_store[0] = copy->path();
  }
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // envp, like argv, points into its stored strings, so the stores must stay unchanged until the
  // exec. Building them before the fork spares the child any allocation.
  std::vector<std::string> env_store = environment_with(options.env);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The group changes first, because after setuid the process may no longer have the right to do
    // so. The setup steps leave with their own codes: 125 here, 124 for the limit, 126 for the
    // folder and 127 for a failed exec.
    if (options.uid && (::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0)) ::_exit(125);
    if (options.address_space) {
      const rlimit cap{*options.address_space, *options.address_space};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(124);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // Nothing is typed into a child; a program that asks gets end of input.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(child_stdout, 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (dev_full >= 0) ::close(dev_full);

  RunResult result;
  bool out_open = out_pipe[0] >= 0;
  bool err_open = true;
  // Both pipes are drained together: reading one to its end first could block forever once the
  // child fills the other. poll skips an entry whose descriptor is -1.
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      read_into(out_pipe[0], result.out, out_open);
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      read_into(err_pipe[0], result.err, err_open);
    }
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  // Waiting comes after the draining, since a child blocked on a full pipe would never end.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string test_dir() { return TRV_TEST_DIR; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file sets the fail bit of `s`, not of `in`, and still gives an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trv-test-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern`, so the path is taken only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ReachableCopy::ReachableCopy(const std::string& program)
    : path_(dir_.path() + "/" + std::filesystem::path(program).filename().string()) {
  namespace fs = std::filesystem;
  // mkdtemp creates the folder with mode 0700; 0711 lets other users pass through to a known name.
  // dir_ is declared before path_ because path_ is built from it.
  if (::chmod(dir_.path().c_str(), 0711) != 0) throw std::runtime_error("chmod failed");
  fs::copy_file(program, path_);
  fs::permissions(path_, fs::perms(0755));
  // The modules a program loads from beside itself come along.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(program).parent_path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".so") {
      const fs::path copy = fs::path(dir_.path()) / entry.path().filename();
      fs::copy_file(entry.path(), copy);
      fs::permissions(copy, fs::perms(0755));
    }
  }
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
  const std::string full = path_ + "/" + name;
  write_file(full, bytes);
  return full;
}

}  // namespace trv::proc
