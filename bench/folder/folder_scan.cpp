// Scans two folders and prints what differs, for the real-tree check and the
// benchmarks of bench/folder.
//
//   folder_scan [--content] [--no-excludes] [--carry] [--list] [--repeat N] [--threads N]
//               LEFT RIGHT
//
// With --carry, every repeat after the first is a rescan as a window makes
// it: the results of the tree before are gathered and carried over, and the
// time of gathering them is counted in the scan's and shown on its own.
//
// With --list, one line per item that differs, outermost one-sided items
// only (as `diff -rq` reports them): "differ REL", "left REL", "right REL",
// "error REL". Statistics go to standard error: nodes, the best scan time of
// the repeats, and the peak resident memory per node.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "engine/folder/scan.h"
#include "engine/folder/tree.h"

namespace folder = tarvel_core::folder;

namespace {

long peak_rss_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Resident memory now, in KiB (the peak cannot be reset between phases).
long current_rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

void list(const folder::model::CompareTree& tree) {
  using folder::model::Status;
  std::vector<std::string> lines;
  for (const auto id : folder::model::descendants(tree, 0)) {
    const auto& n = tree.node(id);
    const auto& parent = tree.node(*n.parent);
    const bool parent_one_sided = *n.parent != 0 && parent.one_sided();
    if (parent_one_sided) continue;
    const std::string rel = folder::model::rel_path(tree, id);
    switch (n.status) {
      case Status::leftOnly: lines.push_back("left " + rel); break;
      case Status::rightOnly: lines.push_back("right " + rel); break;
      case Status::different:
        if (!n.isDir) lines.push_back("differ " + rel);
        break;
      case Status::error:
        if (!n.isDir || n.has_entry_error()) lines.push_back("error " + rel);
        break;
      default: break;
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) std::puts(l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  folder::model::FolderOptions options;
  bool print = false;
  bool carry = false;
  int repeat = 1;
  std::size_t threads = 0;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--content") {
      options.criteria = folder::model::ContentCriteria{};
    } else if (a == "--no-excludes") {
      options.exclude.clear();
    } else if (a == "--carry") {
      carry = true;
    } else if (a == "--list") {
      print = true;
    } else if (a == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      roots.push_back(a);
    }
  }
  if (roots.size() != 2) {
    std::fputs(
        "usage: folder_scan [--content] [--no-excludes] [--carry] [--list] [--repeat N] "
        "[--threads N] LEFT RIGHT\n",
        stderr);
    return 2;
  }
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
  const long baseline = current_rss_kib();
  double best_ms = 1e300;
  double best_gather_ms = 1e300;
  std::optional<folder::scan::ScanResult> result;
  for (int r = 0; r < repeat; ++r) {
    folder::progress::CancelToken token;
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<folder::tree::ResultCache> cache;
    if (carry && result) {
      cache = folder::tree::result_cache(result->tree, 0);
      const auto gathered = std::chrono::steady_clock::now();
      best_gather_ms = std::min(
          best_gather_ms, std::chrono::duration<double, std::milli>(gathered - t0).count());
    }
    result.reset();
    folder::scan::ScanContext context;
    context.cache = cache ? &*cache : nullptr;
    auto scanned = folder::scan::scan(roots[0], roots[1], options, nullptr, token, context);
    const auto t1 = std::chrono::steady_clock::now();
    if (!scanned) {
      std::fprintf(stderr, "folder_scan: %s\n", scanned.error().to_string().c_str());
      return 2;
    }
    // With --carry, the first scan only makes the tree the rescans start from.
    if (!carry || r > 0 || repeat == 1) {
      best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    result = std::move(*scanned);
  }
  const auto& tree = result->tree;
  if (print) list(tree);
  const auto& c = result->summary.counts;
  const double nodes = static_cast<double>(tree.nodes.size());
  std::fputs(fmt::format("nodes {} scanned {} excluded {}\n"
                         "same {} different {} leftOnly {} rightOnly {} errors {}\n"
                         "best scan {:.1f} ms of {}{}\n"
                         "peak rss {} KiB (baseline {} KiB): {:.0f} bytes per node\n",
                         tree.nodes.size(), result->summary.scanned, result->summary.excluded,
                         c.same, c.different, c.leftOnly, c.rightOnly, c.errors, best_ms, repeat,
                         carry && repeat > 1
                             ? fmt::format(" (rescans carrying results over; gathering them "
                                           "{:.1f} ms at best)",
                                           best_gather_ms)
                             : std::string(),
                         peak_rss_kib(), baseline,
                         static_cast<double>(peak_rss_kib() - baseline) * 1024.0 / nodes)
                 .c_str(),
             stderr);
  return 0;
}
