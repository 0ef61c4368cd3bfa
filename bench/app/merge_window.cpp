// The merge window on a 200,000-line three-way merge (left changes every
// 400th line, right every 700th, both differently every 1,000th: 200
// conflicts), offscreen:
//
//   OpenAndFirstPaint      load the three files and merge them
//                          (MergeModel::load), build the window, show it and
//                          paint it once
//   GitMergeFileSameInputs for scale: `git merge-file -p` of the same three
//                          files to /dev/null, in the same timing loop
//   ScrollColumnsPage      one page of scrolling the columns: the other two
//                          columns and the output follow, all repainted (one
//                          frame; the budget is 16 ms)
//   ScrollOutputPage       the same led by the output
//   NextConflictAndTake    next conflict, take both (left first), repaint
//   UndoRedoTake           undo and redo of a take, each repainted
//   TypeIntoOutput         one key typed into a conflict of the output
//                          (the conflict becomes manual, typing joins one
//                          undo step), repainted (one frame)
//   UndoRedoTyping         undo and redo of a typed word, each repainted
//   OpenFindBarFirstTime   the find bar opened for the first time in a
//                          window, repainted (the lines find reads are made
//                          in the background from a copy of the text)
//   FindNextWithCount      find next in the output with the bar open: the
//                          search, the counter from the count of all
//                          matches (counted in the background), the
//                          selection and the repaint
//   TypeThenFindNext       a key typed, then find next (the edit keeps the
//                          lines find reads current; the recount waits for
//                          the typing to pause and runs in the background)
//   SaveOutput             a plain save of the whole output (background
//                          write included; the main thread is free meanwhile)
//
// Peak resident memory of the process is reported as a counter (MiB).
//
//   merge_window_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include "app/merge/merge_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"
#include "app/models/merge/undo_manager.h"
#include "app/views/find_bar.h"
#include "bench/app/bench_inputs.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;

constexpr int kLines = 200'000;

struct Inputs {
  std::filesystem::path folder;
  std::string base, left, right, output;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.folder = std::filesystem::temp_directory_path() / "tarvel-merge-window-bench";
    std::filesystem::create_directories(in.folder);
    in.base = (in.folder / "base.txt").string();
    in.left = (in.folder / "left.txt").string();
    in.right = (in.folder / "right.txt").string();
    in.output = (in.folder / "out.txt").string();
    // A file left by an earlier run would be a file that appeared after
    // loading: the first save would stop at the changed-on-disk question.
    std::filesystem::remove(in.output);
    bench::writeMergeInputs(in.base, in.left, in.right, kLines);
    return in;
  }();
  return made;
}

std::shared_ptr<merge::MergeModel> loadModel() {
  const Inputs& in = inputs();
  auto loaded = await(merge::MergeModel::load(in.left, in.base, in.right, in.output));
  if (!loaded) {
    std::fprintf(stderr, "the merge could not be loaded\n");
    std::abort();
  }
  return std::move(loaded->model);
}

void paint(merge::MergeWindow& window) {
  // Synchronous painting of everything that is dirty, as one frame.
  window.repaint();
  QApplication::processEvents();
}

std::unique_ptr<merge::MergeWindow> showWindow(std::shared_ptr<merge::MergeModel> model) {
  auto window = std::make_unique<merge::MergeWindow>(std::move(model));
  window->show();
  window->content()->viewDidAppear();
  paint(*window);
  return window;
}

