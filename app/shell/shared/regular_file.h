// Looking at a file the way a reader that must never hang does: opened
// without waiting (opening a FIFO that has no writer waits for one, for
// ever), and judged by what the descriptor names, not by a path looked at
// before (which another program may replace in between).
//
// Shared by the application (its compared files and its own small JSON
// files) and the file-manager extension (its own small JSON file), which
// links nothing of Qt. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace tarvel::shell {

// What a path names once opened.
enum class ReadableKind {
  regular,     // a regular file
  nullDevice,  // the null device (also through a link): reads as empty
  other,       // a FIFO, a socket, any other device or a folder: never read
};

// Opens `path` without waiting and tells its kind; the errno of a failed
// open (ENOENT, EACCES, ...) otherwise.
std::expected<ReadableKind, int> readableKind(const std::string& path);

enum class SmallFileRead {
  read,     // `out` holds the whole file
  missing,  // nothing there (ENOENT, or ENOTDIR: a file on the way)
  failed,   // not a regular file, unreadable, or over the cap
};

// Reads the whole regular file at `path` into `out`. A file longer than
// `cap` bytes fails: the application's own files are small, and a huge one
// in their place is not theirs.
SmallFileRead readSmallFile(const std::string& path, std::optional<std::size_t> cap,
                            std::string& out);

}  // namespace tarvel::shell
