#include "engine/text/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/memory.h"
#include "engine/pages.h"
#include "engine/read_whole.h"

namespace tarvel_core::text::file {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<Fd> open_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  return Result<Fd>(std::in_place, fd);
}

}  // namespace

Result<FileContent> read_capped(const std::string& path, bool room_to_grow) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(EngineError::io(path, errno));
  return read_capped(fd->get(), st, path, room_to_grow);
}

Result<FileContent> read_capped(int fd, const struct stat& st, const std::string& path,
                                bool room_to_grow) {
  const auto reported = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (reported > kMaxFileSize) return std::unexpected(EngineError::too_large(reported, kMaxFileSize));

  FileContent content;
  content.stamp = current_stamp(st);
  // The reported size is only a first guess: a growing file, a pipe or a
  // device reporting 0 may hold more. One byte past the limit is enough to
  // know the content is too large, so no more is ever read.
  constexpr std::size_t kReadCap = kMaxFileSize + 1;
  std::string& buf = content.bytes;
  std::size_t capacity = std::min<std::size_t>(reported + 1, kReadCap);
  capacity = std::max<std::size_t>(capacity, 64 * 1024);
  std::size_t filled = 0;
  WholeRead outcome = WholeRead::end;
  try {
    if (room_to_grow) buf.reserve(2 * capacity);
    // Grown without zero-filling: read() writes every byte that is kept.
    const auto resize = [](std::string& b, std::size_t n) {
      b.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
    };
    resize(buf, capacity);
    // Past the guess, the whole room at once: only the terminator at its
    // end is written, and a page is touched only when read() fills it.
    const auto grow = [&](std::string& b, std::size_t) {
      resize(b, std::min(b.capacity(), kReadCap));
    };
    // Sized by the file's own report, the buffer is filled once, front to
    // back: huge pages and faulting it in at once save most of the cost of
    // the faults of reading a big file. Past that guess (a pipe, a device, a
    // growing file) memory grows only with what arrives.
    prepare_pages(buf.data(), capacity);
    // An input that goes past the guess keeps room for the whole limit:
    // address space only, its pages never touched.
    outcome = read_whole(fd, buf, filled, kReadCap, grow);
  } catch (const std::bad_alloc&) {
    return std::unexpected(memory::ran_out());
  }
  if (outcome == WholeRead::failed) return std::unexpected(EngineError::io(path, errno));
  if (outcome == WholeRead::over_cap) {
    return std::unexpected(
        EngineError::too_large(std::max<std::uint64_t>(reported, filled), kMaxFileSize));
  }
  buf.resize(filled);
  return content;
}

Result<TextFile> load_text(const std::string& path, std::optional<std::string_view> forced_encoding) {
  std::optional<encoding::Encoding> forced;
  if (forced_encoding) {
    auto found = encoding::lookup(*forced_encoding);
    if (!found) return std::unexpected(found.error());
    forced = *found;
  }
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(EngineError::io(path, errno));
  auto content = read_capped(fd->get(), st, path, true);
  if (!content) return std::unexpected(content.error());
  const bool read_again = S_ISREG(st.st_mode);

  TextFile file;
  file.stamp = content->stamp;
  std::string& bytes = content->bytes;
  std::optional<encoding::DecodedText> decoded;
  if (const auto mark = encoding::utf8_mark_if_utf8(bytes, forced)) {
    // The usual case: checking UTF-8 and finding the line breaks in one pass
    // over the buffer read, which becomes the lines' buffer.
    if (*mark > 0) bytes.erase(0, *mark);
    if (auto split = lines::split_utf8(bytes)) {
      file.hasBom = *mark > 0;
      file.lines = std::move(split->lines);
      file.eols = std::move(split->eols);
      return file;
    }
    // What decoding makes of a marked text that is not well-formed.
    if (*mark > 0) decoded = encoding::decode_as(bytes, encoding::Encoding::Utf8, true);
  }
  // Whether `bytes` still begin with the mark the decoding skipped.
  bool mark_in_bytes = false;
  if (!decoded) {
    decoded = encoding::decode_owned(std::move(bytes), forced);
    mark_in_bytes = decoded && decoded->hasBom;
  }
  if (decoded && decoded->lossy) {
    // A lossy decoding left the bytes as they were: the lines it replaced
    // something in are told apart by them.
    const bool utf8 = decoded->encoding == encoding::Encoding::Utf8;
    const std::size_t mark = !mark_in_bytes ? 0 : utf8 ? 3 : 2;
    file.lossyLines =
        find_lossy_lines(std::string_view(bytes).substr(mark), decoded->encoding, decoded->text);
  }
  if (!decoded) {
    file.isBinary = true;
    // What a pipe held is gone from it once read.
    if (!read_again) file.onceRead = std::move(bytes);
    return file;
  }
  // The raw bytes are no longer needed; free them before splitting.
  std::string().swap(bytes);
  file.encoding = decoded->encoding;
  file.hasBom = decoded->hasBom;
  file.lossy = decoded->lossy;
  file.irreversible = decoded->irreversible;
  auto split = lines::split_lines(std::move(decoded->text));
  file.lines = std::move(split.lines);
  file.eols = std::move(split.eols);
  return file;
}

LoadedPair load_text_pair(const std::string& left, const std::string& right) {
  const auto size_of = [](const std::string& path) -> std::uint64_t {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  };
  if (size_of(left) >= kParallelLoadBytes && size_of(right) >= kParallelLoadBytes) {
    std::optional<Result<TextFile>> right_file;
    std::jthread second;  // joins on every way out
    try {
      second = std::jthread([&] {
        // Nothing may leave a thread: memory running out is its error.
        try {
          right_file.emplace(load_text(right));
        } catch (const std::bad_alloc&) {
          right_file.emplace(std::unexpected(memory::ran_out()));
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: both load here.
    }
    if (second.joinable()) {
      Result<TextFile> left_file = load_text(left);
      second.join();
      return {std::move(left_file), std::move(*right_file)};
    }
  }
  Result<TextFile> left_file = load_text(left);
  return {std::move(left_file), load_text(right)};
}

Result<bool> is_binary_file(const std::string& path) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  std::string head(encoding::kProbeSize, '\0');
  std::size_t filled = 0;
  bool at_end = false;
  if (!read_into(fd->get(), head.data(), head.size(), filled, at_end)) {
    return std::unexpected(EngineError::io(path, errno));
  }
  head.resize(filled);
  return encoding::is_binary(head);
}

}  // namespace tarvel_core::text::file
