// The whole life of one `trv` process: read the command line, check the
// options in a fixed order, choose the road (hand-off to the application or
// a headless report) and return the exit code: 0 no differences, 1
// differences, 2 any error. Every refusal is one line "trv: <message>" on
// standard error; nothing reaches standard output before the checks pass.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace trv {

// `args` holds the process arguments as raw bytes, the program name first.
// Reports go to `out_fd`, messages to `err_fd`. A comparison may take the
// memory the engine allows now (tarvel_core::memory::comparison_limit);
// one that would take more is refused, and memory running out anywhere is
// reported, both as "not enough memory" naming the limit, exit 2.
std::uint8_t main(std::span<const std::string> args, int out_fd = 1, int err_fd = 2);
// The same with the memory a comparison may take given.
std::uint8_t main(std::span<const std::string> args, int out_fd, int err_fd,
                  std::uint64_t memory_limit);

}  // namespace trv
