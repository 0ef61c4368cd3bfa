// Asking for huge pages on a large buffer before its first touch.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace tarvel_core {

// Asks the kernel for 2 MiB pages on the whole 2 MiB blocks of [begin,
// begin + len), which must not have been touched yet. Touching fresh memory
// one 4 KiB page at a time costs a page fault per page, and on a virtual
// machine each fault costs tens of microseconds: a buffer of tens of
// megabytes then costs more to fault in than to fill. A kernel that declines
// keeps the usual pages; nothing else changes.
inline void advise_huge_pages(const void* begin, std::size_t len) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + len) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tarvel_core
