// Loading speed: a 100 MB UTF-8 file and a 100 MB GBK file, generated at
// start into a temporary folder, loaded whole with load_text; the steps of the
// UTF-8 path alone; and a plain read of the same file as the memory-speed
// baseline. Figures are bytes of the file per second.
//
//   build/<dir>/bin/tarvel_load_bench [--benchmark_filter=...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/text/encoding.h"
#include "engine/text/file.h"
#include "engine/text/lines.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel_core::text;

constexpr std::size_t kTargetBytes = 100'000'000;

// Lines of source code with comments in several scripts, ~45 bytes each.
std::string utf8_content() {
  static const char* kLines[] = {
      "int main(int argc, char** argv) {\n",
      "  // 读取配置文件并检查版本\n",
      "  const auto result = load(path, options);\n",
      "  if (!result) return report(result.error());\n",
      "\n",
      "  for (std::size_t i = 0; i < n; ++i) total += v[i];\n",
      "  /* Grüße an alle — naïve café */\n",
      "  printf(\"%s: %d\\n\", name, count);\n",
      "}\n",
  };
  // The size is tested before a line is added, so the text ends with a whole line and passes the
  // target by less than one line. The 100 spare bytes cover that overshoot without a reallocation.
  std::string out;
  out.reserve(kTargetBytes + 100);
  for (std::size_t i = 0; out.size() < kTargetBytes; ++i) out += kLines[i % std::size(kLines)];
  return out;
}

// Chinese prose in GBK, ~60 bytes a line.
std::string gbk_content() {
  static const char* kLines[] = {
      "今天天气很好，我们去公园散步吧。这是一个简单的例子。\r\n",
      "比较工具可以显示两个文件之间的差异，并且支持合并。\r\n",
      "第二章：文本的编码与解码（GBK、UTF-8）\r\n",
      "\r\n",
  };
  // The Chinese characters take three bytes in UTF-8 and two in GBK, so 150 MB of UTF-8 is built
  // to get about 100 MB of GBK. ASCII and line endings keep their one byte, which puts the result
  // somewhat above 100 MB.
  std::string utf8;
  utf8.reserve(kTargetBytes * 3 / 2);
  for (std::size_t i = 0; utf8.size() < kTargetBytes * 3 / 2; ++i) utf8 += kLines[i % std::size(kLines)];
  // The result is dereferenced directly, so every character in kLines must exist in GBK.
  return *encoding::encode(utf8, encoding::Encoding::Gbk, false);
}

// Owns the temporary folder and both generated files: the constructor writes them, the destructor
// deletes the folder with everything in it. The sizes are kept as the byte counts for the
// throughput figures.
struct Files {
  fs::path dir;
  std::string utf8, gbk;
  std::size_t utf8_size = 0, gbk_size = 0;

  Files() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tarvel-load-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    utf8 = (dir / "utf8.txt").string();
    gbk = (dir / "gbk.txt").string();
    const std::string a = utf8_content(), b = gbk_content();
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // files are complete before a benchmark opens them.
    std::ofstream(utf8, std::ios::binary) << a;
    std::ofstream(gbk, std::ios::binary) << b;
    utf8_size = a.size();
    gbk_size = b.size();
  }
  ~Files() { fs::remove_all(dir); }
};

// Built on the first call and shared by all benchmarks after that. Each benchmark calls it before
// its timed loop, so generating the files is never part of a figure; the folder is removed when
// statics are destroyed at normal exit.
const Files& files() {
  static Files f;
  return f;
}

void BM_LoadUtf8(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    auto loaded = file::load_text(f.utf8);
    // The detected encoding is checked too, as a wrong guess would mean the figure belongs to
    // another decoding path.
    if (!loaded || loaded->encoding != encoding::Encoding::Utf8) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.utf8_size));
}

void BM_LoadGbk(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    auto loaded = file::load_text(f.gbk);
    if (!loaded || loaded->encoding != encoding::Encoding::Gbk) state.SkipWithError("not GBK");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.gbk_size));
}

// Loads the same file as BM_LoadGbk but names the encoding in the call, so the two figures can be
// set side by side.
void BM_LoadGbkForced(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    auto loaded = file::load_text(f.gbk, "gbk");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.gbk_size));
}

// The baseline: reading the file into memory, nothing else.
void BM_ReadOnly(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    auto content = file::read_capped(f.utf8);
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.utf8_size));
}

void BM_ValidateUtf8(benchmark::State& state) {
  // Read once before the loop, so only the validation is timed.
  const std::string content = file::read_capped(files().utf8)->bytes;
  for (auto _ : state) benchmark::DoNotOptimize(encoding::is_valid_utf8(content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

void BM_SplitLines(benchmark::State& state) {
  const std::string content = file::read_capped(files().utf8)->bytes;
  for (auto _ : state) {
    state.PauseTiming();
    // split_lines consumes its argument, so each iteration needs a fresh copy; it is made with the
    // timer paused. Freeing the result at the end of the iteration still falls in the timed part.
    std::string copy = content;
    state.ResumeTiming();
    auto split = lines::split_lines(std::move(copy));
    benchmark::DoNotOptimize(split);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

// The fused UTF-8 check and split that loading uses for UTF-8 text.
void BM_SplitUtf8(benchmark::State& state) {
  const std::string content = file::read_capped(files().utf8)->bytes;
  for (auto _ : state) {
    state.PauseTiming();
    // Copied untimed as in BM_SplitLines, to keep the two figures comparable. The copy is declared
    // before the split and so outlives it.
    std::string copy = content;
    state.ResumeTiming();
    auto split = lines::split_utf8(copy);
    if (!split) state.SkipWithError("not UTF-8");
    benchmark::DoNotOptimize(split);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string content = file::read_capped(files().utf8)->bytes;
  // Allocated and filled up front, so the loop measures copying into memory that has already been
  // touched.
  std::string target(content.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), content.data(), content.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

// Real time makes the rates follow the wall clock, so waiting for file reads counts, which CPU
// time would leave out.
BENCHMARK(BM_LoadUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadGbk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadGbkForced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
