/*
 * Exercises saving against a real file system: each fixture test gets its own folder under /tmp,
 * sets up a situation there and then compares bytes, modes, stamps and errors. Interference by
 * other programs is played by WriteHooks callbacks that run inside internal::write_atomic, so the
 * races need no timing. Checks that need an unprivileged user, a process-wide limit or an alarm
 * run in a forked child, which sends its failures back as text through a pipe. The fixture's
 * teardown fails a test that leaves a name with the save prefix behind, so a test that makes such
 * names itself must delete them.
 */
#include "engine/text/write.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/text/internal/write_internal.h"

namespace tarvel_core {

// Failures read as the engine's own message.
inline std::ostream& operator<<(std::ostream& os, const EngineError& e) {
  return os << e.to_string();
}
// googletest finds PrintTo through argument-dependent lookup, which does not search the unnamed
// namespace further down, so it has to stay out here.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.to_string(); }

namespace text {
namespace {

namespace fs = std::filesystem;

// Reads the file as bytes, with no newline translation. A path that cannot be opened gives an
// empty string and no failure, so an empty result alone does not tell an empty file from a missing
// one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An existing file is truncated in place and so keeps its inode, owner and mode; a missing one is
// created. A failed open goes unreported here and shows only in what the test checks later.
void put_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison along with
// the nine permission bits. stat follows links, so a link gives the mode of the file behind it.
// After a failed stat the zeroed struct makes the result 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A function that returns a value cannot use ASSERT macros, so a failed stamp is recorded as a
// failure and the test goes on with a default FileStamp.
FileStamp stamp_of(const std::string& path) {
  auto s = stamp(path);
  EXPECT_TRUE(s.has_value()) << path;
  return s.value_or(FileStamp{});
}

// Every ".tarvel-save-" file below `root`.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  // Both the constructor and increment take an error code: a folder that cannot be read ends the
  // search with what was found so far instead of throwing out of TearDown.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(kSaveTempPrefix)) found.push_back(it->path());
  }
  return found;
}

// The ids used when the user database has no entry called "nobody"; nobody() overwrites them with
// the real ones where it finds the entry.
struct Nobody {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

Nobody nobody() {
  Nobody n;
  if (const passwd* pw = ::getpwnam("nobody")) {
    n.uid = pw->pw_uid;
    n.gid = pw->pw_gid;
  }
  return n;
}

// Hands `path` to the unprivileged user the permission checks run as (only
// a privileged process can; otherwise the checks run as the current user).
void give_to_nobody(const std::string& path) {
  if (::geteuid() != 0) return;
  // The assertion returns from this helper only. The calling test carries on with the failure
  // recorded, so what follows it there may fail as well.
  ASSERT_EQ(::chown(path.c_str(), nobody().uid, nobody().gid), 0) << path;
}

// Runs `check` in a child process and returns what it reported: an empty
// text when every expectation held. `drop_root` makes the child the user
// "nobody" first, since the tests run as root and root passes every
// permission test.
std::string in_child(const std::function<std::string()>& check, bool drop_root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "cannot create a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  // The child must never return into the test body. It leaves through _exit, which runs no
  // destructors or exit handlers, so the fixture and the buffered output stay the parent's
  // business.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    if (drop_root && ::geteuid() == 0) {
      const Nobody n = nobody();
      // The order matters: setuid gives up root for good, and without root setgroups and setgid
      // would be refused. The groups therefore go first and the user last.
      if (::setgroups(0, nullptr) != 0 || ::setgid(n.gid) != 0 || ::setuid(n.uid) != 0) {
        report = "cannot drop root";
      }
    }
    if (report.empty()) report = check();
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(report.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char chunk[512];
  ssize_t n;
  // End of file comes only when every write end is closed, which is why the parent closes its own
  // copy beforehand. Reading before waitpid also matters: a child whose report is larger than the
  // pipe holds would block in write while the parent waited for its exit.
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0)
    report.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, such as an alarm, sends no text. Its wait status is turned into a
  // report here, so that silence does not pass for success.
  if (report.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    report = "child ended with status " + std::to_string(status);
  }
  return report;
}

// Collects failed expectations inside a child process as text.
struct Report {
  std::ostringstream text;
  // Each failed condition adds its text and goes on, so one run can report several failures. When
  // all conditions hold, str() stays empty, which in_child and its callers read as success.
  void check(bool ok, const std::string& what) {
    if (!ok) text << what << "; ";
  }
  std::string str() const { return text.str(); }
};

// The text handed to Report::check is built before the call, whether or not the condition holds.
// This therefore runs for successful results too, and must not ask those for an error.
template <typename T>
std::string describe(const Result<T>& r) {
  return r ? "success" : r.error().to_string();
}

class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tarvel-write-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The unprivileged child of the permission tests must be able to enter.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // Whatever a test provoked, no temporary file may survive it.
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    // With an error code remove_all does not throw, so trouble in cleaning up does not hide the
    // result of the test itself.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// ---- write_atomic: the ordinary road ---------------------------------------

TEST_F(WriteTest, WritesNewAndReplacesExistingFiles) {
  const std::string file = at("a.txt");
  ASSERT_TRUE(write_atomic(file, "first\n", std::nullopt));
  EXPECT_EQ(read_file(file), "first\n");

  const FileStamp before = stamp_of(file);
  ASSERT_TRUE(write_atomic(file, "second, longer\n", before));
  EXPECT_EQ(read_file(file), "second, longer\n");
  // A new file took the old one's place.
  EXPECT_NE(stamp_of(file).inode, before.inode);

  // The stamp is taken anew because the save before put another file in place; the older stamp
  // would be refused. Empty content is an ordinary save and leaves a file of length 0.
  ASSERT_TRUE(write_atomic(file, "", stamp_of(file)));
  EXPECT_EQ(read_file(file), "");

  // Content of every size crosses the 8 KiB buffer intact.
  std::string big(3 * kSaveBufferSize + 17, '\0');
  // 31 is odd, so i * 31 + 7 goes through all 256 byte values, NUL included, in every 256
  // positions. The 17 bytes beyond three full buffers leave a short rest that has to be flushed at
  // the end.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  ASSERT_TRUE(write_atomic(file, big, std::nullopt));
  EXPECT_EQ(read_file(file), big);
}

TEST_F(WriteTest, BareFileNameIsWrittenInTheCurrentFolder) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  // The current folder belongs to the whole process. Both results are only stored here and
  // asserted after the old folder is back, since an assertion that returned early would leave
  // later tests in a folder that TearDown deletes.
  const auto written = write_atomic("bare.txt", "here", std::nullopt);
  const auto replaced = write_atomic("bare.txt", "again", stamp("bare.txt").value_or(FileStamp{}));
  fs::current_path(old_cwd);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(at("bare.txt")), "again");
}

