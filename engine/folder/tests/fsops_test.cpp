/*
 * Runs the low-level file operations on real temporary trees and inspects what is on disk
 * afterwards. Together the tests cover the life of a copy: a temporary name beside the target,
 * contents and metadata written under it, a rename that may or may not replace, and the removal of
 * what a cancelled or killed copy leaves. Extended attributes, ownership and the immutable flag
 * depend on the file system or on privileges, so they are tried first and checked only where they
 * took.
 */
#include "engine/folder/fsops.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

#include "engine/folder/tests/actions_fixture.h"

namespace tarvel_core::folder::actions::fsops {
namespace {

using testing::exists;
using testing::kBase;
using testing::kSec;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempTree;

// Names of the temporary items left in a folder.
std::vector<std::string> temps_in(const std::string& dir) {
  std::vector<std::string> out;
  // Looks at the folder's own entries only, not at those of its subfolders.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kCopyTempPrefix)) out.push_back(name);
  }
  return out;
}

// Sets the immutable flag; false where the file system has no such flag.
bool make_immutable(const std::string& path) {
  // Linux also asks for CAP_LINUX_IMMUTABLE to set this flag, so false can mean an unprivileged
  // run as well. Callers then skip what depends on it.
  return add_lock_flags(path, FS_IMMUTABLE_FL).has_value();
}

TEST(FsOps, TempNamesAreUniqueAndBesideTheTarget) {
  const std::string a = temp_name("/x/y");
  const std::string b = temp_name("/x/y");
  // The process id is written in hexadecimal: process 498 gives "/x/y/.tarvel-copy-1f2-".
  const std::string prefix =
      fmt::format("/x/y/.tarvel-copy-{:x}-", static_cast<unsigned>(::getpid()));
  EXPECT_THAT(a, StartsWith(prefix));
  EXPECT_NE(a, b);
  // The counter goes up by one per name.
  const auto counter = [&](const std::string& n) {
    // What follows the prefix starts with the counter in hexadecimal, up to the next dash:
    // "0-3b9aca0" gives 0.
    const std::string rest = n.substr(prefix.size());
    return std::stoull(rest.substr(0, rest.find('-')), nullptr, 16);
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
  // With no folder given the name is made relative to the current one, and the root does not get a
  // second slash.
  EXPECT_THAT(temp_name(""), StartsWith("./.tarvel-copy-"));
  EXPECT_THAT(temp_name("/"), StartsWith("/.tarvel-copy-"));
}

TEST(FsOps, PathPieces) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;  // nullptr: none
  };
  // A trailing slash does not hide the last name, ".." does not count as a name, and a bare name
  // has an empty parent rather than ".".
  const Case cases[] = {
      {"/a/b", "/a", "b"},    {"/a", "/", "a"},     {"a", "", "a"},    {"/", "", nullptr},
      {"a/..", "a", nullptr}, {"/a/b/", "/a", "b"}, {"", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_of(c.path), c.parent);
    EXPECT_EQ(last_name(c.path), c.name ? std::optional<std::string>(c.name) : std::nullopt);
  }
  EXPECT_TRUE(is_within("/a/b/c", "/a/b"));
  // A path counts as within itself, and a trailing slash on the folder makes no difference.
  EXPECT_TRUE(is_within("/a/b", "/a/b/"));
  EXPECT_TRUE(is_within("/a//b/./c", "/a/b"));
  // "/a/bc" begins with the text "/a/b" but is its sibling, so whole components have to be
  // compared, not characters.
  EXPECT_FALSE(is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(is_within("/a", "/a/b"));
}

TEST(FsOps, ExclusiveRenameNeverReplaces) {
  TempTree t;
  t.file("a", "a");
  t.file("b", "b");
  t.dir("d1");
  t.dir("d2");
  const auto clash = rename_exclusive(t.path("a"), t.path("b"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().os_code, EEXIST);
  EXPECT_EQ(read_file(t.path("b")), "b");
  // Both folders are empty, a case in which a plain rename would silently replace the target.
  EXPECT_FALSE(rename_exclusive(t.path("d1"), t.path("d2")).has_value());
  EXPECT_TRUE(rename_exclusive(t.path("a"), t.path("c")).has_value());
  EXPECT_EQ(read_file(t.path("c")), "a");
  EXPECT_TRUE(rename_into_place(t.path("c"), t.path("b"), false).has_value());
  EXPECT_EQ(read_file(t.path("b")), "a");
  // The explicit length keeps the NUL inside the string. Passed on as a C string the path would
  // end there and name "x", another item, so it has to be refused.
  EXPECT_EQ(rename_exclusive(std::string("x\0y", 3), t.path("z")).error().os_code, EINVAL);
}

TEST(FsOps, RemoveItemAndTree) {
  TempTree t;
  t.file("f", "x");
  t.dir("d");
  EXPECT_TRUE(remove_item(t.path("f")).has_value());
  EXPECT_FALSE(exists(t.path("f")));
  EXPECT_TRUE(remove_item(t.path("f")).has_value());  // gone already
  EXPECT_TRUE(remove_item(t.path("d")).has_value());  // folders are left alone
  EXPECT_TRUE(exists(t.path("d")));

  // A tree with a link to a folder outside it and a locked file inside.
  t.file("outside/keep", "k");
  t.file("tree/a/b/c", "c");
  t.link("tree/a/out", t.path("outside"));
  t.file("tree/locked", "l");
  // An immutable file cannot be unlinked, so where the flag took, the removal below succeeds only
  // if it clears the flag on the way.
  const bool locked = make_immutable(t.path("tree/locked"));
  EXPECT_TRUE(remove_tree(t.path("tree")).has_value());
  EXPECT_FALSE(exists(t.path("tree")));
  EXPECT_EQ(read_file(t.path("outside/keep")), "k");
  // The skip comes last so that the checks on the tree and the link run everywhere; it only
  // reports that the locked file was not really locked.
  if (!locked) GTEST_SKIP() << "no immutable flag on this file system";
}

TEST(FsOps, SetTimesFloorsNegativeTimes) {
  TempTree t;
  t.file("f", "x");
  t.link("l", "f");
  // -1 ns is stored as second -1 plus 999'999'999 ns. Division rounding towards zero would give
  // second 0 and -1 ns, which is not a valid nanosecond field.
  ASSERT_TRUE(set_times(t.path("f"), std::nullopt, -1, false).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(t.path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, -1);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999'999'999);
  // A link's own time, the file untouched.
  ASSERT_TRUE(set_times(t.path("l"), kBase, kBase + 5, true).has_value());
  ASSERT_EQ(::lstat(t.path("l").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec * kSec + st.st_mtim.tv_nsec, kBase + 5);
  EXPECT_EQ(testing::mtime_of(t.path("f")), -1);
}

TEST(FsOps, SameNameIgnoringCase) {
  EXPECT_TRUE(same_name_ignoring_case("/x/Readme.md", "README.md"));
  EXPECT_TRUE(same_name_ignoring_case("/x/caf\u00e9", "CAFE\u0301"));  // NFC and case
  EXPECT_TRUE(same_name_ignoring_case("/x/\u0130", "i\u0307"));        // full lower-casing
  EXPECT_FALSE(same_name_ignoring_case("/x/Readme.md", "Readme.txt"));
  // A name that is not UTF-8: its readable parts fold, its other bytes must
  // be equal.
  EXPECT_TRUE(same_name_ignoring_case("/x/caf\xe9.TXT", "CAF\xe9.txt"));
  // A decomposed é against a composed É, each followed by the stray byte FF: the readable part is
  // still normalised and folded right next to an invalid byte.
  EXPECT_TRUE(same_name_ignoring_case("/x/e\xcc\x81\xff", "\xc3\x89\xff"));
  // Turning stray bytes into the replacement character before comparing would make FF and FE equal
  // here, and would match the real U+FFFD in the next check.
  EXPECT_FALSE(same_name_ignoring_case("/x/a\xff", "A\xfe"));
  EXPECT_FALSE(same_name_ignoring_case("/x/a\xff", "A\xef\xbf\xbd"));  // not U+FFFD either
  EXPECT_FALSE(same_name_ignoring_case("/", "x"));
}

TEST(FsOps, CopyToTempKeepsContentsModeAndAttributes) {
  TempTree t;
  // The size is 3 MiB plus 3 bytes, 3'145'731 in all, so the contents do not end on a block
  // boundary.
  const std::string src = t.file("src", std::string(3 << 20, 'z') + "end", kBase);
  ::chmod(src.c_str(), 0640);
  // The owner is kept where the process may set it (root may).
  const bool owned = ::getuid() == 0 && ::chown(src.c_str(), 65534, 65534) == 0;
  // Fails where the file system has no user attributes; the attribute checks at the end are then
  // left out.
  const bool xattr = ::setxattr(src.c_str(), "user.tarvel", "v1", 2, 0) == 0;
  std::vector<std::uint64_t> seen;
  // The empty relative path stands for the root of the tree, so the copy is made beside its
  // source. Returning true lets the copy go on.
  auto copy = copy_to_temp(src, t.path(""), [&](std::uint64_t n) {
    seen.push_back(n);
    return true;
  });
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  ::close(copy->fd);
  EXPECT_THAT(copy->path, StartsWith(t.path(".tarvel-copy-")));
  EXPECT_EQ(read_file(copy->path), read_file(src));
  struct stat st {};
  ASSERT_EQ(::stat(copy->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (owned) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  ASSERT_FALSE(seen.empty());
  // The callback gets the running total, not the size of each step: the values never fall and the
  // last one is the whole file.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), (3u << 20) + 3);
  if (xattr) {
    char buf[8] = {};
    // The attribute is stored as 2 bytes without a terminator; the zeroed buffer supplies it for
    // the string comparison.
    EXPECT_EQ(::getxattr(copy->path.c_str(), "user.tarvel", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "v1");
  }
}

TEST(FsOps, CancelledCopyLeavesNothing) {
  TempTree t;
  const std::string src = t.file("src", std::string(3 << 20, 'z'));
  int calls = 0;
  // The first call returns true (1 < 2) and the second false (2 < 2), so the copy is stopped
  // midway. The source has to be large enough for progress to be reported at least twice.
  auto copy = copy_to_temp(src, t.path(""), [&](std::uint64_t) { return ++calls < 2; });
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().kind, ErrorCase::Cancelled);
  EXPECT_TRUE(temps_in(t.root()).empty());
  // A source that is not a regular file is refused before anything is made.
  EXPECT_FALSE(copy_to_temp(t.root(), t.path(""), nullptr).has_value());
  EXPECT_TRUE(temps_in(t.root()).empty());
}

// A copy killed before its move leaves its temporary file; the next process
// to copy into that folder removes it, and nothing that is not such a file
// or that someone still holds.
TEST(FsOps, ACopySweepsWhatAKilledCopyLeftInItsFolder) {
  TempTree t;
  const std::string src = t.file("src", "data");
  const std::string stale = t.file(".tarvel-copy-1f2-0-3b9aca0", "left by a killed copy");
  // Near misses that have to survive: no numeric parts, two parts instead of three, upper-case
  // hexadecimal digits, and no prefix at all.
  const std::vector<std::string> kept = {
      t.file(".tarvel-copy-notours", "keep"),
      t.file(".tarvel-copy-1f2-0", "keep"),
      t.file(".tarvel-copy-1f2-0-3B9ACA0", "keep"),
      t.file("user.txt", "keep"),
  };
  const std::string live = t.file(".tarvel-copy-2a-1-ff", "being copied");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so it also conflicts with a separate open in
  // this same process. That lets the test play the other copier, provided the lock is taken before
  // the copy below sweeps.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_TRUE(is_temp_name(".tarvel-copy-1f2-0-3b9aca0"));
  auto copy = copy_to_temp(src, t.path(""), nullptr);
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_TRUE(is_temp_name(copy->path.substr(copy->path.rfind('/') + 1)));
  EXPECT_FALSE(exists(stale));
  for (const std::string& path : kept) EXPECT_EQ(read_file(path), "keep") << path;
  EXPECT_EQ(read_file(live), "being copied");
  ::close(held);

  // The new copy is held while its descriptor is open.
  const int probe = ::open(copy->path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // LOCK_NB makes the attempt fail at once; without it the test would wait forever for a lock that
  // its own copy->fd holds.
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  ::close(copy->fd);
}

TEST(FsOps, LockFlags) {
  TempTree t;
  const std::string f = t.file("f", "x");
  t.link("l", "f");
  EXPECT_EQ(lock_flags(f), 0);
  // Once the flag is set the file cannot be unlinked, and TempTree's destructor restores only
  // folder modes. The removal at the end of this test is therefore also what lets the temporary
  // tree go away.
  if (!make_immutable(f)) GTEST_SKIP() << "no immutable flag on this file system";
  EXPECT_EQ(lock_flags(f), FS_IMMUTABLE_FL);
  EXPECT_EQ(lock_flags(t.path("l")), 0);    // links are never followed
  EXPECT_TRUE(remove_item(f).has_value());  // the flag is cleared first
  EXPECT_FALSE(exists(f));
}

TEST(FsOps, FolderMetadata) {
  TempTree t;
  t.dir("src");
  t.dir("made");
  ::chmod(t.path("src").c_str(), 0750);
  const bool xattr = ::setxattr(t.path("src").c_str(), "user.k", "v", 1, 0) == 0;
  t.set_mtime("src", kBase + 7);
  ASSERT_TRUE(copy_folder_meta(t.path("src"), t.path("made")).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(t.path("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(testing::mtime_of(t.path("made")), kBase + 7);
  if (xattr) {
    // With a size of 0 getxattr reads nothing and returns the length of the value, here the 1 byte
    // of "v".
    EXPECT_EQ(::getxattr(t.path("made").c_str(), "user.k", nullptr, 0), 1);
  }
  EXPECT_FALSE(copy_folder_meta(t.path("missing"), t.path("made")).has_value());
}

}  // namespace
}  // namespace tarvel_core::folder::actions::fsops
