/*
 * Tests the client end of the socket against real Unix-domain sockets in temporary folders. Most
 * cases put a bare listener at a path, connect a `Client` to it and then act as the server by
 * hand, so no server class is involved. Failures are checked by system error number or by exact
 * `IoError`. The last case needs root, because its listener must belong to another user.
 */
#include "engine-interface/ipc/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "engine-interface/ipc/internal/socket.h"
#include "engine-interface/ipc/tests/support.h"

namespace tarvel_ipc::client {
namespace {

using protocol::encode;
using protocol::Message;
using testing_support::TempDir;

// A plain listening socket, standing in for the application.
UniqueFd listen_at(const std::string& path) {
  // An empty descriptor is the one sign of failure, so callers test the result before they rely on
  // the listener.
  auto address = detail::socket_address(path);
  auto socket = detail::stream_socket();
  if (!address || !socket) return {};
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address->addr), address->len) != 0 ||
      ::listen(socket->get(), 4) != 0) {
    return {};
  }
  return std::move(*socket);
}

TEST(IpcClientConnect, NobodyThereIsASystemErrorTheToolCanRecognise) {
  TempDir dir;
  auto missing = Client::connect(dir / "none.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_os(ENOENT)) << missing.error().text;

  // A socket file left behind with nobody listening.
  {
    // Closing the descriptor at the end of this block does not remove the socket file. The path
    // still exists, so connecting gives ECONNREFUSED and not ENOENT.
    UniqueFd stale = listen_at(dir / "stale.sock");
    ASSERT_TRUE(stale);
  }
  auto refused = Client::connect(dir / "stale.sock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_os(ECONNREFUSED)) << refused.error().text;
}

TEST(IpcClientConnect, PathsThatCannotFormAnAddress) {
  // "/tmp/" is 5 bytes and 98 follow, which makes 103, the longest path allowed.
  const std::string at_limit = "/tmp/" + std::string(103 - 5, 'x');
  ASSERT_EQ(at_limit.size(), 103u);
  struct Case {
    std::string path;
    std::string text;
  };
  // The first path is built with an explicit length of 8, since a plain C string would end at the
  // null byte and form a valid address.
  const Case cases[] = {
      {std::string("/tmp/a\0b", 8), "paths must not contain interior null bytes"},
      {at_limit + "y", "path must be shorter than SUN_LEN"},
      {"", "socket path must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = Client::connect(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError::invalid_input(c.text));
  }
  // 103 bytes form an address; nothing is there.
  auto r = Client::connect(at_limit);
  // ENOENT comes from the system, so the path got past the length check; one byte more is refused
  // above as invalid input.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_os(ENOENT)) << r.error().text;
}

TEST(IpcClient, SendsOneLineAndReadsAnswersThroughItsOwnDescriptor) {
  TempDir dir;
  const std::string path = dir / "app.sock";
  UniqueFd listener = listen_at(path);
  ASSERT_TRUE(listener);

  auto client = Client::connect(path);
  ASSERT_TRUE(client.has_value()) << client.error().text;
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server);
  // Both ends get a read limit so that a missing message fails the test instead of hanging it.
  testing_support::limit_reads(server.get(), 10);
  testing_support::limit_reads(client->reader().fd(), 10);

  // Two descriptors, both close-on-exec, neither on a standard stream.
  EXPECT_NE(client->fd(), client->reader().fd());
  EXPECT_GE(client->reader().fd(), 3);
  EXPECT_TRUE(::fcntl(client->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(client->reader().fd(), F_GETFD) & FD_CLOEXEC);

  const Message open = Message::Open{"1-2", {"/l", "/r"}, true, {}};
  ASSERT_TRUE(client->send(open));
  const std::string line = encode(open);
  std::string got(line.size(), '\0');
  // A stream may hand over a line in pieces; MSG_WAITALL waits for the full length.
  ASSERT_EQ(::recv(server.get(), got.data(), got.size(), MSG_WAITALL),
            static_cast<ssize_t>(line.size()));
  EXPECT_EQ(got, line);

  // Both answers go out in one write, so the client must split them at the LF and keep the second
  // for the next call.
  ASSERT_TRUE(detail::send_all(server.get(),
                               encode(Message::Accepted{"1-2"}) + encode(Message::Done{"1-2", 5})));
  server.reset();
  auto a = client->receive();
  auto d = client->receive();
  auto end = client->receive();
  // An answer has two layers: the outer one is false on an error, the inner one is empty at the
  // end of the stream. The third call must give the latter.
  ASSERT_TRUE(a && *a && d && *d && end);
  EXPECT_EQ(**a, Message(Message::Accepted{"1-2"}));
  EXPECT_EQ(**d, Message(Message::Done{"1-2", 5}));
  EXPECT_FALSE(end->has_value());
}

TEST(IpcClient, SendingToAClosedPeerIsAnErrorNotASignal) {
  TempDir dir;
  const std::string path = dir / "app.sock";
  UniqueFd listener = listen_at(path);
  // This succeeds before anyone accepts, because the listener's backlog completes the connection.
  auto client = Client::connect(path);
  ASSERT_TRUE(client.has_value());
  { UniqueFd server(::accept(listener.get(), nullptr, nullptr)); }
  // SIGPIPE keeps its default action here: without MSG_NOSIGNAL the test
  // process would die.
  auto r = client->send(Message::Open{"x", {}, false, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_os(EPIPE)) << r.error().text;
}

TEST(IpcClientConnect, RefusesAServerOfAnotherUserBeforeSendingAnything) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root to switch users";
  TempDir dir;
  // The child runs as another user and must be able to create its socket file in this folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir / "other.sock";
  auto address = detail::socket_address(path);
  ASSERT_TRUE(address);
  // The child writes one byte here once it listens. Without that wait the parent could connect too
  // early and see ENOENT or ECONNREFUSED.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  // The child listens as another user and exits with the number of bytes it
  // received (0 expected), or 99 on a setup failure.
  pid_t child = testing_support::spawn_as_nobody([&]() -> int {
    ::close(ready[0]);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address->addr), address->len) != 0 ||
        ::listen(s, 1) != 0) {
      return 99;
    }
    ::write(ready[1], "r", 1);
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) return 99;
    char buf[256];
    ssize_t n = ::read(c, buf, sizeof buf);
    return n < 0 ? 99 : static_cast<int>(n);
  });
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char r = 0;
  // The parent has closed its own write end, so a child that fails in setup gives end of file here
  // and not a hang.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);

  auto client = Client::connect(path);
  ASSERT_FALSE(client.has_value());
  // Root may connect to any user's socket, so this refusal is the client's own check and not file
  // permissions.
  EXPECT_EQ(client.error(), IoError::permission_denied(path + " belongs to another user"));
  EXPECT_EQ(testing_support::wait_child(child), 0);
}

}  // namespace
}  // namespace tarvel_ipc::client
