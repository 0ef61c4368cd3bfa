/*
 * Runs an ipc server on a Unix socket in a temporary folder and checks three things: what clients
 * read back, what the handler was told, and which threads and files remain. IpcServerTest starts
 * the server before each body; a RecordingHandler shared with it logs the calls, and a test sets
 * its on_open before sending the request that triggers it. Most tests send one request and compare
 * the answers up to the end of the stream, which also checks that the connection gets closed.
 * IpcDeadlineTest swaps in a server with a hand-moved clock, and IpcStartTest lets each test start
 * its own server to probe paths, owners and modes.
 */
#include "engine-interface/ipc/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine-interface/ipc/client.h"
#include "engine-interface/ipc/internal/socket.h"
#include "engine-interface/ipc/tests/support.h"

namespace tarvel_ipc {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// IpcError and cannot move into the anonymous one below.
inline void PrintTo(const IpcError& e, std::ostream* os) {
  *os << (e.kind == IpcError::Kind::AlreadyRunning ? "AlreadyRunning(" + e.path + ")"
                                                   : "Io(" + e.message + ")");
}

namespace server {
namespace {

using namespace std::chrono_literals;
using client::Client;
using protocol::encode;
using protocol::Message;
using testing_support::TempDir;

// Accepts everything unless told otherwise; records what it was told.
class RecordingHandler : public CliHandler {
 public:
  // Read without the mutex on the thread that calls openComparison, so assign it before the
  // request is sent. Left empty, every request is accepted.
  std::function<std::expected<void, CliRejection>(const CliRequest&)> on_open;

  // Records first and asks on_open second, so requests that end in a rejection or an exception
  // still count in opened(). The lock is dropped before on_open runs, because on_open may block or
  // call back into the server.
  std::expected<void, CliRejection> openComparison(const CliRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(request);
    }
    changed_.notify_all();
    return on_open ? on_open(request) : std::expected<void, CliRejection>();
  }

  void clientDisconnected(const std::string& requestId) override {
    {
      std::lock_guard lock(mutex_);
      disconnected_.push_back(requestId);
    }
    changed_.notify_all();
  }

