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
//   table_grid_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/table/table_compare_model.h"
#include "app/table/table_grid_view.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;
using table::TableCompareModel;
using table::TableGridView;

constexpr int kRows = 1'000'000;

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
    state->setWidths(std::vector<double>(model->summary().columns.size(), 120));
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
