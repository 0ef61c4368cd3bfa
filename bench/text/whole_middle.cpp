// Times the whole-middle fallback of the inline spans on one line pair of a
// megabyte that differs near its end, as every key typed into such a line
// runs it: besides finding the common ends, it counts the UTF-16 units of the
// megabyte before the change on both sides.
//
//   whole_middle_bench [google-benchmark flags]

#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "engine/text/inline.h"

namespace inline_diff = tarvel_core::text::inline_diff;

namespace {

// A megabyte of `piece` repeated, then `left` or `right`, then `piece`: a
// character typed over another, so both sides are counted.
std::pair<std::string, std::string> line_pair(std::string_view piece, std::string_view left,
                                              std::string_view right) {
  std::string body;
  while (body.size() < 1024 * 1024) body += piece;
  return {body + std::string(left) + std::string(piece),
          body + std::string(right) + std::string(piece)};
}

void run(benchmark::State& state, const std::pair<std::string, std::string>& pair) {
  std::size_t units = 0;
  for (auto _ : state) {
    const auto out = inline_diff::whole_middle(pair.first, pair.second);
    for (const auto& side : {out.left, out.right}) {
      for (const auto& span : side) units += span.start + span.len;
    }
  }
  benchmark::DoNotOptimize(units);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * (pair.first.size() + pair.second.size())));
}

void BM_WholeMiddleChinese(benchmark::State& state) {
  // 中文字符, and 文 typed over 字 near the end.
  static const auto pair = line_pair("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6",
                                     "\xE5\xAD\x97", "\xE6\x96\x87");
  run(state, pair);
}
BENCHMARK(BM_WholeMiddleChinese)->Unit(benchmark::kMicrosecond);

void BM_WholeMiddleAscii(benchmark::State& state) {
  static const auto pair = line_pair("plain ascii text, ", "-", "+");
  run(state, pair);
}
BENCHMARK(BM_WholeMiddleAscii)->Unit(benchmark::kMicrosecond);

void BM_WholeMiddleMixed(benchmark::State& state) {
  // Ideographs, Latin with accents, ASCII and an emoji.
  static const auto pair = line_pair(
      "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9 \xF0\x9F\x98\x80 text, ", "-", "+");
  run(state, pair);
}
BENCHMARK(BM_WholeMiddleMixed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
