/*
 * Checks how command-line requests are validated, turned into windows and answered with exit
 * codes. The first part calls the path functions and CliBridge directly, with no server or window.
 * The second starts CliSessions on a real socket: each Trv sends one Open from its own thread,
 * while the test thread turns the event loop in which the fake windows are opened and closed.
 * Acceptance comes from the connection threads without that loop, but windows and their answers
 * need it, so tests spin for them. FakeLoads and MergeLoads are static records of the loads and
 * are shared by the tests.
 */
#include "app/shell/cli_bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/shell/cli_sessions.h"
#include "app/shell/tests/opening_fixture.h"
#include "engine-interface/ipc/client.h"

namespace tarvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;
namespace protocol = tarvel_ipc::protocol;

// ---------------------------------------------------------------------------
// What is checked on the connection thread

class RequestPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path().toStdString();
    std::ofstream(root + "/a.txt") << "a\n";
    std::ofstream(root + "/b.txt") << "b\n";
    fs::create_directory(root + "/dir");
    fs::create_directory(root + "/dir2");
    // A pipe that nobody writes to: opening it for reading would block, so the checks on it must
    // work without opening it.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(root + "/fifo", root + "/to-fifo");
    fs::create_symlink(root + "/nowhere", root + "/broken");
    // Together with to-fifo this shows that a link is judged by what it leads to, not by being a
    // link.
    fs::create_symlink("/dev/zero", root + "/to-zero");
  }
  std::string p(const std::string& name) const { return root + "/" + name; }

  QTemporaryDir tmp;
  std::string root;
};

TEST_F(RequestPathsTest, CountsKindsAndReceivedPathsDecide) {
  const std::string merge4 = "a merge needs four paths: LEFT RIGHT BASE OUTPUT";
  const std::string count =
      "expected two files or two folders to compare, or LEFT RIGHT BASE OUTPUT to merge";
  const std::string special =
      ": pipes, devices and /dev/fd paths are not supported in GUI mode; use --report or a "
      "temporary file";
  const std::string noFolder = ": the folder for the merge result does not exist";
  // `refused` is the whole message expected, or nullopt where the request must pass.
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> refused;
  };
  // Two paths are a comparison and four a merge in the order LEFT RIGHT BASE OUTPUT. Three get the
  // merge message, while none, one or five get the general one. A missing path counts as a file:
  // two missing ones pass, but a missing one beside a folder is refused as a mix. The case with a
  // NUL byte appends a string of explicit length 2, because one built from the bare literal would
  // stop at the NUL and be empty.
  const std::vector<Case> cases = {
      {{p("a.txt"), p("b.txt")}, std::nullopt},
      {{p("dir"), p("dir2")}, std::nullopt},
      {{p("gone1"), p("gone2")}, std::nullopt},
      {{p("a.txt"), "/dev/null"}, std::nullopt},
      {{p("broken"), p("a.txt")}, std::nullopt},
      {{p("dir"), p("a.txt")}, "cannot compare a file with a folder"},
      {{p("gone"), p("dir")}, "cannot compare a file with a folder"},
      {{p("a.txt")}, count},
      {{}, count},
      {{p("a.txt"), p("a.txt"), p("a.txt"), p("a.txt"), p("a.txt")}, count},
      {{p("dir"), p("dir"), p("dir")}, merge4},
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("out.txt")}, std::nullopt},
      {{p("a.txt"), p("b.txt"), "/dev/null", p("a.txt")}, std::nullopt},
      {{p("a.txt"), p("b.txt"), p("dir"), p("nowhere/out.txt")}, "folder merge is not supported"},
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("dir")}, "folder merge is not supported"},
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("nowhere/out.txt")}, p("nowhere/out.txt") + noFolder},
      // A name under a file names nothing: only an OUTPUT needs its folder.
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("a.txt/out.txt")}, p("a.txt/out.txt") + noFolder},
      {{p("a.txt/left"), p("b.txt")}, std::nullopt},
      {{p("a.txt"), p("a.txt/right"), p("a.txt/base"), p("out.txt")}, std::nullopt},
      {{p("gone"), p("gone2"), p("gone3"), p("out.txt")}, std::nullopt},
      {{p("a.txt/left"), p("dir")}, "cannot compare a file with a folder"},
      // A name the system cannot look up counts as nothing there.
      {{p(std::string(300, 'x')), p("b.txt")}, std::nullopt},
      {{p("a.txt"), p("b.txt"), p("a.txt"), "/dev/null"},
       "/dev/null: not a file (only BASE may be /dev/null)"},
      // A path in a refusal is shown as trv shows it, reading back to one file.
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("no\xe9/out.txt")}, p("no\\xE9/out.txt") + noFolder},
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("no\\xE9/out.txt")},
       p("no\\\\xE9/out.txt") + noFolder},
      {{p("a.txt"), p("b.txt"), p("a.txt"), p("no\x1b[2J/out.txt")},
       p("no\\x1b[2J/out.txt") + noFolder},
      // What trv itself refuses before sending, refused again on arrival.
      {{"a.txt", p("b.txt")}, "a.txt: not an absolute path"},
      {{p("a.txt"), "../b.txt"}, "../b.txt: not an absolute path"},
      {{p("a.txt"), std::string(p("b.txt")) + std::string("\0x", 2)},
       p("b.txt") + "\\x00x: path holds a NUL byte"},
      {{p("fifo"), p("b.txt")}, p("fifo") + special},
      {{p("a.txt"), p("to-fifo")}, p("to-fifo") + special},
      {{p("a.txt"), "/dev/zero"}, "/dev/zero" + special},
      {{p("a.txt"), p("to-zero")}, p("to-zero") + special},
      {{"/proc/self/fd/0", p("a.txt")}, "/proc/self/fd/0" + special},
      {{p("a.txt"), p("b.txt"), p("fifo"), p("out.txt")}, p("fifo") + special},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The cases have no names, so the joined paths tell which one failed.
    for (const auto& path : c.paths) shown += path + " ";
    EXPECT_EQ(validateRequestPaths(c.paths), c.refused) << shown;
  }
}

