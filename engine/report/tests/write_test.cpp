/*
 * Writes reports into scratch folders and checks what is on disk afterwards, both when the write
 * succeeds and when it is refused. Most tests go through write_report, which takes the inputs to
 * protect, the write mode and hooks that run in the middle of a write; the hooks let a test play
 * another program that touches the target at a chosen moment. Documents are compared with
 * expected_doc, which renders the same source in memory. After refused writes the tests look at
 * the old content and at leftovers(), so that neither a damaged target nor a stray temporary file
 * goes unnoticed. Tests that give up rights or lower a process limit run their check in a forked
 * child, so the test process keeps its own.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/report/internal/write_hooks.h"
#include "engine/report/report.h"
#include "engine/report/tests/samples.h"
#include "engine/report/tests/support.h"

namespace tarvel_core::report {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Compared word for word below, both as the error's own text and as the end of its full message.
constexpr std::string_view kRefused = "report must not overwrite an input file";

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with "" does not show
  // that the file exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view content) {
  // The stream is a temporary, so the file is written and closed by the end of this statement. An
  // existing file is rewritten in place, and a link is followed.
  std::ofstream(path, std::ios::binary) << content;
}

// Temporary files of reports anywhere below `dir`.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // An error ends the walk without a report, and the names found up to then are returned.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Has to agree with the prefix that the code under test gives its temporary files; with
    // another prefix the checks for leftovers would pass without testing anything.
    if (it->path().filename().string().starts_with(".tarvel-save-")) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

TextSource small_text() {
  return TextSource{testing::side({"a", "b"}), testing::side({"a", "c"}), {}};
}

std::string expected_doc(const ReportSource& source, const HtmlOptions& options) {
  testing::StringWriter w;
  // Renders with the same options and labels as the write it is compared with. A source that is
  // not a text must be a folder, otherwise std::get throws.
  if (const auto* t = std::get_if<TextSource>(&source)) {
    EXPECT_TRUE(text(w.writer, *t, options, labels_of(options)).has_value());
  } else {
    const auto& f = std::get<FolderSource>(source);
    EXPECT_TRUE(folder(w.writer, f.tree, f.options, folder_filter(options.view), f.excluded,
                       labels_of(options))
                    .has_value());
  }
  return w.take();
}

Result<void> write_report(const std::string& target, std::vector<std::string> inputs = {},
                          const ReportSource& source = small_text(),
                          const internal::WriteHooks& hooks = {},
                          text::WriteMode mode = text::WriteMode::createOrReplace) {
  const HtmlOptions options;
  // Calls the internal form of write because it takes the hooks. With the defaults there are no
  // inputs, no hooks, and an existing target may be replaced.
  return internal::write(target, inputs, source, options, labels_of(options), hooks, mode);
}

TEST(ReportWrite, NewTargetGetsTheWholeDocument) {
  ScratchDir dir;
  const std::string target = dir / "report.html";
  // Unlike write_report, which uses default options, this test names its own and calls the public
  // write.
  const HtmlOptions options{"L", "R", "", "", true, true, 1, 0};
  const ReportSource source = testing::sample_text();
  ASSERT_TRUE(write(target, {}, source, options, labels_of(options)).has_value());
  EXPECT_EQ(read_file(target), expected_doc(source, options));
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // Written again elsewhere, the same report is the same document.
  const std::string again = dir / "again.html";
  ASSERT_TRUE(write(again, {}, source, options, labels_of(options)).has_value());
  EXPECT_EQ(read_file(again), read_file(target));

  const ReportSource tree = testing::sample_folder();
  const std::string folder_target = dir / "folder.html";
  ASSERT_TRUE(write(folder_target, {}, tree, options, labels_of(options)).has_value());
  EXPECT_EQ(read_file(folder_target), expected_doc(tree, options));
}

TEST(ReportWrite, ExistingTargetIsReplacedKeepingItsPermissions) {
  ScratchDir dir;
  const std::string target = dir / "report.html";
  write_file(target, "old content");
  // Set explicitly, so the mode checked below comes from this file and not from the umask the
  // tests run under.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  ASSERT_TRUE(write_report(target).has_value());
  EXPECT_EQ(read_file(target), expected_doc(small_text(), {}));
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // The mask drops the file type and keeps the permission bits together with the set-id and sticky
  // bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file moved in, not rewritten in place
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ReportWrite, LinkedTargetRewritesTheFileBehindTheLink) {
  ScratchDir dir;
  const std::string real = dir / "real.html";
  const std::string link = dir / "link.html";
  write_file(real, "old");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_report(link).has_value());
  // The link has to survive: a file moved onto the link's own name would leave a plain file here
  // and "old" in the real one.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), expected_doc(small_text(), {}));
}

// A link to nothing is named as such; nothing is created where it points.
TEST(ReportWrite, DanglingLinkTargetIsRefusedByName) {
  ScratchDir dir;
  ASSERT_EQ(::symlink((dir / "missing.html").c_str(), (dir / "dangling.html").c_str()), 0);
  // A link to the link above, written as a relative name, so it is resolved from the folder the
  // link is in.
  ASSERT_EQ(::symlink("dangling.html", (dir / "chain.html").c_str()), 0);
  // Here even the folder the link points into is absent.
  ASSERT_EQ(::symlink("no-folder/r.html", (dir / "into-nothing.html").c_str()), 0);
  for (const std::string name : {"dangling.html", "chain.html", "into-nothing.html"}) {
    const std::string link = dir / name;
    const auto written = write_report(link);
    ASSERT_FALSE(written.has_value()) << name;
    // The message names the link as the caller gave it, also for the chain, and not the name where
    // following it ended.
    EXPECT_EQ(written.error().to_string(),
              link + ": broken symbolic link: its target does not exist");
    EXPECT_TRUE(fs::is_symlink(link)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "missing.html"));
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ReportWrite, RelativeTargetIsWrittenBesideTheCurrentFolder) {
  ScratchDir dir;
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failed ASSERT leaves the test at once and later tests would then run inside a
  // removed folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto done = write_report("report.html");
  // The comma makes the folder first and then writes the report into it.
  const auto nested = (fs::create_directory("sub"), write_report("sub/../sub/r.html"));
  fs::current_path(previous);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  ASSERT_TRUE(nested.has_value()) << nested.error().to_string();
  EXPECT_EQ(read_file(dir / "report.html"), expected_doc(small_text(), {}));
  EXPECT_TRUE(fs::exists(dir / "sub/r.html"));
}

TEST(ReportWrite, InputsAreNeverOverwritten) {
  ScratchDir dir;
  const std::string input = dir / "left.txt";
  const std::string folder_input = dir / "tree";
  write_file(input, "the input");
  fs::create_directories(folder_input + "/sub");
  write_file(folder_input + "/sub/existing.html", "inside");
  // Three further ways to reach the inputs: a link to the file, a second hard link to it, and a
  // link to the folder.
  ASSERT_EQ(::symlink(input.c_str(), (dir / "to-input.html").c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), (dir / "hard.html").c_str()), 0);
  ASSERT_EQ(::symlink(folder_input.c_str(), (dir / "tree-link").c_str()), 0);

  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> inputs;
  };
  // The cases show that files are compared by what they are, not by how their paths are spelled:
  // the hard link shares no path with the input, and "tree/../left.txt" is still left.txt. The
  // last one has no file at all, so there the equal path must be enough.
  const Case cases[] = {
      {"same path", input, {input}},
      {"same path, second input", input, {dir / "other.txt", input}},
      {"same file spelled differently", dir / "tree/../left.txt", {input}},
      {"target is a link to the input", dir / "to-input.html", {input}},
      {"input is a link to the target", input, {dir / "to-input.html"}},
      {"hard link to the input", dir / "hard.html", {input}},
      {"existing file inside an input folder", dir / "tree/sub/existing.html", {folder_input}},
      {"existing file inside a linked input folder",
       dir / "tree/sub/existing.html",
       {dir / "tree-link"}},
      {"input folder itself", folder_input, {folder_input}},
      {"a new file at an input path that does not exist", dir / "gone.txt", {dir / "gone.txt"}},
  };
  for (const Case& c : cases) {
    // Stays empty for a folder or a missing file, which have no content to compare afterwards.
    const std::string before =
        fs::exists(c.target) && !fs::is_directory(c.target) ? read_file(c.target) : std::string();
    const auto refused = write_report(c.target, c.inputs);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, ErrorCase::Io) << c.name;
    EXPECT_EQ(refused.error().io_kind_text, kRefused) << c.name;
    // The error carries the path as it was passed in, so the spelling with ".." comes back
    // unchanged.
    EXPECT_EQ(refused.error().path, c.target) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.target + ": " + std::string(kRefused)) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read_file(c.target), before) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "gone.txt")) << c.name;
  }
  EXPECT_EQ(read_file(input), "the input");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // A new file inside a compared folder is fine, and so is a target that is
  // none of the inputs.
  EXPECT_TRUE(write_report(dir / "tree/sub/new.html", {folder_input}).has_value());
  EXPECT_TRUE(write_report(dir / "report.html", {input, folder_input}).has_value());
  // Without inputs nothing is tested.
  EXPECT_TRUE(inputs_of(HtmlOptions{}).empty());
  // The first two strings are labels and do not count as inputs. Of the two paths the left one is
  // empty and is left out, so only "right" remains.
  EXPECT_EQ(inputs_of(HtmlOptions{"a", "b", "", "right", false, false, 0, 0}),
            std::vector<std::string>{"right"});
}

TEST(ReportWrite, TargetsThatCannotBeWritten) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");

  const auto empty = write_report("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), EngineError::invalid_name(""));

  // The last part is "..", which names no file. The error is about the name, although the folder
  // "missing" does not exist either.
  const auto dots = write_report(dir / "missing/..");
  ASSERT_FALSE(dots.has_value());
  EXPECT_EQ(dots.error().kind, ErrorCase::InvalidName);

  const auto no_folder = write_report(dir / "missing/report.html");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().kind, ErrorCase::Io);
  EXPECT_TRUE(no_folder.error().is_not_found());
  EXPECT_EQ(no_folder.error().path, dir / "missing/report.html");
  // A missing parent folder is reported and not created.
  EXPECT_FALSE(fs::exists(dir / "missing"));

  const auto is_folder = write_report(dir / "folder");
  ASSERT_FALSE(is_folder.has_value());
  EXPECT_EQ(is_folder.error().kind, ErrorCase::Io);
  EXPECT_EQ(is_folder.error().os_code, EISDIR);

  // The length 8 counts the zero byte in the middle; without it the string would end after "bad"
  // and be an ordinary name.
  const auto nul = write_report(std::string("bad\0name", 8));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, ErrorCase::Io);

  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ReportWrite, DiffErrorsLeaveTheTargetAsItWas) {
  ScratchDir dir;
  const std::string target = dir / "report.html";
  write_file(target, "before");
  TextSource bad = small_text();
  // The range runs backwards, so the pattern does not compile and the comparison fails before
  // there is a document.
  bad.rules.unimportantRegexes = {"[z-a]"};
  const auto failed = write_report(target, {}, bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorCase::InvalidRegex);
  EXPECT_EQ(read_file(target), "before");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ReportWrite, ChangesByAnotherProgramAreNotOverwritten) {
  ScratchDir dir;
  const std::string target = dir / "report.html";
  // These errors name the resolved path, and the temporary folder may itself be reached through a
  // link, so the expected path is resolved in the same way.
  const std::string resolved = fs::canonical(dir.path()).string() + "/report.html";

  // Between the first and the second look.
  write_file(target, "v1");
  internal::WriteHooks between;
  // The new content also has another length, 17 bytes in place of 2, so the change does not show
  // in the file time alone.
  between.after_inputs_checked = [&] { write_file(target, "changed meanwhile"); };
  const auto first = write_report(target, {}, small_text(), between);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), EngineError::modified_on_disk(resolved));
  EXPECT_EQ(read_file(target), "changed meanwhile");

  // While the document was written.
  write_file(target, "v2");
  internal::WriteHooks during;
  // Runs when the document is complete but not yet in place, the last moment at which a change can
  // still be noticed.
  during.after_rendered = [&] { write_file(target, "changed while rendering"); };
  const auto second = write_report(target, {}, small_text(), during);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), EngineError::modified_on_disk(resolved));
  EXPECT_EQ(read_file(target), "changed while rendering");

  // A file that appears where none was is not replaced by the move.
  const std::string fresh = dir / "fresh.html";
  internal::WriteHooks appear;
  appear.after_rendered = [&] { write_file(fresh, "someone else's"); };
  const auto third = write_report(fresh, {}, small_text(), appear);
  ASSERT_FALSE(third.has_value());
  // In the default mode this is an Io error; the test of createOnly below expects ModifiedOnDisk
  // for a file that appears at the same point.
  EXPECT_EQ(third.error().kind, ErrorCase::Io);
  EXPECT_EQ(read_file(fresh), "someone else's");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A target that appears between the two looks was not seen by the input
// tests; when it is an input (here a hard link to one) it is still refused.
TEST(ReportWrite, TargetAppearingBetweenTheLooksIsTestedAgainstTheInputs) {
  ScratchDir dir;
  const std::string input = dir / "input.txt";
  const std::string target = dir / "report.html";
  write_file(input, "precious");
  internal::WriteHooks hooks;
  // The target does not exist when the write starts, so the first test against the inputs finds
  // nothing to compare. A failed ASSERT in here leaves only the lambda, not the test.
  hooks.after_inputs_checked = [&] { ASSERT_EQ(::link(input.c_str(), target.c_str()), 0); };
  const auto refused = write_report(target, {input}, small_text(), hooks);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().io_kind_text, kRefused);
  // The link shares its content with the input, so writing through the target would have destroyed
  // it.
  EXPECT_EQ(read_file(input), "precious");

  // One that is not an input is replaced as usual.
  const std::string other = dir / "other.html";
  internal::WriteHooks plain;
  // The same moment and the same input list as above; the only difference is that this file is not
  // the input, and that alone decides the outcome.
  plain.after_inputs_checked = [&] { write_file(other, "appeared"); };
  ASSERT_TRUE(write_report(other, {input}, small_text(), plain).has_value());
  EXPECT_EQ(read_file(other), expected_doc(small_text(), {}));
}

// A report to a name found free is written only while the name is free:
// what another program puts there at any point of the write stays as it
// was, and the write says the name was taken.
TEST(ReportWrite, ANameFoundFreeIsNeverReplaced) {
  ScratchDir dir;
  const std::string target = dir / "free.html";
  const std::string elsewhere = dir / "elsewhere.html";
  struct Case {
    const char* when;
    // Decides when `put` runs: the first case calls it at once, so the name is taken before the
    // write begins, and the others store it in a hook.
    std::function<void(internal::WriteHooks&, std::function<void()>)> arm;
  };
  const std::vector<Case> cases = {
      {"before the write", [](internal::WriteHooks&, std::function<void()> put) { put(); }},
      {"between the looks",
       [](internal::WriteHooks& h, std::function<void()> put) { h.after_inputs_checked = put; }},
      {"while the document was written",
       [](internal::WriteHooks& h, std::function<void()> put) { h.after_rendered = put; }},
  };
  // Three moments, each with a plain file and with a link, make six runs on the same target name.
  for (const Case& c : cases) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(link ? "a link to a file, " : "a file, ") + c.when);
      internal::WriteHooks hooks;
      c.arm(hooks, [&] {
        if (link) {
          write_file(elsewhere, "theirs, elsewhere");
          ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
        } else {
          write_file(target, "theirs");
        }
      });
      const auto r = write_report(target, {}, small_text(), hooks, text::WriteMode::createOnly);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, ErrorCase::ModifiedOnDisk) << r.error().to_string();
      if (link) {
        // Reads the link itself, so a link that was replaced by a file or pointed elsewhere would
        // be found even if the content matched.
        EXPECT_EQ(fs::read_symlink(target).string(), elsewhere);
        EXPECT_EQ(read_file(elsewhere), "theirs, elsewhere");
      } else {
        EXPECT_EQ(read_file(target), "theirs");
      }
      EXPECT_TRUE(leftovers(dir.path()).empty());
      // Takes away the link and not the file it points to, so the next round finds the name free.
      // In the rounds without a link `elsewhere` does not exist, and removing it is then no error.
      fs::remove(target);
      fs::remove(elsewhere);
    }
  }
  // A name that stays free gets the report.
  ASSERT_TRUE(write_report(target, {}, small_text(), {}, text::WriteMode::createOnly).has_value());
  EXPECT_EQ(read_file(target), expected_doc(small_text(), {}));
}

// Runs `check` in a child process and returns what it reported: empty when
// every expectation held. With `drop_root` the child first becomes the user
// "nobody", since the tests run as root and root passes every permission test.
std::string in_child(const std::function<std::string()>& check, bool drop_root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "cannot create a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    // When the tests do not run as root there is nothing to give up, and the check runs as the
    // current user.
    if (drop_root && ::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      // The order matters: groups and group id go first, because after setuid the process no
      // longer has the right to change them.
      if (pw == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 ||
          ::setuid(pw->pw_uid) != 0) {
        report = "cannot drop root";
      }
    }
    // Skipped when dropping root failed, so the check never runs with rights it should not have.
    // It reports through its returned string, because a gtest failure recorded in the child would
    // not reach the parent. The child then leaves with _exit, which runs no destructors, so the
    // scratch folder stays for the parent.
    if (report.empty()) report = check();
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char chunk[512];
  ssize_t n;
  // Ends when the last write end is closed, which is why the parent closes its own first. Reading
  // before waitpid keeps a child with a long report from blocking on a full pipe while the parent
  // waits for it.
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
    report.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed has written nothing either, and an empty report means success, so the
  // exit status has to be checked as well.
  if (report.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    report = "child ended with status " + std::to_string(status);
  }
  return report;
}

// The folder is the unprivileged user's own, so only the target's own
// permission keeps the report from replacing it (a rename would succeed).
TEST(ReportWrite, ReadOnlyTargetIsRefusedAsPermissionDenied) {
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // Gives the folder to the user the child becomes; otherwise the folder, and not the target,
    // could be what denies the write.
    ASSERT_EQ(::chown(dir.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  const std::string target = dir / "read-only.html";
  write_file(target, "keep");
  // Done after the content is written, since the mode would stop an ordinary user from opening the
  // file for writing.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);

  const std::string report = in_child(
      [&]() -> std::string {
        const auto denied = write_report(target);
        if (denied.has_value()) return "written";
        if (!denied.error().is_permission_denied()) {
          return "not a permission error: " + denied.error().to_string();
        }
        return "";
      },
      /*drop_root=*/true);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A write that fails while the document is streamed (here: the file-size
// limit of the process) is an `Io` error on the target; the partial
// temporary file is removed and the old target stays.
TEST(ReportWrite, FailureWhileStreamingRemovesTheTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir / "report.html";
  write_file(target, "old report");
  // 2000 lines of 40 characters on two sides make 160,000 bytes of text alone, far above the limit
  // of 20,000 set below, so the failure comes in the middle of the document.
  std::vector<std::string> lines(2000, "a line of the report that is long enough");
  const ReportSource big = TextSource{testing::side(lines), testing::side(lines), {}};

  const std::string report = in_child(
      [&]() -> std::string {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit limit{20'000, 20'000};
        // Applies to the child only. The parent still has to read files and run later tests
        // without it.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "cannot limit the file size";
        const auto failed = write_report(target, {}, big);
        if (failed.has_value()) return "written";
        // The system's own code has to come through unchanged, which also shows that the limit
        // stopped the write and nothing else did.
        if (failed.error().kind != ErrorCase::Io || failed.error().os_code != EFBIG) {
          return "unexpected error: " + failed.error().to_string();
        }
        return "";
      },
      /*drop_root=*/false);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(target), "old report");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

}  // namespace
}  // namespace tarvel_core::report
