/*
 * Checks how the command line tool's link is inspected, installed directly and installed through a
 * privileged command. The fixture tests work on real files and links in a temporary folder, and
 * compare both the returned state or error and what is left on disk. Privileged installs take a
 * runner as an argument, so the tests can supply a plain exit status or run the real script
 * without pkexec.
 */
#include "app/models/settings/command_line_tool_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/models/tests/temp_folder.h"

namespace tarvel::models {
namespace {

namespace Installer = CommandLineToolInstaller;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;
using Kind = CommandLineToolError::Kind;
using State = CommandLineToolState;

// Gives the link's own text without following it further, which tells a direct link from a chained
// one. On an error the result is empty.
std::string readLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// Lists one level only; the set makes the comparison independent of directory order.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

bool isSymlink(const std::string& path) {
  // lstat looks at the link itself, so a broken link counts as well.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder with an executable helper "app/trv" and a link folder "bin".
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body.
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directories(dir.file("app"));
    std::filesystem::create_directories(dir.file("bin"));
    writeFile(helper, "#!/bin/sh\n");
    ::chmod(helper.c_str(), 0755);
  }

  // Must be declared before helper and link, whose initialisers call it; members are initialised
  // in order of declaration.
  TempFolder dir;
  std::string helper = dir.file("app/trv");
  std::string link = dir.file("bin/trv");
};

TEST_F(InstallerTest, StateThroughChainedAndBrokenLinks) {
  EXPECT_EQ(Installer::state(link, helper), State::notInstalled());

  ASSERT_EQ(::symlink(helper.c_str(), link.c_str()), 0);
  EXPECT_EQ(Installer::state(link, helper), State::installed());
  ::unlink(link.c_str());

  // Through another link, and to a relative destination, still the helper.
  ASSERT_EQ(::symlink(helper.c_str(), dir.file("via").c_str()), 0);
  // A relative destination is resolved from the folder holding the link: bin/../via leads to
  // "via", which leads to the helper.
  ASSERT_EQ(::symlink("../via", link.c_str()), 0);
  EXPECT_EQ(Installer::state(link, helper), State::installed());
  ::unlink(link.c_str());

  ASSERT_EQ(::symlink("/nowhere/trv", link.c_str()), 0);
  // The flag is true for a destination that does not resolve; the reported path is the link's own
  // text.
  EXPECT_EQ(Installer::state(link, helper), State::otherLink("/nowhere/trv", true));
  ::unlink(link.c_str());

  writeFile(dir.file("other"), "x");
  ASSERT_EQ(::symlink(dir.file("other").c_str(), link.c_str()), 0);
  EXPECT_EQ(Installer::state(link, helper), State::otherLink(dir.file("other"), false));
  // A missing helper: the link resolves, but not to it.
  EXPECT_EQ(Installer::state(link, dir.file("gone")), State::otherLink(dir.file("other"), false));
  ::unlink(link.c_str());

  writeFile(link, "a file");
  EXPECT_EQ(Installer::state(link, helper), State::notALink());
  ::unlink(link.c_str());
  // A folder at the link path gets the same answer as a plain file.
  std::filesystem::create_directory(link);
  EXPECT_EQ(Installer::state(link, helper), State::notALink());
}

TEST_F(InstallerTest, InstallCreatesTheLinkAndItsFolders) {
  // None of usr, usr/local and usr/local/bin exists yet, so the install has to make all three.
  const std::string deep = dir.file("usr/local/bin/trv");
  ASSERT_TRUE(Installer::install(helper, deep));
  EXPECT_TRUE(isSymlink(deep));
  EXPECT_EQ(readLink(deep), helper);
  EXPECT_EQ(Installer::state(deep, helper), State::installed());
  // Installing again changes nothing and succeeds.
  ASSERT_TRUE(Installer::install(helper, deep));
  EXPECT_EQ(readLink(deep), helper);
}

TEST_F(InstallerTest, InstallReplacesOtherLinksThroughATemporaryLink) {
  const struct {
    const char* name;
    std::string destination;
  } cases[] = {
      {"chained", dir.file("via")},  // reaches the helper by another route
      {"broken", "/nowhere/trv"},    // resolves to nothing
      {"other", dir.file("app")},    // a folder: replaced, not entered
  };
  // Made once, outside the loop, because the "chained" case needs it to lead to the helper.
  ASSERT_EQ(::symlink(helper.c_str(), dir.file("via").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(c.destination.c_str(), link.c_str()), 0);
    ASSERT_TRUE(Installer::install(helper, link));
    // Compares the link's text, so the chained link must have been rewritten to name the helper
    // directly, although state already counts such a link as installed.
    EXPECT_EQ(readLink(link), helper);
    // Nothing left behind, nothing written inside a folder the old link reached.
    EXPECT_EQ(namesIn(dir.file("bin")), std::set<std::string>{"trv"});
    EXPECT_EQ(namesIn(dir.file("app")), std::set<std::string>{"trv"});
  }
}

TEST_F(InstallerTest, InstallNeverReplacesANonLink) {
  writeFile(link, "precious");
  const auto result = Installer::install(helper, link);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CommandLineToolError{Kind::notALink, link, 0}));
  EXPECT_EQ(readFile(link), "precious");
  ::unlink(link.c_str());

  // The folder has content, so its survival shows that it was neither removed nor swapped for a
  // link.
  std::filesystem::create_directories(link + "/inside");
  ASSERT_FALSE(Installer::install(helper, link));
  EXPECT_TRUE(std::filesystem::is_directory(link + "/inside"));
  // The refusal must not leave a temporary link beside the folder either.
  EXPECT_EQ(namesIn(dir.file("bin")), std::set<std::string>{"trv"});
}