// Both c and x/c exist, so the two readings of link/../c give different existing folders. Cutting
// the text would give c; following the link to x/y and going up gives x/c, which is what the
// system would open.
TEST_F(RequestPathsTest, DotDotIsResolvedKeepingTheGivenNamesUnlessItCrossesALink) {
  fs::create_directories(p("x/y"));
  fs::create_directories(p("x/c"));
  fs::create_directory(p("c"));
  fs::create_symlink(p("x/y"), p("link"));
  EXPECT_EQ(resolvedRequestPath(p("dir/../c")), p("c"));
  // /link/.. is /x, not the folder holding the link.
  EXPECT_EQ(resolvedRequestPath(p("link/../c")), fs::canonical(p("x/c")).string());
  // `gone` does not exist, so there is nothing to go up from and the path stays as it was given.
  EXPECT_EQ(resolvedRequestPath(p("gone/../c")), p("gone/../c"));
  // Without a `..` the link keeps its own name and is not replaced by its target.
  EXPECT_EQ(resolvedRequestPath(p("link")), p("link"));
  EXPECT_EQ(resolvedRequestPath(p("dir/./../a.txt")), p("a.txt"));
  // The output itself need not exist: out.txt is missing here, yet the `..` in front of it is
  // still resolved.
  EXPECT_EQ(resolvedOutputPath(p("dir/../out.txt")), p("out.txt"));
  EXPECT_EQ(resolvedOutputPath(p("out.txt")), p("out.txt"));
  EXPECT_EQ(resolvedOutputPath(p("dir/../a.txt")), p("a.txt"));
}

// The bridge keeps a map from request id to whether it is a merge. Two paths give false for "c"
// and four give true for "m". "n" is admitted but not recorded, since nobody waits for it, and the
// refused "bad" leaves no entry either.
TEST_F(RequestPathsTest, BridgeRecordsWaitingRequestsAndRefusesOnceClosed) {
  CliBridge bridge;
  const auto request = [&](std::string id, std::vector<std::string> paths, bool wait) {
    return tarvel_ipc::CliRequest{std::move(id), std::move(paths), wait, {}};
  };
  EXPECT_TRUE(bridge.admit(request("c", {p("a.txt"), p("b.txt")}, true)));
  EXPECT_TRUE(bridge.admit(request("m", {p("a.txt"), p("b.txt"), p("a.txt"), p("o")}, true)));
  EXPECT_TRUE(bridge.admit(request("n", {p("a.txt"), p("b.txt")}, false)));
  EXPECT_EQ(bridge.admit(request("bad", {p("a.txt")}, true)).error().message,
            "expected two files or two folders to compare, or LEFT RIGHT BASE OUTPUT to merge");
  EXPECT_EQ(bridge.accepted(), (std::map<std::string, bool>{{"c", false}, {"m", true}}));
  bridge.remove("c");
  // Removing an id that was never recorded changes nothing.
  bridge.remove("unknown");
  // close() hands back what is still waiting and keeps those entries, as the last line of the test
  // shows; from here on valid requests are refused as well.
  EXPECT_EQ(bridge.close(), (std::map<std::string, bool>{{"m", true}}));
  EXPECT_EQ(bridge.admit(request("late", {p("a.txt"), p("b.txt")}, true)).error().message,
            "Tarvel Compare is quitting");
  // Validation still speaks first.
  EXPECT_EQ(bridge.admit(request("late", {p("dir"), p("a.txt")}, true)).error().message,
            "cannot compare a file with a folder");
  EXPECT_EQ(bridge.accepted(), (std::map<std::string, bool>{{"m", true}}));
}

