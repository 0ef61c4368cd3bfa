// The merge window's find bar and syntax colours on a large output: the
// inputs of merge_window.cpp (conflicts every 1,000 lines) on a 4 MB, a
// 6.5 MB (7.4 million UTF-16 units, near the most the colours cover) and a
// 50 MB merge (too long for colours), offscreen, with the whole window:
//
//   find bar        Ctrl+F's find bar shown on the output, until the output's
//                   lines for the search are made and the count is back
//   find keys       letters typed into the find field 60 ms apart, each
//                   until its search and count are back
//   keys, colours   letters typed into a conflict of the output with the
//                   colours on, 60 ms apart, then until the output is
//                   coloured again
//
// Each step reports its time and the longest main-thread stall (the stall
// meter of frame_timing.h). Goal: no stall over 50 ms.
//
//   merge_find_colours_bench [megabytes of each side, default 4 6.5 50]
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/merge/merge_output_view.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_settings.h"
#include "app/views/find_bar.h"
#include "bench/app/bench_inputs.h"
#include "bench/app/frame_timing.h"
#include "bench/app/merge_window_open.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;
using bench::spinUntil;

using Step = bench::TimedStep;

Step timed(const char* name, const std::function<void()>& action,
           const std::function<bool()>& done) {
  return bench::timeStep(name, action, done, 300'000);
}

void key(QWidget* to, int k) {
  const QString text(QChar(u'a' + k % 26));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A + k % 26, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + k % 26, Qt::NoModifier, text);
  QApplication::sendEvent(to, &release);
}

std::vector<Step> run(double megabytes) {
  // One folder per process: two runs at once leave each other's files alone.
  const fs::path folder =
      fs::temp_directory_path() / ("tarvel-merge-find-colours-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string base = (folder / "base.cpp").string();
  const std::string left = (folder / "left.cpp").string();
  const std::string right = (folder / "right.cpp").string();
  const std::string output = (folder / "out.cpp").string();
  fs::remove(output);
  // About 40 bytes a line.
  bench::writeMergeInputs(base, left, right, static_cast<int>(megabytes * 1e6 / 40));

  std::vector<Step> steps;
  merge::MergeWindow* window = bench::showMergeWindow(left, base, right, output);
  merge::MergeViewController& c = *window->content();
  merge::MergeOutputView& out = *c.output();
  const bool coloured = c.outputText().length() <= 8'388'608;
  // The first colouring of the columns and the output is not timed.
  spinUntil([&] { return !c.syntax().outputRunning; }, 300'000);
  bench::runFor(std::chrono::milliseconds(300));

  const auto findSettled = [&] { return !c.findLinesPending() && !c.findCountRunning(); };
  steps.push_back(timed(
      "find bar", [&] { c.showFindBar(); }, findSettled));
  for (int k = 0; k < 5; ++k) {
    steps.push_back(timed(
        "find key", [&] { key(c.findBar()->field(), k); }, findSettled));
    bench::runFor(std::chrono::milliseconds(60));
  }
  c.hideFindBar();

  out.setFocus(Qt::OtherFocusReason);
  for (int k = 0; k < 100; ++k) c.nextConflict();
  const std::int64_t at = out.selection().lower;
  out.setSelection(at, at);
  bench::runFor(std::chrono::milliseconds(300));
  steps.push_back(timed(
      coloured ? "keys, colours" : "keys (not coloured)",
      [&] {
        for (int k = 0; k < 10; ++k) {
          key(&out, k);
          bench::runFor(std::chrono::milliseconds(60));
        }
      },
      [&] { return !coloured || (c.syntax().output.isCurrent() && !c.syntax().outputRunning); }));
  delete window;
  bench::drain();
  fs::remove_all(folder);
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  shell::AppSettings::setSyntaxHighlighting(true);
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {4, 6.5, 50};
  std::printf("goal: no stall over 50 ms\n%9s  %-22s %9s %9s\n", "MB", "step", "ms", "stall ms");
  for (const double megabytes : sizes) {
    for (const Step& step : run(megabytes)) {
      std::printf("%9.2f  %-22s %9.1f %9.1f%s\n", megabytes, step.name.c_str(), step.ms, step.stall,
                  step.ok ? "" : "  (did not finish)");
    }
  }
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  return 0;
}
