// The hand-off to the application, with a scripted fake application on the
// socket: how each answer ends `trv`, what it sends, which paths it refuses
// before contacting anyone, and how it starts the application.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/gui.h"
#include "cli/tests/fake_app_support.h"
#include "cli/tests/run_trv.h"

namespace trv {
namespace {

using proc::FakeApp;
using proc::RunResult;
using proc::TempDir;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kNoWaitMerge =
    "trv: --no-wait: the merge window is open; exiting with 1 because the merge is not "
    "finished\n";

// Two text files and the inputs of a merge, in one folder.
struct Inputs {
  TempDir dir;
  std::string a = dir.file("a.txt", "one\n");
  std::string b = dir.file("b.txt", "two\n");
  std::string base = dir.file("base.txt", "zero\n");
  std::string out = dir.path() + "/merged.txt";  // not there yet
};

// "<pid>-<nanoseconds>", both decimal without leading zeros.
bool is_request_id(std::string_view id) {
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return false;
  const auto decimal = [](std::string_view s) {
    return !s.empty() && s[0] != '0' && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return decimal(id.substr(0, dash)) && decimal(id.substr(dash + 1));
}

struct Exchange {
  std::string name;
  std::string script;
  bool merge = false;
  bool no_wait = false;
  int exit_code;
  std::string err;  // the whole of standard error; with a trailing "*" its beginning
};

TEST(TrvHandOff, TheApplicationsAnswersDecideTheOutcome) {
  const std::vector<Exchange> cases = {
      {"done 1", "accept\ndone 1", false, false, 1, ""},
      {"done 0", "accept\ndone 0", false, false, 0, ""},
      {"done 255", "accept\ndone 255", false, false, 255, ""},
      {"done 300", "accept\ndone 300", false, false, 2, ""},
      {"done -1", "accept\ndone -1", false, false, 2, ""},
      {"merge done 0", "accept\ndone 0", true, false, 0, ""},
      {"merge done 1", "accept\ndone 1", true, false, 1, ""},
      {"refused", "error cannot open those files", false, false, 2,
       "trv: cannot open those files\n"},
      {"refused after acceptance", "accept\nerror gone wrong", false, false, 2,
       "trv: gone wrong\n"},
      {"version 2", R"(raw {"v":2,"type":"done","id":"x","exit_code":0})", false, false, 2,
       "trv: lost connection to Tarvel Compare: unsupported protocol version 2 (expected 1)\n"},
      {"missing field", R"(raw {"v":1,"type":"accepted"})", false, false, 2,
       "trv: lost connection to Tarvel Compare: malformed message: *"},
      {"not JSON", "raw hello", false, false, 2,
       "trv: lost connection to Tarvel Compare: malformed message: *"},
      {"close after accepted", "accept\nclose", false, false, 2,
       "trv: Tarvel Compare quit before the comparison was closed\n"},
      {"close at once", "close", false, false, 2,
       "trv: Tarvel Compare closed the connection unexpectedly\n"},
      {"foreign messages are ignored", "open\naccept-other\ndone-other 5\naccept\ndone 3", false,
       false, 3, ""},
      {"done before accepted", "done 4", false, false, 4, ""},
      {"no-wait comparison", "accept\nwait-close", false, true, 0, ""},
      {"no-wait merge", "accept\nwait-close", true, true, 1, kNoWaitMerge},
      {"no-wait refused", "error no", false, true, 2, "trv: no\n"},
  };
  const Inputs in;
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app(c.script);
    ASSERT_TRUE(app.start());
    Args args;
    if (c.no_wait) args.push_back("--no-wait");
    args.insert(args.end(), {in.a, in.b});
    if (c.merge) args.insert(args.end(), {in.base, in.out});
    const RunResult r = proc::run_trv(args, {.env = app.env_running()});
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.err.ends_with('*')) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");

    const auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& open = requests[0];
    EXPECT_TRUE(is_request_id(open.id)) << open.id;
    EXPECT_EQ(open.wait, !c.no_wait);
    EXPECT_TRUE(open.titles.empty());
    const Args expected_paths = c.merge ? Args{in.a, in.b, in.base, in.out} : Args{in.a, in.b};
    EXPECT_EQ(open.paths, expected_paths);
  }
}

// Relative paths are made absolute by their text alone; links are sent as
// links, the null device and a missing OUTPUT pass; names that are not UTF-8
// arrive by their bytes.
TEST(TrvHandOff, PathsAreSentAbsoluteAndAsGiven) {
  const Inputs in;
  const std::string& d = in.dir.path();
  fs::create_directory(d + "/sub");
  fs::create_symlink("/dev/null", d + "/null-link");
  fs::create_symlink(d + "/nowhere", d + "/broken");
  fs::create_directory(d + "/folder2");
  in.dir.file("caf\xe9.txt", "x\n");
  in.dir.file("bad\xff\xfename.txt", "y\n");
  fs::create_directory(d + "/\xc0\xaf");
  fs::create_directory(d + "/\x80");
  FakeApp app(
      "accept\ndone 0\nnext\naccept\ndone 0\nnext\naccept\ndone 0\nnext\naccept\ndone 0\n"
      "next\naccept\ndone 0\nnext\naccept\ndone 0");
  ASSERT_TRUE(app.start());

  const std::vector<std::pair<Args, Args>> cases = {
      {{"sub/../a.txt", ".//b.txt"}, {d + "/sub/../a.txt", d + "/b.txt"}},
      {{"a.txt", "b.txt", "/dev/null", "merged.txt"},
       {d + "/a.txt", d + "/b.txt", "/dev/null", d + "/merged.txt"}},
      {{"broken", "null-link"}, {d + "/broken", d + "/null-link"}},
      {{"sub/", d + "/folder2"}, {d + "/sub/", d + "/folder2"}},
      {{"caf\xe9.txt", "bad\xff\xfename.txt"}, {d + "/caf\xe9.txt", d + "/bad\xff\xfename.txt"}},
      {{"\xc0\xaf", d + "/\x80"}, {d + "/\xc0\xaf", d + "/\x80"}},
  };
  for (const auto& [args, paths] : cases) {
    const RunResult r = proc::run_trv(args, {.cwd = d, .env = app.env_running()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  const auto requests = app.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(requests[i].paths, cases[i].second);
  EXPECT_FALSE(fs::exists(d + "/merged.txt"));
}

TEST(TrvHandOff, AbsoluteFormIsLexical) {
  const std::string cwd = fs::current_path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a//b/./c/../d/", "/a/b/c/../d/"},
      {"/a/b/.", "/a/b"},
      {"//net/x", "//net/x"},
      {"///x", "/x"},
      {"/", "/"},
      {"x/./y", cwd + "/x/y"},
      {"..", cwd + "/.."},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(gui::absolute(given), expected) << given;
  }
  EXPECT_EQ(gui::absolute(""),
            std::unexpected<std::string>(": cannot make an empty path absolute"));
}

// Refused before the socket is tried: were the socket tried, the missing
// application would give another message.
TEST(TrvHandOff, PathsAreCheckedBeforeAnythingIsSent) {
  const Inputs in;
  const std::string& d = in.dir.path();
  const std::string folder = d + "/folder";
  fs::create_directory(folder);
  fs::create_symlink(d + "/nowhere", d + "/broken");
  fs::create_symlink("/dev/stdin", d + "/stdin-link");
  fs::create_symlink("stdin-link", d + "/link-to-link");
  fs::create_symlink("/dev", d + "/dev-link");
  const std::string fifo = d + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = d + "/missing";
  const std::string special =
      ": pipes, devices and /dev/fd paths are not supported in GUI mode; use --report or a "
      "temporary file\n";
  const std::string no_entry = ": No such file or directory (os error 2)\n";

  const std::vector<std::pair<Args, std::string>> cases = {
      {{missing, missing, missing}, "trv: a merge needs four paths: LEFT RIGHT BASE OUTPUT\n"},
      {{in.a, folder, in.base, in.out}, "trv: folder merge is not supported\n"},
      {{"/dev/null", in.b, in.base, in.out},
       "trv: /dev/null: not a file (only BASE may be /dev/null)\n"},
      {{in.a, in.b, in.base, "//dev/null"},
       "trv: //dev/null: not a file (only BASE may be /dev/null)\n"},
      {{in.a, d + "/broken", in.base, in.out}, "trv: " + d + "/broken: broken symbolic link\n"},
      {{in.a, in.b, in.base, d + "/no-folder/out.txt"},
       "trv: " + d + "/no-folder/out.txt: the folder to save the merge result in does not exist\n"},
      {{in.a, in.b, in.base, in.a + "/out.txt"},
       "trv: " + in.a + "/out.txt: the folder to save the merge result in does not exist\n"},
      {{in.a, in.b, missing, in.out}, "trv: " + missing + no_entry},
      {{in.a, folder}, "trv: cannot compare a file with a folder\n"},
      {{folder, "/dev/null"}, "trv: cannot compare a file with a folder\n"},
      {{missing, in.b}, "trv: " + missing + no_entry},
      {{in.a, missing}, "trv: " + missing + no_entry},
      {{"/dev/stdin", in.b}, "trv: /dev/stdin" + special},
      {{in.a, "/dev/fd/0"}, "trv: /dev/fd/0" + special},
      {{in.a, "/dev/zero"}, "trv: /dev/zero" + special},
      {{in.a, "/proc/self/fd/0"}, "trv: /proc/self/fd/0" + special},
      {{in.a, fifo}, "trv: " + fifo + special},
      {{in.a, d + "/stdin-link"}, "trv: " + d + "/stdin-link" + special},
      {{in.a, d + "/link-to-link"}, "trv: " + d + "/link-to-link" + special},
      {{in.a, d + "/dev-link/fd/0"}, "trv: " + d + "/dev-link/fd/0" + special},
      // A path that is not UTF-8 is refused like any other, shown escaped.
      {{in.a, d + "/gone\xff"}, "trv: " + d + "/gone\\xFF" + no_entry},
  };
  const std::vector<std::string> env = {"TARVEL_SOCKET=" + d + "/no.sock",
                                        "TARVEL_APP=" + d + "/no-such-application"};
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = proc::run_trv(args, {.env = env});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(d + "/no.sock"));
}

// A socket whose server runs as another user is never sent anything.
TEST(TrvHandOff, SocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a server as another user";
  FakeApp app("accept\ndone 0");
  ASSERT_TRUE(app.start(65534));
  const Inputs in;
  const RunResult r = proc::run_trv({in.a, in.b}, {.env = app.env_running()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "trv: " + app.socket() + ": " + app.socket() + " belongs to another user\n");
  EXPECT_TRUE(app.requests().empty());
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nobody answers: `trv` starts the application (here the fake, which begins
// to listen only after 300 ms) detached, and keeps trying the socket.
TEST(TrvLaunch, StartsTheApplicationAndWaitsForItsSocket) {
  FakeApp app("delay 300\naccept\ndone 4");
  const Inputs in;
  const auto start = Clock::now();
  const RunResult r = proc::run_trv({in.a, in.b}, {.env = app.env()});
  EXPECT_GE(seconds_since(start), 0.3);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(app.logged("argv"), "-TarvelLaunchedByCLI YES");
  EXPECT_EQ(app.logged("argv0"), proc::fake_app_binary());
  // Detached: nothing of ours held open, its own session, default signals.
  EXPECT_EQ(app.logged("stdio"), "/dev/null /dev/null /dev/null");
  EXPECT_EQ(app.logged("cwd"), "/");
  EXPECT_NE(app.logged("sid"), std::to_string(::getsid(0)));
  EXPECT_EQ(app.logged("sigpipe"), "default");
  ASSERT_EQ(app.requests().size(), 1u);
  EXPECT_EQ(app.requests()[0].paths, (Args{in.a, in.b}));
}

// The application starts in the root folder; a relative socket path still
// names the socket `trv` tries.
TEST(TrvLaunch, RelativeSocketPathIsPassedOnAbsolute) {
  FakeApp app("accept\ndone 6");
  const Inputs in;
  // In a folder the root does not have, so that a socket path taken as
  // relative to the root could not be created anywhere.
  fs::create_directory(app.dir() + "/relative-socket-folder");
  std::vector<std::string> env = app.env();
  env.front() = "TARVEL_SOCKET=relative-socket-folder/app.sock";
  const RunResult r = proc::run_trv({in.a, in.b}, {.cwd = app.dir(), .env = env});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_EQ(app.logged("cwd"), "/");
}

// An empty TARVEL_SOCKET counts as unset on both ends: `trv` and the
// application it starts both use the socket under HOME.
TEST(TrvLaunch, EmptySocketVariableMeansTheSocketUnderHome) {
  FakeApp app("accept\ndone 7");
  const Inputs in;
  const std::string home = app.dir() + "/home";
  std::vector<std::string> env = app.env();
  env.front() = "TARVEL_SOCKET=";
  env.push_back("HOME=" + home);
  const RunResult r = proc::run_trv({in.a, in.b}, {.env = env});
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(app.logged("socket"), home + "/.local/share/TarvelCompare/trv.sock");
}

// A socket file nobody listens on (the application went away) counts as no
// application.
TEST(TrvLaunch, StaleSocketFileStartsTheApplication) {
  FakeApp app("accept\ndone 0");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, app.socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const Inputs in;
  const RunResult r = proc::run_trv({in.a, in.b}, {.env = app.env()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(app.logged("argv"), "-TarvelLaunchedByCLI YES");
}

// A copy of `trv` in a folder of its own, so that what lies beside it is up
// to the test.
std::string place_trv(const std::string& folder) {
  fs::create_directories(folder);
  const std::string copy = folder + "/trv";
  std::error_code ec;
  fs::create_hard_link(proc::trv_binary(), copy, ec);
  if (ec) fs::copy_file(proc::trv_binary(), copy);
  return copy;
}

TEST(TrvLaunch, FindsTheApplicationBesideItselfThenOnPath) {
  const Inputs in;
  const std::string& d = in.dir.path();
  const std::string alone = place_trv(d + "/alone");
  const std::string with_app = place_trv(d + "/with-app");
  fs::create_symlink(proc::fake_app_binary(), d + "/with-app/TarvelCompare");
  fs::create_directory(d + "/on-path");
  fs::create_symlink(proc::fake_app_binary(), d + "/on-path/TarvelCompare");

  struct Case {
    std::string trv;
    std::string app_env;  // TARVEL_APP, or "TARVEL_APP" to remove it
    std::string started;  // the program the fake was started as
  };
  const std::vector<Case> cases = {
      {with_app, "TARVEL_APP", d + "/with-app/TarvelCompare"},
      {with_app, "TARVEL_APP=", d + "/with-app/TarvelCompare"},
      {with_app, "TARVEL_APP=" + proc::fake_app_binary(), proc::fake_app_binary()},
      {alone, "TARVEL_APP", d + "/on-path/TarvelCompare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trv + " " + c.app_env);
    FakeApp app("accept\ndone 0");
    std::vector<std::string> env = app.env();
    env.back() = c.app_env;
    env.push_back("PATH=" + d + "/on-path:/usr/bin:/bin");
    const RunResult r = proc::run({c.trv, in.a, in.b}, {.env = env});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(app.logged("argv0"), c.started);
  }
}

TEST(TrvLaunch, AnApplicationThatCannotStartIsReportedAtOnce) {
  const Inputs in;
  const std::string& d = in.dir.path();
  const std::string not_executable = in.dir.file("not-executable", "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {d + "/missing-app", d + "/missing-app: No such file or directory (os error 2)"},
      {not_executable, not_executable + ": Permission denied (os error 13)"},
      {d, d + ": Permission denied (os error 13)"},
  };
  // The launch error is told instead of the wait for an answer that a started
  // application gets, so this message alone shows there was no wait.
  for (const auto& [app, error] : cases) {
    const RunResult r = proc::run_trv(
        {in.a, in.b}, {.env = {"TARVEL_SOCKET=" + d + "/app.sock", "TARVEL_APP=" + app}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "trv: could not launch Tarvel Compare: " + error + "\n");
  }
}

// The one slow test: an application that starts but never listens is given
// ten seconds.
TEST(TrvLaunch, GivesUpAfterTenSecondsWithoutAnAnswer) {
  FakeApp app("never");
  const Inputs in;
  const auto start = Clock::now();
  const RunResult r = proc::run_trv({in.a, in.b}, {.env = app.env()});
  const double elapsed = seconds_since(start);
  EXPECT_GE(elapsed, 10.0);
  EXPECT_LT(elapsed, 60.0);  // a bound, not a measure: it did not wait for anything longer
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "trv: Tarvel Compare did not respond on " + app.socket() +
                       ": No such file or directory (os error 2)\n");
  EXPECT_EQ(app.logged("argv"), "-TarvelLaunchedByCLI YES");
}

}  // namespace
}  // namespace trv
