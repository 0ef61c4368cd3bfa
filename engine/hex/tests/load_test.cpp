/*
 * Runs load against real files in a temporary directory made anew for each test and removed
 * afterwards, checking the bytes and stamp on success and the error's kind and details on failure.
 */
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/hex/tests/check.h"

namespace hex_test {
namespace {

namespace fs = std::filesystem;

class HexLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvel-hex-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array and is copied to
    // dir_ only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(HexLoad, ReadsTheWholeFileWithItsStamp) {
  const std::string path = (dir_ / "a.bin").string();
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  const std::string content("\0\1\2\xff binary", 11);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // load reads them.
  std::ofstream(path, std::ios::binary) << content;
  const auto loaded = load(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->bytes, content);
  EXPECT_EQ(loaded->stamp.size, content.size());
  EXPECT_NE(loaded->stamp.inode, 0u);
}

TEST_F(HexLoad, MissingFileIsIoWithThePath) {
  const std::string path = (dir_ / "missing").string();
  const auto loaded = load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, tarvel_core::ErrorCase::Io);
  EXPECT_EQ(loaded.error().path, path);
  EXPECT_TRUE(loaded.error().is_not_found());
}

// A sparse file just over the limit is refused from its size alone.
TEST_F(HexLoad, FileOverTheLimitIsTooLarge) {
  const std::string path = (dir_ / "big").string();
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 536'870'913), 0);
  ::close(fd);
  const auto loaded = load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, tarvel_core::ErrorCase::TooLarge);
  EXPECT_EQ(loaded.error().size, 536'870'913u);
  EXPECT_EQ(loaded.error().limit, 536'870'912u);
}

}  // namespace
}  // namespace hex_test
