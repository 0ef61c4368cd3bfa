// Timing of the text view models on large documents: loading a million-line
// text into a buffer, editing its middle (with and without a snapshot held
// elsewhere), taking snapshots, row lookups on a half-million-row map, and
// search and count over a million lines in each search mode.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/models/text/row_map.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/text_search.h"
#include "engine-interface/api/bytes.h"
#include "engine-interface/api/text_session.h"

namespace {

using namespace tarvel;
using models::SearchQuery;
using models::TextBuffer;
using models::TextLines;
using models::TextPosition;
using models::TextRange;

constexpr std::int64_t kLines = 1'000'000;

// About 45 bytes a line of code-like ASCII; every 16th line holds "café"
// and every 32nd "Straße", so the Unicode modes meet both kinds of line.
const api::LoadedText& millionLines() {
  static const api::LoadedText loaded = [] {
    std::mt19937 rng(1);
    const std::vector<std::string> words = {"value", "return", "if", "the", "index", "count", "for",
                                            "int", "buffer", "line", "=", "+", "(", ")", "{", "}", ";"};
    std::string text;
    std::vector<std::uint8_t> eols;
    text.reserve(kLines * 48);
    for (std::int64_t i = 0; i < kLines; ++i) {
      if (i > 0) text.push_back('\n');
      const int n = 4 + static_cast<int>(rng() % 8);
      for (int w = 0; w < n; ++w) {
        text += words[rng() % words.size()];
        text.push_back(' ');
      }
      if (i % 16 == 0) text += "caf\xC3\xA9";
      if (i % 32 == 0) text += "Stra\xC3\x9F" "e";
      eols.push_back(i + 1 < kLines ? 1 : 0);
    }
    api::LoadedText out;
    out.text = api::Bytes(std::move(text));
    out.eols = api::Bytes(std::move(eols));
    out.encoding = "utf-8";
    return out;
  }();
  return loaded;
}

void BM_LoadMillionLines(benchmark::State& state) {
  const api::LoadedText& loaded = millionLines();
  for (auto _ : state) {
    TextBuffer buffer(loaded);
    benchmark::DoNotOptimize(buffer.lineCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loaded.text.size()));
}
BENCHMARK(BM_LoadMillionLines)->Unit(benchmark::kMillisecond);

// The same text as a file on disk, read and decoded by a text session and
// then made into a buffer: what opening a comparison side costs.
void BM_LoadMillionLineFile(benchmark::State& state) {
  const std::string path = "/tmp/text_models_bench." + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << millionLines().text.view() << '\n';
  }
  const auto session = api::TextSession::create();
  for (auto _ : state) {
    auto loaded = session->load(api::Side::left, path, std::nullopt);
    if (!loaded) {
      state.SkipWithError("load failed");
      break;
    }
    TextBuffer buffer(*loaded);
    benchmark::DoNotOptimize(buffer.lineCount());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadMillionLineFile)->Unit(benchmark::kMillisecond);

// Replaces the text of a line in the middle, alternating between two texts
// so the document does not grow. With `snapshot`, a snapshot taken before
// every edit is alive during it (the copy-on-write path).
void replaceMiddleLine(benchmark::State& state, bool snapshot) {
  TextBuffer buffer(millionLines());
  const std::int64_t line = kLines / 2;
  bool flip = false;
  for (auto _ : state) {
    TextLines held;
    if (snapshot) {
      state.PauseTiming();
      held = buffer.lines();
      state.ResumeTiming();
    }
    const TextRange range{{line, 0}, {line, buffer.lengthOfLine(line)}};
    benchmark::DoNotOptimize(buffer.replace(range, flip ? "int x = 1;" : "return value + 2;"));
    flip = !flip;
    if (snapshot) {
      state.PauseTiming();
      held = TextLines();
      state.ResumeTiming();
    }
  }
}
void BM_ReplaceMiddleLine(benchmark::State& state) { replaceMiddleLine(state, false); }
void BM_ReplaceMiddleLineWhileSnapshotHeld(benchmark::State& state) { replaceMiddleLine(state, true); }
BENCHMARK(BM_ReplaceMiddleLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceMiddleLineWhileSnapshotHeld)->Unit(benchmark::kMicrosecond);

// Typing: one character inserted at the middle line per iteration.
void BM_TypeInMiddleLine(benchmark::State& state) {
  TextBuffer buffer(millionLines());
  const std::int64_t line = kLines / 2;
  for (auto _ : state) {
    const TextPosition at{line, 3};
    benchmark::DoNotOptimize(buffer.replace(TextRange{at, at}, "x"));
  }
}
BENCHMARK(BM_TypeInMiddleLine)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
  const TextBuffer buffer(millionLines());
  for (auto _ : state) {
    TextLines snapshot = buffer.lines();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Snapshot);

// 500,000 rows in blocks of 1 to 20 rows: same blocks and changed blocks
// (pairs with an occasional row of one side only), some one-sided blocks.
const api::DiffResult& halfMillionRows() {
  static const api::DiffResult result = [] {
    std::mt19937 rng(2);
    api::DiffResult out;
    std::vector<std::uint8_t> pairs;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t entries = 0;
    std::uint32_t rows = 0;
    while (rows < 500'000) {
      api::DiffBlock b;
      const std::uint32_t n = 1 + rng() % 20;
      const std::uint32_t pick = rng() % 10;
      b.kind = pick < 5   ? api::BlockKind::same
               : pick < 8 ? api::BlockKind::changed
               : pick < 9 ? api::BlockKind::leftOnly
                          : api::BlockKind::rightOnly;
      b.leftStart = left;
      b.rightStart = right;
      b.firstPair = entries;
      if (b.kind == api::BlockKind::changed) {
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t shape = rng() % 8;
          const bool hasLeft = shape != 0;
          const bool hasRight = shape != 1;
          api::put_u32(pairs, hasLeft ? ++left : 0);
          api::put_u32(pairs, hasRight ? ++right : 0);
          api::put_u32(pairs, 0);
          api::put_u32(pairs, 0);
          ++entries;
        }
        b.leftLen = left - b.leftStart;
        b.rightLen = right - b.rightStart;
      } else {
        b.leftLen = b.kind == api::BlockKind::rightOnly ? 0 : n;
        b.rightLen = b.kind == api::BlockKind::leftOnly ? 0 : n;
        left += b.leftLen;
        right += b.rightLen;
      }
      rows += n;
      out.blocks.push_back(b);
    }
    for (int i = 0; i < 4; ++i) api::put_u32(pairs, 0);
    out.pairs = api::Bytes(std::move(pairs));
    return out;
  }();
  return result;
}

