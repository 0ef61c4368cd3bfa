/*
 * Puts a symbolic link to a helper executable at a given path, either with the process's own
 * rights or by running a shell script through pkexec. The plain route reads what stands at the
 * link path first, and that answer decides between creating, replacing, refusing and doing
 * nothing. The privileged route checks the paths, builds an argument vector, hands it to a runner
 * and turns the exit status into an outcome or an error. No state is kept between calls, so each
 * one looks at the file system afresh.
 */
#include "app/models/settings/command_line_tool_installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/models/json/uuid.h"

extern char** environ;

namespace tarvel::models::CommandLineToolInstaller {

namespace {

// The privileged script. Fixed text: the paths arrive as $1 (the link's
// folder), $2 (the helper) and $3 (the link), never as part of the script.
// `ln -sfnT` treats the link path as the entry to replace even when it is a
// link to a folder, so nothing is ever created inside a folder it points to.
constexpr std::string_view kPrivilegedScript =
    "/bin/mkdir -p -- \"$1\" && "
    "if [ -e \"$3\" ] && [ ! -L \"$3\" ]; then exit 3; fi && "
    "/bin/ln -sfnT -- \"$2\" \"$3\"";
// The script spells the status out as a literal, so changing the constant alone would make
// installPrivileged misread a refusal; this stops the build instead.
static_assert(refusedExitStatus == 3, "the script's exit status above");

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// readlink cuts long content short without an error, so a result that fills the whole buffer
// counts as unreadable. It also writes no terminator, hence the resize to the returned length.
std::optional<std::string> linkContent(const std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// lstat examines the entry itself, so a link whose target is gone still counts as a link.
bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

CommandLineToolError systemError(int err, const std::string& path) {
  // An error without a number of its own is reported as an I/O error.
  return {CommandLineToolError::Kind::system, path, err > 0 ? err : EIO};
}

// A control character below U+0020 or U+007F. In UTF-8 these are single
// bytes, and no byte of a multi-byte sequence falls in that range.
bool unsafe(const std::string& path) {
  if (path.empty() || path.front() != '/') return true;
  for (const char c : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and compare below 0x20, refusing
    // every path with non-ASCII letters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Replaces the link at `linkPath` by one to `helper` in one rename.
std::expected<void, CommandLineToolError> replaceLink(const std::string& helper,
                                                      const std::string& linkPath) {
  const std::string name =
      fmt::format(".trv-install-{}-{}", ::getpid(), Uuid::random().text().substr(0, 8));
  // The temporary link stands in the same folder as the final one because rename cannot move an
  // entry across file systems.
  const std::string temporary = (std::filesystem::path(folderOf(linkPath)) / name).string();
  if (::symlink(helper.c_str(), temporary.c_str()) != 0) {
    return std::unexpected(systemError(errno, temporary));
  }
  // Looked at again just before the rename: what stands there may have
  // changed since the state was read, and a non-link is never replaced.
  if (!isLink(linkPath)) {
    ::unlink(temporary.c_str());
    // Tells the two reasons for not finding a link apart: something else stands there now, or the
    // entry has vanished, which is reported as ENOENT.
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0) {
      return std::unexpected(
          CommandLineToolError{CommandLineToolError::Kind::notALink, linkPath, 0});
    }
    return std::unexpected(systemError(ENOENT, linkPath));
  }
  if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
    // Saved first, since the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(systemError(err, linkPath));
  }
  return {};
}

}  // namespace

std::string standardLinkPath() { return fmt::format("{}/{}", standardDirectory, toolName); }

std::string helperBeside(std::string_view executable) {
  return (std::filesystem::path(executable).parent_path() / std::string(toolName)).string();
}

std::string helperPath() {
  // The link's content names the running executable, so the result does not depend on the working
  // directory or on how the program was started.
  const std::optional<std::string> self = linkContent("/proc/self/exe");
  return self ? helperBeside(*self) : std::string();
}

// Both sides are compared by real path, so a link that reaches the helper through further links
// still counts as installed. If the helper itself cannot be resolved, a working link is reported
// as otherLink, not broken.
CommandLineToolState state(const std::string& linkPath, const std::string& helper) {
  struct stat st {};
  if (::lstat(linkPath.c_str(), &st) != 0) return CommandLineToolState::notInstalled();
  if (!S_ISLNK(st.st_mode)) return CommandLineToolState::notALink();
  std::string destination = linkContent(linkPath).value_or(std::string());
  const std::optional<std::string> linkReal = realPath(linkPath);
  if (!linkReal) return CommandLineToolState::otherLink(std::move(destination), true);
  const std::optional<std::string> helperReal = realPath(helper);
  if (helperReal && *helperReal == *linkReal) return CommandLineToolState::installed();
  return CommandLineToolState::otherLink(std::move(destination), false);
}

bool folderWritable(const std::string& folder) {
  // Creating an entry needs both write and search permission.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Climbs to the nearest existing entry, since that is where the first missing folder would be
// created. For /usr/local/bin/trv with no /usr/local/bin, the answer depends on /usr/local.
bool needsPrivileges(const std::string& linkPath, const WritableCheck& writable) {
  std::filesystem::path folder = std::filesystem::path(linkPath).parent_path();
  // A bare file name has no parent part; its folder is the current one.
  if (folder.empty()) folder = ".";
  while (true) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) break;
    const std::filesystem::path parent = folder.parent_path();
    // The root is its own parent and a single relative name has an empty one; without this check
    // the loop would not end.
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  return !writable(folder.string());
}

std::expected<void, CommandLineToolError> install(const std::string& helper,
                                                  const std::string& linkPath) {
  struct stat st {};
  // stat follows links, so a helper that is itself a link to an executable regular file is
  // accepted.
  if (::stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(helper.c_str(), X_OK) != 0) {
    return std::unexpected(
        CommandLineToolError{CommandLineToolError::Kind::helperMissing, helper, 0});
  }
  const std::string folder = folderOf(linkPath);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(systemError(ec.value(), folder));

  const CommandLineToolState now = state(linkPath, helper);
  switch (now.kind) {
    case CommandLineToolState::Kind::notInstalled:
      // symlink() never replaces: if something appeared meanwhile it fails.
      if (::symlink(helper.c_str(), linkPath.c_str()) != 0) {
        return std::unexpected(systemError(errno, linkPath));
      }
      return {};
    case CommandLineToolState::Kind::installed:
      // The link may reach the helper by a roundabout route; only one whose stored text is exactly
      // the helper path is left alone, others are rewritten to point at it directly.
      if (linkContent(linkPath) == helper) return {};
      return replaceLink(helper, linkPath);
    case CommandLineToolState::Kind::notALink:
      return std::unexpected(
          CommandLineToolError{CommandLineToolError::Kind::notALink, linkPath, 0});
    case CommandLineToolState::Kind::otherLink:
      return replaceLink(helper, linkPath);
  }
  return {};
}

std::expected<std::vector<std::string>, CommandLineToolError> privilegedCommand(
    const std::string& helper, const std::string& linkPath) {
  for (const std::string* path : {&helper, &linkPath}) {
    if (unsafe(*path)) {
      return std::unexpected(
          CommandLineToolError{CommandLineToolError::Kind::unsafePath, *path, 0});
    }
  }
  // With `sh -c`, the first argument after the script becomes $0. "trv-install" fills that place
  // so that the folder, helper and link arrive as $1, $2 and $3.
  return std::vector<std::string>{
      std::string(pkexecPath), "/bin/sh",          "-c",   std::string(kPrivilegedScript),
      "trv-install",           folderOf(linkPath), helper, linkPath};
}

int runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the child's start; the list must end with a null
  // pointer.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (err != 0) return -err;
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  // A child ended by a signal has no exit status and is answered as -EINTR, which
  // installPrivileged reports as a system error.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -EINTR;
}

std::expected<PrivilegedOutcome, CommandLineToolError> installPrivileged(
    const std::string& helper, const std::string& linkPath, const CommandRunner& run) {
  auto argv = privilegedCommand(helper, linkPath);
  if (!argv) return std::unexpected(argv.error());
  const int status = run(*argv);
  if (status == 0) return PrivilegedOutcome::installed;
  if (status == dismissedExitStatus) return PrivilegedOutcome::dismissed;
  if (status == refusedExitStatus) {
    return std::unexpected(CommandLineToolError{CommandLineToolError::Kind::notALink, linkPath, 0});
  }
  // Negative values are error numbers from the runner, turned positive again here: -2 becomes
  // errorNumber 2, with pkexec as the path.
  if (status < 0) return std::unexpected(systemError(-status, std::string(pkexecPath)));
  return std::unexpected(
      CommandLineToolError{CommandLineToolError::Kind::privilegedFailed, linkPath, status});
}

}  // namespace tarvel::models::CommandLineToolInstaller
