// scripts/setup.sh and scripts/run-main.sh, each copied into a throw-away
// project folder and run with stand-ins for the tools they call (npm, cmake,
// the set-up), so that what they print can be checked without a network or
// a build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms(0755));
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output and error together
};

// A project folder with one of the scripts, a folder of stand-in tools put
// first on PATH, and HOME inside the folder.
class Project {
 public:
  Project() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-scripts-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  fs::path path(const std::string& relative) const { return root_ / relative; }
  void add_script(const std::string& name) {
    fs::create_directories(root_ / "scripts");
    fs::copy_file(fs::path(TARVEL_SCRIPTS_DIR) / name, root_ / "scripts" / name);
  }
  void file(const std::string& relative, const std::string& text) {
    write_file(root_ / relative, text);
  }
  // A stand-in for the program `name`: a bash script with `body`.
  void tool(const std::string& name, const std::string& body) {
    write_file(root_ / "tools" / name, "#!/usr/bin/env bash\n" + body + "\n", true);
  }

  // `env` goes before the script's command line (e.g. "env -u NAME").
  RunResult run(const std::string& script, const std::string& env = "") const {
    const fs::path out = root_ / "run.out";
    const std::string command = "cd '" + root_.string() + "' && " + env + " HOME='" +
                                root_.string() +
                                "' PATH='" + (root_ / "tools").string() +
                                "':\"$PATH\" bash scripts/" + script + " >'" + out.string() +
                                "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    RunResult r;
    if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(out);
    return r;
  }

 private:
  fs::path root_;
};

// ---- setup.sh: fetching the npm tarballs ------------------------------------

// Like npm, the stand-in says nothing at all when told to be silent.
constexpr const char* kNpmCertificateFailure = R"(
for a in "$@"; do case "$a" in --silent|--loglevel=silent) exit 1 ;; esac; done
echo "npm error code UNABLE_TO_GET_ISSUER_CERT_LOCALLY" >&2
echo "npm error request to https://registry.npmjs.org/tree-sitter-c failed, reason: unable to get local issuer certificate" >&2
exit 1)";

// Packs "package/grammar.js" as <name>-<version>.tgz and notes each call.
constexpr const char* kNpmThatPacks = R"(
echo "$*" >>"$HOME/npm-calls"
package=${@: -1}
mkdir -p package && echo "grammar" >package/grammar.js
tar -czf "${package%@*}-${package##*@}.tgz" package && rm -rf package
echo "${package%@*}-${package##*@}.tgz")";

void setup_project(Project& p, const std::string& npm) {
  p.add_script("setup.sh");
  p.file("third_party/apt-packages.txt", "# nothing to install\n");
  p.file("third_party/npm-packages.txt", "# name@version dir\ntree-sitter-c@0.24.1 c\n");
  p.tool("npm", npm);
}

TEST(SetupScript, FailedNpmPackNamesThePackageAndShowsNpmsError) {
  Project p;
  setup_project(p, kNpmCertificateFailure);
  const RunResult r = p.run("setup.sh");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("tree-sitter-c@0.24.1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("npm error code UNABLE_TO_GET_ISSUER_CERT_LOCALLY"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("unable to get local issuer certificate"), std::string::npos) << r.out;
  // Nothing half-done is left to be taken for a fetched package.
  EXPECT_FALSE(fs::exists(p.path(".cache/tarvel-compare/npm/tree-sitter-c_0.24.1.tgz")));
  EXPECT_FALSE(fs::exists(p.path("third_party/cache/c/.fetched-tree-sitter-c_0.24.1")));
}

TEST(SetupScript, FetchesOnceAndUnpacks) {
  Project p;
  setup_project(p, kNpmThatPacks);
  const RunResult first = p.run("setup.sh");
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(read_file(p.path("third_party/cache/c/grammar.js")), "grammar\n");
  EXPECT_TRUE(fs::exists(p.path("third_party/cache/c/.fetched-tree-sitter-c_0.24.1")));
  const RunResult second = p.run("setup.sh");
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(count_lines(read_file(p.path("npm-calls"))), 1u);
}

// ---- run-main.sh: steps on screen, tool output in the log -------------------

struct RunMainCase {
  std::string name;
  std::string setup;  // body of the stand-in scripts/setup.sh
  std::string build;  // what the stand-in cmake does for --build
  int exit_code;
  std::vector<std::string> shown;      // lines expected on screen
  std::vector<std::string> not_shown;  // text that must stay in the log only
};

// Configuring prints a screenful, as cmake does.
constexpr const char* kCmake = R"(
if [ "$1" = --build ]; then
  build=$2
  BUILD
  exit $?
fi
for i in $(seq 1 30); do echo "-- configuring step $i"; done)";

constexpr const char* kGoodBuild = R"(
echo "[0/2] Re-checking globbed directories..."
for i in $(seq 1 40); do echo "[$i/40] Building CXX object part$i.o"; done
mkdir -p "$build/bin"
printf '#!/bin/sh\necho "report of $*"\nexit 1\n' >"$build/bin/trv"
chmod +x "$build/bin/trv")";

