/*
 * Picks the socket path by a rule that takes its inputs as arguments, with a thin wrapper that
 * feeds it the process environment.
 */
#include "engine-interface/ipc/socket_path.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "engine-interface/ipc/internal/socket.h"

namespace tarvel_ipc {
namespace detail {

std::string socket_path_for(const char* tarvel_socket, const char* home, unsigned euid) {
  if (tarvel_socket != nullptr && *tarvel_socket != '\0') return tarvel_socket;
  if (home != nullptr && *home != '\0') {
    std::string path = home;
    if (path.back() != '/') path += '/';
    path += ".local/share/TarvelCompare/trv.sock";
    // The suffix adds 36 bytes to a `HOME` without a final slash: 67 bytes give 103 and fit, 68
    // fall through.
    if (path.size() <= kMaxSocketPathBytes) return path;
  }
  return fmt::format("/tmp/tarvel-{}/trv.sock", euid);
}

}  // namespace detail

std::string default_socket_path() {
  return detail::socket_path_for(std::getenv("TARVEL_SOCKET"), std::getenv("HOME"), ::geteuid());
}

}  // namespace tarvel_ipc
