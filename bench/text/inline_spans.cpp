// Times the inline spans alone, on one thread: the changed row pairs of a
// comparison of two files are gathered once, then every pair is run through
// inline_spans.
//
//   inline_spans LEFT RIGHT [google-benchmark flags]

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/text/diff.h"
#include "engine/text/file.h"
#include "engine/text/inline.h"

namespace text = tarvel_core::text;

namespace {

// The rows are views that do not own their text, so both files must outlive every use of them.
struct Pairs {
  text::file::TextFile left;
  text::file::TextFile right;
  std::vector<std::pair<std::string_view, std::string_view>> rows;
};

// A registered benchmark receives only its state, so main hands over the pairs through this
// pointer. It must be set before the benchmarks run.
Pairs* g_pairs = nullptr;

void BM_InlineSpans(benchmark::State& state) {
  const text::Normalizer normalizer;
  std::size_t spans = 0;
  for (auto _ : state) {
    for (const auto& [l, r] : g_pairs->rows) {
      const auto out = text::inline_diff::inline_spans(l, r, {}, {}, normalizer);
      spans += out.left.size() + out.right.size();
    }
  }
  benchmark::DoNotOptimize(spans);
  // One item is one row pair: 10 iterations over 500 pairs count as 5000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g_pairs->rows.size()));
}
BENCHMARK(BM_InlineSpans)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // This removes the benchmark flags it recognizes from argv and lowers argc, so it has to come
  // before the argument count is checked.
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fputs("usage: inline_spans LEFT RIGHT [benchmark flags]\n", stderr);
    return 2;
  }
  auto left = text::file::load_text(argv[1]);
  auto right = text::file::load_text(argv[2]);
  if (!left || !right) return 2;
  Pairs pairs{std::move(*left), std::move(*right), {}};
  // The final false turns inline spans off, since the benchmark computes them itself.
  const auto out = text::diff::diff_impl(pairs.left.lines, pairs.right.lines, std::nullopt, nullptr,
                                         nullptr, {}, false);
  for (const auto& b : out->blocks) {
    for (const auto& row : b.rows) {
      // A row with a line on one side only has no counterpart to compare, so it is left out.
      if (row.left && row.right) pairs.rows.emplace_back(pairs.left.lines[*row.left], pairs.right.lines[*row.right]);
    }
  }
  std::fprintf(stderr, "%zu row pairs\n", pairs.rows.size());
  g_pairs = &pairs;
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
