/*
 * Decides whether a command-line request is taken, and gives its paths a form without "..".
 * admit() checks the paths before taking the lock, then records waiting requests until remove() is
 * called. closed_ and accepted_ share mutex_, so a request is either in the map that close()
 * returns or refused.
 */
#include "app/shell/cli_bridge.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/paths.h"
#include "cli/request_paths.h"

namespace tarvel::shell {
namespace {

constexpr char kMergeNeedsFour[] = "a merge needs four paths: LEFT RIGHT BASE OUTPUT";
constexpr char kWrongCount[] =
    "expected two files or two folders to compare, or LEFT RIGHT BASE OUTPUT to merge";
constexpr char kFolderMerge[] = "folder merge is not supported";
constexpr char kFileAndFolder[] = "cannot compare a file with a folder";
constexpr char kNoOutputFolder[] = ": the folder for the merge result does not exist";
constexpr char kOutputNotFile[] = ": not a file (only BASE may be /dev/null)";

// Empty pieces are skipped: "/a//b/" gives "a" and "b". The views point into the argument, which
// must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The path without its last component ("/" for a name in the root).
std::string parentOf(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/a/b/" gives "/a". A bare name gives ".", the current
  // folder.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Ignores trailing slashes as parentOf() does, so the two split a path at the same place: "/a/b/"
// gives "b".
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// "." and ".." taken out by name alone (".." of the root is the root).
std::string lexicallyStandard(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (std::string_view part : kept) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

// Empty means accepted; otherwise it is the message for the user. The number of paths is judged
// before the disk is looked at.
std::optional<std::string> validateRequestPaths(const std::vector<std::string>& paths) {
  const std::size_t count = paths.size();
  if (count == 3) return std::string(kMergeNeedsFour);
  if (count != 2 && count != 4) return std::string(kWrongCount);

  std::vector<trv::request_paths::PathKind> kinds;
  for (const std::string& path : paths) {
    // Paths are taken in order, so the first one refused gives the message. `kinds` keeps the same
    // order, which the indexes below rely on.
    auto checked = trv::request_paths::resolve_received(path, true);
    if (!checked) return checked.error();
    kinds.push_back(checked->kind);
  }
  const auto folder = [&](std::size_t i) {
    return kinds[i] == trv::request_paths::PathKind::folder;
  };

  if (count == 4) {
    for (std::size_t i = 0; i < 4; ++i)
      if (folder(i)) return std::string(kFolderMerge);
    const std::string& output = paths[3];
    // Saving there would put a file in place of the device.
    if (kinds[3] == trv::request_paths::PathKind::nullDevice) {
      return trv::shown_name(output) + kOutputNotFile;
    }
    // An existing file may be the output. Otherwise there is none yet, and its folder has to
    // exist.
    if (kinds[3] == trv::request_paths::PathKind::file) return std::nullopt;
    if (std::error_code ignored; std::filesystem::is_directory(parentOf(output), ignored)) {
      return std::nullopt;
    }
    return trv::shown_name(output) + kNoOutputFolder;
  }
  // Anything that is not a folder counts as a file here, so the null device against a folder is
  // refused too.
  if (folder(0) != folder(1)) return std::string(kFileAndFolder);
  return std::nullopt;
}

// Returns a path without ".." untouched. With "/a/link" pointing to "/x/y", "/a/link/../f" really
// means "/x/f" while the names alone give "/a/f"; the real path is returned when the two differ.
std::string resolvedRequestPath(const std::string& path) {
  const std::vector<std::string_view> parts = components(path);
  if (std::ranges::find(parts, std::string_view("..")) == parts.end()) return path;
  const std::optional<std::string> real = realPath(path);
  if (!real) return path;
  const std::string standard = lexicallyStandard(path);
  const std::optional<std::string> standardReal = realPath(standard);
  if (!standardReal) return *real;
  // The names given, unless a ".." crossed a link and so means another folder.
  return *standardReal == *real ? standard : *real;
}

std::string resolvedOutputPath(const std::string& path) {
  if (std::error_code ignored; std::filesystem::exists(path, ignored)) {
    return resolvedRequestPath(path);
  }
  // A missing output has no real path, so only its folder is resolved. If "/a" is a plain folder,
  // "/a/../b/out" becomes "/b", then "/b/out".
  std::string folder = resolvedRequestPath(parentOf(path));
  if (!folder.ends_with('/')) folder.push_back('/');
  return folder + lastComponent(path);
}

std::expected<void, tarvel_ipc::CliRejection> CliBridge::admit(
    const tarvel_ipc::CliRequest& request) {
  // Validation first: an invalid request gets its own message even while
  // the application quits.
  if (std::optional<std::string> refused = validateRequestPaths(request.paths))
    return std::unexpected(tarvel_ipc::CliRejection{std::move(*refused)});
  {
    // The test of closed_ and the entry are made under one lock, so close() cannot fall between
    // them and miss a request.
    std::lock_guard lock(mutex_);
    if (!closed_) {
      // Only requests that wait are recorded; the value is true for a merge, which has four paths.
      if (request.wait) accepted_[request.id] = request.paths.size() == 4;
      return {};
    }
  }
  return std::unexpected(tarvel_ipc::CliRejection{kQuitting});
}

// An unknown id does nothing, and entries can still be removed after close().
void CliBridge::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  accepted_.erase(id);
}

// Hands back a copy and leaves the entries in place until remove() takes them out. Calling it
// again gives those that remain.
std::map<std::string, bool> CliBridge::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return accepted_;
}

bool CliBridge::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// A copy, because the map may change as soon as the lock is released.
std::map<std::string, bool> CliBridge::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace tarvel::shell
