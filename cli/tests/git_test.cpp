// `git difftool` and `git mergetool` driving `trv` end to end, with the fake
// application standing in for the window. Git runs with a configuration of
// its own in a temporary home; the user's configuration is never read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tests/fake_app_support.h"
#include "cli/tests/run_trv.h"

namespace trv {
namespace {

using proc::FakeApp;
using proc::RunResult;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kGit = "/usr/bin/git";

// Each test creates its FakeApp and passes it to `prepare` before anything else, since `git` and
// `commit` use the folders and environment set there. `last_` holds only the latest git run.
class TrvGit : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!fs::exists(kGit)) GTEST_SKIP() << "git is not installed";
  }

  // A home with the configuration, `trv` on the path, and the repository.
  void prepare(FakeApp& app) {
    const std::string& d = app.dir();
    home_ = d + "/home";
    repo_ = d + "/repo";
    fs::create_directories(home_);
    fs::create_directories(d + "/bin");
    fs::create_symlink(proc::trv_binary(), d + "/bin/trv");
    // No test here calls `start`, so TARVEL_APP must name the real fake: the first `trv` that git
    // runs launches it.
    env_ = app.env();
    // A bare name without "=" removes the variable. Left in place, GIT_DIR for instance, as set
    // when the tests run from a git hook, would point these commands at another repository.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_EXTERNAL_DIFF",
                             "XDG_CONFIG_HOME", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"}) {
      env_.emplace_back(name);
    }
    env_.insert(env_.end(), {"HOME=" + home_, "GIT_CONFIG_GLOBAL=" + home_ + "/.gitconfig",
                             "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0",
                             "PATH=" + d + "/bin:/usr/bin:/bin"});
    // The commands the settings window gives the user.
    const std::vector<Args> settings = {
        {"user.name", "Test"},
        {"user.email", "test@example.invalid"},
        {"init.defaultBranch", "main"},
        {"diff.tool", "tarvel"},
        {"difftool.tarvel.cmd", "trv -- \"$LOCAL\" \"$REMOTE\""},
        {"difftool.prompt", "false"},
        {"difftool.trustExitCode", "true"},
        {"merge.tool", "tarvel"},
        {"mergetool.tarvel.cmd", "trv -- \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\""},
        {"mergetool.tarvel.trustExitCode", "true"},
        {"mergetool.prompt", "false"},
        {"mergetool.keepBackup", "false"},
    };
    // Runs in the home folder because the repository folder does not exist yet.
    for (const Args& s : settings) ASSERT_EQ(git({"config", "--global", s[0], s[1]}, home_), 0);
    fs::create_directories(repo_);
    ASSERT_EQ(git({"init", "-q"}), 0);
  }

  // An empty `cwd` means the repository. The whole result is kept in `last_`, so that a failed
  // check can print git's output.
  int git(const Args& args, const std::string& cwd = {}) {
    Args argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    last_ = proc::run(argv, {.cwd = cwd.empty() ? repo_ : cwd, .env = env_});
    return last_.exit_code;
  }

  void commit(const std::string& name, const std::string& text, const std::string& message) {
    proc::write_file(repo_ + "/" + name, text);
    // The "--" lets a name such as "-dash.txt" be staged as a path instead of being read as an
    // option.
    ASSERT_EQ(git({"add", "--", name}), 0);
    ASSERT_EQ(git({"commit", "-q", "-m", message}), 0) << last_.err;
  }

  std::string home_;
  std::string repo_;
  std::vector<std::string> env_;
  RunResult last_;
};

TEST_F(TrvGit, DifftoolSeesTheWindowsExitCode) {
  // The first window closes with 1: git stops there. The second run: both
  // windows close with 0 and git goes through both files.
  FakeApp app("accept\ndone 1\nnext\naccept\ndone 0\nnext\naccept\ndone 0");
  prepare(app);
  commit("a.txt", "one\n", "first");
  commit("b.txt", "x\n", "second");
  proc::write_file(repo_ + "/a.txt", "two\n");
  proc::write_file(repo_ + "/b.txt", "y\n");

  // The 1 travels from the fake through `trv` to git, which heeds it because of
  // difftool.trustExitCode.
  EXPECT_NE(git({"difftool"}), 0);
  EXPECT_NE(last_.err.find("stopping at a.txt"), std::string::npos) << last_.err;
  auto requests = app.requests();
  // One request shows that b.txt was never offered after the stop at a.txt.
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].paths.size(), 2u);
  // The left side is git's temporary copy of the committed version, so only the start and end of
  // its path are known; the right side is the working-tree file itself.
  EXPECT_TRUE(requests[0].paths[0].starts_with("/")) << requests[0].paths[0];
  EXPECT_TRUE(requests[0].paths[0].ends_with("/a.txt")) << requests[0].paths[0];
  EXPECT_EQ(requests[0].paths[1], repo_ + "/a.txt");
  EXPECT_TRUE(requests[0].wait);

  // The fake is still alive, waiting for a connection after its first "next", so this run is
  // answered by the second and third parts of the script.
  EXPECT_EQ(git({"difftool"}), 0) << last_.err;
  requests = app.requests();
  // The log keeps the first run's request: 1 + 2 = 3, and the new ones begin at index 1.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].paths[1], repo_ + "/a.txt");
  EXPECT_EQ(requests[2].paths[1], repo_ + "/b.txt");
  // The application was started once, by the first run.
  EXPECT_EQ(app.logged("argv"), "-TarvelLaunchedByCLI YES");
}

