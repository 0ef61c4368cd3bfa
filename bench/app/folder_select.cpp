// Selecting everything in the folder window, offscreen, at 5,000, 20,000 and
// 200,000 items (folders of 1,000 files each, every folder open):
//
//   ctrl+a               the key event, from press to return (the selection,
//                        the status line's counts)
//   menus                the menu bar's first validation after it, which asks
//                        every folder command whether it can run now
//   paint                from there to the outline painted with the selection
//   context menu         the row context menu made and validated over the
//                        whole selection
//   space                Space over the whole selection, which closes every
//                        open folder
//   copy to right        from the command to its confirmation sheet (the
//                        selection read a slice at a time, put in row order,
//                        found again and planned in the background), with
//                        the longest stretch the main thread spent away from
//                        its loop
//   compare contents     the contents of up to 50,000 selected pairs (the
//                        files of the first 50 folders) compared, from the
//                        command until the tree is reloaded after it, with
//                        the longest stretch away from the loop
//   compare all          the same over the whole tree selected again (its
//                        folders open), with the longest stretch away from
//                        the loop (the tree's reload after it included)
//   reload               a reload of the tree alone with the selection kept
//                        by the comparison's reload (its rows counted):
//                        the state captured by key, the tree fetched,
//                        installed, and its expansion and selection put back
//
// The last two stalls are given with the main thread's CPU time in them
// ("cpu"), which a busy machine does not inflate. Everything after ctrl+a
// should stay within a frame or two (16-32 ms).
//
//   folder_select_bench [largest item count, default 200000]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "bench/app/folder_bench.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 1000;

// `items` / 1,000 folders of 1,000 files a side; the first file of each
// folder differs, so "expand all differences" opens every folder.
fs::path makeTrees(int items) {
  return bench::makeFolderTrees("tarvel-folder-select-bench-" + std::to_string(items),
                                items / kFilesPerFolder, kFilesPerFolder,
                                [](const std::string& path, int f) -> std::optional<std::string> {
                                  return path + (f == 0 ? "+\n" : "\n");
                                });
}

using bench::ms;

struct Figures {
  int rows = 0;
  int selected = 0;
  double key = 0;
  double menus = 0;
  double paint = 0;
  double context = 0;
  double fold = 0;
  double copy = 0;
  double copyStall = 0;
  int pairs = 0;
  double compare = 0;
  double compareStall = 0;
  int allRows = 0;
  int keptRows = 0;  // still selected after the comparison's reload
  double compareAll = 0;
  double compareAllStall = 0;
  double compareAllCpu = 0;
  double reload = 0;
  double reloadStall = 0;
  double reloadCpu = 0;
};