TEST_F(WriteTest, ReplacementKeepsThePermissionBits) {
  // The temporary file is created 0666 before the mask; the target's bits win.
  for (const mode_t mode : {0600, 0640, 0755, 0444, 0604, 02755}) {
    SCOPED_TRACE(mode);
    const std::string file = at("m.txt");
    put_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const auto r = write_atomic(file, "new", stamp_of(file));
    ASSERT_TRUE(r) << r.error();
    // 02755 is the telling value: a chown of an executable file clears the set-group-ID bit, so a
    // replacement that set the mode first and the owner afterwards would end at 0755.
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(read_file(file), "new");
    // The next round needs a file made afresh; put_file would otherwise have to open the one from
    // this round, which may be 0444.
    fs::remove(file);
  }
}

TEST_F(WriteTest, ReplacementKeepsTheOwner) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a privileged process can create a file for another owner";
  const std::string file = at("owned.txt");
  put_file(file, "old");
  give_to_nobody(file);
  ASSERT_TRUE(write_atomic(file, "new", stamp_of(file)));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The save runs as root, so a replacement that did not take over the owner would belong to root.
  EXPECT_EQ(st.st_uid, nobody().uid);
  EXPECT_EQ(st.st_gid, nobody().gid);
}

// ---- extended attributes and access-control lists --------------------------

// A POSIX access-control list in the kernel's extended-attribute form: a
// version word, then (tag, permissions, id) per entry.
std::string acl_xattr(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  // The numbers are appended as they lie in memory, which gives the kernel's little-endian layout
  // on a little-endian machine. Each entry takes 2 + 2 + 4 = 8 bytes, so the five entries of
  // acl_with_named_user make 4 + 5 * 8 = 44 bytes.
  std::string out;
  const auto put16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  const auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put32(2);
  for (const auto& e : entries) {
    put16(static_cast<std::uint16_t>(e[0]));
    put16(static_cast<std::uint16_t>(e[1]));
    put32(e[2]);
  }
  return out;
}

// The tags have the kernel's values. kAclNoId fills the id field of entries that name no
// particular user or group, which here is every entry but kAclUser.
constexpr std::uint32_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
                        kAclOther = 0x20, kAclNoId = 0xFFFFFFFF;

// User "nobody" may read; owner read-write; group and others read.
std::string acl_with_named_user() {
  // The kernel accepts a list only with its entries in this order, and a named user also requires
  // a mask entry. The permissions add up as in a mode: 6 is read 4 plus write 2.
  return acl_xattr({{kAclUserObj, 6, kAclNoId},
                    {kAclUser, 4, nobody().uid},
                    {kAclGroupObj, 4, kAclNoId},
                    {kAclMask, 4, kAclNoId},
                    {kAclOther, 4, kAclNoId}});
}

// Gives nullopt for any failure of getxattr: an absent attribute, an absent file, but also a value
// of more than 4096 bytes. Callers that read nullopt as "no such attribute" depend on the values
// being small.
std::optional<std::string> get_xattr(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

TEST_F(WriteTest, ReplacementKeepsExtendedAttributes) {
  const std::string file = at("x.txt");
  put_file(file, "old");
  // The explicit length 4 keeps the NUL and the two bytes after it; a copy that went by C string
  // length would bring over only the "a".
  const std::string binary("a\0b\xff", 4);
  if (::setxattr(file.c_str(), "user.tarvel.note", "kept", 4, 0) != 0) {
    // Only a file system without support for attributes lets the test be skipped; any other error
    // fails it.
    ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    GTEST_SKIP() << "the file system refuses extended attributes";
  }
  ASSERT_EQ(::setxattr(file.c_str(), "user.tarvel.bin", binary.data(), binary.size(), 0), 0);

  ASSERT_TRUE(write_atomic(file, "new", stamp_of(file)));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(get_xattr(file, "user.tarvel.note"), "kept");
  EXPECT_EQ(get_xattr(file, "user.tarvel.bin"), binary);
}

TEST_F(WriteTest, ReplacementKeepsTheAccessControlList) {
  const std::string file = at("acl.txt");
  put_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string acl = acl_with_named_user();
  if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system refuses access-control lists: " << std::strerror(errno);
  }
  // The list is read back before the save, so the comparison is with what the kernel hands out and
  // not with the bytes passed in.
  const auto before = get_xattr(file, "system.posix_acl_access");
  ASSERT_TRUE(before.has_value());

  ASSERT_TRUE(write_atomic(file, "new", stamp_of(file)));
  EXPECT_EQ(get_xattr(file, "system.posix_acl_access"), before);
  // With a mask in the list the group digit of the mode shows the mask: owner 6, mask 4 and others
  // 4 give 0644, the mode set at the start.
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(WriteTest, ReplacementDropsAnAccessListTheTargetDidNotHave) {
  // The folder's default list is inherited by every new file, the temporary
  // one included; the target had its own list removed.
  const std::string folder = at("inherit");
  fs::create_directory(folder);
  const std::string acl = acl_with_named_user();
  // A default list is inherited only when a file is created, so it has to be on the folder before
  // put_file makes the target.
  if (::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system refuses access-control lists: " << std::strerror(errno);
  }
  const std::string file = folder + "/f.txt";
  put_file(file, "old");
  // Proves that the inheritance really takes place here. Without it the check after the save would
  // hold even if nothing had been dropped.
  ASSERT_TRUE(get_xattr(file, "system.posix_acl_access").has_value());
  ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0);
  // The chmod comes after the removal: with a list in place it would change the list's mask and
  // not the group's own permissions.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

  ASSERT_TRUE(write_atomic(file, "new", stamp_of(file)));
  EXPECT_FALSE(get_xattr(file, "system.posix_acl_access").has_value());
  EXPECT_EQ(mode_of(file), 0600u);
}

