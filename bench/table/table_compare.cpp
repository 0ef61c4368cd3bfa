// Times the table engine on two files: loading, parsing (with detection) and
// comparing, and prints the counts of the result.
//
//   table_compare LEFT RIGHT [--key COL]... [--tolerance X] [--repeat N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "engine/table/compare.h"
#include "engine/table/table.h"

namespace {

using Clock = std::chrono::steady_clock;

// The double-based duration keeps fractions of a millisecond: 1500 microseconds come back as 1.5.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvel_core::table;
  std::vector<std::string> paths;
  compare::TableOptions options;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      options.keyColumns.push_back({static_cast<std::uint32_t>(std::atoi(argv[++i])), std::nullopt});
    } else if (arg == "--tolerance" && i + 1 < argc) {
      options.numericTolerance = std::atof(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      // Anything not matched above counts as a path, including an option given last without its
      // value. So "a b --key" collects three paths and ends in the usage message.
      paths.emplace_back(arg);
    }
  }
  if (paths.size() != 2) {
    std::fputs("usage: table_compare LEFT RIGHT [--key COL]... [--tolerance X] [--repeat N]\n", stderr);
    return 2;
  }
  // Every run loads, parses and compares from scratch and prints its own line; nothing is averaged
  // or carried over. A repeat count of zero or less skips the loop and exits with 0.
  for (int run = 0; run < repeat; ++run) {
    const auto t0 = Clock::now();
    auto left = load_source(paths[0]);
    auto right = load_source(paths[1]);
    // Both loads have finished by now, so the load time covers the two sides one after the other.
    // If both failed, only the left error is printed.
    if (!left || !right) {
      fmt::print(stderr, "{}\n", (!left ? left.error() : right.error()).to_string());
      return 2;
    }
    const double load_ms = ms_since(t0);
    const auto t1 = Clock::now();
    const TablePair pair = parse_pair(*left, *right, TableFormat{});
    const double parse_ms = ms_since(t1);
    // The clock restarts here so that parsing is not counted in the comparison. The elapsed time
    // is taken before the result is checked, which keeps error handling out of it.
    const auto t2 = Clock::now();
    const auto result = compare::compare(pair.left, pair.right, options);
    const double compare_ms = ms_since(t2);
    if (!result) {
      fmt::print(stderr, "{}\n", result.error().to_string());
      return 2;
    }
    // The total is read from t0 while these arguments are evaluated, so it also holds the small
    // gaps between the phases.
    fmt::print(
        "load {:.0f} ms, parse {:.0f} ms, compare {:.0f} ms, total {:.0f} ms | rows {}/{} cols {} "
        "changed rows {} left-only {} right-only {} changed cells {} keyed {}\n",
        load_ms, parse_ms, compare_ms, ms_since(t0), pair.left.data_rows(), pair.right.data_rows(),
        result->columns.size(), result->stats.changedRows, result->stats.leftOnlyRows,
        result->stats.rightOnlyRows, result->changed_cells, result->keyed());
  }
  return 0;
}
