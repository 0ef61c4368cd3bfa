// The hand-off of a comparison or merge to the application: the paths are
// checked and made absolute, the application's socket is reached (starting
// the application when nobody answers), one open request is sent, and the
// answers are read until the window closes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/request_paths.h"

namespace trv::gui {

// The path checks are shared with the application (request_paths.h).
using request_paths::absolute;
using request_paths::PathKind;
using request_paths::resolve;
using request_paths::Resolved;

// The whole hand-off. Returns the exit code: the application's, 0 for a
// comparison accepted with --no-wait, 1 for a merge accepted with --no-wait
// (after a note on `err_fd`); or the message the entry prints after "trv: ".
std::expected<std::uint8_t, std::string> hand_off(const Cli& cli, int err_fd);

}  // namespace trv::gui