// ---- stamps: refusing to overwrite another program's change -----------------

struct OutsideChange {
  const char* name;
  std::function<void(const std::string& file, const std::string& dir)> apply;
};

// One list serves three tests, which apply each change before the save, while the content is
// written and right after the move. The vector is built on the first call and shared by reference
// from then on.
const std::vector<OutsideChange>& outside_changes() {
  static const std::vector<OutsideChange> changes = {
      {"new content",
       [](const std::string& f, const std::string&) { put_file(f, "theirs, longer"); }},
      {"same content, new modification time",
       [](const std::string& f, const std::string&) {
         // Content, size and inode stay as they were, so only the times give this change away. The
         // fixed value, 1'000'000 seconds after 1970, cannot coincide with the time of a file
         // written moments ago.
         const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
       }},
      {"replaced by another file",
       [](const std::string& f, const std::string& dir) {
         // The new file holds the same four bytes the tests put in the target, so the size does
         // not differ; the inode does, since rename brings in another file.
         put_file(dir + "/other", "ours");
         ASSERT_EQ(::rename((dir + "/other").c_str(), f.c_str()), 0);
       }},
      {"removed", [](const std::string& f, const std::string&) { fs::remove(f); }},
  };
  return changes;
}

TEST_F(WriteTest, TargetChangedSinceItWasReadIsRefused) {
  for (const OutsideChange& change : outside_changes()) {
    SCOPED_TRACE(change.name);
    const std::string file = at("c.txt");
    put_file(file, "ours");
    const FileStamp read_at_load = stamp_of(file);
    change.apply(file, dir_);
    // Read before the save, to show later that a refusal left the other program's content alone.
    // For the removed file this is an empty string, and the branch for that case does not use it.
    const std::string left_by_them = read_file(file);
    const bool gone = !fs::exists(file);

    const auto r = write_atomic(file, "mine", read_at_load);
    if (gone) {
      // Nothing to protect any more: the save creates the file anew.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(file), "mine");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorCase::ModifiedOnDisk);
      EXPECT_EQ(r.error().path, file);
      EXPECT_EQ(read_file(file), left_by_them);
      // Without an expected stamp the same save goes through.
      ASSERT_TRUE(write_atomic(file, "mine", std::nullopt));
      EXPECT_EQ(read_file(file), "mine");
    }
    fs::remove(file);
  }
}

TEST_F(WriteTest, TargetChangedWhileTheNewContentWasWrittenIsRefused) {
  for (const OutsideChange& change : outside_changes()) {
    SCOPED_TRACE(change.name);
    const std::string file = at("c.txt");
    put_file(file, "ours");
    const FileStamp read_at_load = stamp_of(file);
    internal::WriteHooks hooks;
    hooks.after_content_synced = [&] { change.apply(file, dir_); };

    const auto r = internal::write_atomic(file, "mine", read_at_load, hooks);
    // A removal is refused here too, although the test above lets a save over a removed file
    // through. The difference is the moment: this time the target was still there when the save
    // began and vanished under it.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorCase::ModifiedOnDisk);
    EXPECT_EQ(r.error().path, file);
    EXPECT_NE(read_file(file), "mine");
    // Checked in every round, since TearDown sees the folder only after the last one.
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    fs::remove(file);
  }
}

// The stamp a save returns is what the next save expects: it must describe
// the file this save placed, and never a change made right after it.
TEST_F(WriteTest, TheReturnedStampIsTheSavedFileNotALaterChange) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const std::string file = at("s.txt");
    if (existing) put_file(file, "old");
    const auto saved = write_atomic(file, "mine", std::nullopt);
    ASSERT_TRUE(saved);
    // With nothing interfering, the returned stamp equals one taken from the path, and the next
    // save accepts it as the expected one.
    EXPECT_EQ(*saved, stamp_of(file));
    EXPECT_TRUE(write_atomic(file, "mine again", *saved));

    for (const OutsideChange& change : outside_changes()) {
      SCOPED_TRACE(change.name);
      if (existing) {
        // The round before left its change in place, so the starting state is restored first: an
        // old file to replace, or no file at all.
        put_file(file, "old");
      } else {
        fs::remove(file);
      }
      internal::WriteHooks hooks;
      // The change comes after the new file is in place but before the call returns. A stamp taken
      // from the path at the very end would describe the other program's file, and stamp_changed
      // below would then see no difference.
      hooks.after_moved = [&] { change.apply(file, dir_); };
      const auto r = internal::write_atomic(file, "ours", std::nullopt, hooks);
      ASSERT_TRUE(r);
      EXPECT_TRUE(stamp_changed(file, *r));
      // The removed file is left out, because a save over a name that is free again succeeds even
      // with an expected stamp.
      if (fs::exists(file)) {
        EXPECT_FALSE(write_atomic(file, "lost?", *r));
      }
    }
    fs::remove(file);
  }
}

TEST_F(WriteTest, NewTargetCreatedMeanwhileByAnotherProgramIsNotReplaced) {
  const std::string file = at("new.txt");
  internal::WriteHooks hooks;
  hooks.after_content_synced = [&] { put_file(file, "theirs"); };
  const auto r = internal::write_atomic(file, "mine", std::nullopt, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCase::Io);
  // No stamp was expected and the mode is not createOnly, so the lost race is reported as the
  // plain system error. With either of them the same event becomes ModifiedOnDisk, as the tests
  // below show.
  EXPECT_EQ(r.error().os_code, EEXIST);
  EXPECT_EQ(r.error().path, file);
  EXPECT_EQ(read_file(file), "theirs");
}

