// The command-line handler and the server object, with the real socket
// server and the command-line tool's client: the tool is answered on the
// connection thread while the main thread is busy, and the request reaches
// the main thread afterwards.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <QObject>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/cli_handler.h"
#include "app/engine-client/engine_objects.h"
#include "app/engine-client/tests/support.h"
#include "engine-interface/ipc/client.h"
#include "engine-interface/ipc/protocol.h"

namespace tarvel_ipc::protocol {
// A message reads as its wire form.
inline void PrintTo(const Message& m, std::ostream* os) { *os << encode(m); }
}  // namespace tarvel_ipc::protocol

namespace tarvel::client {
namespace {

using tarvel_ipc::CliRejection;
using tarvel_ipc::CliRequest;
using tarvel_ipc::IpcError;
using tarvel_ipc::protocol::Message;
using testing::spinFor;
using testing::spinUntil;
using namespace std::chrono_literals;

// The tool's side of one request; a missing answer fails instead of hanging.
class Tool {
 public:
  // Failures are thrown, not asserted, because a Tool may be built on a std::async thread; there
  // the exception is stored in the future and comes out again at get().
  explicit Tool(const std::string& socketPath) {
    auto c = tarvel_ipc::client::Client::connect(socketPath);
    if (!c) throw std::runtime_error("connect: " + c.error().text);
    client_.emplace(std::move(*c));
    // A receive gives up after 15 seconds, which next() then reports as a missing answer.
    timeval limit{15, 0};
    ::setsockopt(client_->reader().fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const Message& m) {
    if (!client_->send(m)) throw std::runtime_error("send failed");
  }
  // A failed receive and one that yields no message both become the placeholder error below. It
  // equals none of the answers the tests expect, so the comparison fails and prints it.
  Message next() {
    auto m = client_->receive();
    if (!m || !*m) return Message::Error{"<none>", "<no answer>"};
    return std::move(**m);
  }

 private:
  // Optional because the client only exists once connect() has succeeded in the constructor's
  // body.
  std::optional<tarvel_ipc::client::Client> client_;
};

// Builds a request with its last field left empty; a true wait marks a request whose tool stays
// for a "done" message.
Message open(std::string id, std::vector<std::string> paths, bool wait) {
  return Message::Open{std::move(id), std::move(paths), wait, {}};
}

// Each test gets its own temporary directory and so its own socket path, which keeps servers of
// different tests apart.
class CliHandlerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only this function, not the test that called it, and server_ then
  // stays null.
  void start(PostingCliHandler::Callbacks callbacks, QObject* context = nullptr) {
    handler_ = PostingCliHandler::create(context, std::move(callbacks));
    auto server = EngineIpcServer::start(socketPath_, handler_);
    ASSERT_TRUE(server.has_value()) << errorDescription(server.error());
    server_ = std::move(*server);
  }
  // server_ is null when start() failed. After the last test below, which stops the server itself,
  // this is a second stop.
  void TearDown() override {
    if (server_) server_->stop();
  }