  // Returns a copy made under the lock, so a test can inspect it while server threads go on
  // appending.
  std::vector<CliRequest> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> disconnected() {
    std::lock_guard lock(mutex_);
    return disconnected_;
  }
  // The predicate is checked before the first sleep, so a disconnect recorded earlier is not
  // missed. Gives false if fewer than n have come after 10 seconds.
  bool wait_for_disconnects(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return disconnected_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CliRequest> opened_;
  std::vector<std::string> disconnected_;
};

// Names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Each numeric entry here is the id of one thread, and its comm file holds the name.
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open; the read then fails and the entry counts
    // as an empty name, which matches no server thread.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// The kernel keeps at most 15 bytes of a thread name, so a name looked for here has to fit in that
// to be found.
int count_threads_named(const std::string& name) {
  auto names = thread_names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Connection threads are detached; they end shortly after their connection.
bool connection_threads_gone() {
  // Polls every 5 ms and gives up after 10 seconds, so a thread that never ends shows up as a
  // failed check instead of a hang.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    if (count_threads_named(kConnectionThreadName) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// After every server has stopped: no thread of theirs is left. A connection
// thread carries its creator's name for its first instant, so both names count.
bool server_threads_gone() {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    if (count_threads_named(kConnectionThreadName) + count_threads_named(kAcceptThreadName) == 0) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A joined thread can stay listed under /proc for an instant after the join
// returns (the kernel reaps it a little later), so its name is polled for.
bool accept_thread_gone() {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    if (count_threads_named(kAcceptThreadName) == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as present whatever it points to.
  return ::lstat(path.c_str(), &st) == 0;
}

// Leaves a socket file at `path` with nobody listening, as a crash would.
void make_stale_socket(const std::string& path) {
  auto address = detail::socket_address(path);
  auto s = detail::stream_socket();
  // ASSERT leaves only this function, and only because it returns void; the calling test goes on
  // after a failure here.
  ASSERT_TRUE(address && s);
  // bind is what creates the file. No listen follows, so a connect to it is refused, and the file
  // stays when the descriptor is closed.
  ASSERT_EQ(::bind(s->get(), reinterpret_cast<const sockaddr*>(&address->addr), address->len), 0);
}

class IpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder "run" does not exist yet in the fresh temporary folder, so starting the server
    // also has to create it.
    path_ = dir_ / "run/trv.sock";
    handler_ = std::make_shared<RecordingHandler>();
    auto started = Server::start(path_, handler_);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_ = std::move(*started);
  }

  // Each test starts without threads of an earlier one.
  void TearDown() override {
    // Releasing the server stops it. Clients are locals of the test body and are closed by now, so
    // the connection threads have no reason to stay.
    server_.reset();
    EXPECT_TRUE(server_threads_gone());
  }

  // The 15 second read limit must stay above the five seconds a silent client waits for its
  // answer, or SilentClientIsAnsweredAfterFiveSeconds would fail on the client's side.
  Client connect() {
    auto c = Client::connect(path_);
    EXPECT_TRUE(c.has_value()) << c.error().text;
    // EXPECT does not leave the function and ASSERT cannot be used where a value is returned, so
    // without a connection there is nothing to go on with.
    if (!c) std::abort();
    // A missing answer fails the test instead of hanging it.
    testing_support::limit_reads(c->reader().fd(), 15);
    return std::move(*c);
  }

  // Returns the open client, because the answers come back on the same connection and closing it
  // early would count as the client leaving.
  Client send(const Message& m) {
    Client c = connect();
    EXPECT_TRUE(c.send(m).has_value());
    return c;
  }

  // The answers up to the end of the connection.
  static std::vector<Message> answers(Client& c) {
    std::vector<Message> got;
    for (;;) {
      // There are three outcomes: an error, an empty optional at the end of the stream, or a
      // message. Only the first is a failure.
      auto m = c.receive();
      if (!m) {
        ADD_FAILURE() << "read failed: " << m.error().text;
        break;
      }
      if (!*m) break;
      got.push_back(std::move(**m));
    }
    return got;
  }

  // Reads a single message and leaves the connection open. On failure it returns a placeholder
  // error that no test expects, so the caller's comparison fails too and nothing empty is
  // dereferenced.
  static Message next(Client& c) {
    auto m = c.receive();
    if (!m || !*m) {
      ADD_FAILURE() << "no answer: " << (m ? "end of stream" : m.error().text);
      return Message::Error{"<none>", "<none>"};
    }
    return std::move(**m);
  }

  // Declared first and so destroyed last: the folder outlives the server that has its socket in
  // it.
  TempDir dir_;
  std::string path_;
  // Shared with the server, so a test can still read the records after the server has stopped.
  std::shared_ptr<RecordingHandler> handler_;
  std::unique_ptr<Server> server_;
};

// With the wait flag false the server itself supplies code 0, without any call to complete.
// Reading to the end of the stream shows that nothing follows Done.
TEST_F(IpcServerTest, RequestWithoutWaitIsAcceptedAndDoneAtOnce) {
  Client c = send(Message::Open{"nw", {"/l", "/r"}, false, {"Left", "Right"}});
  EXPECT_EQ(answers(c), (std::vector<Message>{Message::Accepted{"nw"}, Message::Done{"nw", 0}}));
  ASSERT_EQ(handler_->opened().size(), 1u);
  EXPECT_EQ(handler_->opened()[0], (CliRequest{"nw", {"/l", "/r"}, false, {"Left", "Right"}}));
  // Nothing is pending: completing it does nothing.
  server_->complete("nw", 9);
}

TEST_F(IpcServerTest, WaitedRequestGetsDoneWithTheCodeOfComplete) {
  Client c = send(Message::Open{"w", {"/l", "/r"}, true, {}});
  // Reading Accepted first makes sure that complete below meets a request already waiting, not one
  // still inside the handler.
  EXPECT_EQ(next(c), Message(Message::Accepted{"w"}));
  // Whatever the client sends afterwards is read and dropped.
  ASSERT_TRUE(c.send(Message::Open{"ignored", {}, false, {}}));
  server_->complete("w", 3);
  EXPECT_EQ(answers(c), (std::vector<Message>{Message::Done{"w", 3}}));
  server_->complete("w", 4);  // no longer pending
  // An empty list of disconnects is final only when no connection thread is left that could still
  // report one.
  ASSERT_TRUE(connection_threads_gone());
  EXPECT_TRUE(handler_->disconnected().empty());
  EXPECT_EQ(handler_->opened().size(), 1u);
}

TEST_F(IpcServerTest, CompleteDuringTheHandlerCallIsSentRightAfterAccepted) {
  // Both codes arrive while openComparison is still running, so neither can be sent yet. The raw
  // pointer stays valid because server_ is reset only in TearDown.
  handler_->on_open =
      [server = server_.get()](const CliRequest& r) -> std::expected<void, CliRejection> {
    server->complete(r.id, 7);
    server->complete(r.id, 8);  // a later code before "accepted" replaces the first
    return {};
  };
  Client c = send(Message::Open{"early", {}, true, {}});
  EXPECT_EQ(answers(c),
            (std::vector<Message>{Message::Accepted{"early"}, Message::Done{"early", 8}}));
}

// An id is reserved only by a request that waits, and only until it is answered or its client
// leaves.
TEST_F(IpcServerTest, WaitingIdsAreUniqueUntilAnswered) {
  Client first = send(Message::Open{"dup", {}, true, {}});
  EXPECT_EQ(next(first), Message(Message::Accepted{"dup"}));

  Client second = send(Message::Open{"dup", {}, true, {}});
  EXPECT_EQ(answers(second), (std::vector<Message>{Message::Error{"dup", "duplicate request id"}}));
  // Nobody will complete a request without wait, so it needs no reservation and may carry an id
  // that is taken.
  Client no_wait = send(Message::Open{"dup", {}, false, {}});
  EXPECT_EQ(answers(no_wait),
            (std::vector<Message>{Message::Accepted{"dup"}, Message::Done{"dup", 0}}));

  server_->complete("dup", 1);
  EXPECT_EQ(answers(first), (std::vector<Message>{Message::Done{"dup", 1}}));

  // The id is free again; a client that leaves before completion is reported once.
  {
    // Leaving this scope closes the connection while the request is still pending.
    Client again = send(Message::Open{"dup", {}, true, {}});
    EXPECT_EQ(next(again), Message(Message::Accepted{"dup"}));
  }
  ASSERT_TRUE(handler_->wait_for_disconnects(1));
  // The id was released with the disconnect, so this late code goes nowhere and causes no second
  // report.
  server_->complete("dup", 2);
  ASSERT_TRUE(connection_threads_gone());
  EXPECT_EQ(handler_->disconnected(), std::vector<std::string>{"dup"});
  // The three are the first request, the one without wait, and the reuse after the id came free.
  EXPECT_EQ(handler_->opened().size(), 3u);  // the duplicate never reached the handler
}

TEST_F(IpcServerTest, RefusedRequestsGetOneErrorAndNeverReachTheHandlerUnlessValid) {
  // The first path picks the handler's behaviour, so each row of the table can ask for a
  // rejection, an exception or a text that is not valid UTF-8.
  handler_->on_open = [](const CliRequest& r) -> std::expected<void, CliRejection> {
    if (r.paths.empty()) return {};
    if (r.paths[0] == "reject") return std::unexpected(CliRejection{"/x: no such file"});
    if (r.paths[0] == "throw") throw std::runtime_error("boom");
    // The byte 0xFF cannot occur in UTF-8; the client is expected to read it as the four
    // characters \xFF.
    if (r.paths[0] == "bad utf8") return std::unexpected(CliRejection{"bad \xff byte"});
    return {};
  };
  struct Case {
    std::string sent;  // raw bytes
    Message answer;
    // Added to a running total as 0 or 1.
    bool reaches_handler;
  };
  const std::vector<Case> cases = {
      {encode(Message::Open{"", {}, true, {}}), Message::Error{"", "request id must not be empty"},
       false},
      {encode(Message::Accepted{"a"}), Message::Error{"", "expected an open request"}, false},
      {"{}\n", Message::Error{"", "malformed message: missing \"v\""}, false},
      {"{\"v\":1,\"type\":\"open\"", Message::Error{"", "connection closed mid-message"}, false},
      {encode(Message::Open{"r", {"reject"}, true, {}}), Message::Error{"r", "/x: no such file"},
       true},
      {encode(Message::Open{"t", {"throw"}, false, {}}),
       Message::Error{"t", "Tarvel Compare failed to handle the request: boom"}, true},
      {encode(Message::Open{"u", {"bad utf8"}, false, {}}),
       Message::Error{"u", "bad \\xFF byte"}, true},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    Client client = connect();
    // Raw bytes instead of Client::send allow malformed and cut-off input. The half close that
    // follows ends the request, which is what turns the row without a newline into "closed
    // mid-message", while the answer can still be read.
    ASSERT_TRUE(detail::send_all(client.fd(), c.sent));
    ::shutdown(client.fd(), SHUT_WR);
    EXPECT_EQ(answers(client), std::vector<Message>{c.answer}) << c.sent;
    // The log is not cleared between rows, so the expected totals run 0, 0, 0, 0, 1, 2, 3.
    expected_calls += c.reaches_handler;
    EXPECT_EQ(handler_->opened().size(), expected_calls) << c.sent;
  }
  // The refused waiting request left nothing pending.
  Client again = send(Message::Open{"r", {}, true, {}});
  // If the rejected row still held "r", this would read the duplicate id error instead.
  EXPECT_EQ(next(again), Message(Message::Accepted{"r"}));
}

// Uses the server's normal clock, so this test really takes about five seconds.
TEST_F(IpcServerTest, SilentClientIsAnsweredAfterFiveSeconds) {
  Client c = connect();
  const auto start = std::chrono::steady_clock::now();
  auto got = answers(c);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Message(Message::Error{"", "Resource temporarily unavailable (os error 11)"}));
  // The measurement starts after the connection was made, so it can come out a little under five
  // seconds; half a second of slack covers that.
  EXPECT_GE(waited, 4500ms);
  EXPECT_TRUE(handler_->opened().empty());
}

TEST_F(IpcServerTest, ClientThatLeavesWithoutAWordIsNotAnswered) {
  { Client c = connect(); }
  // A complete exchange after the empty connection shows that the server still serves, and the one
  // recorded call belongs to this client.
  Client after = send(Message::Open{"ok", {}, false, {}});
  EXPECT_EQ(answers(after).size(), 2u);
  EXPECT_EQ(handler_->opened().size(), 1u);
}

TEST_F(IpcServerTest, SecondServerOnTheSamePathIsAlreadyRunning) {
  // A refused start must leave the socket file alone, or the request sent to the first server
  // below could not connect.
  auto second = Server::start(path_, std::make_shared<RecordingHandler>());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), IpcError::already_running(path_));
  // The first server goes on serving.
  Client c = send(Message::Open{"still", {}, false, {}});
  EXPECT_EQ(answers(c).size(), 2u);
  // Once it has stopped, the path is free.
  server_->stop();
  EXPECT_FALSE(exists(path_));
  // This server is a local and stops at the end of the body, before TearDown looks for leftover
  // threads.
  auto third = Server::start(path_, handler_);
  ASSERT_TRUE(third.has_value()) << third.error().message;
}

TEST_F(IpcServerTest, StopEndsWaitingConnectionsWithoutDoneAndRemovesTheSocket) {
  Client c = send(Message::Open{"w", {}, true, {}});
  EXPECT_EQ(next(c), Message(Message::Accepted{"w"}));
  // The client is still connected here, so the end of its stream is the server's doing and must
  // not be reported as a disconnect.
  server_->stop();
  EXPECT_TRUE(accept_thread_gone());  // joined
  EXPECT_TRUE(answers(c).empty());
  EXPECT_FALSE(exists(path_));
  // The pending request went away with stop, so a late code is ignored.
  server_->complete("w", 0);
  server_->stop();  // twice is fine
  ASSERT_TRUE(connection_threads_gone());
  EXPECT_TRUE(handler_->disconnected().empty());
}

// stop waits for handler calls on other threads, but here it runs inside such a call. Waiting for
// that one would be waiting for itself, so it has to return.
TEST_F(IpcServerTest, StopFromInsideAHandlerReturns) {
  handler_->on_open = [server =
                           server_.get()](const CliRequest&) -> std::expected<void, CliRejection> {
    server->stop();
    server->stop();
    return {};
  };
  // Whether Accepted still gets through is left open; only Done is ruled out, since no code was
  // recorded before the stop.
  Client c = send(Message::Open{"s", {}, true, {}});
  // The connection was shut down by stop; no "done" can come.
  for (const auto& m : answers(c)) EXPECT_FALSE(m.as<Message::Done>());
  server_->stop();
  EXPECT_FALSE(exists(path_));
  ASSERT_TRUE(connection_threads_gone());
  EXPECT_TRUE(handler_->disconnected().empty());
}

TEST_F(IpcServerTest, ACodeRecordedBeforeAcceptedSurvivesAStop) {
  // The window closed and the application quits before "accepted" went out:
  // the client still gets its code.
  handler_->on_open =
      [server = server_.get()](const CliRequest& r) -> std::expected<void, CliRejection> {
    // The order counts: the code is recorded before the stop. In StopFromInsideAHandlerReturns
    // nothing is recorded first, and there no Done may follow.
    server->complete(r.id, 1);
    server->stop();
    return {};
  };
  Client c = send(Message::Open{"late", {}, true, {}});
  EXPECT_EQ(answers(c),
            (std::vector<Message>{Message::Accepted{"late"}, Message::Done{"late", 1}}));
  ASSERT_TRUE(connection_threads_gone());
  EXPECT_TRUE(handler_->disconnected().empty());
}

// The two promises fix the order: the handler reports that it is inside, then stays there until
// the test lets it go.
TEST_F(IpcServerTest, StopWaitsForAHandlerCallOnAnotherThread) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  handler_->on_open = [&](const CliRequest&) -> std::expected<void, CliRejection> {
    // A promise can be set only once, so this test must send exactly one request.
    entered.set_value();
    released.wait();
    return {};
  };
  Client c = send(Message::Open{"slow", {}, false, {}});
  entered.get_future().wait();
  // A future from std::async waits in its destructor, so stop has returned before the promises and
  // the client above it are destroyed.
  auto stopped = std::async(std::launch::async, [this] { server_->stop(); });
  // The timeout is the expected result: stop is still blocked while the handler call is held.
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST_F(IpcServerTest, ThreadsCarryTheirNames) {
  EXPECT_EQ(count_threads_named(kAcceptThreadName), 1);
  Client c = send(Message::Open{"w", {}, true, {}});
  EXPECT_EQ(next(c), Message(Message::Accepted{"w"}));
  // Accepted has been read by now, so the connection's thread is past the first instant in which
  // it still carries its creator's name.
  EXPECT_EQ(count_threads_named(kConnectionThreadName), 1);
  server_->complete("w", 0);
}

// Every place taken by a waiting client: further connections are told so at
// once, before they send anything and without a thread of their own, and a
// place that comes free is served again.
TEST_F(IpcServerTest, ConnectionsBeyondTheCapAreRefusedWithoutAThread) {
  // Keeps the clients open; dropping one would free its place.
  std::vector<Client> waiting;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    waiting.push_back(send(Message::Open{"w" + std::to_string(i), {}, true, {}}));
  }
  // Only when every Accepted has been read is it certain that all places are taken, so that the
  // next connection must be refused.
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    EXPECT_EQ(next(waiting[i]), Message(Message::Accepted{"w" + std::to_string(i)}));
  }
  const Message busy = Message::Error{"", kBusyText};
  // These clients send nothing, so the busy answer cannot depend on a request.
  for (int i = 0; i < 20; ++i) {
    Client extra = connect();
    EXPECT_EQ(next(extra), busy);
  }
  // A client that sends its request first reads the same answer.
  Client late = connect();
  (void)late.send(Message::Open{"late", {}, false, {}});
  // The result of the send is ignored, because the server may have closed the connection already;
  // the answer it wrote before is still there to read.
  EXPECT_EQ(next(late), busy);
  // The count equals the cap exactly, so none of the 21 refused connections has a thread.
  EXPECT_EQ(count_threads_named(kConnectionThreadName), static_cast<int>(kMaxConnections));
  EXPECT_EQ(handler_->opened().size(), kMaxConnections);