// A save that expects its file (read before, since removed) finds the name
// free, and another program puts a file there while the content is written:
// that is a change on disk, not a bare "File exists".
TEST_F(WriteTest, AnExpectedFileThatComesBackDuringTheWriteIsAChangeOnDisk) {
  const std::string file = at("c.txt");
  put_file(file, "ours");
  const FileStamp read_at_load = stamp_of(file);
  fs::remove(file);
  internal::WriteHooks hooks;
  hooks.after_content_synced = [&] { put_file(file, "theirs"); };
  const auto r = internal::write_atomic(file, "mine", read_at_load, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCase::ModifiedOnDisk) << r.error();
  EXPECT_EQ(r.error().path, file);
  EXPECT_EQ(read_file(file), "theirs");
}

// ---- write_atomic: a name found free ----------------------------------------

// Every item below `root` (temporary files aside) and what it holds: a
// file's bytes, a link's text, or that it is a folder.
std::map<std::string, std::string> items_below(const std::string& root) {
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // The snapshot may be taken from a hook in the middle of a save, when the save's own temporary
    // file can be in the folder. It is gone by the second snapshot and would make the two differ.
    if (entry.path().filename().string().starts_with(kSaveTempPrefix)) continue;
    // The question about links has to come first: is_directory follows links, so a link to a
    // folder would be noted as a folder, and a dangling link would be read as an empty file.
    if (entry.is_symlink()) {
      items[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      items[path] = "folder";
    } else {
      items[path] = "file: " + read_file(path);
    }
  }
  return items;
}

// A name the caller found free is written only while it is still free.
// Whatever another program puts there, before the write looks or while the
// new content is written, stays exactly as it was (a link there is not
// written through either), and the write says the name was taken:
// ModifiedOnDisk naming it.
TEST_F(WriteTest, CreateOnlyLeavesWhatAppearedAtAFreeNameAlone) {
  struct Appearing {
    const char* what;
    std::function<void(const std::string& name)> put;
  };
  const std::vector<Appearing> appearing = {
      {"a file", [](const std::string& f) { put_file(f, "theirs"); }},
      {"an empty file", [](const std::string& f) { put_file(f, ""); }},
      {"a link to a file",
       [this](const std::string& f) {
         put_file(at("elsewhere.txt"), "theirs, elsewhere");
         fs::create_symlink(at("elsewhere.txt"), f);
       }},
      {"a dangling link",
       [this](const std::string& f) { fs::create_symlink(at("nowhere.txt"), f); }},
      {"a folder",
       [](const std::string& f) {
         fs::create_directory(f);
         put_file(f + "/inside", "theirs");
       }},
  };
  for (const bool meanwhile : {false, true}) {
    for (const Appearing& thing : appearing) {
      SCOPED_TRACE(std::string(thing.what) +
                   (meanwhile ? ", put there while the content was written"
                              : ", put there before the write looked"));
      const std::string file = at("new.txt");
      std::map<std::string, std::string> before;
      internal::WriteHooks hooks;
      // The snapshot is taken at the moment the thing appears and covers the whole folder. It thus
      // also holds elsewhere.txt, which a write through the link would change, and would show
      // nowhere.txt if a write through the dangling link created it.
      const auto appear = [&] {
        thing.put(file);
        before = items_below(dir_);
      };
      if (meanwhile) {
        hooks.after_content_synced = appear;
      } else {
        appear();
      }
      const auto r =
          internal::write_atomic(file, "mine", std::nullopt, hooks, WriteMode::createOnly);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorCase::ModifiedOnDisk) << r.error();
      EXPECT_EQ(r.error().path, file);
      EXPECT_EQ(items_below(dir_), before);
      EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
      // remove_all is needed for the folder with a file in it; for a link it deletes the link and
      // not the target. elsewhere.txt exists only in the link case, and remove just returns false
      // in the others.
      fs::remove_all(file);
      fs::remove(at("elsewhere.txt"));
    }
  }
  // While the name stays free, the file is made as any new file is.
  const std::string free = at("free.txt");
  const auto made = write_atomic(free, "mine", std::nullopt, WriteMode::createOnly);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_file(free), "mine");
  EXPECT_EQ(*made, stamp_of(free));
}

TEST_F(WriteTest, LinkFallbackOfTheExclusiveMoveNeverReplaces) {
  const std::string file = at("linked.txt");
  for (const auto kind : {internal::TempName::named, internal::TempName::unnamedWherePossible})
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(exists ? "target exists" : "target is new");
      SCOPED_TRACE(kind == internal::TempName::named ? "named" : "unnamed where possible");
      if (exists) put_file(file, "theirs");
      auto temp = internal::SaveTempAccess::create(file, internal::random_suffix, kind);
      ASSERT_TRUE(temp) << temp.error();
      // The path is kept beforehand, because persist_by_link takes the object over and *temp must
      // not be asked after the move.
      const std::string temp_path = temp->path();
      ASSERT_TRUE(temp->write("mine"));
      const auto r = internal::persist_by_link(std::move(*temp), file);
      EXPECT_FALSE(fs::exists(temp_path));
      if (exists) {
        ASSERT_FALSE(r);
        // Making a hard link fails with EEXIST when the name is in use and has no way to replace
        // it, so the check and the placing are one step.
        EXPECT_EQ(r.error().os_code, EEXIST);
        EXPECT_EQ(read_file(file), "theirs");
      } else {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_file(file), "mine");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // While the temporary name and the final name both exist the count is 2; a count of 1
        // shows that the temporary one is gone.
        EXPECT_EQ(st.st_nlink, 1u);
      }
      fs::remove(file);
    }
}

// ---- refusals before anything is written -------------------------------------

TEST_F(WriteTest, FolderAsTargetIsRefused) {
  const std::string folder = at("sub");
  fs::create_directory(folder);
  const auto r = write_atomic(folder, "x", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, folder);
  EXPECT_EQ(r.error().os_code, EISDIR);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WriteTest, MissingFolderIsNamedInTheError) {
  const auto r = write_atomic(at("missing/f.txt"), "x", std::nullopt);
  ASSERT_FALSE(r);
  // The temporary file is made beside the target, so the save already fails at the folder, and the
  // error names that and not the file.
  EXPECT_EQ(r.error().path, at("missing"));
  EXPECT_TRUE(r.error().is_not_found());
}