// ---------------------------------------------------------------------------
// Requests through the real socket server

// A merge window whose exit code the test sets, and which may refuse to close.
class CodeWindow : public ComparisonWindow, public CliExitCodeProviding {
 public:
  // Lets a test tell several merge windows apart, since their order in `made` depends on which
  // request arrives first.
  QString left;
  int code = 1;
  bool mayClose = true;
  // Defined after MergeLoads, whose counter it raises.
  ~CodeWindow() override;
  int cliExitCode() const override { return code; }

 protected:
  bool shouldClose() override { return mayClose; }
};

// Static because codeMerge is handed over as a plain function and has no object to keep state in;
// the fixture's SetUp therefore has to reset it for each test. `made` holds bare pointers and does
// not drop a window that is destroyed. `gates` is keyed by the left path, and `destroyed` counts
// the CodeWindows deleted since the reset.
struct MergeLoads {
  static inline std::vector<CodeWindow*> made;
  static inline std::map<QString, platform::OneShot<bool>> gates;
  static inline int destroyed = 0;
};

CodeWindow::~CodeWindow() { ++MergeLoads::destroyed; }

// The paths are taken by value because the coroutine may be suspended at a gate long after its
// caller's strings are gone.
QCoro::Task<LoadedWindow> codeMerge(QString left, QString right, QString base,
                                    std::optional<QString> output) {
  // Recorded before the gate, so a test can see that a load is under way while it is held.
  FakeLoads::calls.push_back({ComparisonKind::merge, left, right, std::nullopt, base, output});
  if (auto gate = MergeLoads::gates.find(left); gate != MergeLoads::gates.end()) {
    // A copy, so the suspended coroutine does not refer into the map. Completing the entry in the
    // map releases this copy too.
    platform::OneShot<bool> waiting = gate->second;
    co_await waiting;
  }
  auto* window = new CodeWindow;
  window->left = left;
  MergeLoads::made.push_back(window);
  co_return LoadedWindow{window, std::nullopt};
}

// A folder operation of the fake folder windows: runs while the flag is set.
struct FakeOperation {
  // Shared, so a predicate handed out earlier keeps its flag even when this pointer is reset.
  static inline std::shared_ptr<bool> running;
};

// An empty function means that no operation is running: for other kinds of window, when no flag is
// set up, or when it is already false.
std::function<bool()> fakeRunningOperation(const ComparisonWindow& window) {
  if (!dynamic_cast<const FakeWindow*>(&window) || !FakeOperation::running ||
      !*FakeOperation::running)
    return {};
  // Captures the flag and not the window, because it is still asked after the window has closed.
  return [flag = FakeOperation::running] { return *flag; };
}

// A window opened from another that the user keeps open when asked once.
class KeptChild : public ComparisonWindow, public ClosableSession {
 public:
  int asked = 0;
  // Refuses when asked, but does not block a plain close(), which is how the test ends this window
  // later.
  QCoro::Task<bool> requestClose() override {
    ++asked;
    co_return false;
  }
};

