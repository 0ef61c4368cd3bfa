// The synchronisation preview of the folder window, offscreen, over three
// pairs: a left side of 200,000 files in 200 folders with an empty right
// side (every item is left only); the same left side with, in its first 100
// folders, 334 newer files of two bytes on the right, which updating the
// right side skips (166,600 copies into 100 new folders, 33,400 skipped);
// and a two-file pair. Each with the folders closed and nothing selected,
// and with every folder open and every row selected (the sheet then offers
// them as its scope):
//
//   open               from the menu item (as its key sends it) to the list
//                      filled with the plan (its sections, collapsed above
//                      300 items) in a sheet on the screen, with the longest stretch the main thread
//                      spent away from its loop and when the sheet first
//                      showed
//   mode change        a click on another mode until its plan is shown
//   cancel             Cancel, until the sheet is gone and the plan dropped
//
// The window has the application's menu bar with the application's own
// responder behind it (saving a session asks the window for its session
// descriptor), and the bar is revalidated every 16 ms while a figure is
// taken, as the events of a pointer or a screen reader make it: a window
// that asks the engine something there waits whenever the engine holds
// that for a plan.
//
// Each stall is given with the main thread's CPU time in it ("cpu"), which
// a busy machine does not inflate. Every stall should stay within a frame
// or two (16-32 ms), whatever the plan's size. Offscreen unless
// QT_QPA_PLATFORM names a platform; on X with the accessibility bridge on
// and off (its first line says which):
//
//   folder_sync_preview_bench [left-only item count, default 200000]
//   accessibility.py [--off] [--listen] folder_sync_preview_bench [count]
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/appearance.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "bench/app/application_windows.h"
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

// The pair whose update skips entries: 200 folders of 1,000 one-byte files
// on the left; in the first 100 of them, 334 files of the same names of two
// bytes on the right, a day newer.
fs::path makeSkippingTrees() {
  const fs::path root = fs::temp_directory_path() / "tarvel-sync-preview-bench-skipping";
  if (fs::exists(root / "done")) return root;
  fs::remove_all(root);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  const auto newer = old + std::chrono::hours(24);
  for (int d = 0; d < 200; ++d) {
    const std::string folder = "d" + std::to_string(d);
    fs::create_directories(root / "left" / folder);
    if (d < 100) fs::create_directories(root / "right" / folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::string name = folder + "/f" + std::to_string(f) + ".txt";
      std::ofstream(root / "left" / name) << 'x';
      fs::last_write_time(root / "left" / name, old);
      if (d < 100 && f < 334) {
        std::ofstream(root / "right" / name) << "yy";
        fs::last_write_time(root / "right" / name, newer);
      }
    }
  }
  std::ofstream(root / "done") << "1";
  return root;
}

using bench::ms;

struct Figures {
  std::size_t planItems = 0;
  std::size_t skipped = 0;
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

// The list filled with the plan, in a sheet on the screen (a small plan is
// ready before the window manager has mapped the sheet).
bool filled(folder::ops::SyncPreviewSheet* sheet) {
  return sheet != nullptr && !sheet->isPlanning() && sheet->preview() != nullptr &&
         sheet->rows()->rowCount() > 0 && sheet->windowHandle() != nullptr &&
         sheet->windowHandle()->isExposed();
}

// `openAll`: every folder open and every row selected before the command.
bool measure(const fs::path& trees, bool openAll, Figures& out) {
  std::unique_ptr<folder::FolderCompareWindow> window = bench::openFolderWindow(trees);
  if (!window) return false;
  // On the screen before the key, as a user sees it: on X a new window is
  // mapped and painted some turns after show(), and a small pair's scan
  // ends before that; its first paint is the window's opening, not the
  // preview's.
  QWindow* shown = window->windowHandle();
  if (shown == nullptr || !bench::spinUntil([&] { return shown->isExposed(); })) return false;
  // In front, as the application shows it: saving its session is offered.
  if (auto* app = dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder())) {
    app->present(window.get(), std::nullopt);
  }
  QAction* synchronize = shell::testing::menuBarItem(*window, "synchronizeFolders");
  if (synchronize == nullptr) return false;
  bench::MenuRevalidation revalidation;
  folder::FolderCompareViewController* content = window->content();
  if (openAll) {
    if (!bench::expandDifferences(content)) return false;
    content->outline()->setFocus();
    content->outline()->selectAll();
  }
  bench::drain();

  bench::StallMeter meter;
  QElapsedTimer clock;
  meter.start();
  clock.start();
  synchronize->trigger();
  folder::ops::SyncPreviewSheet* sheet = nullptr;
  if (!bench::spinUntil([&] { return (sheet = sheetOf(window.get())) != nullptr; })) return false;
  out.sheetShown = ms(clock);
  QPointer<folder::ops::SyncPreviewSheet> guard(sheet);
  if (!bench::spinUntil([&] { return filled(guard); })) return false;
  out.open = ms(clock);
  out.openStall = meter.stop();
  out.openCpu = meter.longestBusy();
  out.planItems = sheet->plan()->items.size();
  out.skipped = sheet->plan()->skipped.size();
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
    // The application's own responder, behind every window's bar, with
    // its lists of past comparisons in a folder of the benchmark's own.
    bench::ApplicationResponder responder;
    // The application's style, as main() sets it.
    platform::captureSystemPalette();
    std::printf("platform %s, accessibility %s\n", qPrintable(QGuiApplication::platformName()),
                bench::accessibilityState());
    std::printf("%8s %9s %10s %7s %6s %9s %9s %9s %7s %9s %9s %7s %10s %9s %7s\n", "pair",
                "tree", "plan", "skipped", "rows", "sheet ms", "open ms", "stall ms", "cpu ms",
                "mode ms", "stall ms", "cpu ms", "cancel ms", "stall ms", "cpu ms");
    struct Pair {
      std::string name;
      fs::path trees;
    };
    const Pair pairs[] = {{"2", makeTrees(2)},
                          {std::to_string(largest), makeTrees(largest)},
                          {"skipping", makeSkippingTrees()}};
    int status = 0;
    for (const Pair& pair : pairs) {
      for (const bool openAll : {false, true}) {
        // Every opening in the update mode, the one that skips.
        platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::integer(0));
        Figures f;
        if (!measure(pair.trees, openAll, f)) {
          std::printf("%8s failed\n", pair.name.c_str());
          status = 1;
          break;
        }
        std::printf(
            "%8s %9s %10zu %7zu %6d %9.1f %9.1f %9.1f %7.1f %9.1f %9.1f %7.1f %10.1f %9.1f "
            "%7.1f\n",
            pair.name.c_str(), openAll ? "open, all" : "closed", f.planItems, f.skipped, f.rows,
            f.sheetShown, f.open, f.openStall, f.openCpu, f.mode, f.modeStall, f.modeCpu,
            f.cancel, f.cancelStall, f.cancelCpu);
        std::fflush(stdout);
      }
      if (status != 0) break;
    }
    shell::CommandRouter::setApplicationResponder(nullptr);
    std::printf("budget: a frame or two (16-32 ms) for every stall; peak %.0f MiB\n",
                bench::peakMiB());
    return status;
  });
}
