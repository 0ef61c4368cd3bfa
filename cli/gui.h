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

namespace trv::gui {

// What a checked path names.
enum class PathKind : std::uint8_t {
  file = 0,        // a regular file, after following links
  folder = 1,      // a folder, after following links
  nullDevice = 2,  // "/dev/null", or a path that resolves to it
  brokenLink = 3,  // a symbolic link whose target does not exist
  missing = 4,     // nothing there (only when the caller allows it)
};

struct Resolved {
  std::string path;  // absolute, UTF-8; the link itself, never its target
  PathKind kind = PathKind::file;
};

// Makes `given` absolute without asking the file system (except for the
// current folder): "." components and repeated slashes go, ".." stays, a
// leading "//" and one trailing slash are kept. Errors are the message
// "<given>: <system error>".
std::expected<std::string, std::string> absolute(std::string_view given);

// Checks one path for the application. Refused: pipes, devices, sockets and
// anything under /dev except the null device, the folders of /proc that name
// the opening process (/proc/self and the like), and links that lead to
// either (the application would open its own descriptors there, not ours);
// a path whose absolute form is not UTF-8; a path that cannot be examined
// ("<given>: <system error>"), unless it is missing and `allow_missing` is
// set.
std::expected<Resolved, std::string> resolve(std::string_view given, bool allow_missing);

// The whole hand-off. Returns the exit code: the application's, 0 for a
// comparison accepted with --no-wait, 1 for a merge accepted with --no-wait
// (after a note on `err_fd`); or the message the entry prints after "trv: ".
std::expected<std::uint8_t, std::string> hand_off(const Cli& cli, int err_fd);

}  // namespace trv::gui