// One run of trv on its own thread: sends the request, reads the answers.
class Trv {
 public:
  Trv(std::string socket, std::string id, std::vector<std::string> paths, bool wait,
      bool leaveAfterAccepted = false) {
    // Started in the constructor body and not in the initialiser list: the thread uses members
    // declared after thread_, which must be constructed first. The arguments are copied into the
    // lambda, since the constructor's own end with it. The client is local to the thread, so
    // returning at any point also gives up the connection.
    thread_ = std::thread([=, this] {
      auto client = tarvel_ipc::client::Client::connect(socket);
      if (!client) return end("no connection");
      // Published for the destructor, which needs the descriptor to wake a receive() that is still
      // blocked.
      fd_ = client->fd();
      if (!client->send(protocol::Message::Open{id, paths, wait, {}})) return end("not sent");
      // Accepted leaves the loop running unless the run is to leave early; Done and Error both end
      // it. After an Error code_ stays empty, so a refusal cannot be mistaken for an exit code.
      for (;;) {
        auto received = client->receive();
        if (!received || !*received) return end("connection ended");
        const protocol::Message& message = **received;
        if (message.as<protocol::Message::Accepted>()) {
          accepted_ = true;
          if (leaveAfterAccepted) return end("left");
        } else if (const auto* done = message.as<protocol::Message::Done>()) {
          {
            std::lock_guard lock(mutex_);
            code_ = done->exit_code;
          }
          return end({});
        } else if (const auto* error = message.as<protocol::Message::Error>()) {
          return end(error->message);
        }
      }
    });
  }
  ~Trv() {
    // A run still waiting is ended as the user would end it (Ctrl+C).
    if (const int fd = fd_.load(); fd >= 0 && !ended_) ::shutdown(fd, SHUT_RDWR);
    // The shutdown above makes a blocked receive() return. Without it this join would wait forever
    // on a request that is never answered.
    thread_.join();
  }

  bool accepted() const { return accepted_; }
  bool ended() const { return ended_; }
  std::optional<int> code() const {
    std::lock_guard lock(mutex_);
    return code_;
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void end(std::string error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    // Set last: whoever sees ended() return true finds the code and the error already in place.
    ended_ = true;
  }

  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<int> code_;
  std::string error_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> ended_{false};
  // Stays -1 until the connection is made, which tells the destructor that there is nothing to
  // shut down.
  std::atomic<int> fd_{-1};
};

class CliSessionsTest : public OpeningTest {
 protected:
  // The fake kinds are set before CliSessions starts to serve, so no request can reach another
  // loader. Merges go to codeMerge, whose windows have an exit code, and folder windows get an
  // operation the test can switch on. The socket must be up before the first send, because Trv
  // tries to connect once and does not retry.
  void SetUp() override {
    OpeningTest::SetUp();
    MergeLoads::made.clear();
    MergeLoads::gates.clear();
    MergeLoads::destroyed = 0;
    WindowKinds kinds = fakeKinds();
    kinds.merge = {&codeMerge};
    kinds.folder.runningOperation = &fakeRunningOperation;
    FakeOperation::running.reset();
    delegate->setWindowKinds(kinds);
    socket = file("trv.sock").toStdString();
    cli = std::make_unique<CliSessions>(*delegate);
    ASSERT_TRUE(cli->start(socket));
    a = write("a.txt").toStdString();
    b = write("b.txt").toStdString();
    out = file("out.txt").toStdString();
  }
  void TearDown() override {
    // CliSessions works on the delegate, so it goes before the base fixture is torn down. The Trv
    // runs are locals of the test body and have been joined by then.
    cli.reset();
    OpeningTest::TearDown();
  }
  // The run starts at once on its own thread, so several sends in a row may reach the server in
  // any order.
  std::unique_ptr<Trv> send(std::string id, std::vector<std::string> paths, bool wait = true,
                            bool leave = false) {
    return std::make_unique<Trv>(socket, std::move(id), std::move(paths), wait, leave);
  }
  // Turns of the event loop with nothing expected to change.
  void idle() {
    // Twenty rounds with a sleep of 2 ms each, about 40 ms at least, give an answer that should
    // not come the time to show up.
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(2);
    }
  }

  std::string socket, a, b, out;
  std::unique_ptr<CliSessions> cli;
};