TEST_F(InstallerTest, InstallRefusesAMissingOrNonExecutableHelper) {
  // Its folder does not exist, which lets the test see whether a refused install created anything.
  const std::string other = dir.file("nolink/trv");
  auto result = Installer::install(dir.file("app/missing"), other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (CommandLineToolError{Kind::helperMissing, dir.file("app/missing"), 0}));
  ::chmod(helper.c_str(), 0644);
  // Mode 0644 clears every execute bit, and Linux then denies execution of the file even to root.
  result = Installer::install(helper, other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::helperMissing);
  EXPECT_EQ(result.error().path, helper);
  // Refused before anything was made.
  EXPECT_FALSE(std::filesystem::exists(dir.file("nolink")));
  // A folder named like the helper is no helper either.
  result = Installer::install(dir.file("app"), other);
  // Folders normally carry execute bits, so a test of those bits alone would let this one through.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::helperMissing);
}

TEST_F(InstallerTest, InstallReportsTheFailedCall) {
  writeFile(dir.file("plain"), "x");  // the link's folder would have to be a file
  const auto result = Installer::install(helper, dir.file("plain/bin/trv"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::system);
  // Only a nonzero errno is required; which call failed, and with what number, is left open.
  EXPECT_NE(result.error().errorNumber, 0);
}

TEST_F(InstallerTest, NeedsPrivilegesAsksTheNearestExistingFolder) {
  std::vector<std::string> asked;
  const auto recordingCheck = [&](bool answer) {
    // The answer is captured by value because the outer call has returned by the time the check
    // runs; asked is shared by reference to collect the folders in order.
    return [&asked, answer](const std::string& folder) {
      asked.push_back(folder);
      return answer;
    };
  };
  // The result is the opposite of the check's answer: a writable folder needs no privileges.
  EXPECT_FALSE(Installer::needsPrivileges(link, recordingCheck(true)));
  EXPECT_TRUE(Installer::needsPrivileges(dir.file("usr/local/bin/trv"), recordingCheck(false)));
  std::filesystem::create_directories(dir.file("usr"));
  EXPECT_TRUE(Installer::needsPrivileges(dir.file("usr/local/bin/trv"), recordingCheck(false)));
  // One folder is asked per call. The link's own folder exists in the first; in the second the
  // search climbs from usr/local/bin to the temporary folder, and in the third it stops at the new
  // usr.
  EXPECT_EQ(asked, (std::vector<std::string>{dir.file("bin"), dir.path(), dir.file("usr")}));
}

TEST_F(InstallerTest, DefaultWritabilityFollowsTheUser) {
  // The modes decide the outcome for a user who owns none of these folders: "open" can be written
  // by anyone, "bin" only by its owner, and the temporary folder can be passed through.
  std::filesystem::create_directories(dir.file("open"));
  ::chmod(dir.file("open").c_str(), 0777);
  ::chmod(dir.file("bin").c_str(), 0755);  // root's
  ::chmod(dir.path().c_str(), 0755);
  // "sub" is missing in both paths, so the decision falls to "bin" and "open".
  const std::string closed = dir.file("bin/sub/trv");
  const std::string open = dir.file("open/sub/trv");
  // Each wrong answer sets its own bit: 1 when the closed folder seems writable, 2 when the open
  // one does not, 3 for both. Zero means that both were right.
  EXPECT_EQ(testing::runAsNobody([&] {
              return (Installer::needsPrivileges(closed) ? 0 : 1) |
                     (Installer::needsPrivileges(open) ? 2 : 0);
            }),
            0);
}

TEST_F(InstallerTest, PrivilegedCommandRefusesControlCharactersAndRelativePaths) {
  // Each row gives the two paths and the one the error must name. The row with a NUL passes the
  // length 6, since a plain C string would end at "/b/t". The last two rows hold a relative and an
  // empty path.
  const struct {
    std::string helper;
    std::string link;
    std::string refused;
  } cases[] = {
      {"/a/trv\n", "/b/trv", "/a/trv\n"},
      {"/a/trv", "/b/t\x7fv", "/b/t\x7fv"},
      {"/a/\ttrv", "/b/\rtrv", "/a/\ttrv"},  // the helper is checked first
      {"/a/trv", std::string("/b/t\0v", 6), std::string("/b/t\0v", 6)},
      {"a/trv", "/b/trv", "a/trv"},
      {"/a/trv", "", ""},
  };
  for (const auto& c : cases) {
    const auto result = Installer::privilegedCommand(c.helper, c.link);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (CommandLineToolError{Kind::unsafePath, c.refused, 0}));
  }
  // The runner would report success, so the count shows that the refusal came before it and not
  // from its status.
  int runs = 0;
  const auto result = Installer::installPrivileged("/a/trv\n", "/b/trv", [&](const auto&) {
    ++runs;
    return 0;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(runs, 0);  // refused before anything ran
}

TEST_F(InstallerTest, PrivilegedCommandKeepsPathsOutOfTheScript) {
  const auto a = Installer::privilegedCommand("/x y/trv", "/usr/local/bin/trv");
  // Quotes, a command substitution and backticks would change the meaning of a script that had
  // them pasted in.
  const auto b = Installer::privilegedCommand("/it's/$(reboot)/trv", "/p/`q`/trv");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_EQ(a->size(), 8u);
  EXPECT_EQ((*a)[0], "/usr/bin/pkexec");
  EXPECT_EQ((*a)[1], "/bin/sh");
  EXPECT_EQ((*a)[3], (*b)[3]);  // the same script whatever the paths
  // The script gets the paths as its last arguments: the link's folder, the helper, then the link.
  EXPECT_EQ((std::vector<std::string>(a->end() - 3, a->end())),
            (std::vector<std::string>{"/usr/local/bin", "/x y/trv", "/usr/local/bin/trv"}));
  EXPECT_EQ(b->back(), "/p/`q`/trv");
}

// Runs the privileged command without pkexec (the tests already run as root).
int runWithoutPkexec(const std::vector<std::string>& argv) {
  // Drops the first element, the path of pkexec, so that the command starts at /bin/sh.
  return Installer::runCommand(std::vector<std::string>(argv.begin() + 1, argv.end()));
}

TEST_F(InstallerTest, PrivilegedScriptInstallsReplacesAndRefuses) {
  // A new link in a missing folder, with paths the shell must not read.
  const std::string odd = dir.file("it's $(touch pwned) `x`/b in/trv");
  // The quotes and "$HOME" show up in the link's text if the script expands or splits its
  // arguments.
  const std::string oddHelper = dir.file("app/h'q \"$HOME\"");
  writeFile(oddHelper, "#!/bin/sh\n");
  auto result = Installer::installPrivileged(oddHelper, odd, runWithoutPkexec);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Installer::PrivilegedOutcome::installed);
  EXPECT_EQ(readLink(odd), oddHelper);
  // A substitution that ran would create the file in the process's working directory; the
  // temporary folder is checked as well.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));

  // A link to a folder is replaced itself; nothing appears inside the folder.
  ASSERT_EQ(::symlink(dir.file("app").c_str(), link.c_str()), 0);
  result = Installer::installPrivileged(helper, link, runWithoutPkexec);
  ASSERT_TRUE(result);
  EXPECT_EQ(readLink(link), helper);
  // Both names are helpers made earlier in the test, so an extra entry would mean that the old
  // link had been followed.
  EXPECT_EQ(namesIn(dir.file("app")), (std::set<std::string>{"h'q \"$HOME\"", "trv"}));

  // A broken link is replaced too.
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink("/nowhere", link.c_str()), 0);
  ASSERT_TRUE(Installer::installPrivileged(helper, link, runWithoutPkexec));
  EXPECT_EQ(readLink(link), helper);

  // A file or a folder at the link path: exit status 3, left as it was.
  ::unlink(link.c_str());
  writeFile(link, "precious");
  result = Installer::installPrivileged(helper, link, runWithoutPkexec);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CommandLineToolError{Kind::notALink, link, 0}));
  EXPECT_EQ(readFile(link), "precious");
  ::unlink(link.c_str());
  std::filesystem::create_directory(link);
  ASSERT_FALSE(Installer::installPrivileged(helper, link, runWithoutPkexec));
  // Still empty: creating a link at a path that is a folder could otherwise have put it inside.
  EXPECT_TRUE(std::filesystem::is_empty(link));
}