  // Declared first because socketPath_ is built from it; members are destroyed in reverse order,
  // so the directory also outlives the handler and the server.
  testing::TempDir dir_;
  std::string socketPath_ = dir_.path("trv.sock");
  std::shared_ptr<PostingCliHandler> handler_;
  std::shared_ptr<EngineIpcServer> server_;
};

TEST_F(CliHandlerTest, TheToolIsAcceptedWhileTheMainThreadIsBusy) {
  std::vector<CliRequest> opened;
  bool openedOffMain = false;
  start({.admit = {},
         .disconnected = {},
         .open =
             [&](CliRequest r) {
               // The flag sticks: one call off the main thread is enough to fail the check at the
               // end.
               openedOffMain = openedOffMain || !isMainThread();
               opened.push_back(std::move(r));
             },
         .forget = {}});

  // The main thread blocks on the tool's answer and runs no events meanwhile.
  auto answer = std::async(std::launch::async, [&] {
    Tool tool(socketPath_);
    tool.send(open("r1", {"/a", "/b"}, false));
    return tool.next();
  });
  // Blocks without running events. If the answer depended on the main thread, the tool would get
  // nothing and the checks below would fail.
  ASSERT_EQ(answer.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(answer.get(), Message(Message::Accepted{"r1"}));
  // The request is already accepted, yet no event has run since, so open cannot have been called.
  EXPECT_TRUE(opened.empty());

  // Spinning gives the queued open its turn on the main thread.
  ASSERT_TRUE(spinUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0], (CliRequest{"r1", {"/a", "/b"}, false, {}}));
  EXPECT_FALSE(openedOffMain);
}

TEST_F(CliHandlerTest, RefusalsReachTheTool) {
  int opened = 0;
  // The number of paths picks the outcome: three are rejected, one makes admit throw, and other
  // counts are admitted. The test blocks the main thread in next(), so admit has to run on another
  // thread for an answer to arrive.
  start({.admit = [](const CliRequest& r) -> std::expected<void, CliRejection> {
           if (r.paths.size() == 3) {
             return std::unexpected(CliRejection{"a merge needs four paths: LEFT RIGHT BASE OUTPUT"});
           }
           if (r.paths.size() == 1) throw std::runtime_error("no such table");
           return {};
         },
         .disconnected = {},
         .open = [&](CliRequest) { ++opened; },
         .forget = {}});

  Tool refused(socketPath_);
  refused.send(open("r1", {"/a", "/b", "/c"}, true));
  // The rejection's text reaches the tool unchanged, under the id of its own request.
  EXPECT_EQ(refused.next(),
            Message(Message::Error{"r1", "a merge needs four paths: LEFT RIGHT BASE OUTPUT"}));
  Tool failed(socketPath_);
  failed.send(open("r2", {"/a"}, true));
  // An exception from admit becomes an answer too: its what() text follows a fixed opening, and
  // the server goes on without crashing.
  EXPECT_EQ(failed.next(), Message(Message::Error{
                               "r2", "Tarvel Compare failed to handle the request: no such table"}));
  // An open queued by mistake would run only with the events, so they get 30 ms before the count
  // is checked.
  spinFor(30ms);
  EXPECT_EQ(opened, 0);
}

TEST_F(CliHandlerTest, ADepartedClientIsForgottenOnTheMainThreadAfterItsBookkeeping) {
  std::mutex mutex;
  std::vector<std::string> pending;  // the caller's own table, under its lock
  // Starts true and turns false if disconnected ever runs on the main thread. It cannot pass
  // merely because the callback was skipped: "w1" would then still be in pending when forget
  // looks.
  bool bookkeptOffMain = true;
  std::vector<std::string> forgotten;
  bool forgottenAfterBookkeeping = false;
  start({.admit =
             [&](const CliRequest& r) -> std::expected<void, CliRejection> {
               std::lock_guard lock(mutex);
               pending.push_back(r.id);
               return {};
             },
         .disconnected =
             [&](const std::string& id) {
               std::lock_guard lock(mutex);
               bookkeptOffMain = bookkeptOffMain && !isMainThread();
               std::erase(pending, id);
             },
         .open = [](CliRequest) {},
         .forget =
             [&](std::string id) {
               // The lock is needed because admit and disconnected use the same table from other
               // threads.
               std::lock_guard lock(mutex);
               // True only if disconnected has already erased "w1", which proves the order of the
               // two callbacks.
               forgottenAfterBookkeeping = pending.empty();
               forgotten.push_back(std::move(id));
             }});
  {
    Tool tool(socketPath_);
    tool.send(open("w1", {"/a", "/b"}, true));
    EXPECT_EQ(tool.next(), Message(Message::Accepted{"w1"}));
  }  // the tool goes away without its "done"
  ASSERT_TRUE(spinUntil([&] { return forgotten.size() == 1; }));
  EXPECT_EQ(forgotten[0], "w1");
  EXPECT_TRUE(forgottenAfterBookkeeping);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bookkeptOffMain);
}

TEST_F(CliHandlerTest, RequestsOfAClosedContextAreAcceptedButNotOpened) {
  auto context = std::make_unique<QObject>();
  int opened = 0;
  start({.admit = {}, .disconnected = {}, .open = [&](CliRequest) { ++opened; }, .forget = {}},
        context.get());
  // The context goes before any request arrives. Accepting does not need it, but open is bound to
  // it and must be dropped.
  context.reset();
  Tool tool(socketPath_);
  tool.send(open("r1", {"/a", "/b"}, false));
  EXPECT_EQ(tool.next(), Message(Message::Accepted{"r1"}));
  spinFor(50ms);
  EXPECT_EQ(opened, 0);
}

TEST_F(CliHandlerTest, TheServerObjectCompletesRefusesASecondStartAndStops) {
  std::vector<std::string> opened;
  start({.admit = {}, .disconnected = {}, .open = [&](CliRequest r) { opened.push_back(r.id); },
         .forget = {}});
  EXPECT_EQ(server_->socketPath(), socketPath_);

  // The first server still holds the path, so the second start must fail with an error naming it
  // and leave the first one working, as the request below shows.
  auto second = EngineIpcServer::start(socketPath_, handler_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), IpcError::already_running(socketPath_));

  Tool tool(socketPath_);
  tool.send(open("w1", {"/a", "/b"}, true));
  EXPECT_EQ(tool.next(), Message(Message::Accepted{"w1"}));
  ASSERT_TRUE(spinUntil([&] { return opened.size() == 1; }));
  // Completing and stopping go through the protocol type, not the concrete server class.
  std::shared_ptr<IpcServerProtocol> server = server_;
  // An id that no tool waits for is ignored: the next message the tool reads is the "done" for
  // "w1" with status 1, not 3.
  server->complete("unknown", 3);
  server->complete("w1", 1);
  EXPECT_EQ(tool.next(), Message(Message::Done{"w1", 1}));

  server->stop();
  struct stat st {};
  // lstat returns 0 while the directory entry exists, so a nonzero result means stop() removed the
  // socket file.
  EXPECT_NE(::lstat(socketPath_.c_str(), &st), 0) << "the socket file is left behind";
}

}  // namespace
}  // namespace tarvel::client
