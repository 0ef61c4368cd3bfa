#include "engine-interface/ipc/server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine-interface/ipc/internal/socket.h"
#include "engine-interface/ipc/protocol.h"
#include "engine-interface/ipc/reader.h"
#include "engine/error.h"

namespace tarvel_ipc::server {

using protocol::Message;

namespace {

// Every write to a client gets this long to go through. Reads have the
// request deadline until the request is in, then no limit: the user may
// keep a waited request's window open for hours.
constexpr timeval kWriteTimeout{5, 0};
// After an accept failure such as running out of descriptors, so that the
// loop does not spin while the condition lasts.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

constexpr std::string_view kHandlerFailure = "Tarvel Compare failed to handle the request: ";

struct PendingEntry {
  std::optional<std::int32_t> exit_code;  // recorded by complete before "accepted"
  UniqueFd stream;                        // complete writes "done" through it
  bool waiting = false;                   // "accepted" has been written
  std::uint64_t connection = 0;           // the connection that entered it
};

void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

// Failures of a write to a client are ignored everywhere: the client has
// gone, and its connection ends either way.
bool answer(int fd, const Message& message) {
  return detail::send_all(fd, protocol::encode(message)).has_value();
}

Message error_answer(std::string id, std::string text) {
  return Message::Error{std::move(id), std::move(text)};
}

// The folder that holds `path`, or empty when the path has none.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? "/" : parent;
}

// mkdir -p with mode 0700 for every folder it makes.
Result<void> create_folders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::os(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(IoError::os(errno));
  if (std::string parent = parent_of(path); !parent.empty() && parent != path) {
    if (auto r = create_folders(parent); !r) return r;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(IoError::os(errno));
  return {};
}

IpcError io(const IoError& e) { return IpcError::io(e.text); }

}  // namespace

struct Server::Shared {
  std::shared_ptr<CliHandler> handler;
  std::string socket_path;
  shared::Clock clock;  // for the request deadline; any thread

  std::mutex pending_mutex;
  std::unordered_map<std::string, PendingEntry> pending;  // waiting requests only

  std::mutex control_mutex;
  std::condition_variable left_handler;     // signalled when a handler call ends
  std::vector<std::thread::id> in_handler;  // one entry per running call
  bool stopping = false;                    // never cleared

  // Nested outside the control mutex, never inside it.
  std::mutex connections_mutex;
  std::unordered_map<std::uint64_t, UniqueFd> connections;  // so stop can shut them down

  // Connections handed to a thread and not yet closed. Only the accept thread
  // adds to it, so its check against the cap cannot be overtaken.
  std::atomic<std::size_t> served{0};

  // Runs `call` as a handler call unless the server is stopping (then returns
  // false without calling). While it runs, stop on another thread waits.
  template <class F>
  bool handler_call(F&& call) {
    const auto me = std::this_thread::get_id();
    {
      std::lock_guard lock(control_mutex);
      if (stopping) return false;
      in_handler.push_back(me);
    }
    call();
    {
      std::lock_guard lock(control_mutex);
      in_handler.erase(std::find(in_handler.begin(), in_handler.end(), me));
    }
    left_handler.notify_all();
    return true;
  }

  // nullopt accepts; a text refuses.
  std::optional<std::string> ask_handler(const CliRequest& request) {
    std::optional<std::string> refusal;
    bool called = handler_call([&] {
      try {
        if (auto r = handler->openComparison(request); !r) refusal = r.error().message;
      } catch (const std::exception& e) {
        refusal = std::string(kHandlerFailure) + e.what();
      } catch (...) {
        refusal = std::string(kHandlerFailure) + "unknown failure";
      }
    });
    if (!called) return "Tarvel Compare is shutting down";
    // The text goes back in a JSON string, which must be UTF-8.
    if (refusal) refusal = tarvel_core::escape_invalid_utf8(*refusal);
    return refusal;
  }

  void client_disconnected(const std::string& id) {
    handler_call([&] {
      try {
        handler->clientDisconnected(id);
      } catch (...) {
        // The contract says it cannot fail; a failure changes nothing here.
      }
    });
  }

