#include "app/platform/memory_return.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <atomic>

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

}  // namespace
}  // namespace tarvel::platform
