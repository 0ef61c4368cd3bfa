// The application never reads a compared file that is not a regular file or
// the null device, whichever read it is: opening a text, merge, table or hex
// comparison, and reloading one after another program put a FIFO or a link
// to a device in a file's place.
#include "app/engine-client/readable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "app/engine-client/engine_objects.h"
#include "app/engine-client/hex_objects.h"
#include "app/engine-client/table_objects.h"
#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Runs a read on another thread. One that waits on the FIFO (the fault) is
// let go by opening the FIFO for writing, so that the test fails instead of
// hanging.
api::Result<void> readWithoutWaiting(const std::string& fifo,
                                     std::function<api::Result<void>()> read) {
  auto result = std::async(std::launch::async, std::move(read));
  if (result.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer of " << fifo;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return result.get();
}

void expectRefused(const api::Result<void>& result, const std::string& path) {
  ASSERT_FALSE(result.has_value());
  const auto* io = result.error().get_if<api::EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, path);
  EXPECT_EQ(io->message, "不是普通文件或文件夹");
}

template <class T>
api::Result<void> dropValue(const api::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(ReadableFilesTest, KindsThatAreReadAndKindsThatAreNot) {
  TempDir dir;
  const std::string file = dir.file("a.txt", "a\n");
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string nullLink = dir.path("null");
  const std::string zeroLink = dir.path("zero");
  ASSERT_EQ(::symlink("/dev/null", nullLink.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);

  for (const std::string& path : {file, std::string("/dev/null"), nullLink}) {
    EXPECT_TRUE(checkReadable(path).has_value()) << path;
  }
  // A missing file is left to the read, which says why it failed.
  EXPECT_TRUE(checkReadable(dir.path("missing")).has_value());
  for (const std::string& path : {fifo, zeroLink}) {
    expectRefused(readWithoutWaiting(fifo, [path] { return checkReadable(path); }), path);
  }
}

TEST(ReadableFilesTest, EveryFirstReadRefusesAFifo) {
  TempDir dir;
  const std::string file = dir.file("a.csv", "a,b\n1,2\n");
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::function<api::Result<void>()> read;
  };
  const Case cases[] = {
      {"text load",
       [&] { return dropValue(EngineTextSession().load(api::Side::right, fifo, std::nullopt)); }},
      {"merge load",
       [&] {
         return dropValue(EngineMergeSession().load(api::MergeInput::base, fifo, std::nullopt));
       }},
      {"table, left", [&] { return dropValue(EngineTableSession::open(fifo, file)); }},
      {"table, right", [&] { return dropValue(EngineTableSession::open(file, fifo)); }},
      {"hex, right", [&] { return dropValue(EngineHexSession::open(file, fifo)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(readWithoutWaiting(fifo, c.read), fifo);
  }
}

// A file replaced by a FIFO after opening: the reload is refused and the
// session keeps what it had; the check follows the sides across a swap.
TEST(ReadableFilesTest, ReloadsRefuseAFileReplacedByAFifo) {
  TempDir dir;
  const std::string left = dir.file("l.csv", "a,b\n1,2\n");
  const std::string right = dir.file("r.csv", "a,b\n1,3\n");
  auto table = EngineTableSession::open(left, right);
  auto hex = EngineHexSession::open(left, right);
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(hex.has_value());
  const std::uint64_t changed = (*hex)->compare(false).value().summary.changedBytes;
  (*table)->swapSides();
  (*hex)->swapSides();

  ASSERT_EQ(::unlink(right.c_str()), 0);
  ASSERT_EQ(::mkfifo(right.c_str(), 0600), 0);
  expectRefused(readWithoutWaiting(right, [&] { return (*table)->reload(); }), right);
  expectRefused(readWithoutWaiting(right, [&] { return (*hex)->reload(); }), right);
  EXPECT_EQ((*hex)->compare(false).value().summary.changedBytes, changed);
  EXPECT_TRUE((*table)->compare(api::TableFormat{}, api::TableOptions{}).has_value());
}

}  // namespace
}  // namespace tarvel::client