TEST(RunMainScript, ShowsStepsAndKeepsToolOutputInTheLog) {
  const std::string noisy_setup = "for i in $(seq 1 50); do echo \"setup line $i\"; done";
  const std::vector<RunMainCase> cases = {
      {"success",
       noisy_setup,
       kGoodBuild,
       0,
       {"Setting up (packages and sources, scripts/setup.sh)... done",
        "Configuring the release build in build/release... done", "Building... 4/40",
        "Building... 40/40", "Building... done", "report of --report", "trv exit code: 1"},
       {"setup line", "-- configuring", "Building CXX object", "0/2"}},
      {"warnings are counted",
       noisy_setup,
       std::string(kGoodBuild) + "\necho 'x.cpp:1:2: warning: unused [-Wunused]'",
       0,
       {"Building... done, with 1 warning (see "},
       {"x.cpp:1:2"}},
      {"compile error",
       noisy_setup,
       "echo '[1/40] Building CXX object a.o'\n"
       "echo 'FAILED: b.o'\necho 'src/b.cpp:3:1: error: expected a declaration'\n"
       "echo '[2/40] Building CXX object c.o'\necho 'ninja: build stopped: subcommand failed.'\n"
       "exit 1",
       1,
       {"Building... failed (exit code 1)", "  FAILED: b.o",
        "  src/b.cpp:3:1: error: expected a declaration", "The whole output is in "},
       {"Running trv", "setup line"}},
      {"set-up failure",
       "echo 'setup: installing libfoo'\n"
       "echo 'setup: could not fetch the npm package tree-sitter-c@0.24.1 (npm pack failed):' >&2\n"
       "echo '  npm error code SELF_SIGNED_CERT_IN_CHAIN' >&2\nexit 1",
       kGoodBuild,
       1,
       {"Setting up (packages and sources, scripts/setup.sh)... failed (exit code 1)",
        "  setup: could not fetch the npm package tree-sitter-c@0.24.1 (npm pack failed):",
        "    npm error code SELF_SIGNED_CERT_IN_CHAIN", "The whole output is in "},
       {"Configuring", "Building"}},
  };
  for (const RunMainCase& c : cases) {
    Project p;
    p.add_script("run-main.sh");
    p.file("scripts/setup.sh", c.setup + "\n");
    std::string cmake = kCmake;
    cmake.replace(cmake.find("BUILD"), 5, c.build);
    p.tool("cmake", cmake);
    const RunResult r = p.run("run-main.sh");
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ":\n" << r.out;
    for (const std::string& line : c.shown) {
      EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": " << line << "\n" << r.out;
    }
    for (const std::string& text : c.not_shown) {
      EXPECT_EQ(r.out.find(text), std::string::npos) << c.name << ": " << text << "\n" << r.out;
    }
    EXPECT_LE(count_lines(r.out), 20u) << c.name << ":\n" << r.out;
    // Everything the tools printed is in the log the screen points to.
    const std::string log = read_file(p.path("build/run-main.log"));
    EXPECT_NE(log.find(c.exit_code == 0 ? "[40/40] Building CXX object part40.o" : "setup"),
              std::string::npos)
        << c.name << ":\n"
        << log;
    if (c.exit_code != 0) {
      EXPECT_NE(r.out.find(p.path("build/run-main.log").string()), std::string::npos) << r.out;
    }
  }
}

// ---- run-tests.sh: what the sanitized tests run with ------------------------

// The tests that the script's ctest runs get the leak suppressions and full
// stacks: a background thread caught at exit with glibc's record of a failed
// load (see scripts/lsan-suppressions.txt) passes, a leak of our own still
// fails, and a report names the code past the C library that led to it.
TEST(RunTestsScript, TestsRunWithTheLeakSuppressionsAndFullStacks) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the probe has a leak check only in a sanitized build";
#endif
  Project p;
  p.add_script("run-tests.sh");
  p.add_script("lsan-suppressions.txt");
  p.file("scripts/setup.sh", "echo setup\n");
  p.file("build/test/.made", "");
  p.tool("cmake", "exit 0");
  const std::string probe = TARVEL_LEAK_PROBE;
  p.tool("ctest",
         "echo \"options: $ASAN_OPTIONS\"\n"
         "'" + probe + "' exiting-thread; echo \"exiting thread: $?\"\n"
         "'" + probe + "' own-leak; echo \"own leak: $?\"\n"
         "echo unsuppressed:\n"
         "LSAN_OPTIONS= '" + probe + "' exiting-thread; echo \"unsuppressed: $?\"");
  // As a newcomer runs it: no sanitizer options of the caller's own.
  const RunResult r = p.run("run-tests.sh", "env -u ASAN_OPTIONS -u LSAN_OPTIONS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("fast_unwind_on_malloc=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exiting thread: 0"), std::string::npos) << r.out;
  // A matched suppression says nothing on standard error, which the tests of
  // trv's own output read.
  EXPECT_EQ(r.out.find("Suppressions used"), std::string::npos) << r.out;
  const std::size_t own = r.out.find("own leak: ");
  ASSERT_NE(own, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(own, 11), "own leak: 0") << r.out;
  // Without the suppressions, glibc's record is reported, and its stack goes
  // on through the C library to the thread's own function.
  const std::size_t unsuppressed = r.out.find("unsuppressed:\n");
  ASSERT_NE(unsuppressed, std::string::npos) << r.out;
  const std::string report = r.out.substr(unsuppressed);
  EXPECT_EQ(report.find("unsuppressed: 0"), std::string::npos) << report;
  EXPECT_NE(report.find("Direct leak of 24 byte(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("in _dlerror_run"), std::string::npos) << report;
  EXPECT_NE(report.find("failLoad"), std::string::npos) << report;
}

}  // namespace
