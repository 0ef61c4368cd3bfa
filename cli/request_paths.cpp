#include "cli/request_paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/paths.h"
#include "engine/error.h"

namespace trv::request_paths {

namespace {

constexpr std::string_view kSpecialFile =
    ": pipes, devices and /dev/fd paths are not supported in GUI mode; use --report or a "
    "temporary file";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Paths whose meaning depends on the process that opens them: the devices
// (the descriptor folder /dev/fd among them) and, on Linux, the descriptor
// and process folders of /proc that name the opener itself.
bool process_relative(std::string_view absolute_path) {
  const std::vector<std::string_view> parts = components(absolute_path);
  if (parts.empty()) return false;
  if (parts[0] == "dev") return true;
  if (parts[0] != "proc" || parts.size() < 2) return false;
  return parts[1] == "self" || parts[1] == "thread-self" || parts[1] == std::to_string(::getpid());
}

// Whether the folder holding the last component of `absolute_path`, with
// its links resolved, is process-relative ("link-to-dev/fd/0").
bool folder_is_process_relative(const std::string& absolute_path) {
  const std::size_t slash = absolute_path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? std::string("/") : absolute_path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string resolved = real;
  std::free(real);
  if (!resolved.ends_with('/')) resolved.push_back('/');
  resolved.append(absolute_path, slash + 1);
  return !is_null_device(resolved) && process_relative(resolved);
}

// Whether following the links of `absolute_path` (its folders, its last
// component, then each target's) passes through a process-relative path: a
// link to /dev/stdin reads the application's own input there, even when ours
// is the null device or a file.
bool links_through_process_relative(std::string absolute_path) {
  // The system's own limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    if (folder_is_process_relative(absolute_path)) return true;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(absolute_path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    std::string next(target, static_cast<std::size_t>(n));
    if (!next.starts_with('/')) {
      next = absolute_path.substr(0, absolute_path.rfind('/') + 1) + next;
    }
    auto normal = absolute(next);
    if (!normal) return false;
    if (!is_null_device(*normal) && process_relative(*normal)) return true;
    absolute_path = std::move(*normal);
  }
  return false;
}

std::string system_message(std::string_view given, int error) {
  return tarvel_core::EngineError::io(std::string(given), error).to_string();
}

std::string special_file(std::string_view given) {
  return shown_name(given) + std::string(kSpecialFile);
}

}  // namespace

std::expected<std::string, std::string> absolute(std::string_view given) {
  if (given.empty()) return std::unexpected(": cannot make an empty path absolute");
  std::string joined;
  if (given.starts_with('/')) {
    joined = given;
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(system_message(given, errno));
    joined = cwd;
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(given);
  }
  // Two leading slashes may mean something else to the system; one or three
  // or more mean the root.
  const std::size_t leading = joined.find_first_not_of('/');
  std::string out = leading == 2 ? "//" : "/";
  bool first = true;
  for (const std::string_view part : components(joined)) {
    if (!first) out.push_back('/');
    out.append(part);
    first = false;
  }
  if (given.ends_with('/') && !out.ends_with('/')) out.push_back('/');
  return out;
}

namespace {

// What a path that cannot be examined counts as.
enum class Missing : std::uint8_t {
  refused,     // an error
  notFound,    // nothing there when the system says there is no such entry
  unexamined,  // nothing there whatever the reason
};

std::expected<Resolved, std::string> resolve_as(std::string_view given, Missing missing) {
  if (given.find('\0') != std::string_view::npos) {
    return std::unexpected(shown_name(given) + ": path holds a NUL byte");
  }
  auto abs = absolute(given);
  if (!abs) return std::unexpected(abs.error());
  Resolved out{std::move(*abs), PathKind::file};

  bool null_device = is_null_device(out.path);
  // Checked before links are followed: /dev/stdin of a process whose input
  // is the null device or a file resolves to it, yet names another file for
  // the application.
  if (!null_device && (process_relative(out.path) || links_through_process_relative(out.path))) {
    return std::unexpected(special_file(given));
  }
  if (!null_device) {
    if (char* real = ::realpath(out.path.c_str(), nullptr); real != nullptr) {
      null_device = std::string_view(real) == "/dev/null";
      std::free(real);
    }
  }
  if (null_device) {
    out.kind = PathKind::nullDevice;
  } else {
    struct stat st {};
    if (::lstat(out.path.c_str(), &st) == 0) {
      if (::stat(out.path.c_str(), &st) != 0) {
        out.kind = PathKind::brokenLink;
      } else if (S_ISDIR(st.st_mode)) {
        out.kind = PathKind::folder;
      } else if (S_ISREG(st.st_mode)) {
        out.kind = PathKind::file;
      } else {
        return std::unexpected(special_file(given));
      }
    } else if (missing == Missing::unexamined ||
               // A name under a file (ENOTDIR) names nothing either.
               (missing == Missing::notFound && (errno == ENOENT || errno == ENOTDIR))) {
      out.kind = PathKind::missing;
    } else {
      return std::unexpected(system_message(given, errno));
    }
  }
  return out;
}

}  // namespace

std::expected<Resolved, std::string> resolve(std::string_view given, bool allow_missing) {
  return resolve_as(given, allow_missing ? Missing::notFound : Missing::refused);
}

std::expected<Resolved, std::string> resolve_received(std::string_view path, bool allow_missing) {
  if (!path.starts_with('/')) {
    return std::unexpected(shown_name(path) + ": not an absolute path");
  }
  return resolve_as(path, allow_missing ? Missing::unexamined : Missing::refused);
}

}  // namespace trv::request_paths
