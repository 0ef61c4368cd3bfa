// Peak memory of writing large HTML text reports: the document is streamed
// through the report's 8 KiB writer into its temporary file, so the peak
// during a write should follow the diff's working set, not the size of the
// document.
//
// It builds two sides of LINES lines in memory, resets the process's peak
// resident size (/proc/self/clear_refs, "5"), writes the report into a
// scratch folder and reads the peak back (VmHWM). Printed: the sizes, the
// peak growth over the resident size just before the write, and the time.
// With --diff-only it runs only the line diff the report starts with, for
// the working set that the rendering adds to. One measurement per process,
// so that memory freed by an earlier run cannot hide a later peak; run.sh
// runs the series.
//
//   report_memory [--dir D] [--view V] [--kind same|edits] [--diff-only] LINES
//
// Kinds: "same" compares a text with itself (one block, the smallest diff
// result, every row written in view 0); "edits" changes one line in 20 and
// deletes one in 97 (many blocks with inline spans).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/report.h"
#include "engine/text/diff.h"

namespace {

namespace report = tarvel_core::report;
using tarvel_core::text::Eol;

// A field of /proc/self/status in KiB.
std::uint64_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

bool reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

struct Text {
  std::string bytes;  // every line, one after another
  std::vector<std::string_view> lines;
};

// Code-like lines of 50 to 90 bytes with a few characters to escape.
std::unique_ptr<Text> make_text(std::size_t count, bool edited) {
  auto text = std::make_unique<Text>();
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < count; ++i) {
    if (edited && i % 97 == 13) continue;
    const bool changed = edited && i % 20 == 7;
    const std::string line =
        fmt::format("    if (value_{} < limit && name != \"item {}\") {{ total += {}; }}{}",
                    i % 1000, changed ? i * 3 : i, i % 17, std::string(i % 40, ' '));
    ranges.emplace_back(text->bytes.size(), line.size());
    text->bytes += line;
  }
  for (const auto& [start, length] : ranges) {
    text->lines.emplace_back(text->bytes.data() + start, length);
  }
  return text;
}

report::ReportSide side_of(const std::shared_ptr<Text>& text) {
  report::ReportSide side;
  side.lines = std::shared_ptr<const std::vector<std::string_view>>(text, &text->lines);
  side.eols.assign(text->lines.size(), Eol::Lf);
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::filesystem::temp_directory_path().string();
  std::uint8_t view = 0;
  std::string kind = "same";
  bool diff_only = false;
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--view" && i + 1 < argc) {
      view = static_cast<std::uint8_t>(std::atoi(argv[++i]));
    } else if (arg == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (arg == "--diff-only") {
      diff_only = true;
    } else {
      count = std::strtoull(argv[i], nullptr, 10);
    }
  }
  if (count == 0 || (kind != "same" && kind != "edits")) {
    std::fprintf(stderr,
                 "usage: report_memory [--dir D] [--view V] [--kind same|edits] [--diff-only] "
                 "LINES\n");
    return 2;
  }

  std::shared_ptr<Text> left = make_text(count, false);
  std::shared_ptr<Text> right = kind == "same" ? left : make_text(count, true);
  report::TextSource source{side_of(left), side_of(right), {}};
  report::HtmlOptions options;
  options.view = view;
  options.context = 3;
  const std::string target = dir + "/report-memory.html";
  const double input_mib =
      static_cast<double>(left->bytes.size() + (right == left ? 0 : right->bytes.size())) /
      (1 << 20);

  if (!reset_peak()) {
    std::fprintf(stderr, "report_memory: cannot reset the peak (/proc/self/clear_refs)\n");
    return 2;
  }
  const std::uint64_t before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  std::uint64_t doc_bytes = 0;
  if (diff_only) {
    auto diffed = tarvel_core::text::diff::diff_impl(
        *source.left.lines, *source.right.lines,
        tarvel_core::text::diff::EolArrays{source.left.eols, source.right.eols}, nullptr, nullptr,
        source.rules, true);
    if (!diffed) failure = diffed.error().to_string();
  } else {
    const auto done = report::write(target, {}, source, options, report::labels_of(options));
    if (!done) failure = done.error().to_string();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) doc_bytes = static_cast<std::uint64_t>(st.st_size);
    std::filesystem::remove(target);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t peak = status_kib("VmHWM:");
  if (!failure.empty()) {
    std::fprintf(stderr, "report_memory: %s\n", failure.c_str());
    return 1;
  }
  const double growth_mib = static_cast<double>(peak > before ? peak - before : 0) / 1024;
  fmt::print(
      "{:<6} {:<10} view={} lines={:>8} input={:>6.1f} MiB doc={:>6.1f} MiB "
      "peak growth={:>6.1f} MiB time={:>5.0f} ms\n",
      kind, diff_only ? "diff-only" : "report", view, count, input_mib,
      static_cast<double>(doc_bytes) / (1 << 20), growth_mib, ms);
  return 0;
}
