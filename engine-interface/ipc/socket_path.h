// Where the application's socket lives. The server and the command-line
// tool each work it out from their own environment, so both must apply the
// same rule.
#pragma once

#include <cstddef>
#include <string>

namespace tarvel_ipc {

// A Unix-domain socket address holds a path of at most this many bytes. Linux
// allows a few more, but both ends keep the shorter limit so that a path one
// end accepts is never refused by the other.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// `TARVEL_SOCKET` when set and not empty (unchanged, even relative or too
// long); else "$HOME/.local/share/TarvelCompare/trv.sock" when `HOME` is set,
// not empty and the joined path fits an address; else
// "/tmp/tarvel-<euid>/trv.sock". Bytes, not necessarily UTF-8. Reads the
// environment only; creates and tests nothing on disk.
std::string default_socket_path();

}  // namespace tarvel_ipc
