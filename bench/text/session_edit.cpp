// One key typed into a 200,000-line side of a text session: the session's
// copy of the side takes the edited line (the main thread waits for this on
// every key), and the diff after it (on a pool thread), which reads every
// line of both sides in one array.
//
//   session_edit_bench   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine-interface/api/text_session.h"

namespace {

using tarvel::api::Side;
using tarvel::api::TextSession;

constexpr int kLines = 200'000;

std::shared_ptr<TextSession> loadedSession() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-session-edit-bench";
  std::filesystem::create_directories(folder);
  const std::string left = (folder / "left.txt").string();
  const std::string right = (folder / "right.txt").string();
  std::ofstream l(left);
  std::ofstream r(right);
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "    value_" + std::to_string(i) + " = compute(" +
                             std::to_string(i % 97) + ")  # row\n";
    l << line;
    r << (i % 500 == 7 ? "    changed()\n" : line);
  }
  l.close();
  r.close();
  auto session = TextSession::create();
  if (!session->load(Side::left, left, std::nullopt) ||
      !session->load(Side::right, right, std::nullopt)) {
    std::fprintf(stderr, "cannot load the pair\n");
    std::exit(1);
  }
  return session;
}

void KeyIntoLongSide(benchmark::State& state) {
  const auto session = loadedSession();
  // A diff holds the side as it was, as the background diff does while
  // keys go on.
  const auto held = session->diff(tarvel::api::TextRules{});
  const std::vector<std::uint8_t> eol{1};
  int n = 0;
  for (auto _ : state) {
    const std::vector<std::string> line{"    typed " + std::to_string(n++)};
    if (!session->replaceLines(Side::left, kLines / 2, 1, line, eol)) state.SkipWithError("edit");
  }
}
BENCHMARK(KeyIntoLongSide)->Unit(benchmark::kMicrosecond);

void DiffAfterKey(benchmark::State& state) {
  const auto session = loadedSession();
  const std::vector<std::uint8_t> eol{1};
  int n = 0;
  for (auto _ : state) {
    const std::vector<std::string> line{"    typed " + std::to_string(n++)};
    if (!session->replaceLines(Side::left, kLines / 2, 1, line, eol)) state.SkipWithError("edit");
    benchmark::DoNotOptimize(session->diff(tarvel::api::TextRules{}));
  }
}
BENCHMARK(DiffAfterKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
