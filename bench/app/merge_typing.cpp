// Typing into a conflict of the merge window's output on a 200,000-line
// three-way merge (the inputs of merge_window.cpp: 200 conflicts), offscreen,
// with the whole window (columns, output, rulers, overview, status line):
//
//   key to paint   one key press sent to the focused output until the window
//                  has handled everything it posted and the output has
//                  painted (the text in the buffer, the conflict manual, the
//                  typing run's undo step grown); keys come 60 ms apart, as
//                  fast typing does, so the delayed highlighting and the
//                  find lines' updates start and land between them
//
// The budget is 8 ms, as in the text window; percentiles are over all keys
// of all runs, the window built once per run.
//
//   merge_typing_bench [runs] [keys per run]   (built with -DTARVEL_BENCH=ON)
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/merge/merge_model.h"
#include "app/merge/merge_output_view.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "bench/app/bench_inputs.h"
#include "bench/app/frame_timing.h"
#include "bench/app/merge_window_open.h"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
using bench::drain;
using bench::percentile;
using bench::runFor;

constexpr int kLines = 200'000;

struct Inputs {
  std::string base, left, right, output;
};

Inputs inputs() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-merge-typing-bench";
  std::filesystem::create_directories(folder);
  Inputs in{(folder / "base.txt").string(), (folder / "left.txt").string(),
            (folder / "right.txt").string(), (folder / "out.txt").string()};
  std::filesystem::remove(in.output);
  bench::writeMergeInputs(in.base, in.left, in.right, kLines);
  return in;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Results {
  std::vector<double> keys;
  std::vector<double> handling;  // the key event itself
  int paintsMissed = 0;
};

void run(const Inputs& in, int keys, Results& results) {
  auto* window = bench::showMergeWindow(in.left, in.base, in.right, in.output);
  runFor(std::chrono::milliseconds(300));
  merge::MergeViewController& c = *window->content();
  merge::MergeOutputView& output = *c.output();
  output.setFocus(Qt::OtherFocusReason);
  // A conflict in the middle of the output.
  for (int k = 0; k < 100; ++k) c.nextConflict();
  const std::int64_t at = output.selection().lower;
  output.setSelection(at, at);
  runFor(std::chrono::milliseconds(300));
  bench::PaintCounter counter;
  output.viewport()->installEventFilter(&counter);

  const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ");
  for (int k = 0; k < keys; ++k) {
    const QString text = letters.mid(k % letters.size(), 1);
    const int paints = counter.paints;
    const Clock::time_point start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(&output, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(&output, &release);
    const Clock::time_point handled = Clock::now();
    drain();
    results.keys.push_back(ms(Clock::now() - start));
    results.handling.push_back(ms(handled - start));
    if (counter.paints == paints) ++results.paintsMissed;
    runFor(std::chrono::milliseconds(60));
  }
  output.viewport()->removeEventFilter(&counter);
  delete window;
  runFor(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const Inputs in = inputs();
  Results results;
  for (int i = 0; i < runs; ++i) run(in, keys, results);
  std::printf("typing into a conflict of a %d-line merge, %d runs of %d keys 60 ms apart (ms):\n",
              kLines, runs, keys);
  std::printf(
      "  key to paint  p50 %6.2f   p99 %6.2f   max %6.2f   (%zu keys, %d without a paint)\n",
      percentile(results.keys, 0.5), percentile(results.keys, 0.99), percentile(results.keys, 1.0),
      results.keys.size(), results.paintsMissed);
  std::printf("    of which the key event itself  p50 %6.2f   p99 %6.2f\n",
              percentile(results.handling, 0.5), percentile(results.handling, 0.99));
  std::printf("budget: 8 ms; peak resident memory %.0f MiB\n", bench::peakMiB());
  return 0;
}
