// The checks a path passes before it is handed to the application: trv
// applies them to what it was given, and the application applies them again
// to what arrives on its socket, since any program of the same user can
// write there. Plain C++, no Qt: both programs link it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace trv::request_paths {

// What a checked path names.
enum class PathKind : std::uint8_t {
  file = 0,        // a regular file, after following links
  folder = 1,      // a folder, after following links
  nullDevice = 2,  // "/dev/null", or a path that resolves to it
  brokenLink = 3,  // a symbolic link whose target does not exist
  missing = 4,     // nothing there (only when the caller allows it)
};

struct Resolved {
  // Absolute, by its bytes (not necessarily UTF-8); the link itself, never
  // its target.
  std::string path;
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
// a path holding a NUL byte (the
// system would read it as a shorter path); a path that cannot be examined
// ("<given>: <system error>"), unless it is missing (no such entry, or a
// name under a file) and `allow_missing` is set.
std::expected<Resolved, std::string> resolve(std::string_view given, bool allow_missing);

// `resolve` for a path received from another process: it must already be
// absolute, since the receiver's working folder is not the sender's. With
// `allow_missing`, a path that cannot be examined for any reason counts as
// missing: whether such a side can be opened is the window's to say.
std::expected<Resolved, std::string> resolve_received(std::string_view path, bool allow_missing);

}  // namespace trv::request_paths
