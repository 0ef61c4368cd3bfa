// Reads two text files, diffs their lines with linediff's histogram diff and
// prints "<inserted> <removed>". Used by compare.py to time the library end to
// end (reading, splitting, interning, diffing) against other tools.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "linediff/diff.h"
#include "linediff/intern.h"

namespace {

// A read-only mapping of a whole file; empty files map to an empty view.
class Mapped {
 public:
  explicit Mapped(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
          data_ = static_cast<const char*>(p);
          ok_ = true;
        }
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return ok_; }
  std::string_view text() const { return {data_, data_ ? size_ : 0}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

std::size_t count_lines(std::string_view text) {
  std::size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    ++n;
    p = nl ? nl + 1 : end;
  }
  return n;
}

// Interns each line without its line feed; a final line without one counts.
template <class Input>
void intern_lines(std::string_view text, Input& in, std::vector<linediff::Token>& out) {
  std::vector<std::string_view> batch;
  batch.reserve(256);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    batch.emplace_back(p, static_cast<std::size_t>(stop - p));
    p = nl ? nl + 1 : end;
    if (batch.size() == 256 || p >= end) {
      in.interner.intern_all(batch.begin(), batch.end(), out);
      batch.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BEFORE AFTER\n", argv[0]);
    return 2;
  }
  const Mapped before(argv[1]);
  const Mapped after(argv[2]);
  if (!before.ok() || !after.ok()) {
    std::perror("open");
    return 2;
  }
  linediff::InternedInput<std::string_view> in;
  in.reserve(count_lines(before.text()), count_lines(after.text()));
  intern_lines(before.text(), in, in.before);
  intern_lines(after.text(), in, in.after);

  linediff::Diff d;
  d.compute_with(linediff::DiffAlgorithm::histogram, in.before, in.after, in.token_count());
  std::printf("%u %u\n", d.count_added(), d.count_removed());
  return 0;
}
