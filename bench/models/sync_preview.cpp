// Cost of one tick change in the synchronisation preview of a large plan.
// The plan mimics a synchronisation into new folders: every folder is a
// make-folder action that its files and subfolders depend on, so unticking
// a folder near the root reaches everything below it. The target is under
// 5 ms per toggle at 100,000 items.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/models/folder/sync_preview_model.h"

namespace {

using tarvel::api::ActionKind;
using tarvel::api::PlanItem;
using tarvel::models::SyncPreviewModel;

// `count` items: one folder per 50 items, each folder inside a random
// earlier folder, the rest files inside a random folder.
std::vector<PlanItem> makePlan(std::uint32_t count) {
  std::mt19937 rng(42);
  std::vector<PlanItem> items;
  std::vector<std::uint32_t> folders;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    PlanItem item;
    item.id = i + 1;
    item.relPath = "item" + std::to_string(i);
    const bool folder = i % 50 == 0;
    item.kind = folder ? ActionKind::makeDir : ActionKind::copy;
    item.overwrite = !folder && rng() % 4 == 0;
    item.bytes = folder ? 0 : rng() % 1'000'000;
    if (!folders.empty()) item.dependsOn.push_back(folders[rng() % folders.size()]);
    if (folder) folders.push_back(item.id);
    items.push_back(std::move(item));
  }
  return items;
}

void BM_Build(benchmark::State& state) {
  const auto items = makePlan(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    SyncPreviewModel model(items, {});
    benchmark::DoNotOptimize(model.selectedBytes);
  }
}
BENCHMARK(BM_Build)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A file toggled off and on again: two changes per iteration.
void BM_ToggleFile(benchmark::State& state) {
  SyncPreviewModel model(makePlan(static_cast<std::uint32_t>(state.range(0))), {});
  std::mt19937 rng(1);
  for (auto _ : state) {
    std::size_t i = rng() % model.items.size();
    if (i % 50 == 0) ++i;
    benchmark::DoNotOptimize(model.setChecked(i, false));
    benchmark::DoNotOptimize(model.setChecked(i, true));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ToggleFile)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The first folder: every item depends on it, directly or through other
// folders, so unticking it unticks all 100,000 items, the worst single
// click. The ticks are restored outside the timing.
void BM_UntickRootFolder(benchmark::State& state) {
  SyncPreviewModel model(makePlan(static_cast<std::uint32_t>(state.range(0))), {});
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t s = 0; s < model.sections.size(); ++s) model.setSection(s, true);
    state.ResumeTiming();
    changed += model.setChecked(0, false);
  }
  state.counters["changed"] =
      benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UntickRootFolder)->Arg(100'000)->Unit(benchmark::kMillisecond);

// With everything unticked, ticking a file ticks the chain of folders it
// lies in.
void BM_TickFileWithItsFolders(benchmark::State& state) {
  SyncPreviewModel model(makePlan(static_cast<std::uint32_t>(state.range(0))), {});
  std::mt19937 rng(3);
  std::size_t changed = 0;
  for (auto _ : state) {
    std::size_t i = rng() % model.items.size();
    if (i % 50 == 0) ++i;
    changed += model.setChecked(i, true);
    state.PauseTiming();
    model.setChecked(0, false);
    state.ResumeTiming();
  }
  state.counters["changed"] =
      benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickFileWithItsFolders)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A whole section (all copies that create new items) off and on: the
// largest change the sheet makes with one click.
void BM_ToggleSection(benchmark::State& state) {
  SyncPreviewModel model(makePlan(static_cast<std::uint32_t>(state.range(0))), {});
  std::size_t changed = 0;
  for (auto _ : state) {
    changed += model.setSection(0, false);  // the folders, and so everything
    changed += model.setSection(1, true);   // new copies and their folders
    changed += model.setSection(2, true);
  }
  // Three clicks per iteration; `changed` counts the ticks they changed.
  state.counters["changed"] =
      benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ToggleSection)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Drawing asks for every visible row: one lookup per row of a fully
// expanded outline.
void BM_RowLookup(benchmark::State& state) {
  SyncPreviewModel model(makePlan(static_cast<std::uint32_t>(state.range(0))), {});
  for (std::size_t s = 0; s < model.sections.size(); ++s) {
    model.expanded.insert(static_cast<std::int32_t>(s));
  }
  const auto rows = static_cast<std::ptrdiff_t>(model.rowCount());
  std::ptrdiff_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.row(at));
    at = (at + 7919) % rows;
  }
}
BENCHMARK(BM_RowLookup)->Arg(100'000);

}  // namespace

BENCHMARK_MAIN();
