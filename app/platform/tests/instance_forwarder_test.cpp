/*
 * Drives InstanceForwarder over a real Unix socket in a temporary folder, with one process playing
 * both the running instance and the new launch. The server answers from the event loop of the
 * test's thread, so a client that waits for its answer runs on another thread, or in a forked
 * child, while the test spins that loop. Clients are either forward() itself or raw bytes written
 * by hand, for messages that forward() would not send. What the server lets through is read from
 * its received signal.
 */
#include "app/platform/instance_forwarder.h"

#include <linux/capability.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/file_names.h"
#include "app/platform/internal/forward_message.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::drainEvents;
using testing::spinUntil;

// A socket path of its own for each test.
class ForwarderTest : public ::testing::Test {
 protected:
  // The socket path is read from the environment, so it is set before a test makes a forwarder.
  // The run folder is deliberately not made here: it is left to the code under test, or to a test
  // that needs it in a certain state.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/run");
    socket_ = folder_ + QStringLiteral("/instance.sock");
    qputenv("TARVEL_INSTANCE_SOCKET", QFile::encodeName(socket_));
  }
  void TearDown() override { qunsetenv("TARVEL_INSTANCE_SOCKET"); }

  // Runs forward() on another thread while this one serves.
  bool forwardServed(const QStringList& items) {
    auto result = std::async(std::launch::async, [items] { return InstanceForwarder::forward(items); });
    // A wait of zero seconds only polls the future, so the event loop turns between polls and the
    // server can answer. Waiting on the future directly would block the thread that has to serve
    // it.
    EXPECT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  // Sends raw bytes as a client would, on another thread; the answer byte
  // the server gave, none when it closed without one.
  std::optional<char> sendRaw(const QByteArray& bytes) {
    // The path and the bytes are captured by value, so the client thread touches no member of the
    // fixture.
    const QByteArray path = QFile::encodeName(socket_);
    auto result = std::async(std::launch::async, [path, bytes]() -> std::optional<char> {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The braces zero the whole address, so the path copied in below without its terminator
      // still ends in a zero byte.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::nullopt;
      }
      // The server may close early (a message too long): errors are expected.
      qsizetype sent = 0;
      while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test process. A short send is normal, so the loop goes on from the
        // bytes already taken.
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
      }
      ::shutdown(fd, SHUT_WR);
      // Only the sending half was shut down above: the server sees the end of the message, and its
      // answer can still come back. A recv() of 0 (closed) or -1 (reset) both count as no answer.
      char answer = 0;
      const ssize_t n = ::recv(fd, &answer, 1, 0);
      ::close(fd);
      if (n == 1) return answer;
      return std::nullopt;
    });
    EXPECT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  // Builds the wire form by hand: the header, then each item followed by a zero byte, so "/a" and
  // "/b" become the header, "/a", zero, "/b", zero. An empty item is a lone zero byte. Nothing is
  // checked here, which lets tests send items that the server must drop.
  static QByteArray message(const QList<QByteArray>& items) {
    QByteArray bytes(internal::kForwardHeader, sizeof(internal::kForwardHeader));
    for (const QByteArray& item : items) bytes.append(item).append('\0');
    return bytes;
  }

  QTemporaryDir dir_;
  QString folder_;
  QString socket_;
};