void BM_RowMapBuild(benchmark::State& state) {
  const api::DiffResult& result = halfMillionRows();
  for (auto _ : state) {
    models::RowMap map(result);
    benchmark::DoNotOptimize(map.rowCount());
  }
}
BENCHMARK(BM_RowMapBuild)->Unit(benchmark::kMicrosecond);

void BM_RowMapLookups(benchmark::State& state) {
  const models::RowMap map(halfMillionRows());
  const std::int64_t lines = map.lineAtOrAfterRow(map.rowCount(), api::Side::left);
  std::mt19937 rng(3);
  std::vector<std::int64_t> queries(100'000);
  for (auto& q : queries) q = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(lines));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const std::int64_t line : queries) sum += map.rowForLine(line, api::Side::left);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = static_cast<double>(map.rowCount());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}
BENCHMARK(BM_RowMapLookups)->Unit(benchmark::kMillisecond);

// Search modes: a query found nowhere scans every line (the worst case of a
// find), and a count visits every line too.
const std::vector<std::pair<const char*, SearchQuery>>& queries() {
  static const std::vector<std::pair<const char*, SearchQuery>> q = {
      {"exact", {"buffer;", true}},
      {"asciiFold", {"Index;", false}},
      {"unicode/requiresNonASCII", {"CAF\xC3\x89 {", false}},
      {"unicode/asciiLinesToo", {"STRA\xC3\x9F" "E)", false}},
  };
  return q;
}

void BM_SearchNotFound(benchmark::State& state) {
  const TextBuffer buffer(millionLines());
  const TextLines lines = buffer.lines();
  const SearchQuery& query = queries()[static_cast<std::size_t>(state.range(0))].second;
  state.SetLabel(queries()[static_cast<std::size_t>(state.range(0))].first);
  const models::TextSearch::StopPredicate never = [] { return false; };
  for (auto _ : state) {
    const auto outcome = models::TextSearch::search(query, lines, {0, 0}, true, never);
    if (outcome.kind == models::TextSearch::Outcome::Kind::found) state.SkipWithError("found");
  }
}
BENCHMARK(BM_SearchNotFound)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Collect(benchmark::State& state) {
  const TextBuffer buffer(millionLines());
  const TextLines lines = buffer.lines();
  static const std::vector<std::pair<const char*, SearchQuery>> found = {
      {"exact", {"index", true}},
      {"asciiFold", {"Index", false}},
      {"unicode/requiresNonASCII", {"CAF\xC3\x89", false}},
      {"unicode/asciiLinesToo", {"STRASSE\xC3\x9F", false}},
      {"unicode/sharpS", {"stra\xC3\x9F" "e", false}},
  };
  const auto& [label, query] = found[static_cast<std::size_t>(state.range(0))];
  const models::TextSearch::StopPredicate never = [] { return false; };
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto collected = models::TextSearch::collect(query, lines, 1000, never);
    total = collected->total;
  }
  state.SetLabel(label);
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_Collect)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