TEST_F(WriteTest, PathWithNulByteIsNeverHandedToTheSystem) {
  // Cut at the NUL, the path would name this existing file.
  put_file(at("cut"), "keep");
  const std::string path = at("cut") + std::string("\0tail", 5);
  const auto r = write_atomic(path, "x", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCase::Io);
  EXPECT_EQ(read_file(at("cut")), "keep");
  EXPECT_FALSE(is_writable(path));
  // The stamp is that of the very file the cut path would name, so an answer of "unchanged" would
  // betray the truncation. Both helpers answer in the way that keeps a caller from going on with
  // the save.
  EXPECT_TRUE(stamp_changed(path, stamp_of(at("cut"))));
  EXPECT_FALSE(open_with_metadata(path));
}

TEST_F(WriteTest, ReadOnlyTargetIsRefusedAsPermissionDenied) {
  const std::string folder = at("w");
  fs::create_directory(folder);
  // The child owns the folder and could rename a new file over the read-only one. The refusal it
  // expects can therefore come only from looking at the file's own permission.
  give_to_nobody(folder);
  const std::string file = folder + "/ro.txt";
  put_file(file, "old");
  give_to_nobody(file);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

  const std::string report = in_child(
      [&] {
        Report rep;
        rep.check(!is_writable(file), "is_writable granted a read-only file");
        const auto r = write_atomic(file, "new", std::nullopt);
        rep.check(!r && r.error().is_permission_denied() && r.error().path == file,
                  "write_atomic: " + describe(r));
        rep.check(leftovers(folder).empty(), "a temporary file was created");
        return rep.str();
      },
      true);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(file), "old");
}

TEST_F(WriteTest, ReadOnlyFolderIsNamedAsPermissionDenied) {
  const std::string folder = at("ro");
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string file = folder + "/f.txt";
  put_file(file, "old");
  give_to_nobody(file);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  const std::string report = in_child(
      [&] {
        Report rep;
        rep.check(is_writable(file), "is_writable refused a writable file");
        // The file grants writing, but a replacement needs a new file in the folder, and 0555
        // forbids that. Replacing and creating therefore fail alike, and both errors name the
        // folder.
        const auto replace = write_atomic(file, "new", std::nullopt);
        rep.check(
            !replace && replace.error().is_permission_denied() && replace.error().path == folder,
            "replacing: " + describe(replace));
        const auto create = write_atomic(folder + "/new.txt", "new", std::nullopt);
        rep.check(!create && create.error().is_permission_denied() && create.error().path == folder,
                  "creating: " + describe(create));
        return rep.str();
      },
      true);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(file), "old");
  EXPECT_FALSE(fs::exists(folder + "/new.txt"));
}

// ---- failures after the temporary file exists --------------------------------

TEST_F(WriteTest, WriteFailureRemovesTheTemporaryFile) {
  // A file-size limit makes the write itself fail part-way.
  const std::string existing = at("e.txt");
  put_file(existing, "old");
  const std::string fresh = at("fresh.txt");
  const std::string big(64 * 1024, 'x');
  const std::string report = in_child(
      [&] {
        // Writing past the limit raises SIGXFSZ, which would end the process; with the signal
        // ignored, write fails with EFBIG instead. The content of 65'536 bytes is well above the
        // 4096 allowed. The limit holds for the whole process and the hard limit is lowered too,
        // so this has to stay in the child.
        const rlimit limit{4096, 4096};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return std::string("cannot limit the file size");
        Report rep;
        for (const std::string& target : {existing, fresh}) {
          const auto r = write_atomic(target, big, std::nullopt);
          rep.check(!r && r.error().os_code == EFBIG && r.error().path == target,
                    target + ": " + describe(r));
        }
        return rep.str();
      },
      false);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(existing), "old");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(WriteTest, FailedReplacementRemovesTheTemporaryFile) {
  // Another program puts a non-empty folder where the file was: the rename
  // into place fails.
  const std::string file = at("r.txt");
  put_file(file, "old");
  internal::WriteHooks hooks;
  hooks.after_content_synced = [&] {
    fs::remove(file);
    fs::create_directory(file);
    put_file(file + "/inside", "theirs");
  };
  const auto r = internal::write_atomic(file, "mine", std::nullopt, hooks);
  ASSERT_FALSE(r);
  // No stamp was expected, so the failed move is reported as an Io error and not as
  // ModifiedOnDisk.
  EXPECT_EQ(r.error().kind, ErrorCase::Io);
  EXPECT_EQ(r.error().path, file);
  EXPECT_EQ(read_file(file + "/inside"), "theirs");
}

// ---- symbolic links ---------------------------------------------------------