bool measure(int items, Figures& out) {
  std::unique_ptr<folder::FolderCompareWindow> window = bench::openFolderWindow(makeTrees(items));
  if (!window) return false;
  folder::FolderCompareViewController* content = window->content();
  if (!bench::expandDifferences(content)) return false;
  folder::FolderOutlineView* outline = content->outline();
  outline->setFocus();
  outline->setCurrentIndex(content->outlineModel().index(0, 0));
  bench::drain();
  bench::PaintCounter painted;
  outline->viewport()->installEventFilter(&painted);

  // Ctrl+A: the key; then the menus' validation that the selection change
  // asked for (timed here, before its queued turn); then the paint.
  QElapsedTimer clock;
  clock.start();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
  QApplication::sendEvent(outline, &press);
  out.key = ms(clock);
  clock.restart();
  shell::MainMenu::shared()->refresh(window.get());
  out.menus = ms(clock);
  clock.restart();
  const int before = painted.paints;
  if (!bench::spinUntil([&] { return painted.paints > before; })) return false;
  out.paint = ms(clock);
  bench::drain();
  out.selected = static_cast<int>(outline->selectionModel()->selection().size());
  out.rows = 0;
  for (const QItemSelectionRange& range : outline->selectionModel()->selection()) {
    out.rows += range.height();
  }

  // The context menu over the selection.
  folder::ops::FolderOperations* ops = folder::ops::FolderOperations::of(content);
  clock.restart();
  ops->setClickedIndex(content->outlineModel().index(0, 0));
  std::unique_ptr<QMenu> menu(ops->makeContextMenu(outline));
  ops->setClickedIndex({});
  out.context = ms(clock);
  menu.reset();

  // Space over the whole selection closes every open folder.
  clock.restart();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(outline, &space);
  out.fold = ms(clock);
  const bool folded = !outline->isExpanded(content->outlineModel().index(0, 0));
  if (!folded) out.fold = -1;
  bench::drain();

  // Copy to the right, until its confirmation sheet asks.
  bench::StallMeter meter;
  meter.start();
  clock.restart();
  ops->perform(QStringLiteral("copyToRight"));
  if (!bench::spinUntil([&] { return platform::hasSheet(window.get()); })) return false;
  out.copy = ms(clock);
  out.copyStall = meter.stop();
  for (QDialog* sheet : platform::sheets(window.get())) sheet->reject();
  bench::spinUntil([&] { return !platform::hasSheet(window.get()) && !content->hasOperation(); });

  // Compare the contents of the files of the first 50 folders.
  folder::FolderOutlineModel& model = content->outlineModel();
  QItemSelection pairs;
  for (int row = 0; row < std::min(50, model.rowCount()); ++row) {
    const QModelIndex folder = model.index(row, 0);
    const int files = model.rowCount(folder);
    if (files == 0) continue;
    pairs.select(model.index(0, 0, folder),
                 model.index(files - 1, model.columnCount() - 1, folder));
    out.pairs += files;
  }
  outline->selectionModel()->select(pairs, QItemSelectionModel::ClearAndSelect);
  bench::drain();
  meter.start();
  clock.restart();
  ops->perform(QStringLiteral("compareContents"));
  if (!bench::spinUntil([&] { return !content->hasOperation() && !content->isReloading(); })) {
    return false;
  }
  out.compare = ms(clock);
  out.compareStall = meter.stop();

  // The whole tree, every folder open, compared and reloaded.
  if (!bench::expandDifferences(content)) return false;
  outline->selectAll();
  bench::drain();
  for (const QItemSelectionRange& range : outline->selectionModel()->selection()) {
    out.allRows += range.height();
  }
  meter.start();
  clock.restart();
  ops->perform(QStringLiteral("compareContents"));
  if (!bench::spinUntil([&] { return !content->hasOperation() && !content->isReloading(); })) {
    return false;
  }
  out.compareAll = ms(clock);
  out.compareAllStall = meter.stop();
  out.compareAllCpu = meter.longestBusy();
  bench::drain();
  for (const QItemSelectionRange& range : outline->selectionModel()->selection()) {
    out.keptRows += range.height();
  }
  bool reloaded = false;
  QObject::connect(content, &folder::FolderCompareViewController::reloadEnded,
                   [&] { reloaded = true; });
  meter.start();
  clock.restart();
  content->model().reloadTree();
  if (!bench::spinUntil([&] { return reloaded && !content->isReloading(); })) return false;
  out.reload = ms(clock);
  out.reloadStall = meter.stop();
  out.reloadCpu = meter.longestBusy();
  bench::closeFolderWindow(std::move(window));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::max(kFilesPerFolder, std::atoi(argv[1])) : 200'000;
  return bench::runFolderBenchmark(argc, argv, [&] {
    std::printf(
        "%8s %8s %8s %10s %9s %9s %11s %9s %14s %9s %8s %11s %9s %8s %11s %9s %7s %8s %10s %9s "
        "%7s\n",
        "items", "rows", "ranges", "ctrl+a ms", "menus ms", "paint ms", "context ms", "space ms",
        "copy sheet ms", "stall ms", "pairs", "compare ms", "stall ms", "all", "compare ms",
        "stall ms", "cpu ms", "kept", "reload ms", "stall ms", "cpu ms");
    for (const int items : {5'000, 20'000, 200'000}) {
      if (items > largest) break;
      Figures f;
      if (!measure(items, f)) {
        std::printf("%8d failed\n", items);
        return 1;
      }
      std::printf(
          "%8d %8d %8d %10.1f %9.1f %9.1f %11.1f %9.1f %14.1f %9.1f %8d %11.1f %9.1f %8d %11.1f "
          "%9.1f %7.1f %8d %10.1f %9.1f %7.1f\n",
          items, f.rows, f.selected, f.key, f.menus, f.paint, f.context, f.fold, f.copy,
          f.copyStall, f.pairs, f.compare, f.compareStall, f.allRows, f.compareAll,
          f.compareAllStall, f.compareAllCpu, f.keptRows, f.reload, f.reloadStall, f.reloadCpu);
      std::fflush(stdout);
    }
    std::printf("budget: a frame or two (16-32 ms) for each figure after the key; peak %.0f MiB\n",
                bench::peakMiB());
    return 0;
  });
}
