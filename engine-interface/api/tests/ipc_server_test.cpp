/*
 * Starts an IPC server on a socket in a temporary directory and drives one request through it with
 * a real client: the handler accepts, complete() ends the request, and the client reads both
 * messages in that order. A second test checks how the default socket path follows from the
 * environment, which ScopedEnv sets and then restores.
 */
#include "engine-interface/api/ipc_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine-interface/api/tests/test_util.h"
#include "engine-interface/ipc/client.h"
#include "engine-interface/ipc/protocol.h"

namespace tarvel::api {
namespace {

using tarvel_ipc::protocol::Message;

// Accepting is all it does: the request stays pending until the test itself calls complete() on
// the server.
class AcceptAll final : public CliHandler {
 public:
  std::expected<void, CliRejection> openComparison(const CliRequest&) override { return {}; }
  void clientDisconnected(const std::string&) override {}
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(IpcServer, StartCompleteAndReleaseStops) {
  testing::TempDir dir;
  const std::string socket = dir.path("s/trv.sock");
  auto started = IpcServer::start(socket, std::make_shared<AcceptAll>());
  ASSERT_TRUE(started) << started.error().message;
  // Moved out, not copied: a reference left in started would keep the server alive past the reset
  // below.
  std::shared_ptr<IpcServer> server = std::move(*started);

  const auto second = IpcServer::start(socket, std::make_shared<AcceptAll>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), IpcError::already_running(socket));

  // A waiting request: accepted, then done with the code given.
  auto client = tarvel_ipc::client::Client::connect(socket);
  ASSERT_TRUE(client) << client.error().text;
  ASSERT_TRUE(client->send(Message(Message::Open{"req-1", {"/a", "/b"}, true, {}})));
  const auto accepted = client->receive();
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ(**accepted, Message(Message::Accepted{"req-1"}));
  server->complete("req-1", 3);
  const auto done = client->receive();
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, Message(Message::Done{"req-1", 3}));
  server->complete("req-1", 4);  // no longer pending: ignored

  // Releasing the last holder stops the server and removes its socket.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto restarted = IpcServer::start(socket, std::make_shared<AcceptAll>());
  ASSERT_TRUE(restarted);
  (*restarted)->stop();
  (*restarted)->stop();  // idempotent
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(IpcServer, DefaultSocketPathIsText) {
  {
    ScopedEnv socket("TARVEL_SOCKET", "/tmp/custom.sock");
    EXPECT_EQ(defaultSocketPath(), "/tmp/custom.sock");
  }
  ScopedEnv socket("TARVEL_SOCKET", "");
  ScopedEnv home("HOME", "/h\xff");
  // The byte 0xFF never occurs in UTF-8, so it comes back as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(defaultSocketPath(), "/h\xEF\xBF\xBD/.local/share/TarvelCompare/trv.sock");
}

}  // namespace
}  // namespace tarvel::api