void OpenAndFirstPaint(benchmark::State& state) {
  inputs();
  for (auto _ : state) {
    auto window = showWindow(loadModel());
    benchmark::DoNotOptimize(window->content()->statusLine());
    state.PauseTiming();
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(OpenAndFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

void GitMergeFileSameInputs(benchmark::State& state) {
  const Inputs& in = inputs();
  const std::string command =
      "git merge-file -p '" + in.left + "' '" + in.base + "' '" + in.right + "' > /dev/null 2>&1";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(GitMergeFileSameInputs)->Unit(benchmark::kMillisecond)->Iterations(5);

merge::MergeWindow& shown() {
  static merge::MergeWindow* window = showWindow(loadModel()).release();
  return *window;
}

void ScrollColumnsPage(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeColumnView* left = w.content()->column(models::MergeColumn::left);
  const double page = left->visibleHeight();
  double y = 0;
  for (auto _ : state) {
    y += page;
    if (y > left->documentHeight() - page) y = 0;
    left->setScrollOrigin(QPointF(0, y));
    paint(w);
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ScrollColumnsPage)->Unit(benchmark::kMillisecond);

void ScrollOutputPage(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeOutputView* output = w.content()->output();
  const double page = output->visibleHeight();
  double y = 0;
  for (auto _ : state) {
    y += page;
    if (y > output->documentHeight() - page) y = 0;
    output->setScrollOrigin(QPointF(0, y));
    paint(w);
  }
}
BENCHMARK(ScrollOutputPage)->Unit(benchmark::kMillisecond);

void NextConflictAndTake(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  for (auto _ : state) {
    c.nextConflict();
    c.applyResolution(models::MergeResolution::leftThenRight,
                      QStringLiteral("冲突取两者（左在前）"));
    paint(w);
  }
}
BENCHMARK(NextConflictAndTake)->Unit(benchmark::kMillisecond);

void UndoRedoTake(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  c.nextConflict();
  c.applyResolution(models::MergeResolution::right, QStringLiteral("冲突取右侧"));
  for (auto _ : state) {
    c.undo();
    paint(w);
    c.redo();
    paint(w);
  }
}
BENCHMARK(UndoRedoTake)->Unit(benchmark::kMillisecond);

void TypeIntoOutput(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  merge::MergeOutputView& output = *c.output();
  output.setFocus();
  c.nextConflict();
  const std::int64_t at = output.selection().lower;
  output.setSelection(at, at);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  for (auto _ : state) {
    QApplication::sendEvent(&output, &press);
    QApplication::sendEvent(&output, &release);
    paint(w);
  }
  state.counters["undo_steps"] = double(c.undoManager()->undoCount());
}
BENCHMARK(TypeIntoOutput)->Unit(benchmark::kMillisecond);

void UndoRedoTyping(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  merge::MergeOutputView& output = *c.output();
  c.nextConflict();
  const std::int64_t at = output.selection().lower;
  output.setSelection(at, at);
  output.insertText(QStringLiteral("word"));
  for (auto _ : state) {
    c.undo();
    paint(w);
    c.redo();
    paint(w);
  }
}
BENCHMARK(UndoRedoTyping)->Unit(benchmark::kMillisecond);

void waitForFindLines(merge::MergeViewController& c) {
  while (c.findLinesPending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void OpenFindBarFirstTime(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto window = showWindow(loadModel());
    state.ResumeTiming();
    window->content()->showFindBar();
    paint(*window);
    state.PauseTiming();
    waitForFindLines(*window->content());
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(OpenFindBarFirstTime)->Unit(benchmark::kMillisecond)->Iterations(5);

void FindNextWithCount(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  c.showFindBar();
  waitForFindLines(c);
  c.findBar()->field()->setText(QStringLiteral("mine()"));
  for (auto _ : state) {
    c.find(true);
    paint(w);
  }
  state.counters["counter_is_set"] = c.findBar()->counterText().isEmpty() ? 0 : 1;
  c.hideFindBar();
}
BENCHMARK(FindNextWithCount)->Unit(benchmark::kMillisecond);

void TypeThenFindNext(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  merge::MergeViewController& c = *w.content();
  c.showFindBar();
  waitForFindLines(c);
  c.findBar()->field()->setText(QStringLiteral("mine()"));
  for (auto _ : state) {
    const std::int64_t at = c.output()->selection().lower;
    c.output()->setSelection(at, at);
    c.output()->insertText(QStringLiteral("x"));
    paint(w);
    c.find(true);
    paint(w);
  }
  c.hideFindBar();
}
BENCHMARK(TypeThenFindNext)->Unit(benchmark::kMillisecond);

void SaveOutput(benchmark::State& state) {
  merge::MergeWindow& w = shown();
  for (auto _ : state) {
    const bool saved = await(w.content()->save());
    if (!saved) state.SkipWithError("the save failed");
  }
  state.counters["bytes"] = double(std::filesystem::file_size(inputs().output));
}
BENCHMARK(SaveOutput)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tarvel::bench::runOffscreenBenchmarks(argc, argv); }
