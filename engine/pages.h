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

// Faults in every page of [begin, begin + len) in one call, for a buffer that
// is about to be written in full anyway: one system call costs far less than
// a fault per page. A kernel without the call leaves the pages to be faulted
// in as they are touched.
inline void populate_pages(const void* begin, std::size_t len) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (start + len) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)len;
#endif
}

// Both, for a large buffer about to be written in full.
inline void prepare_pages(const void* begin, std::size_t len) {
  advise_huge_pages(begin, len);
  populate_pages(begin, len);
}

}  // namespace tarvel_core