  // Removes `id`'s entry if `connection` entered it. Caller holds pending_mutex.
  std::optional<PendingEntry> take_pending(const std::string& id, std::uint64_t connection) {
    auto it = pending.find(id);
    if (it == pending.end() || it->second.connection != connection) return std::nullopt;
    PendingEntry entry = std::move(it->second);
    pending.erase(it);
    return entry;
  }

  void serve(int fd, std::uint64_t number, std::chrono::steady_clock::time_point deadline);
};

// One connection of our own user after it has been registered; its request
// must be in by `deadline`. Returning closes it.
void Server::Shared::serve(int fd, std::uint64_t number,
                           std::chrono::steady_clock::time_point deadline) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kWriteTimeout, sizeof kWriteTimeout) != 0) return;

  auto reader_fd = detail::duplicate(fd);
  if (!reader_fd) return;
  shared::BufferedReader reader(std::move(*reader_fd));
  reader.set_deadline(deadline, clock);
  auto read = shared::read_message(reader);
  if (!read) {
    answer(fd, error_answer({}, read.error().text));
    return;
  }
  if (!*read) return;  // the client left without a word
  const auto* open = (*read)->as<Message::Open>();
  if (!open) {
    answer(fd, error_answer({}, "expected an open request"));
    return;
  }
  if (open->id.empty()) {
    answer(fd, error_answer({}, "request id must not be empty"));
    return;
  }
  CliRequest request{open->id, open->paths, open->wait, open->titles};

  if (request.wait) {
    std::lock_guard lock(pending_mutex);
    if (pending.contains(request.id)) {
      answer(fd, error_answer(request.id, "duplicate request id"));
      return;
    }
    auto stream = detail::duplicate(fd);
    if (!stream) return;
    pending.emplace(request.id, PendingEntry{std::nullopt, std::move(*stream), false, number});
  }

  if (auto refusal = ask_handler(request)) {
    if (request.wait) {
      std::lock_guard lock(pending_mutex);
      take_pending(request.id, number);
    }
    answer(fd, error_answer(request.id, std::move(*refusal)));
    return;
  }

  if (!request.wait) {
    if (answer(fd, Message::Accepted{request.id})) {
      answer(fd, Message::Done{request.id, 0});
      shut_down(fd);
    }
    return;
  }

  {
    // "accepted" and a recorded code's "done" are written under the pending
    // lock, so complete cannot come between them and "done" never precedes
    // "accepted".
    std::unique_lock lock(pending_mutex);
    auto it = pending.find(request.id);
    if (it == pending.end() || it->second.connection != number) return;  // drained by stop
    if (!answer(fd, Message::Accepted{request.id})) {
      take_pending(request.id, number);
      lock.unlock();
      client_disconnected(request.id);
      return;
    }
    it->second.waiting = true;
    if (it->second.exit_code) {
      std::int32_t code = *it->second.exit_code;
      take_pending(request.id, number);
      answer(fd, Message::Done{request.id, code});
      shut_down(fd);
      return;
    }
  }

  // Wait for the client to go away; what it sends meanwhile is thrown away.
  // complete and stop end this by shutting the socket down.
  char scratch[512];
  for (;;) {
    ssize_t n = ::read(reader.fd(), scratch, sizeof scratch);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  std::optional<PendingEntry> left;
  {
    std::lock_guard lock(pending_mutex);
    left = take_pending(request.id, number);
  }
  if (left) client_disconnected(request.id);
}