TEST_F(CliSessionsTest, WaitingComparisonIsAnsweredWhenItsCloseIsAcceptedAndNeverRecorded) {
  auto trv = send("1", {a, b});
  ASSERT_TRUE(spin([&] { return FakeLoads::made.size() == 1 && FakeLoads::made[0]->isVisible(); }));
  FakeWindow* window = FakeLoads::made[0];
  EXPECT_EQ(window->left.toStdString(), a);
  // The count of openings under way is back at zero once the window is shown.
  EXPECT_EQ(delegate->cliLoading, 0);
  EXPECT_FALSE(delegate->isRecordable(window));
  // An answer sent too early, on opening, would arrive during this wait.
  idle();
  EXPECT_TRUE(trv->accepted());
  EXPECT_FALSE(trv->ended());
  EXPECT_EQ(cli->waitingIds(), std::vector<std::string>{"1"});

  window->close();
  ASSERT_TRUE(spin([&] { return trv->ended(); }));
  EXPECT_EQ(trv->code(), 0);
  EXPECT_TRUE(cli->waitingIds().empty());
  // The id has to leave both books, that of CliSessions and that of the bridge, or a later stop
  // would still count the request as pending.
  EXPECT_TRUE(cli->bridge().accepted().empty());
  EXPECT_TRUE(recents().empty());
  EXPECT_FALSE(homeShown());
}

TEST_F(CliSessionsTest, MergeCodeIsReadWhenTheWindowClosesNotWhenItIsAsked) {
  auto trv = send("m", {a, b, a, out});
  ASSERT_TRUE(spin([&] { return MergeLoads::made.size() == 1; }));
  CodeWindow* window = MergeLoads::made[0];
  EXPECT_EQ(FakeLoads::calls.back().base.toStdString(), a);
  EXPECT_EQ(FakeLoads::calls.back().output->toStdString(), out);
  EXPECT_FALSE(delegate->isRecordable(window));

  // Asked to close but kept open (the user cancelled): no answer.
  window->code = 0;
  window->mayClose = false;
  window->close();
  idle();
  EXPECT_FALSE(trv->ended());
  ASSERT_TRUE(window->isVisible());

  // Resolved work undone by the time the close is accepted: the code then.
  window->code = 1;
  window->mayClose = true;
  window->close();
  ASSERT_TRUE(spin([&] { return trv->ended(); }));
  // The code was 0 at the refused close and is 1 at the accepted one, so a 0 here would mean that
  // it had been read too early.
  EXPECT_EQ(trv->code(), 1);
}

TEST_F(CliSessionsTest, WindowThatCannotOpenAnswersTwoBeforeItsAlert) {
  // The file exists, so the request passes validation and is accepted; the failure comes when the
  // window is loaded.
  const std::string missing = write("unreadable").toStdString();
  auto trv = send("x", {missing, b});
  // The client must be able to finish while the alert is still up, since dismissing it takes a
  // user.
  ASSERT_TRUE(spin([&] { return trv->ended(); }));
  EXPECT_EQ(trv->code(), 2);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("无法打开对比"));
  alert->done(0);
  settle();
  EXPECT_EQ(delegate->cliLoading, 0);
  EXPECT_FALSE(homeShown());
}

// A flood of requests that cannot be opened leaves one alert, counting them
// and keeping the first one's message; once it is dismissed, the next
// failure has an alert of its own.
TEST_F(CliSessionsTest, FailedOpensJoinTheAlertThatIsUp) {
  // Goes through all widgets, hidden ones too, so a second alert that was made but not shown would
  // be counted as well.
  const auto messageBoxes = [] {
    int count = 0;
    for (QWidget* w : QApplication::allWidgets()) count += qobject_cast<QMessageBox*>(w) != nullptr;
    return count;
  };
  auto first = send("f0", {write("first-unreadable").toStdString(), b});
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("无法打开对比"));
  const QString firstMessage = alert->informativeText();
  EXPECT_TRUE(firstMessage.contains(u"first-unreadable")) << firstMessage.toStdString();

  constexpr int kMore = 40;
  std::vector<std::unique_ptr<Trv>> more;
  for (int i = 1; i <= kMore; ++i) {
    const std::string name = "more" + std::to_string(i) + "-unreadable";
    more.push_back(
        send("f" + std::to_string(i), {write(QString::fromStdString(name)).toStdString(), b}));
  }
  // A waiting request is answered just before its failure is told.
  ASSERT_TRUE(spin(
      [&] { return std::ranges::all_of(more, [](const auto& trv) { return trv->ended(); }); }));
  for (const auto& trv : more) EXPECT_EQ(trv->code(), 2);
  EXPECT_EQ(messageBoxes(), 1);
  // The count includes the first failure: 40 more and the first give 41.
  EXPECT_EQ(alert->text(), QStringLiteral("无法打开 %1 个对比").arg(kMore + 1));
  EXPECT_EQ(alert->informativeText(), firstMessage);

  // Once dismissed it takes no more failures.
  alert->done(0);
  // Sent straight after the dismissal, so the old alert must already have stopped collecting by
  // then.
  auto later = send("late", {write("later-unreadable").toStdString(), b});
  ASSERT_TRUE(spin([&] { return later->ended(); }));
  QMessageBox* next = waitForOne<QMessageBox>();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->text(), QStringLiteral("无法打开对比"));
  EXPECT_TRUE(next->informativeText().contains(u"later-unreadable"));
  next->done(0);
  settle();
}

