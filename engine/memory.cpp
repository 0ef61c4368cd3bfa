#include "engine/memory.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tarvel_core::memory {

namespace {

std::uint64_t page_size() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

std::uint64_t physical_memory() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return kComparisonAllowance * 2;
  return static_cast<std::uint64_t>(pages) * page_size();
}

// The address space the process holds now (the first figure of
// /proc/self/statm, in pages), read into a buffer on the stack; 0 when it
// cannot be read.
std::uint64_t address_space_in_use() noexcept {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[128];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return 0;
  std::uint64_t pages = 0;
  const auto [end, error] = std::from_chars(buffer, buffer + n, pages);
  if (error != std::errc()) return 0;
  return pages * page_size();
}

// The most a comparison may take: the allowance or half the machine, and,
// under an address-space limit, that limit less what `used` says is taken.
std::uint64_t limit_under(std::uint64_t (*used)()) noexcept {
  std::uint64_t limit = std::min(kComparisonAllowance, physical_memory() / 2);
  rlimit address_space{};
  if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t cap = address_space.rlim_cur;
    const std::uint64_t taken = used();
    limit = std::min(limit, cap > taken ? cap - taken : 0);
  }
  return limit;
}

}  // namespace

std::uint64_t comparison_limit() noexcept { return limit_under(address_space_in_use); }

Result<void> fits(std::uint64_t needed, std::uint64_t limit) {
  if (needed <= limit) return {};
  return std::unexpected(EngineError::out_of_memory(needed, limit));
}

EngineError ran_out() {
  return EngineError::out_of_memory(0, limit_under([]() noexcept -> std::uint64_t { return 0; }));
}

}  // namespace tarvel_core::memory