TEST_F(WriteTest, SavingThroughALinkChangesItsTargetAndKeepsTheLink) {
  fs::create_directory(at("real"));
  const std::string real = at("real/file.txt");
  put_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // link1 -> link2 -> real/../real/file.txt, both relative.
  fs::create_directory_symlink("real", at("realdir"));
  fs::create_symlink("realdir/../real/file.txt", at("link2"));
  fs::create_symlink("link2", at("link1"));

  const auto resolved = resolve_symlink(at("link1"));
  ASSERT_TRUE(resolved) << resolved.error();
  // The expected value is the canonical path, because /tmp may itself be reached through a link
  // and dir_ would then not match.
  EXPECT_EQ(*resolved, fs::canonical(real).string());

  // With and without resolving first: the link stays a link either way.
  for (const bool resolve_first : {true, false}) {
    SCOPED_TRACE(resolve_first);
    const std::string content = resolve_first ? "via resolved" : "via link";
    const std::string path = resolve_first ? *resolved : at("link1");
    // The stamp is taken in each round, since the first save puts a new file at the real path.
    // Asked through the link, it describes the file behind it, so it fits both ways of naming the
    // target.
    const auto r = write_atomic(path, content, stamp_of(at("link1")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(at("link1")));
    EXPECT_TRUE(fs::is_symlink(at("link2")));
    EXPECT_EQ(fs::read_symlink(at("link1")), "link2");
    EXPECT_EQ(read_file(real), content);
    EXPECT_EQ(mode_of(real), 0640u);
  }
}

TEST_F(WriteTest, ResolveSymlinkLeavesOtherPathsAloneAndReportsDanglingLinks) {
  put_file(at("plain"), "x");
  // A path that does not exist is no error here and comes back unchanged, relative or not, so new
  // files can be saved. A dangling link is an error, because the link is there and its target is
  // not.
  for (const std::string& path : {at("plain"), at("absent"), std::string("relative/absent")}) {
    const auto r = resolve_symlink(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, path);
  }
  fs::create_symlink(at("nowhere"), at("dangling"));
  const auto r = resolve_symlink(at("dangling"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, at("dangling"));
  EXPECT_TRUE(r.error().is_not_found());

  // Saving through it creates nothing at the link's target.
  EXPECT_FALSE(write_atomic(at("dangling"), "x", std::nullopt));
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_TRUE(fs::is_symlink(at("dangling")));
}

// ---- the pieces the report writer combines -----------------------------------

TEST_F(WriteTest, StampChangedAndIsWritable) {
  const std::string file = at("s.txt");
  put_file(file, "abc");
  const FileStamp s = stamp_of(file);
  EXPECT_FALSE(stamp_changed(file, s));
  FileStamp other = s;
  // One nanosecond in a single field is enough to count as a change; the comparison allows no
  // tolerance.
  other.ctimeNs += 1;
  EXPECT_TRUE(stamp_changed(file, other));
  EXPECT_TRUE(stamp_changed(at("absent"), s));
  EXPECT_TRUE(is_writable(file));
  EXPECT_FALSE(is_writable(at("absent")));
}

TEST_F(WriteTest, TemporaryFileIsCreatedBesideTheTargetAndRemovedUnlessPersisted) {
  // The mask is fixed so that the mode can be predicted: 0666 without 022 is 0644, as checked
  // below. It belongs to the whole process and is put back before the first assertion can leave
  // the test.
  const mode_t mask = ::umask(022);
  auto temp = internal::SaveTempAccess::create(at("t.txt"), internal::random_suffix,
                                               internal::TempName::named);
  ::umask(mask);
  ASSERT_TRUE(temp) << temp.error();
  const fs::path temp_path = temp->path();
  EXPECT_EQ(temp_path.parent_path(), dir_);
  EXPECT_EQ(temp->folder(), dir_);
  const std::string name = temp_path.filename().string();
  ASSERT_EQ(name.size(), kSaveTempPrefix.size() + 6);
  EXPECT_TRUE(name.starts_with(kSaveTempPrefix));
  EXPECT_EQ(mode_of(temp_path), 0644u);

  // Small writes wait in the buffer until the sync.
  ASSERT_TRUE(temp->write("hello "));
  ASSERT_TRUE(temp->write("world"));
  EXPECT_EQ(fs::file_size(temp_path), 0u);
  ASSERT_TRUE(temp->sync());
  EXPECT_EQ(read_file(temp_path), "hello world");

  // Moved away, the temporary file disappears with its owner.
  { SaveTempFile dropped = std::move(*temp); }
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_FALSE(fs::exists(at("t.txt")));
}

// The folder's file system gives files without a name.
bool unnamed_files_in(const std::string& folder) {
  // Finds out by trying: O_TMPFILE makes a file with no entry in the folder, which vanishes when
  // the descriptor is closed, so the probe leaves nothing behind. A file system without support
  // fails the open.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(WriteTest, AnUnnamedTemporaryFileIsWrittenAndGetsItsNameOnlyInPlace) {
  if (!unnamed_files_in(dir_)) GTEST_SKIP() << "the file system has no unnamed files";
  const mode_t mask = ::umask(022);
  auto temp = SaveTempFile::create_for(at("t.txt"));
  ::umask(mask);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(temp->is_unnamed());
  EXPECT_EQ(temp->folder(), dir_);
  // There is no name to call stat on, so the mode is read through the descriptor.
  struct stat own {};
  ASSERT_EQ(::fstat(temp->fd(), &own), 0);
  EXPECT_EQ(own.st_mode & 07777, 0644u);
  ASSERT_TRUE(temp->write("hello"));
  ASSERT_TRUE(temp->sync());
  EXPECT_EQ(leftovers(dir_), std::vector<std::string>{}) << "nothing to see while it is written";
  { SaveTempFile dropped = std::move(*temp); }
  // A begin iterator equal to the end iterator means the folder is empty. This is stricter than
  // leftovers(), which sees only names with the save prefix.
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator()) << "dropped, it is gone";

  // Over an existing target it takes a name for the rename, and keeps none.
  const std::string file = at("kept.txt");
  put_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(file, "new", std::nullopt));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);
}

TEST_F(WriteTest, ASaveKilledBeforeItsMoveLeavesNothingOnceTheFolderIsSavedIntoAgain) {
  const std::string file = at("doc.txt");
  put_file(file, "old");
  // The child stands for a save killed with its new content written and
  // synced: it never comes back from the hook.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    internal::WriteHooks hooks;
    // SIGKILL cannot be caught, so no destructor or other cleanup of the save runs in the child.
    hooks.after_content_synced = [] { ::raise(SIGKILL); };
    (void)internal::write_atomic(file, std::string(64 * 1024, 'n'), std::nullopt, hooks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read_file(file), "old");
  if (unnamed_files_in(dir_)) {
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{}) << "an unnamed file dies with its save";
  }
  // Where files cannot be unnamed, the child's temporary file is still here. This is the parent's
  // first save into the folder, and it clears the file away although its own target is a different
  // one.
  ASSERT_TRUE(write_atomic(at("other.txt"), "x", std::nullopt));
  EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
  EXPECT_EQ(read_file(file), "old");
}

