// The table grids on a 1,000,000-row comparison (8 columns; a changed cell
// every 97 rows, a row only on the left every 1,000 and only on the right
// every 1,300), offscreen: two TableGridViews side by side over one model
// and grid state, as the window places them. Each step scrolls both grids
// and paints both viewports synchronously, so one iteration is one frame
// (budget 16 ms).
//
//   ScrollWheelStep   three rows down: cells mostly from the model's cache
//   ScrollPage        one page down: every row fetched from the engine
//   JumpFar           to a random place in the table: every row new
//   ScrollSideways    one column right, cells cached
//
// Counters: rows cached by the model after the run (bounded), the open time
// of the comparison (engine parse and compare, once) and the process's peak
// resident memory (MiB).
//
// And a table of one row of 4,194,305 empty fields a side (4 MiB of commas;
// the right side's last field is "x"), opened in the whole window as the
// application opens it, once:
//
//   WideTableOpenAndScroll   open, show and paint until the first
//       difference (the last column) is shown; then Left and Right keys,
//       the horizontal scroll bar to the middle and back to the start,
//       Home and End. Counters: the longest main-thread stall while opening
//       and while scrolling, with the main thread's CPU time in it (ms),
//       the resident memory the application grew by with the window open
//       and at its peak (MiB). It runs first, so the peak is its own, and
//       after two windows of a two-row table, so that what the first window
//       of a process builds once is not counted; the second one's stall is
//       reported beside it (small_open_*): what any table window costs.
//
//   table_grid_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/table/table_compare_model.h"
#include "app/table/table_compare_view_controller.h"
#include "app/table/table_compare_window.h"
#include "app/table/table_grid_view.h"
#include "app/table/table_options_popover.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;
using table::TableCompareModel;
using table::TableGridView;

constexpr int kRows = 1'000'000;

std::pair<std::string, std::string> widePair() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-table-grid-bench";
  std::filesystem::create_directories(folder);
  const std::string left = (folder / "wide-left.csv").string();
  const std::string right = (folder / "wide-right.csv").string();
  const std::string commas(std::size_t{4} << 20, ',');
  std::ofstream(left, std::ios::binary) << commas;
  std::ofstream(right, std::ios::binary) << commas << 'x';
  return {left, right};
}

void press(QWidget* widget, int key, int times = 1) {
  for (int i = 0; i < times; ++i) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
    bench::drain();
  }
}

// Whether the window shows what it has to: the first difference selected
// and the cells of the rows in view painted.
bool settled(table::TableCompareWindow& window) {
  const TableCompareModel& model = *window.model();
  const table::TableGridState& state = window.content()->state();
  return !model.isComparing() && !model.fetchingCells() && state.selectedRow &&
         model.isCached(*state.selectedRow);
}

// Opens and closes a small table window; the longest stall of the main
// thread meanwhile and its CPU time (ms).
std::pair<double, double> openSmallWindow() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-table-grid-bench";
  const std::string left = (folder / "small-left.csv").string();
  const std::string right = (folder / "small-right.csv").string();
  std::ofstream(left) << "id,name\n1,a\n";
  std::ofstream(right) << "id,name\n1,b\n";
  bench::drain();
  bench::StallMeter opening;
  opening.start();
  table::LoadedTableWindow loaded = await(table::loadTableWindow(
      QString::fromStdString(left), QString::fromStdString(right), std::nullopt));
  std::unique_ptr<table::TableCompareWindow> window(loaded.window);
  if (!window) return {};
  window->checksDiskOnActivation = false;
  window->resize(1400, 900);
  window->show();
  bench::drain();
  bench::runFor(std::chrono::milliseconds(300));
  const double stall = opening.stop();
  return {stall, opening.longestBusy()};
}

