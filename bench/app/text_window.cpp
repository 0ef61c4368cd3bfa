// The text window on a 200,000-line pair (two files of 200k lines with a
// change every 500 lines, an insertion every 1,700 and a deletion every
// 2,300), offscreen:
//
//   OpenAndFirstPaint  load both files and diff them (TextCompareModel::open),
//                      build the window, show it and paint it once
//   ScrollPage         one page of scrolling: both panes, the gutter and the
//                      ruler frame follow, and everything is painted again
//                      (one frame; the budget is 16 ms)
//   NextDifference     the next-difference command with its repaint
//   FilterRoundTrip    "differences only" and back to "all", each repainted
//   FilterRoundTripDirty  the same, each frame painting only what the change
//                      made dirty, as the window's own update request does
//                      (the whole-window repaint above also redraws the
//                      toolbar and every other unchanged widget)
//   GitDiffSamePair    for scale: `git diff --no-index` of the same pair to
//                      /dev/null, run in the same process's timing loop
//
// Peak resident memory of the process is reported as a counter (MiB).
//
//   text_window_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/engine-client/conveniences.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;
using text::TextCompareModel;

constexpr int kLines = 200'000;

struct Pair {
  std::filesystem::path folder;
  std::string left;
  std::string right;
};

const Pair& pair() {
  static const Pair made = [] {
    Pair p;
    p.folder = std::filesystem::temp_directory_path() / "tarvel-text-window-bench";
    std::filesystem::create_directories(p.folder);
    p.left = (p.folder / "left.txt").string();
    p.right = (p.folder / "right.txt").string();
    std::ofstream left(p.left);
    std::ofstream right(p.right);
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "    value_" + std::to_string(i) + " = compute(" +
                               std::to_string(i % 97) + ", \"item " + std::to_string(i) +
                               "\");  // row\n";
      left << line;
      if (i % 2300 == 11) continue;
      right << (i % 500 == 7 ? "    changed_" + std::to_string(i) + " = other();\n" : line);
      if (i % 1700 == 3) right << "    inserted_" << i << "();\n";
    }
    return p;
  }();
  return made;
}

std::shared_ptr<TextCompareModel> openModel() {
  auto opened = await(TextCompareModel::open(pair().left, pair().right, client::exactTextRules()));
  if (!opened) {
    std::fprintf(stderr, "the pair could not be opened\n");
    std::abort();
  }
  return std::move(opened->model);
}

// What the application's event loop does between frames and a bare
// processEvents() outside any loop does not: delete the widgets given to
// deleteLater(). Left alone, every frame's dropped widgets (the gutter's
// arrow buttons) stayed hidden children and slowed every later frame.
void endFrame() {
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void paint(text::TextCompareWindow& window) {
  // Synchronous painting of everything that is dirty, as one frame.
  window.repaint();
  endFrame();
}

void OpenAndFirstPaint(benchmark::State& state) {
  pair();
  for (auto _ : state) {
    auto model = openModel();
    auto window = std::make_unique<text::TextCompareWindow>(model);
    window->show();
    window->content()->viewDidAppear();
    paint(*window);
    benchmark::DoNotOptimize(window->content()->statusLabel());
    state.PauseTiming();
    window.reset();
    model.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(OpenAndFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Shown {
  std::shared_ptr<TextCompareModel> model = openModel();
  std::unique_ptr<text::TextCompareWindow> window = [this] {
    auto w = std::make_unique<text::TextCompareWindow>(model);
    w->show();
    w->content()->viewDidAppear();
    QApplication::processEvents();
    return w;
  }();
};

Shown& shown() {
  static Shown* s = new Shown();
  return *s;
}

void ScrollPage(benchmark::State& state) {
  Shown& s = shown();
  text::DiffPaneView* pane = s.window->content()->pane(api::Side::left);
  double y = 0;
  const double page = pane->viewport()->height();
  for (auto _ : state) {
    y += page;
    if (y > pane->documentHeight() - page) y = 0;
    pane->setScrollOffset(QPointF(0, y));
    paint(*s.window);
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ScrollPage)->Unit(benchmark::kMillisecond);

void NextDifference(benchmark::State& state) {
  Shown& s = shown();
  text::TextCompareViewController& c = *s.window->content();
  for (auto _ : state) {
    if (!c.model()->rowMap().nextSection(c.navigationRow()))
      c.firstDifference();
    else
      c.nextDifference();
    paint(*s.window);
  }
}
BENCHMARK(NextDifference)->Unit(benchmark::kMillisecond);

void paintDirty(text::TextCompareWindow& window) {
  // The request the window's update() posts: paints the dirty region only.
  QEvent request(QEvent::UpdateRequest);
  QApplication::sendEvent(&window, &request);
  endFrame();
}

void roundTrip(benchmark::State& state, void (*frame)(text::TextCompareWindow&)) {
  Shown& s = shown();
  text::TextCompareViewController& c = *s.window->content();
  frame(*s.window);
  for (auto _ : state) {
    c.applyViewFilter(models::ViewFilter::differences);
    frame(*s.window);
    c.applyViewFilter(models::ViewFilter::all);
    frame(*s.window);
  }
}

void FilterRoundTrip(benchmark::State& state) { roundTrip(state, paint); }
BENCHMARK(FilterRoundTrip)->Unit(benchmark::kMillisecond);

void FilterRoundTripDirty(benchmark::State& state) { roundTrip(state, paintDirty); }
BENCHMARK(FilterRoundTripDirty)->Unit(benchmark::kMillisecond);

void GitDiffSamePair(benchmark::State& state) {
  const std::string command = "git diff --no-index --no-color '" + pair().left + "' '" +
                              pair().right + "' > /dev/null 2>&1";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(GitDiffSamePair)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tarvel::bench::runOffscreenBenchmarks(argc, argv); }
