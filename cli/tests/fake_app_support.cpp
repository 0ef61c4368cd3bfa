/*
 * Runs the scripted fake application for a test and reads back what it recorded. The constructor
 * puts the script on disk; after that the fake is launched by `start` or by `trv` through the
 * variables of `env`. The log file is the only way back: `start` polls it for "listening",
 * `requests` decodes messages from it, and the destructor finds in it the processes to kill. It is
 * read afresh on each call, so results grow while the fake runs.
 */
#include "cli/tests/fake_app_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace trv::proc {

namespace {

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until execve; the closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string fake_app_binary() { return TRV_FAKE_APP; }

FakeApp::FakeApp(const std::string& script)
    : socket_(dir_.path() + "/app.sock"),
      script_(dir_.path() + "/script"),
      log_(dir_.path() + "/app.log") {
  write_file(script_, script + "\n");
}

FakeApp::~FakeApp() {
  // A fake started by `trv` is not our child; it is stopped only while its
  // process still runs the fake's program.
  for (const std::string& line : log()) {
    if (!line.starts_with("pid ")) continue;
    const pid_t pid = std::stoi(line.substr(4));
    std::error_code ec;
    // A process that is gone gives an error here, and a pid since reused by another program gives
    // another path, so neither is killed.
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) continue;
    if (exe == std::filesystem::path(fake_app_binary()) ||
        (copy_ && exe == std::filesystem::path(copy_->path()))) {
      ::kill(pid, SIGKILL);
    }
  }
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The order matters: `env_running` overwrites the last entry, and tests replace the first (the
// socket) or the last (the application) by position.
std::vector<std::string> FakeApp::env() const {
  return {"TARVEL_SOCKET=" + socket_, "TRV_FAKE_SCRIPT=" + script_, "TRV_FAKE_LOG=" + log_,
          "TARVEL_APP=" + fake_app_binary()};
}

std::vector<std::string> FakeApp::env_running() const {
  std::vector<std::string> e = env();
  e.back() = "TARVEL_APP=" + dir_.path() + "/no-such-application";
  return e;
}

bool FakeApp::start(std::optional<uid_t> uid) {
  std::vector<std::string> argv_store = {fake_app_binary()};
  if (uid) {
    // The other user must be able to create the socket and write the log.
    ::chmod(dir_.path().c_str(), 0777);
    copy_ = std::make_unique<ReachableCopy>(fake_app_binary());
    argv_store[0] = copy_->path();
  }
  std::vector<std::string> env_store = environment_with(env());
  std::vector<char*> argv = pointers(argv_store);
  std::vector<char*> envp = pointers(env_store);
  child_ = ::fork();
  if (child_ < 0) return false;
  if (child_ == 0) {
    // The group is changed first, because setgid would fail once root has been given up.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(100);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    // Meant for one start per object: a "listening" line left by an earlier run would end the wait
    // at once.
    if (logged("listening")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> FakeApp::log() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::optional<std::string> FakeApp::logged(const std::string& key) const {
  for (const std::string& line : log()) {
    if (line == key) return std::string();
    // The space keeps a key from matching a longer one: "argv" skips "argv0 /x". A line that is
    // the bare key gives an empty string, not nothing.
    if (line.starts_with(key + " ")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::vector<tarvel_ipc::protocol::Message::Open> FakeApp::requests() const {
  std::vector<tarvel_ipc::protocol::Message::Open> out;
  for (const std::string& line : log()) {
    // The brace passes over "request unreadable"; 8 is the length of "request ", so the decoded
    // text starts at the brace.
    if (!line.starts_with("request {")) continue;
    auto message = tarvel_ipc::protocol::decode(line.substr(8));
    if (message && message->as<tarvel_ipc::protocol::Message::Open>()) {
      out.push_back(*message->as<tarvel_ipc::protocol::Message::Open>());
    }
  }
  return out;
}

}  // namespace trv::proc
