// Reading whole files and loading them as decoded, split text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/text/encoding.h"
#include "engine/text/lines.h"
#include "engine/text/lossy.h"
#include "engine/text/stamp.h"

namespace tarvel_core::text::file {

// Files larger than this are refused whole (512 MiB; a file of exactly this
// size is read): the engine keeps a loaded file and its decoded text in
// memory at once.
inline constexpr std::uint64_t kMaxFileSize = 536'870'912;

// The loaded text of one side.
struct TextFile {
  lines::LineList lines;             // UTF-8, without their breaks
  std::vector<Eol> eols;             // one per line
  encoding::Encoding encoding = encoding::Encoding::Utf8;
  FileStamp stamp;                   // taken when the file was opened for reading
  bool hasBom = false;               // a byte-order mark was found and removed
  bool isBinary = false;             // no lines, no codes, UTF-8 when set
  bool lossy = false;                // malformed input became U+FFFD
  bool irreversible = false;         // encoding again would not give the same bytes
  LossyLines lossyLines;             // the lines `lossy` is about; empty when not lossy
  // Binary content of an input that cannot be read a second time alike (a
  // pipe, a FIFO, a device), as it was read: a byte comparison compares
  // these. None for a regular file, which can be read again.
  std::optional<std::string> onceRead;
};

struct FileContent {
  std::string bytes;
  FileStamp stamp;
};

// The whole content of `path` and the stamp of the file as opened. At most
// kMaxFileSize + 1 bytes are ever read, whatever size the file reports, so a
// file that grows while it is read, a pipe or a device without end cannot
// exhaust memory: past the reported size, memory grows in chunks with what
// arrives (read_whole), at its peak the limit plus the first guess. More
// than kMaxFileSize bytes fail with TooLarge (the size reported or read,
// the limit). Open and read failures are Io with the path.
// With `room_to_grow`, the buffer's capacity is twice the reported size:
// address space only, which decoding a legacy encoding in place may fill
// without a second buffer (pages never written cost nothing).
Result<FileContent> read_capped(const std::string& path, bool room_to_grow = false);
// The same from a file already open at its start, as `st` describes it; the
// descriptor stays the caller's. `path` names the file in errors.
Result<FileContent> read_capped(int fd, const struct stat& st, const std::string& path,
                                bool room_to_grow = false);

// Reads, decodes and splits `path`. A forced encoding name is looked up
// before the file is touched (UnknownEncoding). Binary content is not an
// error: the result is marked binary and holds no lines.
Result<TextFile> load_text(const std::string& path,
                           std::optional<std::string_view> forced_encoding = std::nullopt);

// The two sides of a comparison, each loaded as by load_text.
struct LoadedPair {
  Result<TextFile> left;
  Result<TextFile> right;
};

// Loads both files, the right one on a second thread when both are large
// enough for that to pay (kParallelLoadBytes each, as their sizes say before
// reading); small files load one after the other on the calling thread.
inline constexpr std::uint64_t kParallelLoadBytes = 256 * 1024;
LoadedPair load_text_pair(const std::string& left, const std::string& right);

// Whether the first encoding::kProbeSize bytes of `path` are binary.
Result<bool> is_binary_file(const std::string& path);

}  // namespace tarvel_core::text::file