TEST_F(WriteTest, StaleTemporaryFilesGoAndEverythingElseStays) {
  // A stale temporary of a killed save (nobody holds it), a live one of a
  // save under way, and names and kinds that only look alike.
  const std::string stale = at(std::string(kSaveTempPrefix) + "Ab3dE9");
  put_file(stale, "stale");
  // This object must outlive the save below: while it exists the file counts as in use, which is
  // all that sets it apart from the stale one.
  auto live = internal::SaveTempAccess::create(at("live.txt"), internal::random_suffix,
                                               internal::TempName::named);
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(live->write("being written"));
  ASSERT_TRUE(live->sync());
  const std::vector<std::string> kept_files = {
      at(std::string(kSaveTempPrefix) + "abc"),      // too short
      at(std::string(kSaveTempPrefix) + "abcdefg"),  // too long
      at(std::string(kSaveTempPrefix) + "ab-def"),   // not a letter or digit
      at(".tarvel-copy-abcdef"),                     // another prefix
      at("user.txt"),
  };
  for (const std::string& path : kept_files) put_file(path, "keep");
  // This name and the link's below end in six letters or digits, as real temporary names do, so
  // only their kind can keep them from being deleted.
  const std::string folder_named_alike = at(std::string(kSaveTempPrefix) + "Dir000");
  fs::create_directory(folder_named_alike);
  const std::string link_named_alike = at(std::string(kSaveTempPrefix) + "Lnk000");
  fs::create_symlink(at("user.txt"), link_named_alike);

  ASSERT_TRUE(write_atomic(at("saved.txt"), "x", std::nullopt));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live->path())) << "a save under way keeps its file";
  EXPECT_EQ(read_file(live->path()), "being written");
  for (const std::string& path : kept_files) EXPECT_EQ(read_file(path), "keep") << path;
  EXPECT_TRUE(fs::is_directory(folder_named_alike));
  EXPECT_TRUE(fs::is_symlink(link_named_alike));

  // The live one, once its save is over, goes with it.
  live->discard();
  // leftovers() goes by the prefix alone, folders and links included, so everything here that
  // bears it must go before TearDown looks.
  fs::remove(folder_named_alike);
  fs::remove(link_named_alike);
  fs::remove(at(std::string(kSaveTempPrefix) + "abc"));
  fs::remove(at(std::string(kSaveTempPrefix) + "abcdefg"));
  fs::remove(at(std::string(kSaveTempPrefix) + "ab-def"));
}