namespace {

// Gives the connection's place back when its thread ends.
struct ServedSlot {
  std::atomic<std::size_t>& served;
  ~ServedSlot() { served.fetch_sub(1); }
};

void serve_connection(std::shared_ptr<Server::Shared> shared, UniqueFd socket, std::uint64_t number,
                      std::chrono::steady_clock::time_point deadline) {
  const ServedSlot slot{shared->served};
  ::pthread_setname_np(::pthread_self(), kConnectionThreadName);
  {
    // Registering checks stopping under the connections lock, and stop sets
    // stopping before it shuts the registered connections down: no
    // connection escapes the shutdown.
    std::lock_guard lock(shared->connections_mutex);
    {
      std::lock_guard control(shared->control_mutex);
      if (shared->stopping) return;
    }
    auto copy = detail::duplicate(socket.get());
    if (!copy) return;
    shared->connections.emplace(number, std::move(*copy));
  }
  shared->serve(socket.get(), number, deadline);
  std::lock_guard lock(shared->connections_mutex);
  shared->connections.erase(number);
}

// Answers an error on the accept thread, which must never wait on a client:
// one attempt that does not block. A fresh connection's send buffer is
// empty, so the short line fits.
void refuse(int fd, std::string_view text) {
  const std::string line = protocol::encode(error_answer({}, std::string(text)));
  while (::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void accept_loop(std::shared_ptr<Server::Shared> shared, UniqueFd listener, UniqueFd wake) {
  std::uint64_t next_number = 0;
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    {
      std::lock_guard lock(shared->control_mutex);
      if (shared->stopping) break;
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        std::this_thread::sleep_for(kAcceptRetryPause);
      }
      continue;
    }
    UniqueFd socket(fd);
    // The request deadline runs from the connection.
    const auto deadline = shared->clock() + kRequestDeadline;
    // Checked here, before any thread exists for the connection.
    auto peer = detail::peer_uid(fd);
    if (!peer) continue;
    if (*peer != ::geteuid()) {
      refuse(fd, "permission denied");
      continue;
    }
    if (shared->served.load() >= kMaxConnections) {
      refuse(fd, kBusyText);
      continue;
    }
    shared->served.fetch_add(1);
    try {
      std::thread thread(serve_connection, shared, std::move(socket), ++next_number, deadline);
      // A new thread starts with its creator's name; rename it at once.
      ::pthread_setname_np(thread.native_handle(), kConnectionThreadName);
      thread.detach();
    } catch (const std::system_error&) {
      // The thread never ran: the connection is closed with its arguments
      // and its place is free again.
      shared->served.fetch_sub(1);
    }
  }
}

// Binds and listens; the errno of the failure otherwise.
std::expected<UniqueFd, int> bind_and_listen(const detail::SocketAddress& address) {
  auto socket = detail::stream_socket();
  if (!socket) return std::unexpected(socket.error().os_code);
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) != 0 ||
      ::listen(socket->get(), SOMAXCONN) != 0) {
    return std::unexpected(errno);
  }
  return std::move(*socket);
}

