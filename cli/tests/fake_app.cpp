// A stand-in for the application in the hand-off tests: it listens on
// `TARVEL_SOCKET` and answers each connection from a script, and records
// what it was started with and what it received.
//
// Environment:
//   TARVEL_SOCKET    the socket to listen on (by the application's rule: the
//                    one under HOME when it is empty or missing)
//   TRV_FAKE_SCRIPT  the script file, one action per line:
//     delay MS          (first line only) wait before listening
//     never             (first line only) never listen; just exit
//     accept            "accepted" with the request's id
//     accept-other      "accepted" with an id that is not the request's
//     done N            "done" with the request's id and exit code N
//     done-other N      "done" with another id
//     error TEXT        "error" with the request's id and TEXT
//     open              an "open" message, which a client must ignore
//     raw TEXT          TEXT and a line feed, as they are
//     write-output TEXT TEXT and a line feed written to the request's fourth path
//     close             closes the connection at once
//     wait-close        waits until the client closes its end
//     next              ends this connection and serves the next one
//   The last connection ends with the script; the program then exits.
//   TRV_FAKE_LOG     a file that gets one line per event: "pid N", "argv ...",
//                    "listening", "request <message as sent>", "client closed",
//                    "exit".
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine-interface/ipc/fd.h"
#include "engine-interface/ipc/protocol.h"
#include "engine-interface/ipc/reader.h"
#include "engine-interface/ipc/socket_path.h"

namespace {

namespace protocol = tarvel_ipc::protocol;
using tarvel_ipc::UniqueFd;

std::string log_path;

void log(const std::string& line) {
  if (log_path.empty()) return;
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string bytes = line + "\n";
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

void send_line(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(int fd, const protocol::Message& message) { send_line(fd, protocol::encode(message)); }

struct Action {
  std::string verb;
  std::string arg;
};

std::vector<Action> read_script(const char* path) {
  std::vector<Action> actions;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    actions.push_back({line.substr(0, space),
                       space == std::string::npos ? std::string() : line.substr(space + 1)});
  }
  return actions;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive a broken test.
  ::alarm(60);
  if (const char* p = std::getenv("TRV_FAKE_LOG")) log_path = p;
  log("pid " + std::to_string(::getpid()));
  std::string args = "argv";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  log(args);
  log(std::string("argv0 ") + argv[0]);
  // How it was started: its standard streams, working folder, session and
  // broken-pipe handling.
  std::string stdio = "stdio";
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    stdio += " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("-"));
  }
  log(stdio);
  char cwd[4096] = {};
  log(std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
  log("sid " + std::to_string(::getsid(0)));
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  log(std::string("sigpipe ") + (pipe_action.sa_handler == SIG_IGN ? "ignored" : "default"));

  // The application's own rule, so that an empty or missing TARVEL_SOCKET
  // leads where it leads the application.
  const std::string socket_string = tarvel_ipc::default_socket_path();
  const char* socket_path = socket_string.c_str();
  const char* script_path = std::getenv("TRV_FAKE_SCRIPT");
  if (script_path == nullptr) return 3;
  log("socket " + socket_string);
  {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(socket_string).parent_path(),
                                        ignored);
  }
  std::vector<Action> script = read_script(script_path);
  std::size_t next = 0;
  if (next < script.size() && script[next].verb == "never") {
    log("exit");
    return 0;
  }
  if (next < script.size() && script[next].verb == "delay") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(script[next].arg.c_str())));
    ++next;
  }

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
  ::unlink(socket_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    log(std::string("bind failed: ") + std::strerror(errno));
    return 4;
  }
  log("listening");

  while (next <= script.size()) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) break;
    tarvel_ipc::shared::BufferedReader reader(UniqueFd(::dup(connection.get())));
    auto request = tarvel_ipc::shared::read_message(reader);
    std::optional<protocol::Message::Open> open;
    if (request && *request) {
      std::string line = protocol::encode(**request);
      line.pop_back();
      log("request " + line);
      if (const auto* o = (*request)->as<protocol::Message::Open>()) open = *o;
    } else {
      log("request unreadable");
    }
    const std::string id = open ? open->id : std::string();
    for (; next < script.size() && script[next].verb != "next"; ++next) {
      const Action& a = script[next];
      if (a.verb == "accept") {
        send(connection.get(), protocol::Message::Accepted{id});
      } else if (a.verb == "accept-other") {
        send(connection.get(), protocol::Message::Accepted{id + "-other"});
      } else if (a.verb == "done") {
        send(connection.get(), protocol::Message::Done{id, std::atoi(a.arg.c_str())});
      } else if (a.verb == "done-other") {
        send(connection.get(), protocol::Message::Done{"other", std::atoi(a.arg.c_str())});
      } else if (a.verb == "error") {
        send(connection.get(), protocol::Message::Error{id, a.arg});
      } else if (a.verb == "open") {
        send(connection.get(), protocol::Message::Open{"from-app", {}, false, {}});
      } else if (a.verb == "raw") {
        send_line(connection.get(), a.arg + "\n");
      } else if (a.verb == "write-output") {
        if (open && open->paths.size() == 4) std::ofstream(open->paths[3]) << a.arg << "\n";
      } else if (a.verb == "close") {
        connection.reset();
        break;
      } else if (a.verb == "wait-close") {
        char byte;
        while (::read(connection.get(), &byte, 1) > 0) {
        }
        log("client closed");
      }
    }
    // Past a "close", the rest of this connection's actions are skipped.
    while (next < script.size() && script[next].verb != "next") ++next;
    ++next;  // past "next", or past the end
    connection.reset();
  }
  ::unlink(socket_path);
  log("exit");
  return 0;
}