  server_->complete("w0", 0);
  EXPECT_EQ(answers(waiting[0]), (std::vector<Message>{Message::Done{"w0", 0}}));
  // The finished connection's thread gives its place back as it ends.
  bool served = false;
  // The client sees Done before the place is free again, so the first tries may still be refused.
  // Each try must give either Accepted or the busy answer.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !served && std::chrono::steady_clock::now() < deadline;) {
    Client again = connect();
    (void)again.send(Message::Open{"again", {}, false, {}});
    const Message got = next(again);
    served = got == Message(Message::Accepted{"again"});
    if (!served) {
      EXPECT_EQ(got, busy);
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(served);
  // Starts at 1 because w0 has been completed above.
  for (std::size_t i = 1; i < kMaxConnections; ++i) server_->complete("w" + std::to_string(i), 0);
}

// ---- the request deadline -------------------------------------------------

// A clock that moves only when the test moves it. Shared with the server's
// threads, which may read it until they end.
class TestClock {
 public:
  shared::Clock clock() {
    // The function holds its own share of the counter, so it stays usable in a server thread even
    // after the TestClock is gone.
    return [now = now_] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load()));
    };
  }
  void advance(std::chrono::milliseconds by) {
    // The counter is in nanoseconds: advancing by 1000 ms adds 1,000,000,000.
    now_->fetch_add(std::chrono::nanoseconds(by).count());
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Whether the server has read everything this client wrote: a local
// socket's unread bytes count against their sender until they are read.
bool all_read_by_server(int fd) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    // Starts at -1, so that only a zero written by the kernel counts as everything read.
    int unread = -1;
    if (::ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class IpcDeadlineTest : public IpcServerTest {
 protected:
  void SetUp() override {
    IpcServerTest::SetUp();
    // The base fixture's server has to go first, or the new one would find the path in use and
    // report AlreadyRunning.
    server_.reset();
    auto started = Server::start(path_, handler_, clock_.clock());
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_ = std::move(*started);
  }

  // Sends `line` in pieces, moving the clock on by `pauses[i]` once the
  // server has read piece i; the last piece goes without a pause. Stops
  // early once the server has closed the connection.
  Client trickle(const std::string& line, const std::vector<std::chrono::milliseconds>& pauses) {
    Client c = connect();
    const std::size_t pieces = pauses.size() + 1;
    for (std::size_t i = 0; i < pieces; ++i) {
      // Neighbouring pieces share a bound, so no byte is lost or sent twice. A line of 10 bytes in
      // 3 pieces splits into 0 to 3, 3 to 6 and 6 to 10.
      const std::size_t from = line.size() * i / pieces;
      const std::size_t to = line.size() * (i + 1) / pieces;
      if (!detail::send_all(c.fd(), line.substr(from, to - from))) break;
      // There is one pause fewer than pieces, so going on after the last piece would index past
      // the end of pauses.
      if (i == pauses.size()) break;
      // The clock may move only after the server has read the piece. Otherwise a piece sent in
      // time could be read at a later clock value, or the clock could move before the server began
      // on the connection.
      EXPECT_TRUE(all_read_by_server(c.fd()));
      clock_.advance(pauses[i]);
    }
    return c;
  }

  // The answers up to the end of the connection. A client that went on
  // sending after its deadline may see the connection reset once they are
  // read: its last bytes were never read.
  static std::vector<Message> answers_then_end(Client& c) {
    std::vector<Message> got;
    // Unlike answers, a read error ends the loop quietly here.
    for (auto m = c.receive(); m && *m; m = c.receive()) got.push_back(std::move(**m));
    return got;
  }

  TestClock clock_;
};

// Linux's text for EAGAIN, error 11, the same one a silent client gets.
const Message kTimedOut = Message::Error{"", "Resource temporarily unavailable (os error 11)"};

// The whole request must arrive within five seconds of the connection,
// however its bytes are spaced.
TEST_F(IpcDeadlineTest, OneDeadlineCoversTheWholeRequest) {
  struct Case {
    std::string name;
    std::vector<std::chrono::milliseconds> pauses;
    bool accepted;
  };
  // The pauses add up to 0, 4900, 5000, 6000 and 8000 ms. 4900 is accepted and exactly 5000 is
  // not. In the last two no single pause reaches five seconds, so they fail only if the deadline
  // covers the whole request.
  const std::vector<Case> cases = {
      {"at once", {}, true},
      {"in pieces within the deadline", {1000ms, 1000ms, 2900ms}, true},
      {"its last byte at the deadline", {5000ms}, false},
      {"each piece 3 s after the one before", {3000ms, 3000ms}, false},
      {"a byte a second", std::vector<std::chrono::milliseconds>(8, 1000ms), false},
  };
  std::size_t opened = 0;
  for (const Case& c : cases) {
    // The position in the table gives the id, t0 to t4. This needs c to be a reference into cases,
    // not a copy.
    const std::string id = "t" + std::to_string(&c - cases.data());
    Client client = trickle(encode(Message::Open{id, {"/l", "/r"}, false, {}}), c.pauses);
    if (c.accepted) {
      EXPECT_EQ(answers(client),
                (std::vector<Message>{Message::Accepted{id}, Message::Done{id, 0}}))
          << c.name;
      ++opened;
    } else {
      // trickle may still be sending when the server gives up, so the connection may end with a
      // reset instead of a clean close.
      EXPECT_EQ(answers_then_end(client), std::vector<Message>{kTimedOut}) << c.name;
    }
    EXPECT_EQ(handler_->opened().size(), opened) << c.name;
  }
}

// Clients that trickle their requests hold every place only until their
// deadline; then a request is served again.
TEST_F(IpcDeadlineTest, TricklingClientsGiveTheirPlacesBackAtTheDeadline) {
  const std::string line = encode(Message::Open{"slow", {"/l", "/r"}, false, {}});
  std::vector<Client> slow;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    slow.push_back(connect());
    // Ten bytes are only the beginning of the line, so the server has to keep waiting for the
    // rest.
    ASSERT_TRUE(detail::send_all(slow.back().fd(), line.substr(0, 10)));
  }
  // Once the server has read from each client, every place is held, and the next connection must
  // be turned away.
  for (Client& c : slow) ASSERT_TRUE(all_read_by_server(c.fd()));
  Client refused = connect();
  EXPECT_EQ(next(refused), Message(Message::Error{"", kBusyText}));

  // Moving the clock by exactly the deadline is enough, since the limit itself already counts as
  // too late.
  clock_.advance(kRequestDeadline);
  for (Client& c : slow) {
    (void)detail::send_all(c.fd(), line.substr(10));
    // The rest of the line was sent just before, yet a request completed after the deadline must
    // neither be answered as accepted nor reach the handler.
    EXPECT_EQ(answers_then_end(c), std::vector<Message>{kTimedOut});
  }
  EXPECT_TRUE(handler_->opened().empty());
  // Each place comes back as its connection's thread ends.
  ASSERT_TRUE(connection_threads_gone());
  Client served = send(Message::Open{"after", {}, false, {}});
  EXPECT_EQ(next(served), Message(Message::Accepted{"after"}));
}

TEST_F(IpcServerTest, PeerOfAnotherUserIsRefused) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root to switch users";
  // Let the other user reach the socket, so that the server's own check is what refuses it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir_ / "run").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  // The address and the request are prepared before the fork, because the child must not allocate.
  auto address = detail::socket_address(path_);
  ASSERT_TRUE(address);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string request = encode(Message::Open{"other", {"/l", "/r"}, false, {}});

  // The child sends a request as another user and passes on what it reads.
  pid_t child = testing_support::spawn_as_nobody([&]() -> int {
    ::close(out[0]);
    // The child keeps to plain system calls. Its exit codes tell failures apart: 99 when it cannot
    // connect, 100 when spawn_as_nobody could not switch users. MSG_NOSIGNAL keeps a connection
    // closed early from killing it.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address->addr), address->len) != 0)
      return 99;
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[512];
    ssize_t n;
    while ((n = ::read(s, buf, sizeof buf)) > 0) ::write(out[1], buf, static_cast<std::size_t>(n));
    return 0;
  });
  // The parent then closes its own write end of the pipe; with that still open, the read loop
  // below would never see the end of the data.
  ASSERT_GT(child, 0);
  ::close(out[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(testing_support::wait_child(child), 0);
  // Comparing all the bytes shows that the refusal is the only thing sent.
  EXPECT_EQ(got, encode(Message::Error{"", "permission denied"}));
  EXPECT_TRUE(handler_->opened().empty());
}

// ---- start ----------------------------------------------------------------

class IpcStartTest : public ::testing::Test {
 protected:
  // No server is started up front. Each test keeps its own as a local, so it has stopped by the
  // time TearDown looks for threads.
  TempDir dir_;
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();

  void TearDown() override { EXPECT_TRUE(server_threads_gone()); }

  // A full round trip: connecting alone would not show that requests are being answered.
  void expect_serves(const std::string& path) {
    auto c = Client::connect(path);
    ASSERT_TRUE(c.has_value()) << c.error().text;
    ASSERT_TRUE(c->send(Message::Open{"probe", {}, false, {}}));
    auto m = c->receive();
    ASSERT_TRUE(m && *m);
    EXPECT_EQ(**m, Message(Message::Accepted{"probe"}));
  }
};

TEST_F(IpcStartTest, MakesPrivateFoldersAndAPrivateSocket) {
  const std::string path = dir_ / "a/b/trv.sock";
  auto server = Server::start(path, handler_);
  ASSERT_TRUE(server.has_value()) << server.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type. Both new
  // folders are checked, as each could be created with a different mode.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  expect_serves(path);
}

TEST_F(IpcStartTest, StaleSocketOfOurOwnIsReplaced) {
  const std::string path = dir_ / "trv.sock";
  // The file looks the same as a running server's socket; the difference is that nobody accepts
  // connections on it, and start has to tell the two apart.
  make_stale_socket(path);
  auto server = Server::start(path, handler_);
  ASSERT_TRUE(server.has_value()) << server.error().message;
  expect_serves(path);
}

TEST_F(IpcStartTest, AnythingElseAtThePathIsLeftAlone) {
  // A mistyped socket path must never cost the user a file.
  const std::string file = dir_ / "notes.txt";
  { std::ofstream(file) << "precious"; }
  auto server = Server::start(file, handler_);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(),
            IpcError::io(file + " is in the way: not a socket of the current user"));
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "precious");

  // The link leads to an ordinary file, so start must refuse it and remove neither the link nor
  // its target.
  const std::string link = dir_ / "link.sock";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Server::start(link, handler_).has_value());
  EXPECT_TRUE(exists(link));

  // Only root can give a file away. Root could also delete it, so the socket survives only if
  // start compares owners.
  if (testing_support::running_as_root()) {
    const std::string theirs = dir_ / "theirs.sock";
    make_stale_socket(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    auto s = Server::start(theirs, handler_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, IpcError::Kind::Io);
    EXPECT_TRUE(exists(theirs));
  }
}

