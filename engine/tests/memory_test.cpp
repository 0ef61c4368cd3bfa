/*
 * Checks how much memory a comparison may take: the smallest of a fixed allowance, half the
 * physical memory and what an address-space limit leaves. The limited case runs in a forked child,
 * the others in the test process itself.
 */
#include "engine/memory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tarvel_core::memory {
namespace {

// The first field of statm is the total mapped size in pages, the quantity `RLIMIT_AS` caps.
std::uint64_t address_space_now() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}


std::uint64_t half_the_machine() {
  return static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
         static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 2;
}

// Under an address-space limit a comparison may take the room left under
// it; memory running out names the limit itself (the room is gone by then).
TEST(ComparisonLimit, IsTheRoomLeftUnderAnAddressSpaceLimit) {
  // The limit is lowered in a child so that later tests keep theirs. The child reports by exit
  // code, 10 to 13 naming the failed step, and uses `_exit` to skip the parent's exit handlers.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::uint64_t room = std::uint64_t{300} << 20;
    const rlimit cap{address_space_now() + room, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(10);
    const std::uint64_t limit = comparison_limit();
    // Up to 20 MiB may be mapped between measuring and asking, so 280 to 300 MiB passes.
    if (limit > room || limit < room - (std::uint64_t{20} << 20)) ::_exit(11);
    const EngineError error = ran_out();
    const std::uint64_t named =
        std::min({kComparisonAllowance, half_the_machine(), std::uint64_t{cap.rlim_cur}});
    if (error.kind != ErrorCase::OutOfMemory || error.size != 0 || error.limit != named) {
      ::_exit(12);
    }
    if (error.to_string() != "not enough memory (limit " + std::to_string(named) + " bytes)") {
      ::_exit(13);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code means something only after a normal exit; a child killed by a signal stops here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComparisonLimit, IsTheAllowanceOrHalfTheMachineWithoutALimit) {
  rlimit address_space{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &address_space), 0);
  if (address_space.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "runs under an address-space limit";
  EXPECT_EQ(comparison_limit(), std::min(kComparisonAllowance, half_the_machine()));
  EXPECT_EQ(ran_out().limit, comparison_limit());
}

// The limit itself still fits: 100 of 100 passes, 101 fails and reports both numbers.
TEST(ComparisonLimit, FitsUpToTheLimitAndNamesItBeyond) {
  EXPECT_TRUE(fits(100, 100).has_value());
  const Result<void> over = fits(101, 100);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::out_of_memory(101, 100));
  EXPECT_EQ(over.error().to_string(),
            "not enough memory: the comparison needs 101 bytes (limit 100)");
}

}  // namespace
}  // namespace tarvel_core::memory