TEST_F(CliSessionsTest, RefusedRequestsOpenNothing) {
  const std::string fifo = file("fifo").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto special = send("s", {fifo, b});
  auto relative = send("r", {"a.txt", b});
  ASSERT_TRUE(spin([&] { return special->ended() && relative->ended(); }));
  EXPECT_NE(special->error().find("pipes, devices"), std::string::npos) << special->error();
  EXPECT_EQ(relative->error(), "a.txt: not an absolute path");
  // Gives a load that was started by mistake time to show up in the calls.
  idle();
  EXPECT_TRUE(FakeLoads::calls.empty());
}

TEST_F(CliSessionsTest, RequestWithoutWaitOpensItsWindowAndIsNotTracked) {
  auto trv = send("n", {a, b}, false);
  // The answer and the window do not wait for each other, so the test waits for both.
  ASSERT_TRUE(spin([&] { return trv->ended() && FakeLoads::made.size() == 1; }));
  EXPECT_EQ(trv->code(), 0);  // the server's own answer to a request nobody waits on
  EXPECT_TRUE(cli->waitingIds().empty());
  FakeLoads::made[0]->close();
  settle();
  EXPECT_TRUE(cli->bridge().accepted().empty());
}

TEST_F(CliSessionsTest, ClientThatWentAwayIsForgottenAndItsWindowStays) {
  auto trv = send("g", {a, b}, true, true);
  ASSERT_TRUE(spin([&] { return trv->ended() && FakeLoads::made.size() == 1; }));
  // That the client has left is noticed while the event loop runs, some time after the run itself
  // ended, hence the second wait.
  ASSERT_TRUE(spin([&] { return cli->waitingIds().empty(); }));
  EXPECT_TRUE(cli->bridge().accepted().empty());
  EXPECT_TRUE(FakeLoads::made[0]->isVisible());
  FakeLoads::made[0]->close();
  settle();
  // Stopping with no request left to answer must work as well.
  cli->stop();
}

TEST_F(CliSessionsTest, FolderRequestWaitsForTheWindowsOpenedFromIt) {
  const std::string left = makeFolder("left").toStdString();
  const std::string right = makeFolder("right").toStdString();
  auto trv = send("f", {left, right});
  ASSERT_TRUE(spin([&] { return FakeLoads::made.size() == 1; }));
  FakeWindow* parent = FakeLoads::made[0];
  auto* child = new KeptChild;
  // The link to the parent is what makes the request wait for this window too; it is set before
  // the window is presented.
  child->parentSession = parent;
  delegate->present(child, std::nullopt);

  parent->close();
  // Closing the folder window asks the windows opened from it to close. This one says no, so the
  // request still has a window to wait for.
  ASSERT_TRUE(spin([&] { return child->asked == 1; }));
  idle();
  EXPECT_FALSE(trv->ended()) << "the child the user kept open holds the answer back";
  QPointer<KeptChild> guarded(child);
  child->close();
  ASSERT_TRUE(spin([&] { return trv->ended(); }));
  EXPECT_EQ(trv->code(), 0);
}

TEST_F(CliSessionsTest, FolderRequestWaitsForItsRunningOperationToEnd) {
  const std::string left = makeFolder("left").toStdString();
  const std::string right = makeFolder("right").toStdString();
  auto trv = send("f", {left, right});
  ASSERT_TRUE(spin([&] { return FakeLoads::made.size() == 1; }));
  // Set after the window has opened and before it closes, so the operation is running at the
  // moment of the close.
  FakeOperation::running = std::make_shared<bool>(true);
  FakeLoads::made[0]->close();
  settle();
  // No window is left, so from here on the flag alone holds the answer back.
  ASSERT_TRUE(delegate->sessions().empty());
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 200) idle();
  EXPECT_FALSE(trv->ended()) << "answered while the operation runs";
  *FakeOperation::running = false;
  // The flag is changed in place and not replaced, so the predicate taken from the closed window
  // sees it turn false.
  ASSERT_TRUE(spin([&] { return trv->ended(); }));
  EXPECT_EQ(trv->code(), 0);
}

