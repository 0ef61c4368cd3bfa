// Reads two text files, diffs their lines with linediff's histogram diff and
// prints "<inserted> <removed>". Used by compare.py to time the library end to
// end (reading, splitting, interning, diffing) against other tools.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "linediff/diff.h"
#include "linediff/intern.h"

namespace {

bool read_file(const char* path, std::string& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return true;
}

// Lines without their line feed; a final line without one counts as well.
void split_lines(std::string_view text, std::vector<std::string_view>& lines) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    lines.emplace_back(p, static_cast<std::size_t>(stop - p));
    p = nl ? nl + 1 : end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BEFORE AFTER\n", argv[0]);
    return 2;
  }
  std::string before_text, after_text;
  if (!read_file(argv[1], before_text) || !read_file(argv[2], after_text)) {
    std::perror("read");
    return 2;
  }
  std::vector<std::string_view> before_lines, after_lines;
  split_lines(before_text, before_lines);
  split_lines(after_text, after_lines);

  linediff::InternedInput<std::string_view> in;
  in.reserve(before_lines.size(), after_lines.size());
  for (const auto l : before_lines) in.before.push_back(in.interner.intern(l));
  for (const auto l : after_lines) in.after.push_back(in.interner.intern(l));

  linediff::Diff d;
  d.compute_with(linediff::DiffAlgorithm::histogram, in.before, in.after, in.token_count());
  std::printf("%u %u\n", d.count_added(), d.count_removed());
  return 0;
}
