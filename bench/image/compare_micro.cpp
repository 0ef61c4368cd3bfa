// The comparison and the difference image alone, on pixels in memory:
// square pictures with one differing pixel in a thousand.
#include <random>

#include <benchmark/benchmark.h>

#include "engine/image/image.h"

namespace {

using tarvel_core::image::PixelBuffer;

// The seed is fixed, so each call with the same side returns the same two pictures, and both
// benchmarks work on equal input.
std::pair<PixelBuffer, PixelBuffer> pair_of(std::uint32_t side) {
  std::mt19937 rng(5);
  // The cast widens the whole product: side 8192 needs 268,435,456 bytes.
  PixelBuffer a{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (auto& b : a.rgba) b = static_cast<std::uint8_t>(rng());
  PixelBuffer b = a;
  // Four bytes a pixel make size / 4000 one flip per thousand pixels: side 1024 has 4,194,304
  // bytes and gets 1048 flips. The offset can hit any channel, alpha included, and an offset drawn
  // twice flips back to equal.
  for (std::size_t i = 0; i < b.rgba.size() / 4000; ++i) b.rgba[rng() % b.rgba.size()] ^= 0x40;
  return {std::move(a), std::move(b)};
}

void BM_Compare(benchmark::State& state) {
  const auto [a, b] = pair_of(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto d = tarvel_core::image::compare(a, b, 0);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a.rgba.size() * 2));
}
BENCHMARK(BM_Compare)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_DifferenceImage(benchmark::State& state) {
  const auto [a, b] = pair_of(static_cast<std::uint32_t>(state.range(0)));
  // Compared once before the loop, so that only the painting is timed.
  const auto d = tarvel_core::image::compare(a, b, 0);
  for (auto _ : state) {
    auto img = tarvel_core::image::difference_image(a, *d);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_DifferenceImage)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
