/*
 * Passes the comparison to the application over a socket and turns its answers into an exit code.
 * Paths are resolved and checked first, so a bad one is refused before anything is launched. Then
 * `reach_application` connects, starting the application if nobody listens, and `hand_off` sends
 * one Open request and reads messages until one settles it. Accepted and Done count only when they
 * carry the id of this request.
 */
#include "cli/gui.h"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/launch.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "engine-interface/ipc/client.h"
#include "engine-interface/ipc/socket_path.h"
#include "engine/error.h"

namespace trv::gui {

namespace {

using tarvel_ipc::client::Client;
namespace protocol = tarvel_ipc::protocol;

// Together these allow at most about 100 tries before the launch is given up.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kWaitLimit = std::chrono::seconds(10);

// The folder that would hold a missing path.
bool parent_is_folder(const std::string& absolute_path) {
  // Trailing slashes go first, so "/a/b/" gives the parent "/a". For "/b" the slash is at 0 and
  // the part before it is empty, hence the separate case for the root. The path must contain a
  // slash.
  std::string_view p = absolute_path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : std::string(p.substr(0, slash));
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process id keeps commands running at the same time apart, and the time covers a process id
// that is used again later. A clock set before 1970 counts as 0.
std::string request_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("{}-{}", ::getpid(), ns < 0 ? 0 : ns);
}

// Polls the socket after a launch until the application answers.
std::expected<Client, std::string> wait_for_application(const std::string& socket) {
  // The steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (true) {
    // Sleeping comes first because the caller's own attempt has just failed. The limit is tested
    // after connecting, so at least one attempt is made.
    std::this_thread::sleep_for(kPollInterval);
    auto client = Client::connect(socket);
    if (client) return std::move(*client);
    if (std::chrono::steady_clock::now() >= limit) {
      return std::unexpected(fmt::format("Tarvel Compare did not respond on {}: {}",
                                         shown_name(socket), client.error().text));
    }
  }
}

std::expected<Client, std::string> reach_application() {
  const std::string socket = tarvel_ipc::default_socket_path();
  auto client = Client::connect(socket);
  if (client) return std::move(*client);
  const tarvel_ipc::IoError& error = client.error();
  // No socket file, or one left behind by an application that has gone.
  if (!error.is_os(ENOENT) && !error.is_os(ECONNREFUSED)) {
    // Other errors, such as a socket without access rights, do not show that the application is
    // absent, so nothing is launched.
    return std::unexpected(fmt::format("{}: {}", shown_name(socket), error.text));
  }
  if (auto started = launch::start_detached(launch::application_path()); !started) {
    return std::unexpected("could not launch Tarvel Compare: " + started.error());
  }
  return wait_for_application(socket);
}

std::expected<std::vector<std::string>, std::string> merge_paths(const Cli& cli) {
  // Reads BASE and OUTPUT without a test; `hand_off` has made sure that both are present. The
  // result keeps this order, and the first bad path ends the loop.
  const std::string* given[4] = {&cli.left, &cli.right, &*cli.base, &*cli.output};
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    const bool output = i == 3;
    auto resolved = resolve(*given[i], output);
    if (!resolved) return std::unexpected(resolved.error());
    // Messages show the path as typed, while the request carries the resolved one.
    const std::string shown = shown_name(*given[i]);
    switch (resolved->kind) {
      case PathKind::folder:
        return std::unexpected("folder merge is not supported");
      case PathKind::nullDevice:
        // Index 2 is BASE: a merge can do without a common ancestor, but not without the other
        // three.
        if (i != 2) return std::unexpected(shown + ": not a file (only BASE may be /dev/null)");
        break;
      case PathKind::brokenLink:
        return std::unexpected(shown + ": broken symbolic link");
      case PathKind::missing:
        // A result file need not exist yet, but its folder must: /tmp/out.txt passes when /tmp is
        // a folder.
        if (!parent_is_folder(resolved->path)) {
          return std::unexpected(shown + ": the folder to save the merge result in does not exist");
        }
        break;
      case PathKind::file:
        break;
    }
    paths.push_back(std::move(resolved->path));
  }
  return paths;
}