// Whether a server answers at the address.
bool answers(const detail::SocketAddress& address) {
  auto probe = detail::stream_socket();
  if (!probe) return false;
  int r;
  do {
    r = ::connect(probe->get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

Server::Server(std::shared_ptr<Shared> shared, UniqueFd wake_sender, std::thread accept_thread,
               dev_t socket_device, ino_t socket_inode)
    : shared_(std::move(shared)),
      wake_sender_(std::move(wake_sender)),
      accept_thread_(std::move(accept_thread)),
      socket_device_(socket_device),
      socket_inode_(socket_inode) {}

std::expected<std::unique_ptr<Server>, IpcError> Server::start(std::string socket_path,
                                                               std::shared_ptr<CliHandler> handler,
                                                               shared::Clock clock) {
  if (std::string parent = parent_of(socket_path); !parent.empty()) {
    if (auto r = create_folders(parent); !r) return std::unexpected(io(r.error()));
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return std::unexpected(io(IoError::os(errno)));
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      return std::unexpected(IpcError::io(parent + " is not owned by the current user"));
    }
  }

  auto address = detail::socket_address(socket_path);
  if (!address) return std::unexpected(io(address.error()));
  auto listener = bind_and_listen(*address);
  if (!listener && listener.error() == EADDRINUSE) {
    if (answers(*address)) return std::unexpected(IpcError::already_running(socket_path));
    // Nobody answers: a socket file left by a server that died. Only such a
    // file is removed; anything else at the path (a mistyped TARVEL_SOCKET
    // naming a user's file, another user's socket) is left alone.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0) return std::unexpected(io(IoError::os(errno)));
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      return std::unexpected(
          IpcError::io(socket_path + " is in the way: not a socket of the current user"));
    }
    if (::unlink(socket_path.c_str()) != 0) return std::unexpected(io(IoError::os(errno)));
    listener = bind_and_listen(*address);
  }
  if (!listener) return std::unexpected(io(IoError::os(listener.error())));

  struct stat bound {};
  auto fail = [&](int code) {
    // Remove only the file we bound, never one that replaced it meanwhile.
    if (bound.st_ino != 0) ::unlink(socket_path.c_str());
    return std::unexpected(io(IoError::os(code)));
  };
  if (::lstat(socket_path.c_str(), &bound) != 0) return fail(errno);
  if (::chmod(socket_path.c_str(), 0600) != 0) return fail(errno);
  int flags = ::fcntl(listener->get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(errno);
  UniqueFd wake_receiver(pair[0]);
  UniqueFd wake_sender(pair[1]);

  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->socket_path = socket_path;
  shared->clock = std::move(clock);
  std::thread accept_thread;
  try {
    accept_thread =
        std::thread(accept_loop, shared, std::move(*listener), std::move(wake_receiver));
    // Named here rather than by the thread itself, so the name is in place
    // when start returns.
    ::pthread_setname_np(accept_thread.native_handle(), kAcceptThreadName);
  } catch (const std::system_error& e) {
    return fail(e.code().value());
  }
  return std::unique_ptr<Server>(new Server(std::move(shared), std::move(wake_sender),
                                            std::move(accept_thread), bound.st_dev, bound.st_ino));
}

Server::~Server() { stop(); }

const std::string& Server::socket_path() const { return shared_->socket_path; }

void Server::complete(std::string_view request_id, std::int32_t exit_code) {
  std::lock_guard lock(shared_->pending_mutex);
  auto it = shared_->pending.find(std::string(request_id));
  if (it == shared_->pending.end()) return;
  if (!it->second.waiting) {
    it->second.exit_code = exit_code;  // sent right after "accepted"
    return;
  }
  PendingEntry entry = std::move(it->second);
  shared_->pending.erase(it);
  answer(entry.stream.get(), Message::Done{std::string(request_id), exit_code});
  // The connection thread sees the end of input, finds no entry and ends
  // without telling the handler.
  shut_down(entry.stream.get());
}

void Server::stop() {
  const auto me = std::this_thread::get_id();
  bool first = false;
  {
    std::lock_guard lock(shared_->control_mutex);
    if (!shared_->stopping) {
      shared_->stopping = true;
      first = true;
    } else if (std::ranges::find(shared_->in_handler, me) != shared_->in_handler.end()) {
      // A handler stopping the server a second time: the first stop is
      // waiting for this very call to return.
      return;
    }
  }

  if (first) {
    UniqueFd wake;
    {
      std::lock_guard lock(wake_mutex_);
      wake = std::move(wake_sender_);
    }
    if (wake) {
      while (::send(wake.get(), "x", 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
      }
    }
    wake.reset();

    std::thread accept_thread;
    {
      std::lock_guard lock(accept_mutex_);
      accept_thread = std::move(accept_thread_);
    }
    if (accept_thread.joinable()) accept_thread.join();

    {
      // A code recorded before "accepted" went out is the request's answer
      // (a window closed just as the application quits): send both here,
      // before the shutdown, so the client does not lose it. The connection
      // thread then finds no entry and writes nothing more.
      std::lock_guard lock(shared_->pending_mutex);
      for (auto& [id, entry] : shared_->pending) {
        if (!entry.waiting && entry.exit_code &&
            answer(entry.stream.get(), Message::Accepted{id})) {
          answer(entry.stream.get(), Message::Done{id, *entry.exit_code});
        }
        shut_down(entry.stream.get());
      }
      shared_->pending.clear();
    }
    {
      std::lock_guard lock(shared_->connections_mutex);
      for (auto& [number, fd] : shared_->connections) shut_down(fd.get());
    }

    struct stat st {};
    if (::lstat(shared_->socket_path.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_) {
      ::unlink(shared_->socket_path.c_str());
    }
  }

  std::unique_lock lock(shared_->control_mutex);
  shared_->left_handler.wait(lock, [&] {
    return std::ranges::all_of(shared_->in_handler, [&](std::thread::id id) { return id == me; });
  });
}

}  // namespace tarvel_ipc::server
