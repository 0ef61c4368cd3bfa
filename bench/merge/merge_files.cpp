// Merges three files line by line and writes the merged text to standard
// output: regions changed on one side or identically on both are taken, and
// each conflict is written between diff3-style markers. Used to check the
// merge against real files and to time it end to end.
//
//   merge_files [--stats] [--repeat N] LEFT BASE RIGHT
//
// Exit status: 0 without conflicts, 1 with conflicts, 2 on a usage or I/O
// error. --stats prints the counters and timings to standard error;
// --repeat runs the merge itself N times and reports the fastest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <fmt/core.h>

#include "engine/text/merge.h"

namespace merge = tarvel_core::text::merge;

namespace {

struct Input {
  std::string path;
  std::string bytes;
  // Each line with its ending, as a view into `bytes`.
  std::vector<std::string_view> raw;
  merge::KeyList keys;
};

bool read_file(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// LF, CRLF and a lone CR end a line; the key is the text without its ending,
// and a last line without an ending gets the unterminated key.
void split(Input& in) {
  const std::string_view text = in.bytes;
  const char* data = text.data();
  const std::size_t n = text.size();
  std::vector<std::string_view> texts;
  bool terminated = true;
  for (std::size_t start = 0; start < n;) {
    const void* lf = std::memchr(data + start, '\n', n - start);
    const std::size_t end = lf ? static_cast<const char*>(lf) - data : n;
    const void* cr = std::memchr(data + start, '\r', end - start);
    std::size_t text_end = end;
    std::size_t next = end + 1;  // past the LF
    if (cr != nullptr) {
      text_end = static_cast<const char*>(cr) - data;
      // CR LF ends the line at the LF; a lone CR ends it right there.
      if (!(lf && text_end + 1 == end)) next = text_end + 1;
    } else if (lf == nullptr) {
      terminated = false;
      next = n;
    }
    texts.push_back(text.substr(start, text_end - start));
    in.raw.push_back(text.substr(start, std::min(next, n) - start));
    start = next;
  }
  in.keys = merge::KeyList::from_lines(texts, terminated);
  // An empty file is one empty line without an ending; it writes nothing.
  if (in.raw.empty()) in.raw.emplace_back();
}

void write_lines(std::string& out, const Input& in, std::uint32_t start, std::uint32_t len) {
  for (std::uint32_t i = start; i < start + len; ++i) out.append(in.raw[i]);
}

void write_conflict_side(std::string& out, const Input& in, std::uint32_t start,
                         std::uint32_t len) {
  write_lines(out, in, start, len);
  // A marker always starts a line of its own.
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  int repeat = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.size() != 3) {
    fmt::print(stderr, "usage: merge_files [--stats] [--repeat N] LEFT BASE RIGHT\n");
    return 2;
  }

  const auto t_start = std::chrono::steady_clock::now();
  Input left{paths[0]}, base{paths[1]}, right{paths[2]};
  for (Input* in : {&left, &base, &right}) {
    if (!read_file(in->path, in->bytes)) {
      fmt::print(stderr, "merge_files: cannot read {}\n", in->path);
      return 2;
    }
    split(*in);
  }
  const double load_ms = ms_since(t_start);

  merge::MergeResult result;
  double best_ms = 0;
  for (int run = 0; run < repeat; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    result = merge::merge(left.keys, base.keys, right.keys);
    const double ms = ms_since(t0);
    if (run == 0 || ms < best_ms) best_ms = ms;
  }

  const auto t_write = std::chrono::steady_clock::now();
  std::string out;
  out.reserve(left.bytes.size() + right.bytes.size() / 8);
  for (const merge::MergeRegion& r : result.regions) {
    switch (r.kind) {
      case merge::RegionKind::unchanged:
      case merge::RegionKind::leftChange:
      case merge::RegionKind::bothSame:
        write_lines(out, left, r.leftStart, r.leftLen);
        break;
      case merge::RegionKind::rightChange:
        write_lines(out, right, r.rightStart, r.rightLen);
        break;
      case merge::RegionKind::conflict:
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        out += "<<<<<<< " + left.path + "\n";
        write_conflict_side(out, left, r.leftStart, r.leftLen);
        out += "||||||| " + base.path + "\n";
        write_conflict_side(out, base, r.baseStart, r.baseLen);
        out += "=======\n";
        write_conflict_side(out, right, r.rightStart, r.rightLen);
        out += ">>>>>>> " + right.path + "\n";
        break;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const double write_ms = ms_since(t_write);

  if (stats) {
    fmt::print(stderr,
               "regions {} conflicts {} leftChanges {} rightChanges {} bothSame {}\n"
               "load+keys {:.2f} ms, merge {:.2f} ms (best of {}), write {:.2f} ms, total {:.2f} ms\n",
               result.regions.size(), result.conflicts, result.leftChanges, result.rightChanges,
               result.bothSame, load_ms, best_ms, repeat, write_ms, ms_since(t_start));
  }
  return result.conflicts > 0 ? 1 : 0;
}