TEST_F(CliSessionsTest, StopAnswersEveryPendingRequestWithItsCode) {
  const std::string slowMerge = write("slow-merge").toStdString();
  const std::string slowText = write("slow-text").toStdString();
  // Holds the load of this left path until the test completes the gate.
  MergeLoads::gates[QString::fromStdString(slowMerge)] = platform::OneShot<bool>();
  FakeLoads::gates[QString::fromStdString(slowText)] = platform::OneShot<bool>();

  auto diff = send("1-diff", {a, b});
  auto resolved = send("2-merge", {a, b, a, out});
  auto unresolved = send("3-merge", {b, a, a, out});
  auto loadingMerge = send("4-merge", {slowMerge, b, a, out});
  auto loadingText = send("5-diff", {slowText, b});
  // All five loads have begun: one comparison and two merges have their windows, and the two gated
  // ones are still loading. The stop thus meets each state a pending request can be in here.
  ASSERT_TRUE(spin([&] {
    return FakeLoads::made.size() == 1 && MergeLoads::made.size() == 2 &&
           FakeLoads::calls.size() == 5 && delegate->cliLoading == 2;
  }));
  // 2-merge (left a) resolved, 3-merge (left b) not.
  for (CodeWindow* merge : MergeLoads::made) merge->code = merge->left.toStdString() == a ? 0 : 1;

  cli->stop();
  ASSERT_TRUE(spin([&] {
    return diff->ended() && resolved->ended() && unresolved->ended() && loadingMerge->ended() &&
           loadingText->ended();
  }));
  // An open comparison answers 0 and an open merge answers its window's own code. A request still
  // loading has no window to ask: the merge counts as unresolved and gives 1, the comparison gives
  // 0.
  EXPECT_EQ(diff->code(), 0);
  EXPECT_EQ(resolved->code(), 0);
  EXPECT_EQ(unresolved->code(), 1);
  EXPECT_EQ(loadingMerge->code(), 1);
  EXPECT_EQ(loadingText->code(), 0);
  EXPECT_FALSE(cli->isServing());

  // The openings still under way show nothing once the bridge has stopped.
  const std::size_t shownBefore = delegate->sessions().size();
  MergeLoads::gates[QString::fromStdString(slowMerge)].complete(true);
  FakeLoads::gates[QString::fromStdString(slowText)].complete(true);
  // A held opening must still run to its end after the stop and take itself off the count.
  ASSERT_TRUE(spin([&] { return delegate->cliLoading == 0; }));
  settle();
  EXPECT_EQ(delegate->sessions().size(), shownBefore);
  // The late merge window was made, and deleted unshown.
  EXPECT_EQ(MergeLoads::made.size(), 3u);
  // Three merge windows were made and one destroyed: the two that were open at the stop are still
  // there, and the late one is gone.
  EXPECT_EQ(MergeLoads::destroyed, 1);
}

TEST_F(CliSessionsTest, RequestTakenAfterTheStopOpensNoWindow) {
  auto diff = send("late-diff", {a, b});
  auto merge = send("late-merge", {a, b, a, out});
  // Accepted by the connection threads, not yet taken by the main thread
  // (its event loop does not run until the stop).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Sleeps instead of spinning, because a spin would run the event loop and let the main thread
  // take the requests before the stop. The deadline keeps the test from hanging if one is never
  // accepted.
  while (!(diff->accepted() && merge->accepted()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(diff->accepted() && merge->accepted());
  cli->stop();
  ASSERT_TRUE(spin([&] { return diff->ended() && merge->ended(); }));
  // With no window ever made, the codes follow from the kind of request alone: 0 for the
  // comparison and 1 for the merge.
  EXPECT_EQ(diff->code(), 0);
  EXPECT_EQ(merge->code(), 1);
  idle();
  EXPECT_TRUE(FakeLoads::calls.empty());
  EXPECT_TRUE(delegate->sessions().empty());

  // And later requests find no server.
  EXPECT_FALSE(tarvel_ipc::client::Client::connect(socket));
}

}  // namespace
}  // namespace tarvel::shell