void WideTableOpenAndScroll(benchmark::State& state) {
  const auto files = widePair();
  // What the first window of a process builds once (fonts, icons) is not
  // counted; the second small window is what any table window costs.
  openSmallWindow();
  const auto [smallStall, smallBusy] = openSmallWindow();
  for (auto _ : state) {
    bench::drain();
    const double before = bench::residentMiB();
    bench::StallMeter opening;
    opening.start();
    table::LoadedTableWindow loaded = await(table::loadTableWindow(
        QString::fromStdString(files.first), QString::fromStdString(files.second), std::nullopt));
    if (!loaded.window) {
      std::fprintf(stderr, "open failed: %s\n", loaded.error->errorDescription().c_str());
      std::abort();
    }
    std::unique_ptr<table::TableCompareWindow> window(loaded.window);
    window->checksDiskOnActivation = false;
    window->resize(1400, 900);
    window->show();
    bench::drain();
    bench::spinUntil([&] { return settled(*window); }, 120'000);
    bench::runFor(std::chrono::milliseconds(300));
    const double openStall = opening.stop();
    const double openBusy = opening.longestBusy();
    // The first difference is the last column's cell.
    state.counters["difference_at"] =
        static_cast<double>(window->content()->state().selectedColumn);

    table::TableGridView* grid = window->content()->grid(api::Side::left);
    bench::StallMeter scrolling;
    scrolling.start();
    press(grid, Qt::Key_Left, 20);
    QScrollBar* bar = grid->horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    bench::drain();
    bar->setValue(0);
    bench::drain();
    press(grid, Qt::Key_Right, 20);
    press(grid, Qt::Key_End);
    press(grid, Qt::Key_Home);
    bench::spinUntil([&] { return settled(*window); }, 120'000);
    bench::runFor(std::chrono::milliseconds(300));
    const double scrollStall = scrolling.stop();
    const double scrollBusy = scrolling.longestBusy();

    state.counters["small_open_stall_ms"] = smallStall;
    state.counters["small_open_busy_ms"] = smallBusy;
    state.counters["open_stall_ms"] = openStall;
    state.counters["open_busy_ms"] = openBusy;
    state.counters["scroll_stall_ms"] = scrollStall;
    state.counters["scroll_busy_ms"] = scrollBusy;
    state.counters["grown_MiB"] = bench::residentMiB() - before;
    state.counters["peak_grown_MiB"] = peakMiB() - before;
    state.counters["columns"] = static_cast<double>(window->model()->columns().size());
    state.counters["measured_columns"] =
        static_cast<double>(window->content()->state().measuredCount());
    window.reset();
    bench::drain();
  }
}
// First: its peak is its own, before the million-row table is made.
BENCHMARK(WideTableOpenAndScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

std::pair<std::string, std::string> largePair() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-table-grid-bench";
  std::filesystem::create_directories(folder);
  const std::string left = (folder / "left.csv").string();
  const std::string right = (folder / "right.csv").string();
  std::ofstream l(left);
  std::ofstream r(right);
  const char* header = "id,name,city,amount,price,qty,code,note\n";
  l << header;
  r << header;
  for (int i = 0; i < kRows; ++i) {
    const std::string row = std::to_string(i) + ",name " + std::to_string(i % 7919) + ",city " +
                            std::to_string(i % 211) + "," + std::to_string(i * 3 % 100000) + "." +
                            std::to_string(i % 100) + "," + std::to_string(i % 977) + "," +
                            std::to_string(i % 13) + ",C" + std::to_string(i % 50021) +
                            ",some longer note text for row " + std::to_string(i) + "\n";
    if (i % 1000 != 5) l << row;
    if (i % 1300 == 9) r << "x" << i << ",extra,,,,,,\n";
    r << (i % 97 == 3 ? std::to_string(i) + ",changed,city,1,2,3,4,note\n" : row);
  }
  return {left, right};
}

struct Shown {
  std::shared_ptr<TableCompareModel> model;
  std::shared_ptr<table::TableGridState> state = std::make_shared<table::TableGridState>();
  std::unique_ptr<QWidget> window;
  TableGridView* grids[2] = {};
  double openSeconds = 0;

  Shown() {
    const auto files = largePair();
    QElapsedTimer clock;
    clock.start();
    auto opened = await(TableCompareModel::open(files.first, files.second, {}, {}));
    openSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
      std::abort();
    }
    model = std::move(opened->model);
    state->view.rebuild(model->rowMap());
    state->setWidths(std::vector<double>(static_cast<std::size_t>(model->columns().size()), 120));
    window = std::make_unique<QWidget>();
    window->resize(1400, 900);
    for (int i = 0; i < 2; ++i) {
      grids[i] = new TableGridView(i == 0 ? api::Side::left : api::Side::right, model, state,
                                   window.get());
      grids[i]->setGeometry(i * 700, 0, 700, 900);
    }
    window->show();
    QApplication::processEvents();
    for (TableGridView* g : grids) g->updateContentSize();
  }

  void frame(QPointF offset) {
    for (TableGridView* g : grids) g->setScrollOffset(offset);
    for (TableGridView* g : grids) g->viewport()->repaint();
  }
  double rowHeight() const { return grids[0]->measures().rowHeight; }
  double limit() const {
    return rowHeight() * static_cast<double>(state->view.display.count()) -
           grids[0]->viewport()->height() + 2 * rowHeight();
  }
};

// Never destroyed: a static's destructor runs after the application has
// gone, and its widgets cannot be deleted then.
Shown& large() {
  static Shown* shown = new Shown;
  return *shown;
}

void report(benchmark::State& state) {
  state.counters["cached_rows"] = static_cast<double>(large().model->cacheSize());
  state.counters["open_s"] = large().openSeconds;
  state.counters["rows"] = static_cast<double>(large().model->rowMap().rowCount());
  state.counters["peak_MiB"] = peakMiB();
}

void scrollBy(benchmark::State& state, double step) {
  Shown& s = large();
  double y = 0;
  for (auto _ : state) {
    y += step;
    if (y > s.limit()) y = 0;
    s.frame(QPointF(0, y));
  }
  report(state);
}

void ScrollWheelStep(benchmark::State& state) { scrollBy(state, 3 * large().rowHeight()); }
BENCHMARK(ScrollWheelStep)->Unit(benchmark::kMillisecond);

void ScrollPage(benchmark::State& state) {
  scrollBy(state, large().grids[0]->viewport()->height());
}
BENCHMARK(ScrollPage)->Unit(benchmark::kMillisecond);

void JumpFar(benchmark::State& state) {
  Shown& s = large();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> where(0, s.limit());
  for (auto _ : state) s.frame(QPointF(0, where(random)));
  report(state);
}
BENCHMARK(JumpFar)->Unit(benchmark::kMillisecond);

void ScrollSideways(benchmark::State& state) {
  Shown& s = large();
  const double y = s.limit() / 2;
  double x = 0;
  for (auto _ : state) {
    x += 120;
    if (x > 400) x = 0;
    s.frame(QPointF(x, y));
  }
  report(state);
}
BENCHMARK(ScrollSideways)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tarvel::bench::runOffscreenBenchmarks(argc, argv); }
