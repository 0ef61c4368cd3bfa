// Loads two files, compares them and prints what was found, with the time of
// each step on standard error.
//
//   hex_compare [--align] [--repeat N] LEFT RIGHT
//
// Standard output holds one line: runs, changed, left-only and right-only
// bytes, rows. Exit status 0 when the files are equal, 1 when they differ,
// 2 on an error.
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "engine/hex/hex.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool align = false;
  int repeat = 1;
  std::string paths[2];
  int npaths = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--align") {
      align = true;
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (npaths < 2) {
      paths[npaths++] = std::string(arg);
    } else {
      npaths = 3;
    }
  }
  if (npaths != 2) {
    fmt::print(stderr, "usage: hex_compare [--align] [--repeat N] LEFT RIGHT\n");
    return 2;
  }

  int status = 0;
  double best_load = 1e300, best_compare = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = Clock::now();
    auto left = tarvel_core::hex::load(paths[0]);
    if (!left) {
      fmt::print(stderr, "hex_compare: {}\n", left.error().to_string());
      return 2;
    }
    auto right = tarvel_core::hex::load(paths[1]);
    if (!right) {
      fmt::print(stderr, "hex_compare: {}\n", right.error().to_string());
      return 2;
    }
    const double load_ms = ms_since(t0);
    const auto t1 = Clock::now();
    const auto cmp = tarvel_core::hex::compare(left->bytes, right->bytes, align);
    const double compare_ms = ms_since(t1);
    best_load = std::min(best_load, load_ms);
    best_compare = std::min(best_compare, compare_ms);
    if (r == 0) {
      fmt::print("runs {} changed {} leftOnly {} rightOnly {} rows {}\n", cmp.runs().size(),
                 cmp.changedBytes(), cmp.leftOnlyBytes(), cmp.rightOnlyBytes(), cmp.rowCount());
      using tarvel_core::hex::HexRunKind;
      const auto& runs = cmp.runs();
      const bool differ =
          runs.size() > 1 || (runs.size() == 1 && runs[0].kind != HexRunKind::equal);
      status = differ ? 1 : 0;
    }
  }
  fmt::print(stderr, "{}: best of {}: load {:.1f} ms, compare {:.1f} ms\n",
             align ? "aligned" : "by offset", repeat, best_load, best_compare);
  return status;
}