TEST_F(ForwarderTest, ItemsTravelToTheRunningInstance) {
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  EXPECT_EQ(InstanceForwarder::socketPath(), socket_);
  struct stat st {};
  // SetUp() left the folder out, so listen() must have made it. lstat() looks at the entry itself
  // rather than at the target of a link, and 0700 means that only the owner can enter.
  ASSERT_EQ(::lstat(QFile::encodeName(folder_).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QSignalSpy received(&server, &InstanceForwarder::received);

  struct Case {
    const char* name;
    QStringList sent;
    QStringList arrived;
  };
  // The server drops relative paths, as the raw cases of the next test show, so forward() has to
  // complete them from the current directory before it sends.
  const QString here = QDir::currentPath();
  // The line break in a name must survive, which works because items end in a zero byte, not in a
  // newline. The empty list must still raise the signal, with no items in it: that is the request
  // to reopen.
  const Case cases[] = {
      {"files", {QStringLiteral("/数据/左.txt"), QStringLiteral("/data/right\nline.txt")},
       {QStringLiteral("/数据/左.txt"), QStringLiteral("/data/right\nline.txt")}},
      {"relative made absolute here", {QStringLiteral("notes.txt")}, {here + QStringLiteral("/notes.txt")}},
      {"every link", {QStringLiteral("tarvelcompare://compare?left=/a&right=/b"), QStringLiteral("TarvelCompare://x")},
       {QStringLiteral("tarvelcompare://compare?left=/a&right=/b"), QStringLiteral("TarvelCompare://x")}},
      // The launch's arguments made those of this machine paths already.
      {"file URLs travel as they are, for the refusal",
       {QStringLiteral("file://server/share/x.txt"), QStringLiteral("FILE://host/y.txt")},
       {QStringLiteral("file://server/share/x.txt"), QStringLiteral("FILE://host/y.txt")}},
      {"names that are not UTF-8 keep their bytes",
       {pathFromBytes("/tmp/caf\xe9.txt"), pathFromBytes("/tmp/\xff.txt")},
       {pathFromBytes("/tmp/caf\xe9.txt"), pathFromBytes("/tmp/\xff.txt")}},
      {"reopen", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spy keeps counting across cases, so it is emptied for the count of exactly one below to
    // mean this case alone.
    received.clear();
    EXPECT_TRUE(forwardServed(c.sent));
    ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), c.arrived);
  }
}

TEST_F(ForwarderTest, TheServerKeepsOnlyWhatIsSafe) {
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);

  struct Case {
    const char* name;
    QByteArray bytes;
    // Tells whether the message was well formed, not whether anything in it was kept: a message
    // whose items are all dropped is still answered.
    bool answered;
    std::optional<QStringList> arrived;  // none: no signal
  };
  // This alone is as long as the limit, so the header, the slash and the closing zero byte push
  // the message past it.
  const QByteArray tooLong(InstanceForwarder::kMaxMessageBytes, 'a');
  // With the three bytes of U+FEFF in front, "/x" no longer starts with a slash and counts as
  // relative; a decoder that stripped the mark would let it in as an absolute path. The message
  // cut short lacks just its last zero byte, so its only item is never ended. When every item is
  // dropped there must be no signal, because an empty list would read as a request to reopen.
  const Case cases[] = {
      {"relative paths dropped", message({"relative/x.txt", "/abs/y.txt", "../z"}), true,
       QStringList{QStringLiteral("/abs/y.txt")}},
      {"bytes that are not UTF-8 kept exactly", message({"/bad\xff\xfe.txt", "/ok.txt"}), true,
       QStringList{pathFromBytes("/bad\xff\xfe.txt"), QStringLiteral("/ok.txt")}},
      {"other schemes dropped, every link and file URL kept as it came",
       message({"https://example.org/", "tarvelcompare://one", "tarvelcompare://two", "file://server/x"}), true,
       QStringList{QStringLiteral("tarvelcompare://one"), QStringLiteral("tarvelcompare://two"),
                   QStringLiteral("file://server/x")}},
      {"a leading U+FEFF stays part of the name", message({"\xef\xbb\xbf/x"}), true, std::nullopt},
      {"nothing left is no reopen", message({"relative", "", "ftp://x"}), true, std::nullopt},
      {"no header", QByteArray("/etc/passwd") + '\0', false, std::nullopt},
      {"cut short", message({"/a.txt"}).chopped(1), false, std::nullopt},
      {"too long", message({"/" + tooLong}), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    const std::optional<char> answer = sendRaw(c.bytes);
    EXPECT_EQ(answer.has_value(), c.answered);
    if (answer) {
      EXPECT_EQ(*answer, internal::kForwardAck);
    }
    // The cases that expect no signal have nothing to wait for, so pending events are run first to
    // let a wrong one show up.
    drainEvents();
    if (c.arrived) {
      ASSERT_EQ(received.count(), 1);
      EXPECT_EQ(received.at(0).at(0).toStringList(), *c.arrived);
    } else {
      EXPECT_EQ(received.count(), 0);
    }
  }
}

TEST_F(ForwarderTest, ALongLaunchTravelsWholeOrNotAtAll) {
  // 700 long names are far past the few kilobytes of a usual launch: all of
  // them arrive, so a refusal counts them right.
  QStringList items;
  const QString filler(200, QLatin1Char('x'));
  // Each item is 203 to 205 characters long, about 144,000 bytes in all with the closing zeros.
  // That is far over the limit of 10,000 tried below and well under the one of 1,000,000.
  for (int i = 0; i < 700; ++i) items.append(QStringLiteral("/%1/%2").arg(i).arg(filler));
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  EXPECT_TRUE(forwardServed(items));
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).at(0).toStringList(), items);

  // Items that do not fit make no message at all, never a part of one.
  EXPECT_FALSE(internal::encodeForwardMessage(items, 10'000).has_value());
  const std::optional<QByteArray> whole = internal::encodeForwardMessage(items, 1'000'000);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(internal::decodeForwardMessage(*whole)->items, items);
  received.clear();
  // Every item is 201 characters and there is one more than the limit divided by 200, so the names
  // alone exceed the limit whatever its value.
  const QStringList tooMany(InstanceForwarder::kMaxMessageBytes / filler.size() + 1, QLatin1Char('/') + filler);
  EXPECT_FALSE(InstanceForwarder::forward(tooMany));
  drainEvents();
  EXPECT_EQ(received.count(), 0);
}

TEST_F(ForwarderTest, OnlyOneInstanceServes) {
  InstanceForwarder first;
  ASSERT_TRUE(first.listen());
  InstanceForwarder second;
  // Both forwarders live in one process, so the refusal has to hold between two objects and not
  // just between two processes. The failed attempt must also leave the first one listening.
  EXPECT_FALSE(second.listen());
  EXPECT_TRUE(first.isListening());
  EXPECT_FALSE(second.isListening());
}

TEST_F(ForwarderTest, TheFirstLaunchKeepsTheLockForItsServer) {
  // Nobody serves: forward() says so, and this process is now the first.
  EXPECT_FALSE(InstanceForwarder::forward({QStringLiteral("/a")}));
  // The first call left this process holding the lock. Asking again must give the same answer, not
  // wait for the holder as if it were another instance that is starting.
  EXPECT_FALSE(InstanceForwarder::forward({QStringLiteral("/a")}));
  InstanceForwarder server;
  // listen() has to accept the lock that forward() already took for this process; treating it as
  // someone else's would leave the first launch unable to serve.
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  EXPECT_TRUE(forwardServed({QStringLiteral("/b")}));
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
}

TEST_F(ForwarderTest, ASecondLaunchWaitsForAnInstanceThatIsStarting) {
  // The mode matters: a folder that the group or others can enter is refused, as a later test
  // shows.
  ASSERT_EQ(::mkdir(QFile::encodeName(folder_).constData(), 0700), 0);
  // Another instance holds the lock but has not bound its socket yet.
  const int lock = ::open(QFile::encodeName(socket_ + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // A flock() lock belongs to the open file, not to the process, so this separate open() shuts out
  // the forwarder here just as another process would.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto result = std::async(std::launch::async, [] { return InstanceForwarder::forward({QStringLiteral("/c")}); });
  // It is still waiting: it neither took the lock nor gave up.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ::close(lock);
  // Closing the only descriptor of the lock file released the lock, so listen() can take it now.
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  // The client was started before there was a server, so it is awaited here by spinning the loop
  // that must answer it.
  ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(result.get());
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/c")});
}

TEST_F(ForwarderTest, AStaleSocketIsReplaced) {
  ASSERT_EQ(::mkdir(QFile::encodeName(folder_).constData(), 0700), 0);
  {
    // An instance that died: its socket file stays, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket_);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // bind() creates the socket file and closing the descriptor does not remove it, so the path
    // exists but refuses connections. Nobody holds the lock, unlike in the test of an instance
    // that is starting.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  InstanceForwarder server;
  // Binding to a path that exists fails, so listen() can succeed only by clearing the old file
  // away first.
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  EXPECT_TRUE(forwardServed({QStringLiteral("/d")}));
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
}

// Out of descriptors, a client waiting to be taken keeps the listening
// socket readable: the server must pause rather than spin the main thread,
// and take the client once descriptors free.
TEST_F(ForwarderTest, OutOfDescriptorsTheServerPausesAndLaterTakesTheClient) {
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  // The undefined-behaviour checker probes memory through a pipe the first
  // time it meets a class; with no descriptors left that probe fails and it
  // reports a false bad object. Meet the classes of the event loop and of
  // the pause (a notifier switched off, a timer started) while nobody is
  // connecting yet.
  drainEvents();
  {
    QSocketNotifier notifier(QSocketNotifier::Read);
    notifier.setEnabled(false);
    QTimer timer;
    timer.start(std::chrono::milliseconds(1));
    timer.stop();
  }

  // The whole message waits in the backlog before descriptors run out.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const QByteArray path = QFile::encodeName(socket_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  // The kernel completes the connection from the listen backlog, before the server accepts it.
  // That is why this thread can connect and send without turning its own event loop.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const QByteArray bytes = message({"/waiting.txt"});
  ASSERT_EQ(::send(client, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL),
            bytes.size());
  ::shutdown(client, SHUT_WR);

  // New descriptors take the lowest free number, so the limit has to be set from the highest
  // number in use, not from how many are open.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The limit is one past the highest number allowed: with 12 as the highest, a limit of 13
  // permits 0 to 12. Free numbers below that are used up by the dup() loop.
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(client)) >= 0;) fillers.push_back(fd);
  // Closes the copies and restores the old limit; the original client descriptor stays open for
  // the answer.
  const auto giveBack = [&] {
    for (const int fd : fillers) ::close(fd);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &before);
  };

  const bool paused = spinUntil([&] { return server.isAcceptPaused(); });
  // Runs before the assertion, since a failed ASSERT returns from the test at once and would leave
  // the process without descriptors for the tests that follow.
  giveBack();
  ASSERT_TRUE(paused);
  EXPECT_EQ(received.count(), 0);

  // The client does nothing more, so the message can arrive only if the server resumes accepting
  // by itself after the pause.
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/waiting.txt")});
  char answer = 0;
  // This read blocks the thread that also serves, so it comes after the signal has shown that the
  // message was handled.
  EXPECT_EQ(::recv(client, &answer, 1, 0), 1);
  EXPECT_EQ(answer, internal::kForwardAck);
  ::close(client);
}

TEST_F(ForwarderTest, TheSocketGoesWithItsServer) {
  {
    InstanceForwarder server;
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(QFileInfo::exists(socket_));
  }
  // The server's destructor ran at the end of the block and must have removed the file.
  EXPECT_FALSE(QFileInfo::exists(socket_));
  // Nobody serves any more.
  EXPECT_FALSE(InstanceForwarder::forward({QStringLiteral("/e")}));
}

TEST_F(ForwarderTest, UnsafeFoldersAndFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const QByteArray& folder, const QByteArray& socket)> prepare;
    // Giving a folder to another user takes root, so such a case is passed over in an ordinary
    // run.
    bool needsRoot;
  };
  // Any access beyond the owner's is enough for refusal: 0750 opens the folder to its group, and
  // 0701 lets others do no more than enter. The link's target is itself a proper 0700 folder, so
  // it is the link that must be refused.
  const Case cases[] = {
      {"group can enter", [](const QByteArray& f, const QByteArray&) { ::mkdir(f.constData(), 0750); }, false},
      {"others can enter", [](const QByteArray& f, const QByteArray&) { ::mkdir(f.constData(), 0701); }, false},
      {"a symbolic link to a safe folder",
       [](const QByteArray& f, const QByteArray&) {
         ::mkdir((f + "-real").constData(), 0700);
         ::symlink((f + "-real").constData(), f.constData());
       },
       false},
      {"a regular file in the socket's place",
       [](const QByteArray& f, const QByteArray& s) {
         ::mkdir(f.constData(), 0700);
         QFile file(QFile::decodeName(s));
         file.open(QIODevice::WriteOnly);
       },
       false},
      {"someone else's folder",
       [](const QByteArray& f, const QByteArray&) {
         ::mkdir(f.constData(), 0700);
         // If the owner did not change, the folder would be an acceptable one and the case would
         // test nothing, so the run stops here.
         if (::chown(f.constData(), 65534, 65534) != 0) std::abort();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Each case has a folder of its own, so what one prepares cannot decide the result of the
    // next.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/run");
    const QString socket = folder + QStringLiteral("/instance.sock");
    qputenv("TARVEL_INSTANCE_SOCKET", QFile::encodeName(socket));
    c.prepare(QFile::encodeName(folder), QFile::encodeName(socket));
    InstanceForwarder server;
    // Both sides must refuse: the one that would serve from this folder and the one that would
    // send through it.
    EXPECT_FALSE(server.listen());
    EXPECT_FALSE(InstanceForwarder::forward({QStringLiteral("/f")}));
  }
}

// The child of the peer test: becomes the nobody user, keeping only the
// right to pass file permissions (the socket sits in root's 0700 folder),
// connects and sends a valid message. Only system calls: no code or file
// that the nobody user could not reach, and nothing that is unsafe after
// fork() in a process with threads. Exit: 0 closed unanswered, 1 answered,
// 2 no connection, 3 could not change user.
[[noreturn]] void runAsNobody(const sockaddr_un& address, const char* bytes, std::size_t size) {
  // The order counts. Leaving root for another user clears the permitted capabilities unless
  // PR_SET_KEEPCAPS was set before, and the groups must change while the process still has the
  // right to change them, so the user comes last.
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
      ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(3);
  }
  // Even with the permitted set kept, the change of user empties the effective set, so the one
  // needed right is switched on again and all others are dropped. Version 3 takes two 32-bit
  // words; CAP_DAC_OVERRIDE is number 1, so its bit is the value 2 in the first word.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  if (::syscall(SYS_capset, &header, data) != 0) ::_exit(3);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
  ::send(fd, bytes, size, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  // A server that closes without answering makes recv() return no byte, which becomes exit status
  // 0. _exit() skips the exit handlers and buffers copied from the parent.
  const ssize_t n = ::recv(fd, &answer, 1, 0);
  ::_exit(n == 1 ? 1 : 0);
}

TEST_F(ForwarderTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  InstanceForwarder server;
  ASSERT_TRUE(server.listen());
  QSignalSpy received(&server, &InstanceForwarder::received);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socket_);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  // The message is valid and its path absolute, so only the sender's user can be the reason for a
  // refusal. It is built before the fork because the child must not allocate memory.
  const QByteArray bytes = message({"/tmp/evil.txt"});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) runAsNobody(address, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  int status = 0;
  // The child waits for the server in this process, so a blocking waitpid() would leave both
  // waiting; WNOHANG lets the loop serve between checks.
  ASSERT_TRUE(spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect";
  drainEvents();
  EXPECT_EQ(received.count(), 0);
}

}  // namespace
}  // namespace tarvel::platform