TEST_F(IpcStartTest, FolderOfAnotherUserIsRefused) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root to give a folder away";
  const std::string folder = dir_ / "theirs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Root can write to this folder whatever its owner, so the refusal has to come from an ownership
  // check and not from a failed system call.
  ASSERT_EQ(::chown(folder.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  auto server = Server::start(folder + "/trv.sock", handler_);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(), IpcError::io(folder + " is not owned by the current user"));
  EXPECT_FALSE(exists(folder + "/trv.sock"));
}

TEST_F(IpcStartTest, PathsThatCannotBeBound) {
  // Pads the name to a total of 104 bytes. With a folder path of 27 bytes that is 27, one slash
  // and 76 letters.
  const std::string too_long = dir_.path() + "/" + std::string(104 - dir_.path().size() - 1, 's');
  ASSERT_EQ(too_long.size(), 104u);
  auto server = Server::start(too_long, handler_);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(), IpcError::io("path must be shorter than SUN_LEN"));

  { std::ofstream(dir_ / "g") << "x"; }
  // "g" is a regular file, so no folder can exist below it. Only the kind is compared, as the
  // wording is not fixed here.
  auto under_a_file = Server::start(dir_ / "g/trv.sock", handler_);
  ASSERT_FALSE(under_a_file.has_value());
  EXPECT_EQ(under_a_file.error().kind, IpcError::Kind::Io);
}