std::expected<std::vector<std::string>, std::string> comparison_paths(const Cli& cli) {
  auto left = resolve(cli.left, false);
  if (!left) return std::unexpected(left.error());
  auto right = resolve(cli.right, false);
  if (!right) return std::unexpected(right.error());
  // True when exactly one side is a folder. Everything else, the null device included, counts as a
  // file here.
  if ((left->kind == PathKind::folder) != (right->kind == PathKind::folder)) {
    return std::unexpected("cannot compare a file with a folder");
  }
  return std::vector<std::string>{std::move(left->path), std::move(right->path)};
}

}  // namespace

std::expected<std::uint8_t, std::string> hand_off(const Cli& cli, int err_fd) {
  const bool merge = cli.base.has_value();
  // Must stay ahead of `merge_paths`, which dereferences OUTPUT.
  if (merge && !cli.output)
    return std::unexpected("a merge needs four paths: LEFT RIGHT BASE OUTPUT");
  auto paths = merge ? merge_paths(cli) : comparison_paths(cli);
  if (!paths) return std::unexpected(paths.error());

  auto client = reach_application();
  if (!client) return std::unexpected(client.error());

  const std::string id = request_id();
  const bool wait = !cli.no_wait;
  // The paths are moved into the message, so `paths` must not be read after this.
  if (auto sent = client->send(protocol::Message::Open{id, std::move(*paths), wait, {}}); !sent) {
    // A server that refuses a connection (too busy, another user) answers
    // and closes at once, maybe before the request went out: its reason is
    // still there to read.
    if (sent.error().is_os(EPIPE) || sent.error().is_os(ECONNRESET)) {
      // The first test asks whether reading worked, the second whether a message came rather than
      // the end of the connection.
      if (auto answer = client->receive(); answer && *answer) {
        if (const auto* refused = (*answer)->as<protocol::Message::Error>()) {
          return std::unexpected(refused->message);
        }
      }
    }
    return std::unexpected("lost connection to Tarvel Compare: " + sent.error().text);
  }

  // Set only when waiting; it chooses the message for a connection that ends early.
  bool accepted = false;
  while (true) {
    auto received = client->receive();
    if (!received) {
      return std::unexpected("lost connection to Tarvel Compare: " + received.error().text);
    }
    if (!*received) {
      return std::unexpected(accepted ? "Tarvel Compare quit before the comparison was closed"
                                      : "Tarvel Compare closed the connection unexpectedly");
    }
    const protocol::Message& message = **received;
    if (const auto* yes = message.as<protocol::Message::Accepted>()) {
      if (yes->id != id) continue;
      if (wait) {
        accepted = true;
        continue;
      }
      // With --no-wait a comparison ends with 0 once it is accepted, so that 0 does not mean the
      // files are equal. A merge gives 1, or its caller would take the result as finished.
      if (!merge) return 0;
      (void)write_all(err_fd,
                      "trv: --no-wait: the merge window is open; exiting with 1 because the merge "
                      "is not finished\n");
      return 1;
    }
    if (const auto* done = message.as<protocol::Message::Done>()) {
      if (done->id != id) continue;
      // The cast below would cut 256 down to 0, which reads as no differences, so a code outside 0
      // to 255 becomes the error code.
      if (done->exit_code < 0 || done->exit_code > 255) return 2;
      return static_cast<std::uint8_t>(done->exit_code);
    }
    // No id is compared here: an Error message ends the wait whichever request it concerns.
    if (const auto* refused = message.as<protocol::Message::Error>()) {
      return std::unexpected(refused->message);
    }
    // An open request from the other end means nothing to us.
  }
}

}  // namespace trv::gui
