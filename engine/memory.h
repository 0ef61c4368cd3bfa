// How much memory one comparison may take, and the error of work that would
// take more or that memory ran out under.
#pragma once

#include <cstdint>

#include "engine/error.h"

namespace tarvel_core::memory {

// The most memory one comparison may take, however large the machine:
// sixteen times the read limit of one file.
inline constexpr std::uint64_t kComparisonAllowance = std::uint64_t{8} << 30;

// The memory a comparison may take now: the allowance, or less when the
// machine has less (half its physical memory, the rest being the system's
// and other programs'), or when the process's address-space limit leaves
// less room than that. Allocates nothing, so it may be asked once memory has
// run out.
std::uint64_t comparison_limit() noexcept;

// Nothing when `needed` bytes fit in `limit`; else OutOfMemory(needed,
// limit).
Result<void> fits(std::uint64_t needed, std::uint64_t limit);

// The error of work that memory ran out under (std::bad_alloc): OutOfMemory
// without a size, with the most a comparison may take (the allowance, half
// the machine, or the address-space limit itself, whichever is least).
EngineError ran_out();

}  // namespace tarvel_core::memory