TEST_F(IpcStartTest, PathWithoutAFolderBindsInTheCurrentFolder) {
  // With a null buffer getcwd allocates the result, which is why it is freed below.
  char* old = ::getcwd(nullptr, 0);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto server = Server::start("trv.sock", handler_);
  EXPECT_TRUE(exists(dir_ / "trv.sock"));
  // The current folder belongs to the whole process, so it is put back before the result of the
  // start is checked; a failure there must not leave later tests in a folder about to be removed.
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  ASSERT_TRUE(server.has_value()) << server.error().message;
  expect_serves(dir_ / "trv.sock");
}

TEST_F(IpcStartTest, ReleasingTheServerStopsIt) {
  const std::string path = dir_ / "trv.sock";
  {
    auto server = Server::start(path, handler_);
    ASSERT_TRUE(server.has_value());
  }
  // No stop was called: leaving the scope released the server, and that alone has to remove the
  // socket and join the thread.
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(accept_thread_gone());  // joined
}

TEST_F(IpcStartTest, StopLeavesAFileThatReplacedTheSocketAlone) {
  const std::string path = dir_ / "trv.sock";
  auto server = Server::start(path, handler_);
  ASSERT_TRUE(server.has_value());
  // The same name now belongs to a different file, so stop must not remove whatever it finds at
  // the path.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  { std::ofstream(path) << "someone else's"; }
  (*server)->stop();
  EXPECT_TRUE(exists(path));
}

}  // namespace
}  // namespace server
}  // namespace tarvel_ipc
