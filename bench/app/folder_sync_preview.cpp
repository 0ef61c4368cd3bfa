// The synchronisation preview of the folder window, offscreen, over a
// comparison whose left side holds 200,000 files in 200 folders and whose
// right side is empty (every item is left only), and over a two-file pair;
// with the folders closed and nothing selected, and with every folder open
// and every row selected (the sheet then offers them as its scope):
//
//   open               from the command to the list filled with the plan
//                      (its sections, collapsed above 300 items), with the
//                      longest stretch the main thread spent away from its
//                      loop and when the sheet first showed
//   mode change        a click on another mode until its plan is shown
//   cancel             Cancel, until the sheet is gone and the plan dropped
//
// Each stall is given with the main thread's CPU time in it ("cpu"), which
// a busy machine does not inflate. Every stall should stay within a frame
// or two (16-32 ms), whatever the
// plan's size.
//
//   folder_sync_preview_bench [left-only item count, default 200000]
#include <QApplication>
#include <QElapsedTimer>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/platform/sheet.h"
#include "bench/app/folder_bench.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 1000;

// `items` files in folders of 1,000 on the left, nothing on the right; with
// fewer than 1,000 items, that many files at the top.
fs::path makeTrees(int items) {
  const bool top = items < kFilesPerFolder;
  return bench::makeFolderTrees("tarvel-sync-preview-bench-" + std::to_string(items),
                                top ? 0 : items / kFilesPerFolder, top ? items : kFilesPerFolder,
                                [](const std::string&, int) { return std::nullopt; });
}

using bench::ms;

struct Figures {
  std::size_t planItems = 0;
  int rows = 0;
  double sheetShown = 0;
  double open = 0;
  double openStall = 0;
  double openCpu = 0;
  double mode = 0;
  double modeStall = 0;
  double modeCpu = 0;
  double cancel = 0;
  double cancelStall = 0;
  double cancelCpu = 0;
};

folder::ops::SyncPreviewSheet* sheetOf(QWidget* window) {
  for (QDialog* sheet : platform::sheets(window)) {
    if (auto* sync = qobject_cast<folder::ops::SyncPreviewSheet*>(sheet)) return sync;
  }
  return nullptr;
}

bool filled(folder::ops::SyncPreviewSheet* sheet) {
  return sheet != nullptr && !sheet->isPlanning() && sheet->preview() != nullptr &&
         sheet->rows()->rowCount() > 0;
}

// `openAll`: every folder open and every row selected before the command.
bool measure(int items, bool openAll, Figures& out) {
  std::unique_ptr<folder::FolderCompareWindow> window = bench::openFolderWindow(makeTrees(items));
  if (!window) return false;
  folder::FolderCompareViewController* content = window->content();
  if (openAll) {
    if (!bench::expandDifferences(content)) return false;
    content->outline()->setFocus();
    content->outline()->selectAll();
  }
  bench::drain();
  folder::ops::FolderOperations* ops = folder::ops::FolderOperations::of(content);

  bench::StallMeter meter;
  QElapsedTimer clock;
  meter.start();
  clock.start();
  ops->perform(QStringLiteral("synchronizeFolders"));
  folder::ops::SyncPreviewSheet* sheet = nullptr;
  if (!bench::spinUntil([&] { return (sheet = sheetOf(window.get())) != nullptr; })) return false;
  out.sheetShown = ms(clock);
  QPointer<folder::ops::SyncPreviewSheet> guard(sheet);
  if (!bench::spinUntil([&] { return filled(guard); })) return false;
  out.open = ms(clock);
  out.openStall = meter.stop();
  out.openCpu = meter.longestBusy();
  out.planItems = sheet->plan()->items.size();
  out.rows = sheet->rows()->rowCount();
  bench::drain();

  meter.start();
  clock.restart();
  // Another mode than the one the sheet opened in (the last one clicked).
  const auto other = sheet->mode() == api::SyncMode::mirrorLeftToRight
                         ? api::SyncMode::updateLeftToRight
                         : api::SyncMode::mirrorLeftToRight;
  sheet->modeButton(static_cast<int>(other))->click();
  if (!guard->isPlanning()) return false;
  if (!bench::spinUntil([&] { return filled(guard); })) return false;
  out.mode = ms(clock);
  out.modeStall = meter.stop();
  out.modeCpu = meter.longestBusy();
  bench::drain();

  meter.start();
  clock.restart();
  sheet->cancel();
  if (!bench::spinUntil(
          [&] { return !platform::hasSheet(window.get()) && !content->hasOperation(); })) {
    return false;
  }
  out.cancel = ms(clock);
  out.cancelStall = meter.stop();
  out.cancelCpu = meter.longestBusy();
  bench::closeFolderWindow(std::move(window));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::max(kFilesPerFolder, std::atoi(argv[1])) : 200'000;
  return bench::runFolderBenchmark(argc, argv, [&] {
    std::printf("%8s %9s %10s %6s %9s %9s %9s %7s %9s %9s %7s %10s %9s %7s\n", "items", "tree",
                "plan", "rows", "sheet ms", "open ms", "stall ms", "cpu ms", "mode ms", "stall ms",
                "cpu ms", "cancel ms", "stall ms", "cpu ms");
    for (const int items : {2, largest}) {
      for (const bool openAll : {false, true}) {
        Figures f;
        if (!measure(items, openAll, f)) {
          std::printf("%8d failed\n", items);
          return 1;
        }
        std::printf(
            "%8d %9s %10zu %6d %9.1f %9.1f %9.1f %7.1f %9.1f %9.1f %7.1f %10.1f %9.1f %7.1f\n",
            items, openAll ? "open, all" : "closed", f.planItems, f.rows, f.sheetShown, f.open,
            f.openStall, f.openCpu, f.mode, f.modeStall, f.modeCpu, f.cancel, f.cancelStall,
            f.cancelCpu);
        std::fflush(stdout);
      }
    }
    std::printf("budget: a frame or two (16-32 ms) for every stall; peak %.0f MiB\n",
                bench::peakMiB());
    return 0;
  });
}
