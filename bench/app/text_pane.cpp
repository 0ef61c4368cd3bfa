// The text panes alone on a 200,000-line pair (a change every 500 lines, an
// insertion every 1,700, a deletion every 2,300, tab-indented lines),
// offscreen: two DiffPaneViews side by side over one model and view state,
// as the window places them. Each step scrolls both panes and paints both
// viewports synchronously, so one iteration is one frame (budget 16 ms).
//
//   ScrollWheelStep     three lines down (one wheel notch), laid-out lines
//                       mostly from the cache
//   ScrollPage          one page down: every row is new to the cache
//   ScrollPageCold      one page with the line cache emptied first: every
//                       visible line laid out again (the worst frame)
//   ScrollLongLine      sideways along a 2 MB line (a minified file): only
//                       the visible part is laid out
//   ContentSizeAfterEdit  the document size recomputed after an edit of
//                       one line (the widest line follows the edited line;
//                       no pass over all 200k lines)
//
// Counters: layouts built and UTF-16 units laid out per frame, and the
// process's peak resident memory (MiB).
//
//   text_pane_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/engine-client/conveniences.h"
#include "app/models/text/view_state.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;
using text::DiffPaneView;
using text::TextCompareModel;

constexpr int kLines = 200'000;

std::filesystem::path folder() {
  static const std::filesystem::path made = [] {
    auto p = std::filesystem::temp_directory_path() / "tarvel-text-pane-bench";
    std::filesystem::create_directories(p);
    return p;
  }();
  return made;
}

std::pair<std::string, std::string> largePair() {
  const std::string left = (folder() / "left.txt").string();
  const std::string right = (folder() / "right.txt").string();
  std::ofstream l(left);
  std::ofstream r(right);
  for (int i = 0; i < kLines; ++i) {
    const std::string indent(static_cast<std::size_t>(i % 4), '\t');
    const std::string line = indent + "value_" + std::to_string(i) + " = compute(" +
                             std::to_string(i % 97) + ", \"item " + std::to_string(i) +
                             "\");  // row\n";
    l << line;
    if (i % 2300 == 11) continue;
    r << (i % 500 == 7 ? indent + "changed_" + std::to_string(i) + " = other();\n" : line);
    if (i % 1700 == 3) r << "\tinserted_" << i << "();\n";
  }
  return {left, right};
}

std::pair<std::string, std::string> longLinePair() {
  const std::string left = (folder() / "long-left.js").string();
  const std::string right = (folder() / "long-right.js").string();
  std::string line;
  for (int i = 0; line.size() < 2'000'000; ++i) line += "f" + std::to_string(i) + "(x);";
  std::ofstream(left) << line << "\nleft\n";
  std::ofstream(right) << line << "\nright\n";
  return {left, right};
}

struct Shown {
  std::shared_ptr<TextCompareModel> model;
  std::shared_ptr<models::ViewState> state = std::make_shared<models::ViewState>();
  std::unique_ptr<QWidget> window;
  DiffPaneView* panes[2] = {};

  explicit Shown(std::pair<std::string, std::string> files) {
    auto opened =
        await(TextCompareModel::open(files.first, files.second, client::exactTextRules()));
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
      std::abort();
    }
    model = std::move(opened->model);
    state->rebuild(model->rowMap());
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const api::Side side : {api::Side::left, api::Side::right}) {
      panes[api::index(side)] = new DiffPaneView(side, model, state);
      panes[api::index(side)]->install(window.get());
    }
    window->resize(1400, 900);
    window->show();
    QApplication::processEvents();
  }

  // One frame: both panes scrolled to the same place and painted.
  void frame(QPointF offset) {
    for (DiffPaneView* pane : panes) pane->setScrollOffset(offset);
    for (DiffPaneView* pane : panes) pane->viewport()->repaint();
  }
  std::int64_t layouts() const {
    return panes[0]->drawCounters().layoutsBuilt + panes[1]->drawCounters().layoutsBuilt;
  }
  std::int64_t units() const {
    return panes[0]->drawCounters().charactersLaidOut + panes[1]->drawCounters().charactersLaidOut;
  }
};

Shown& large() {
  static Shown shown(largePair());
  return shown;
}

void report(benchmark::State& state, Shown& s, std::int64_t layouts, std::int64_t units) {
  const auto frames = static_cast<double>(state.iterations());
  state.counters["layouts/frame"] = static_cast<double>(s.layouts() - layouts) / frames;
  state.counters["units/frame"] = static_cast<double>(s.units() - units) / frames;
  state.counters["peak_MiB"] = peakMiB();
}

void scrollBy(benchmark::State& state, double step, bool cold) {
  Shown& s = large();
  DiffPaneView& pane = *s.panes[0];
  const double limit = pane.documentHeight() - pane.viewport()->height();
  double y = 0;
  const std::int64_t layouts = s.layouts();
  const std::int64_t units = s.units();
  for (auto _ : state) {
    y += step;
    if (y > limit) y = 0;
    if (cold) {
      for (DiffPaneView* each : s.panes) each->clearLineCache();
    }
    s.frame(QPointF(0, y));
  }
  report(state, s, layouts, units);
}

void ScrollWheelStep(benchmark::State& state) {
  scrollBy(state, 3 * large().panes[0]->metrics().lineHeight, false);
}
BENCHMARK(ScrollWheelStep)->Unit(benchmark::kMillisecond);

void ScrollPage(benchmark::State& state) {
  scrollBy(state, large().panes[0]->viewport()->height(), false);
}
BENCHMARK(ScrollPage)->Unit(benchmark::kMillisecond);

void ScrollPageCold(benchmark::State& state) {
  scrollBy(state, large().panes[0]->viewport()->height(), true);
}
BENCHMARK(ScrollPageCold)->Unit(benchmark::kMillisecond);

void ScrollLongLine(benchmark::State& state) {
  static Shown s(longLinePair());
  DiffPaneView& pane = *s.panes[0];
  const double step = pane.viewport()->width() * 0.9;
  const double limit = pane.documentSize().width() - pane.viewport()->width();
  double x = 0;
  const std::int64_t layouts = s.layouts();
  const std::int64_t units = s.units();
  for (auto _ : state) {
    x += step;
    if (x > limit) x = 0;
    s.frame(QPointF(x, 0));
  }
  report(state, s, layouts, units);
}
BENCHMARK(ScrollLongLine)->Unit(benchmark::kMillisecond);

void ContentSizeAfterEdit(benchmark::State& state) {
  Shown& s = large();
  const std::array<api::Side, 1> left{api::Side::left};
  for (auto _ : state) {
    s.model->bumpVersions(left);
    s.panes[0]->noteLinesReplaced(kLines / 2, 1, 1);
    s.panes[0]->updateContentSize();
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ContentSizeAfterEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tarvel::bench::runOffscreenBenchmarks(argc, argv); }
