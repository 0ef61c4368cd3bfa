// tarvel-inspect: loads each file given as the comparison windows would and
// prints what the loader made of it.
//
//   tarvel-inspect [--encoding LABEL] [--lines N] FILE...
//
// --encoding forces an encoding for the files after it ("auto" detects
// again); --lines sets how many leading lines are shown (5 by default).
// Exits with 1 when a file could not be loaded, 2 on a usage error.
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/error.h"
#include "engine/text/encoding.h"
#include "engine/text/file.h"

namespace {

using namespace tarvel_core;

constexpr std::size_t kShownLineBytes = 120;

// At most `limit` bytes of `line`, cut at a UTF-8 character boundary.
std::string_view head_of(std::string_view line, std::size_t limit) {
  if (line.size() <= limit) return line;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

void print(const std::string& path, const text::file::TextFile& f, std::size_t shown) {
  fmt::print("{}\n", to_utf8_lossy(path));
  fmt::print("  encoding: {}\n", text::encoding::canonical_name(f.encoding));
  fmt::print("  bom: {}  binary: {}  lossy: {}  irreversible: {}\n", yes_no(f.hasBom),
             yes_no(f.isBinary), yes_no(f.lossy), yes_no(f.irreversible));
  std::array<std::size_t, 4> counts{};
  for (text::Eol e : f.eols) ++counts[static_cast<std::size_t>(e)];
  fmt::print("  lines: {}\n", f.lines.size());
  fmt::print("  line endings: LF {}, CRLF {}, CR {}, none {}\n", counts[1], counts[2], counts[3],
             counts[0]);
  const std::size_t n = std::min(shown, f.lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = f.lines[i];
    const std::string_view head = head_of(line, kShownLineBytes);
    fmt::print("  {:>4}: {}{}\n", i + 1, quote_text(head), head.size() < line.size() ? "..." : "");
  }
}

int usage() {
  std::fputs("usage: tarvel-inspect [--encoding LABEL] [--lines N] FILE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> forced;
  std::size_t shown = 5;
  int files = 0;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--encoding" || arg == "--lines") {
      if (i + 1 >= argc) return usage();
      const std::string_view value = argv[++i];
      if (arg == "--lines") {
        const auto r = std::from_chars(value.data(), value.data() + value.size(), shown);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return usage();
      } else if (value == "auto") {
        forced.reset();
      } else {
        forced = std::string(value);
      }
      continue;
    }
    ++files;
    const std::string path(arg);
    auto loaded = text::file::load_text(path, forced);
    if (!loaded) {
      std::fprintf(stderr, "tarvel-inspect: %s\n", loaded.error().to_string().c_str());
      failed = true;
      continue;
    }
    print(path, *loaded, shown);
  }
  if (files == 0) return usage();
  return failed ? 1 : 0;
}