TEST_F(TrvGit, MergetoolTakesTheMergeWindowsVerdict) {
  // The first merge window is closed unfinished (1); the second writes the
  // result and closes with 0.
  FakeApp app("accept\ndone 1\nnext\naccept\nwrite-output resolved\ndone 0");
  prepare(app);
  // Both branches change the second line of this base, so the merge below must conflict.
  commit("a.txt", "one\ntwo\nthree\n", "base");
  ASSERT_EQ(git({"checkout", "-q", "-b", "side"}), 0);
  commit("a.txt", "one\nSIDE\nthree\n", "side");
  ASSERT_EQ(git({"checkout", "-q", "main"}), 0);
  commit("a.txt", "one\nMAIN\nthree\n", "main");
  EXPECT_NE(git({"merge", "side"}), 0);
  // Lists the files git still holds as unmerged. It runs git and so replaces `last_`; check the
  // output of an earlier command before calling it.
  const auto unmerged = [&] {
    EXPECT_EQ(git({"diff", "--name-only", "--diff-filter=U"}), 0);
    return last_.out;
  };
  ASSERT_EQ(unmerged(), "a.txt\n");

  EXPECT_NE(git({"mergetool"}), 0);
  // Both streams are searched, so the check does not depend on which one git writes this message
  // to.
  EXPECT_NE((last_.out + last_.err).find("merge of a.txt failed"), std::string::npos)
      << last_.out << last_.err;
  // The file stays unmerged after the 1, which is why the second mergetool run offers it again.
  EXPECT_EQ(unmerged(), "a.txt\n");

  EXPECT_EQ(git({"mergetool"}), 0) << last_.out << last_.err;
  // With trustExitCode set, the 0 makes git stage the result, which empties the list.
  EXPECT_EQ(unmerged(), "");
  EXPECT_EQ(proc::read_file(repo_ + "/a.txt"), "resolved\n");

  const auto requests = app.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& open : requests) {
    ASSERT_EQ(open.paths.size(), 4u);
    // Unlike difftool's temporary copy, the merge inputs are written inside the working tree,
    // beside the conflicted file.
    for (const std::string& p : open.paths) EXPECT_TRUE(p.starts_with(repo_ + "/")) << p;
    EXPECT_NE(open.paths[0].find("LOCAL"), std::string::npos);
    EXPECT_NE(open.paths[1].find("REMOTE"), std::string::npos);
    EXPECT_NE(open.paths[2].find("BASE"), std::string::npos);
    EXPECT_EQ(open.paths[3], repo_ + "/a.txt");
    EXPECT_TRUE(open.wait);
  }
}

TEST_F(TrvGit, NamesThatBeginWithADashArePaths) {
  // git names the working-tree file as it is in the repository: "-dash.txt".
  FakeApp app("accept\ndone 0\nnext\naccept\nwrite-output resolved\ndone 0");
  prepare(app);
  commit("-dash.txt", "one\ntwo\nthree\n", "base");
  proc::write_file(repo_ + "/-dash.txt", "one\nTWO\nthree\n");
  // This "--" protects the name on git's command line; the one in the configured tool command does
  // the same on `trv`'s.
  EXPECT_EQ(git({"difftool", "--", "-dash.txt"}), 0) << last_.err;
  auto requests = app.requests();
  ASSERT_EQ(requests.size(), 1u) << last_.err;
  ASSERT_EQ(requests[0].paths.size(), 2u);
  EXPECT_TRUE(requests[0].paths[0].ends_with("/-dash.txt")) << requests[0].paths[0];
  EXPECT_EQ(requests[0].paths[1], repo_ + "/-dash.txt");

  // Undoes the edit made for difftool, so that the branches and the merge start from the committed
  // text.
  ASSERT_EQ(git({"checkout", "-q", "--", "-dash.txt"}), 0);
  ASSERT_EQ(git({"checkout", "-q", "-b", "side"}), 0);
  commit("-dash.txt", "one\nSIDE\nthree\n", "side");
  ASSERT_EQ(git({"checkout", "-q", "main"}), 0);
  commit("-dash.txt", "one\nMAIN\nthree\n", "main");
  EXPECT_NE(git({"merge", "side"}), 0);
  EXPECT_EQ(git({"mergetool"}), 0) << last_.out << last_.err;
  EXPECT_EQ(proc::read_file(repo_ + "/-dash.txt"), "resolved\n");
  requests = app.requests();
  // One request from difftool and one from mergetool, so index 1 is the merge.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[1].paths.size(), 4u);
  EXPECT_EQ(requests[1].paths[3], repo_ + "/-dash.txt");
  for (const std::string& p : requests[1].paths) EXPECT_TRUE(p.starts_with(repo_ + "/")) << p;
}

}  // namespace
}  // namespace trv
