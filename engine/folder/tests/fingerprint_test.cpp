/*
 * Takes a folder's fingerprint, changes one thing on disk and takes it again, expecting it to move
 * or to stay put. In the first test each result becomes the reference for the next step, so the
 * steps depend on their order. The second test checks which error comes back when the path is not
 * itself a folder.
 */
#include "engine/folder/fingerprint.h"

#include <gtest/gtest.h>

#include "engine/folder/tests/fs_fixture.h"

namespace tarvel_core::folder::actions {
namespace {

using testing::TempTree;

TEST(FolderFingerprint, ChangesWithContentsNotWithOwnTimeOrPermissions) {
  TempTree t;
  t.file("d/a.txt", "a", 1'000'000'000);
  t.file("d/sub/b.txt", "b", 2'000'000'000);
  t.link("d/link", "a.txt");
  const auto base = folder_fingerprint(t.path("d"));
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(folder_fingerprint(t.path("d")), base);  // stable

  ::chmod(t.path("d").c_str(), 0700);
  ::chmod(t.path("d/a.txt").c_str(), 0600);
  t.set_mtime("d", 5'000'000'000);
  EXPECT_EQ(folder_fingerprint(t.path("d")), base);

  t.set_mtime("d/sub/b.txt", 3'000'000'000);  // touched deep inside
  const auto touched = folder_fingerprint(t.path("d"));
  EXPECT_NE(touched, base);

  // The modification time stays at the 3 s set in the step before, so it cannot explain the
  // change; the size goes from 1 to 2 bytes.
  t.file("d/sub/b.txt", "bb", 3'000'000'000);  // resized
  const auto resized = folder_fingerprint(t.path("d"));
  EXPECT_NE(resized, touched);

  // A rename keeps the file's size and modification time, so its name has to count.
  std::filesystem::rename(t.path("d/a.txt"), t.path("d/c.txt"));  // renamed
  EXPECT_NE(folder_fingerprint(t.path("d")), resized);
}

TEST(FolderFingerprint, Failures) {
  TempTree t;
  t.file("f", "x");
  auto not_dir = folder_fingerprint(t.path("f"));
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().kind, ErrorCase::NotADirectory);
  auto missing = folder_fingerprint(t.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  // A link to a folder is not followed.
  t.dir("real");
  t.link("via", "real");
  auto link = folder_fingerprint(t.path("via"));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, ErrorCase::NotADirectory);
}

}  // namespace
}  // namespace tarvel_core::folder::actions
