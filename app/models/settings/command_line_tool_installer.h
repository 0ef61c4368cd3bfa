// Installs the command-line tool: a symbolic link "trv" in /usr/local/bin
// pointing at the `trv` beside the application executable. Tells what stands
// at the link path now, whether administrator rights are needed, installs
// the link itself when they are not, and otherwise runs a fixed privileged
// command through pkexec.
//
// Nothing at the link path that is not a symbolic link is ever replaced,
// neither by the plain installation nor by the privileged command. Paths
// never become shell text: the privileged command is a fixed script that
// receives them as arguments.
//
// Stateless; called from the main thread by the settings window.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::models {

struct CommandLineToolState {
  enum class Kind : std::uint8_t {
    notInstalled,  // nothing at the link path (examining it fails, for whatever reason)
    installed,     // a link whose real path is the helper's real path
    notALink,      // a file, folder or anything else that is not a symbolic link
    otherLink,     // a link that resolves to something else, or to nothing
  };
  Kind kind = Kind::notInstalled;
  // otherLink only: the link's content as stored (empty when it cannot be
  // read), and whether the link resolves to nothing that exists.
  std::string destination;
  bool broken = false;

  static CommandLineToolState notInstalled() { return {Kind::notInstalled, {}, false}; }
  static CommandLineToolState installed() { return {Kind::installed, {}, false}; }
  static CommandLineToolState notALink() { return {Kind::notALink, {}, false}; }
  static CommandLineToolState otherLink(std::string destination, bool broken) {
    return {Kind::otherLink, std::move(destination), broken};
  }
  friend bool operator==(const CommandLineToolState&, const CommandLineToolState&) = default;
};

struct CommandLineToolError {
  enum class Kind : std::uint8_t {
    notALink,          // `path`, the link path, holds something that is not a link
    helperMissing,     // `path`, the helper, is missing or not executable
    unsafePath,        // `path` holds a control character, or is not absolute
    system,            // a system call failed: `errorNumber`, `path` what it acted on
    privilegedFailed,  // pkexec could not run the command: `errorNumber` is its exit status
  };
  Kind kind = Kind::system;
  std::string path;
  int errorNumber = 0;

  friend bool operator==(const CommandLineToolError&, const CommandLineToolError&) = default;
};

namespace CommandLineToolInstaller {

inline constexpr std::string_view toolName = "trv";
inline constexpr std::string_view standardDirectory = "/usr/local/bin";
// The privileged command's exit status when it refuses a non-link.
inline constexpr int refusedExitStatus = 3;
// pkexec's exit status when the user dismissed its authentication dialog.
inline constexpr int dismissedExitStatus = 126;
inline constexpr std::string_view pkexecPath = "/usr/bin/pkexec";

// "/usr/local/bin/trv".
std::string standardLinkPath();
// The `trv` in the folder of `executable` (the application's own path).
std::string helperBeside(std::string_view executable);
// The `trv` beside the running executable; empty when that cannot be read.
std::string helperPath();

CommandLineToolState state(const std::string& linkPath, const std::string& helper);

// Whether the user may create entries in a folder; injected by tests, which
// run as root.
using WritableCheck = std::function<bool(const std::string& folder)>;
bool folderWritable(const std::string& folder);

// True when the nearest existing folder on the way up from the link's
// folder is not writable.
bool needsPrivileges(const std::string& linkPath, const WritableCheck& writable = folderWritable);

// Installs without administrator rights: refuses a missing or not
// executable helper and a non-link at the link path before touching
// anything; creates the link's folder; creates the link, or replaces an
// existing link atomically through a temporary link and rename (a failed
// replacement leaves the old link in place).
std::expected<void, CommandLineToolError> install(const std::string& helper,
                                                  const std::string& linkPath);

// The argument vector the privileged route runs: pkexec, /bin/sh, a fixed
// script, and the link's folder, the helper and the link path as the
// script's arguments. The script makes the folder, exits with
// `refusedExitStatus` when something that is not a symbolic link stands at
// the link path, and otherwise creates the link or replaces the link itself
// (never anything inside a folder it points to). Refuses a path with a
// control character (below U+0020, or U+007F) or that is not absolute.
std::expected<std::vector<std::string>, CommandLineToolError> privilegedCommand(
    const std::string& helper, const std::string& linkPath);

// Runs an argument vector and answers its exit status, or a negative error
// number when it could not be started or did not exit normally.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
int runCommand(const std::vector<std::string>& argv);

enum class PrivilegedOutcome : std::uint8_t { installed, dismissed };

// Runs the privileged command. The user dismissing pkexec's dialog ends
// quietly as `dismissed`; the command's refusal is `notALink` of the link
// path; any other failure is `privilegedFailed` with the exit status (or
// `system` when it could not be started).
std::expected<PrivilegedOutcome, CommandLineToolError> installPrivileged(
    const std::string& helper, const std::string& linkPath, const CommandRunner& run = runCommand);

}  // namespace CommandLineToolInstaller

}  // namespace tarvel::models