TEST_F(WriteTest, AFolderIsLookedAtOncePerProcessAndAgainAfterAGivenUpNamedTemporary) {
  // The first save into the folder looks for stale files. The one planted next therefore survives
  // the second save, which does not look again.
  ASSERT_TRUE(write_atomic(at("saved.txt"), "1", std::nullopt));
  const std::string stale = at(std::string(kSaveTempPrefix) + "Zz9Zz9");
  put_file(stale, "stale");
  ASSERT_TRUE(write_atomic(at("saved.txt"), "2", std::nullopt));
  EXPECT_TRUE(fs::exists(stale)) << "the first save looked at the folder already";

  auto given_up = internal::SaveTempAccess::create(at("other.txt"), internal::random_suffix,
                                                   internal::TempName::named);
  ASSERT_TRUE(given_up) << given_up.error();
  // Giving up a named temporary file makes the folder due for another look, so the following save
  // deletes the stale file it passed over before.
  given_up->discard();
  ASSERT_TRUE(write_atomic(at("saved.txt"), "3", std::nullopt));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

TEST_F(WriteTest, AStaleFileOfAnotherUserStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process can make another user's file";
  const std::string theirs = at(std::string(kSaveTempPrefix) + "Other1");
  put_file(theirs, "theirs");
  // The test runs as root, which could delete the file without trouble; that it stays shows that
  // the owner counts.
  ASSERT_EQ(::chown(theirs.c_str(), nobody().uid, nobody().gid), 0);
  ASSERT_TRUE(write_atomic(at("saved.txt"), "x", std::nullopt));
  EXPECT_EQ(read_file(theirs), "theirs");
  fs::remove(theirs);
}

TEST_F(WriteTest, ReportWriterSequenceFlushesWhatWasWrittenInPieces) {
  // New target through persist_new, then an existing one through the
  // re-check and replace_existing, neither synced explicitly.
  const std::string file = at("report.html");
  std::string expected;
  {
    auto temp = SaveTempFile::create_for(file);
    ASSERT_TRUE(temp);
    // Each piece is 19 bytes plus the digits of i, 44'890 bytes in all, more than five buffers of
    // 8 KiB. Content written out on the way and the rest still waiting when persist_new is called
    // must join without a gap.
    for (int i = 0; i < 2000; ++i) {
      const std::string piece = "<tr><td>" + std::to_string(i) + "</td></tr>\n";
      expected += piece;
      ASSERT_TRUE(temp->write(piece));
    }
    ASSERT_TRUE(persist_new(std::move(*temp), file));
    EXPECT_EQ(read_file(file), expected);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // One stat supplies both the stamp for the re-check and the metadata handed to replace_existing,
  // so the two describe the same state of the file.
  struct stat meta {};
  ASSERT_EQ(::stat(file.c_str(), &meta), 0);
  const FileStamp before = current_stamp(meta);
  ASSERT_TRUE(is_writable(file));
  auto temp = SaveTempFile::create_for(file);
  ASSERT_TRUE(temp);
  // These five bytes fit in the buffer and no sync follows, so they reach the file only if
  // replace_existing writes them out.
  ASSERT_TRUE(temp->write("short"));
  ASSERT_FALSE(stamp_changed(file, before));
  ASSERT_TRUE(replace_existing(std::move(*temp), file, meta));
  EXPECT_EQ(read_file(file), "short");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(WriteTest, NameCollisionsAreRetriedAndBounded) {
  const std::string taken = at(std::string(kSaveTempPrefix) + "AAAAAA");
  put_file(taken, "someone else's");

  unsigned calls = 0;
  // Attempts count from 0: numbers 0 to 4 draw the taken name and number 5 the free one, which
  // makes the six calls expected below.
  auto temp = internal::SaveTempAccess::create(at("f.txt"), [&](unsigned attempt) {
    ++calls;
    return std::string(attempt < 5 ? "AAAAAA" : "BBBBBB");
  });
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(calls, 6u);
  EXPECT_EQ(temp->path(), at(std::string(kSaveTempPrefix) + "BBBBBB"));
  temp->discard();

  // This source never yields a free name, so the call ends only because the attempts are limited.
  // The error names the folder, as no single file is to blame.
  const auto stuck =
      internal::SaveTempAccess::create(at("f.txt"), [](unsigned) { return "AAAAAA"; });
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().path, dir_);
  EXPECT_TRUE(stuck.error().io_description().starts_with("too many temporary files exist"));
  EXPECT_EQ(read_file(taken), "someone else's");
  fs::remove(taken);
}

TEST(WriteSuffix, DrawsSixLettersOrDigits) {
  std::set<std::string> seen;
  for (unsigned attempt = 0; attempt < 200; ++attempt) {
    const std::string s = internal::random_suffix(attempt % 5);
    ASSERT_EQ(s.size(), 6u);
    for (const char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // If the letters are drawn evenly from both cases and the digits, there are 62^6, about 57
  // billion, suffixes. Two equal ones among 200 draws then have a chance of roughly one in three
  // million.
  EXPECT_EQ(seen.size(), 200u);
}

// ---- byte comparison ----------------------------------------------------------

TEST_F(WriteTest, FilesEqualComparesByteByByte) {
  const std::size_t chunk = kCompareChunkSize;
  std::string full(chunk, 'q');
  std::string full_last_differs = full;
  full_last_differs.back() = 'r';
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  // The lengths lie at exactly one chunk and one byte past it, where a loop over chunks could stop
  // a round early or compare bytes left from the round before.
  const std::vector<Case> cases = {
      {"two empty files", "", "", true},
      {"same short text", "abc", "abc", true},
      {"different sizes", "abc", "abcd", false},
      {"same size, first byte differs", "xbc", "abc", false},
      {"one full chunk each", full, full, true},
      {"one full chunk, last byte differs", full, full_last_differs, false},
      {"one byte past a chunk", full + "z", full + "z", true},
      {"differs in the second chunk", full + "z", full + "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(at("a"), c.a);
    put_file(at("b"), c.b);
    const auto r = files_equal(at("a"), at("b"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.equal);
  }
}

TEST_F(WriteTest, FilesEqualNamesTheFileItCannotOpen) {
  put_file(at("a"), "x");
  for (const bool first : {true, false}) {
    const auto r = first ? files_equal(at("absent"), at("a")) : files_equal(at("a"), at("absent"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, at("absent"));
    EXPECT_TRUE(r.error().is_not_found());
  }
  // A folder given as both arguments is an error and not a match with itself.
  fs::create_directory(at("folder"));
  const auto r = files_equal(at("folder"), at("folder"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, at("folder"));
}

TEST_F(WriteTest, FilesEqualEndsOnEndlessInputs) {
  // Devices report size 0; reading must stop somewhere.
  const auto zeros = internal::files_equal("/dev/zero", "/dev/zero", 3 * kCompareChunkSize);
  ASSERT_FALSE(zeros);
  EXPECT_EQ(zeros.error().kind, ErrorCase::TooLarge);
  EXPECT_EQ(zeros.error().limit, 3 * kCompareChunkSize);
  EXPECT_GT(zeros.error().size, 3 * kCompareChunkSize);

  // A regular file larger than the allowance still compares whole.
  const std::string big(5 * kCompareChunkSize + 3, 'b');
  put_file(at("a"), big);
  put_file(at("b"), big);
  auto r = internal::files_equal(at("a"), at("b"), kCompareChunkSize);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  std::string changed = big;
  // The files are five chunks and 3 bytes long, so this is the middle one of the last 3 bytes. The
  // size stays the same, so the difference is found only by reading through to the final, partial
  // chunk.
  changed[big.size() - 2] = 'c';
  put_file(at("b"), changed);
  r = internal::files_equal(at("a"), at("b"), kCompareChunkSize);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);

  // An endless input against one that ends is simply unequal.
  put_file(at("empty"), "");
  // The second file ends at once, which settles the answer long before the size limit matters.
  // /dev/null also ends at once and therefore equals an empty file.
  r = files_equal("/dev/zero", at("empty"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  r = files_equal("/dev/null", at("empty"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST(WriteEndless, FilesEqualOfTwoZeroDevicesStopsAtTheLimit) {
  const auto r = files_equal("/dev/zero", "/dev/zero");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCase::TooLarge);
  // The limit in force when the caller gives none: 512 * 1024 * 1024 bytes, reached here by
  // actually reading both devices.
  EXPECT_EQ(r.error().limit, 536'870'912u);
}

TEST_F(WriteTest, FilesEqualDoesNotWaitForAFifoWriter) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put_file(at("empty"), "");
  // In a child with an alarm, so that a wait ends as a failure, not a hang.
  const std::string report = in_child(
      [&] {
        ::alarm(20);
        // An ordinary open of a FIFO for reading waits for a writer. Opened without waiting, and
        // with no writer there, it gives end of file at once, so it compares equal to the empty
        // file.
        const auto r = files_equal(fifo, at("empty"));
        Report rep;
        rep.check(r && *r, "files_equal: " +
                               (r ? std::string(*r ? "true" : "false") : r.error().to_string()));
        return rep.str();
      },
      false);
  EXPECT_EQ(report, "");
}

TEST(WriteReadFull, ReadsUntilTheBufferIsFullOrTheInputEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  // Eight bytes are now in the pipe: the first call fills its buffer with 5 of them, the second
  // gets the other 3. The write end has to be closed before that, or the second call would wait
  // for the 13 bytes still missing from its 16.
  ASSERT_EQ(::write(fds[1], "defgh", 5), 5);
  ::close(fds[1]);
  std::array<char, 5> small{};
  auto n = read_full(fds[0], small);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(std::string(small.data(), 5), "abcde");
  std::array<char, 16> rest{};
  n = read_full(fds[0], rest);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(std::string(rest.data(), 3), "fgh");
  ::close(fds[0]);

  // A failed read comes back as the bare errno value, with no path, since read_full knows only the
  // descriptor.
  n = read_full(-1, rest);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), EBADF);
}

}  // namespace
}  // namespace text
}  // namespace tarvel_core