TEST_F(InstallerTest, PrivilegedRunnerStatuses) {
  // The runner ignores the command and returns a fixed status, so only the mapping from status to
  // outcome is tested.
  const auto with = [&](int status) {
    return Installer::installPrivileged(helper, link, [status](const auto&) { return status; });
  };
  EXPECT_EQ(with(0).value(), Installer::PrivilegedOutcome::installed);
  // pkexec exits with 126 when the user dismisses the authentication dialog, which is an outcome
  // here and not an error.
  EXPECT_EQ(with(126).value(), Installer::PrivilegedOutcome::dismissed);
  EXPECT_EQ(with(3).error(), (CommandLineToolError{Kind::notALink, link, 0}));
  // Unlike status 3, which has a meaning of its own, 127 is kept in the error as its number.
  EXPECT_EQ(with(127).error(), (CommandLineToolError{Kind::privilegedFailed, link, 127}));
  // A negative status is a negated errno from a failed start, which cannot be confused with an
  // exit status. The error then names pkexec and not the link.
  EXPECT_EQ(with(-ENOENT).error(), (CommandLineToolError{Kind::system, "/usr/bin/pkexec", ENOENT}));
  // A program that cannot be started is reported, not run as a shell text.
  EXPECT_EQ(Installer::runCommand({dir.file("no-such-program")}), -ENOENT);
  EXPECT_EQ(Installer::runCommand({"/bin/sh", "-c", "exit 7"}), 7);
}

// Needs no fixture: the paths are compared as text, and no helper has to exist beside the test
// program.
TEST(CommandLineToolPaths, HelperBesideTheExecutable) {
  EXPECT_EQ(Installer::standardLinkPath(), "/usr/local/bin/trv");
  EXPECT_EQ(Installer::helperBeside("/opt/tarvel/bin/TarvelCompare"), "/opt/tarvel/bin/trv");
  const std::string self = Installer::helperPath();
  EXPECT_TRUE(self.ends_with("/trv"));
  // /proc/self/exe names the running test program, so the helper is expected in that program's
  // folder.
  EXPECT_EQ(std::filesystem::path(self).parent_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tarvel::models
