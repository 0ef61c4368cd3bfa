/*
 * Checks on real files, and on a stat struct filled in by hand, that a stamp follows links, tells
 * a changed file from an unchanged one and reports failure for missing paths and for paths holding
 * a NUL.
 */
#include "engine/text/stamp.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarvel_core::text {
namespace {

TEST(FileStamp, ReadsSizeInodeAndTimesOfTheFileBehindALink) {
  const auto dir = std::filesystem::temp_directory_path() / "tarvel-stamp-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "f.txt";
  std::ofstream(file) << "12345";
  std::filesystem::create_symlink(file, dir / "link");

  auto direct = stamp(file.string());
  auto via_link = stamp((dir / "link").string());
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(via_link.has_value());
  EXPECT_EQ(direct->size, 5u);
  EXPECT_GT(direct->mtimeNs, 0);
  EXPECT_EQ(*direct, *via_link);

  // Appending takes the size from 5 to 6, so the stamps differ even if the clock is too coarse to
  // move the times.
  std::ofstream(file, std::ios::app) << "6";
  auto after = stamp(file.string());
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*after, *direct);
  std::filesystem::remove_all(dir);
}

TEST(FileStamp, MissingFileIsIoNotFound) {
  auto s = stamp("/nonexistent/tarvel/file");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is_not_found());
  EXPECT_EQ(s.error().path, "/nonexistent/tarvel/file");
}

TEST(FileStamp, PathWithNulIsRefusedNotTruncated) {
  auto s = stamp(std::string("/tmp\0/x", 7));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().os_code, EINVAL);
}

TEST(FileStamp, TimesBefore1970) {
  struct stat st {};
  st.st_mtim.tv_sec = -5;
  st.st_ctim.tv_sec = -5;
  st.st_ctim.tv_nsec = 10;
  const FileStamp s = current_stamp(st);
  // With -5 s the modification time comes out as 0, while the change time keeps its sign:
  // -5'000'000'000 + 10 = -4'999'999'990.
  EXPECT_EQ(s.mtimeNs, 0);
  EXPECT_EQ(s.ctimeNs, -4'999'999'990);
}

}  // namespace
}  // namespace tarvel_core::text
