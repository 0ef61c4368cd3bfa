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
// Reports go to `out_fd`, messages to `err_fd`.
std::uint8_t main(std::span<const std::string> args, int out_fd = 1, int err_fd = 2);

}  // namespace trv
