#include "app/platform/memory_return.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::spinUntil;

TEST(MemoryReturn, WindowsClosedTogetherShareOneTrimOffTheMainThread) {
  std::atomic<int> trims = 0;
  std::atomic<bool> onMain = false;
  QThread* const main = QThread::currentThread();
  MemoryReturn memory(nullptr, [&] {
    if (QThread::currentThread() == main) onMain = true;
    ++trims;
  });
  memory.windowGone();
  memory.windowGone();
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return trims.load() > 0; }));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(trims.load(), 1);
  EXPECT_FALSE(onMain.load());

  // A later close trims again.
  memory.windowGone();
  ASSERT_TRUE(spinUntil([&] { return trims.load() > 1; }));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(trims.load(), 2);
}

// Resident memory of this process, in bytes.
long residentBytes() {
  long pages = 0;
  long resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

TEST(MemoryReturn, ALargeBlockGoesBackToTheSystemWhenFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks in quarantine";
#endif
  MemoryReturn::returnLargeBlocksOnFree();
  constexpr std::size_t kBlock = 24 << 20;
  // A first block freed: without fixed thresholds the library would now keep
  // blocks of this size in its heap.
  // (The compiler may not leave out either block.)
  const auto kept = [](char* p) { asm volatile("" : : "r"(p) : "memory"); };
  char* first = new char[kBlock];
  kept(first);
  delete[] first;
  auto* block = new char[kBlock];
  std::memset(block, 1, kBlock);
  kept(block);
  const long held = residentBytes();
  ASSERT_GT(held, 0);
  delete[] block;
  EXPECT_LT(residentBytes(), held - static_cast<long>(kBlock / 2));
}

}  // namespace
}  // namespace tarvel::platform
