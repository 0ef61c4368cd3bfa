#include "cli/launch.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace trv::launch {

namespace {

// A regular file we may execute.
bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of the running executable with its links resolved, ending in
// "/"; empty when the system cannot tell.
std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  const std::string_view exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(exe.substr(0, slash + 1));
}

// `path` made absolute against the current folder (the child works from
// "/"); unchanged when it already is, or when the current folder is unknown.
std::string anchored(const std::string& path) {
  if (path.starts_with('/')) return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string out = cwd;
  if (!out.ends_with('/')) out.push_back('/');
  return out + path;
}

// Sends an error number to the parent and leaves; used between fork and exec,
// so only plain system calls.
[[noreturn]] void report_and_exit(int fd, int error, int status) {
  const char* p = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(status);
}

// The program runs with the signal handling a fresh process has: the tool
// ignores broken pipes, and ignored signals would survive the exec.
void reset_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      ::signal(sig, SIG_DFL);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::string application_path() {
  if (const char* app = std::getenv("TARVEL_APP"); app != nullptr && *app != '\0') return app;
  const std::string folder = own_folder();
  const std::string beside = folder.empty() ? std::string() : folder + kAppName;
  if (!beside.empty() && is_executable(beside)) return beside;

  std::string_view search = "/bin:/usr/bin";  // what the exec family assumes without PATH
  if (const char* path = std::getenv("PATH"); path != nullptr) search = path;
  while (true) {
    const std::size_t colon = search.find(':');
    std::string dir(search.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + kAppName;
    if (is_executable(candidate)) return anchored(candidate);
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return beside.empty() ? std::string(kAppName) : beside;
}

std::expected<void, std::string> start_detached(const std::string& executable) {
  const auto failure = [&](int error) {
    return std::unexpected(tarvel_core::EngineError::io(executable, error).to_string());
  };
  const std::string program = anchored(executable);
  // Prepared before forking: the children only make system calls.
  std::string arg0 = program;
  std::string arg1 = kLaunchedArg;
  std::string arg2 = kLaunchedValue;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  // The environment is passed on; a relative socket path is made absolute,
  // since the program starts in the root folder and must listen on the
  // socket this process will try.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    constexpr std::string_view kSocket = "TARVEL_SOCKET=";
    if (entry.starts_with(kSocket) && entry.size() > kSocket.size() &&
        entry[kSocket.size()] != '/') {
      entry = std::string(kSocket) + anchored(entry.substr(kSocket.size()));
    }
    env_store.push_back(std::move(entry));
  }
  std::vector<char*> envp;
  for (std::string& entry : env_store) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return failure(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return failure(error);
  }
  if (child == 0) {
    ::close(status_pipe[0]);
    // A new session, then one more fork so that the program is not the
    // session's leader (it never gains a controlling terminal) and is not
    // our child (nothing has to wait for it).
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(status_pipe[1], errno, 1);
    if (grandchild > 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) report_and_exit(status_pipe[1], errno, 127);
    for (int fd = 0; fd <= 2; ++fd) {
      if (::dup2(null, fd) < 0) report_and_exit(status_pipe[1], errno, 127);
    }
    if (null > 2) ::close(null);
    if (::chdir("/") != 0) report_and_exit(status_pipe[1], errno, 127);
    reset_signals();
    ::execve(argv[0], argv, envp.data());
    report_and_exit(status_pipe[1], errno, 127);
  }
  ::close(status_pipe[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a byte when the exec succeeded.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n =
        ::read(status_pipe[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(status_pipe[0]);
  if (got == sizeof error) return failure(error);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(ECHILD);
  return {};
}

}  // namespace trv::launch
