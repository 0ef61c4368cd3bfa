// The folder window on two trees of about 100,000 items each (or of another shape), offscreen,
// beside diff -rq and trv --report on the same trees, in one run:
//
//   scan and show        window shown until its first scan's tree is on screen
//   idle after it        3 s left alone, automatic refresh on, nothing changed
//                        on disk: the scans that started by themselves (none
//                        is due) and the longest stall (the watch of both
//                        trees being set up)
//   expand differences   "expand all differences" until the last level is open
//   rescan, expanded     a rescan with those folders open, until the new tree
//                        is merged into the shown one
//   compare contents     every top row selected, "比较内容" until every pair's
//                        contents are compared and the new results are shown
//                        (the longest stall is the one goal: the results
//                        being applied and shown)
//   export: panel        "导出 HTML 报告…" from the menu bar until the save
//                        panel is on the screen
//   export: written      the panel's 导出 until the report is written and
//                        the window says so
//   diff -rq             the system's recursive compare (quick: it compares
//                        contents only of same-sized files)
//   trv --report         the command-line tool's folder report
//
// For the window, the longest stretch during which the main thread did not
// get back to its event loop is measured with a 1 ms timer: it should stay
// within a frame or two (16-32 ms). Beside it, the main thread's own CPU time
// in that stretch: on a loaded machine the rest is the wait for a core. The
// window has the application's menu bar, revalidated as in the application;
// during the export every 16 ms besides, as the events of a pointer or a
// screen reader make it; so is it during the content comparison.
//
// Offscreen unless QT_QPA_PLATFORM names a platform (accessibility.py runs
// it on X with the accessibility bridge).
//
//   folder_window_bench [path to trv] [FOLDERSxFILES, default 1000x100]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_opener.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "bench/app/frame_timing.h"
#include "engine-interface/api/folder_comparison.h"

extern char** environ;

namespace {

using namespace tarvel;
namespace fs = std::filesystem;

// The trees' shape: folders a side, files a folder.
struct Shape {
  int folders = 1000;
  int files = 100;
};

// By default 1,000 folders of 100 files per side (101,000 items). Every 97th file
// differs in size, every 211th is only on the left, every 307th only on the
// right, and every 50th folder holds a one-sided subfolder of 20 files.
fs::path makeTrees(const Shape& shape) {
  const std::string suffix =
      shape.folders == 1000 && shape.files == 100
          ? std::string()
          : "-" + std::to_string(shape.folders) + "x" + std::to_string(shape.files);
  const fs::path root = fs::temp_directory_path() / ("tarvel-folder-window-bench" + suffix);
  if (fs::exists(root / "done")) return root;
  fs::remove_all(root);
  long n = 0;
  for (int d = 0; d < shape.folders; ++d) {
    const std::string folder = "d" + std::to_string(d);
    fs::create_directories(root / "left" / folder);
    fs::create_directories(root / "right" / folder);
    for (int f = 0; f < shape.files; ++f, ++n) {
      const std::string name = folder + "/f" + std::to_string(f) + ".txt";
      const std::string text = "content of " + name + "\n";
      if (n % 307 != 5) std::ofstream(root / "left" / name) << text;
      if (n % 211 != 3) std::ofstream(root / "right" / name) << (n % 97 == 1 ? text + "+\n" : text);
    }
    if (d % 50 == 7) {
      for (int f = 0; f < 20; ++f) {
        const fs::path only = root / "left" / folder / "only";
        fs::create_directories(only);
        std::ofstream(only / ("o" + std::to_string(f))) << "o\n";
      }
    }
  }
  std::ofstream(root / "done") << "1";
  return root;
}

// Runs a program to its end, output thrown away, and gives its wall time in
// ms and its own peak memory in MiB. posix_spawn, so the child does not
// start as a copy of this process's memory.
std::pair<double, double> runPeer(const std::string& program,
                                  const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  QElapsedTimer clock;
  clock.start();
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {-1, -1};
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  return {clock.nsecsElapsed() / 1e6, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape;
  const char* trv = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], "%dx%d", &shape.folders, &shape.files) == 2) continue;
    trv = argv[i];
  }
  const fs::path root = makeTrees(shape);
  const std::string leftPath = (root / "left").string();
  const std::string rightPath = (root / "right").string();
  // The peers run first, while this process is small: a spawned child's
  // peak memory starts from its parent's.
  const auto [diffMs, diffMiB] = runPeer("diff", {"-rq", leftPath, rightPath});
  double trvMs = -1;
  double trvMiB = -1;
  if (trv != nullptr) std::tie(trvMs, trvMiB) = runPeer(trv, {"--report", leftPath, rightPath});

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  shell::MainMenu menus({});
  const QString left = QString::fromStdString((root / "left").string());
  const QString right = QString::fromStdString((root / "right").string());

  bench::StallMeter meter;
  meter.start();
  QElapsedTimer clock;
  clock.start();
  auto made = folder::makeFolderWindow(left, right, api::defaultFolderOptions(), std::nullopt);
  if (!made) return 1;
  std::unique_ptr<folder::FolderCompareWindow> window(*made);
  auto* content = window->content();
  bool scanned = false;
  QObject::connect(content, &folder::FolderCompareViewController::scanEnded,
                   [&](folder::ScanOutcome) { scanned = true; });
  window->show();
  // The first paint (fonts, styles) is the window's, not the scan's.
  QCoreApplication::processEvents();
  const double showMs = clock.nsecsElapsed() / 1e6;
  meter.stop();
  meter.start();
  if (!bench::spinUntil([&] { return scanned; })) return 1;
  const double scanMs = clock.nsecsElapsed() / 1e6;
  const double scanStall = meter.stop();
  const int rows = content->outlineModel().rowCount();

  // Counted only until the rescan below, which is asked for.
  int idleScans = 0;
  const QMetaObject::Connection idleCount =
      QObject::connect(content, &folder::FolderCompareViewController::scanEnded,
                       [&](folder::ScanOutcome) { ++idleScans; });
  meter.start();
  bench::runFor(std::chrono::seconds(3));
  bench::spinUntil([&] { return !content->isScanning() && !content->isReloading(); });
  const double idleStall = meter.stop();
  QObject::disconnect(idleCount);

  bool expanded = false;
  QObject::connect(content, &folder::FolderCompareViewController::expansionEnded,
                   [&] { expanded = true; });
  meter.start();
  clock.restart();
  content->startExpandingDifferences();
  if (!bench::spinUntil([&] { return expanded; })) return 1;
  const double expandMs = clock.nsecsElapsed() / 1e6;
  const double expandStall = meter.stop();
  const double expandBusy = meter.longestBusy();
  const QString expandStatus = content->statusText();

  scanned = false;
  meter.start();
  clock.restart();
  content->startScan();
  if (!bench::spinUntil([&] { return scanned; })) return 1;
  const double rescanMs = clock.nsecsElapsed() / 1e6;
  const double rescanStall = meter.stop();
  const double rescanBusy = meter.longestBusy();

  QTimer events;
  events.setInterval(16);
  QObject::connect(&events, &QTimer::timeout, [] { shell::MainMenu::shared()->revalidate(); });
  events.start();

  // 比较内容 from the menu bar's item over the whole trees, until its status
  // is up and the tree it changed is shown.
  QAction* compareItem = shell::testing::menuBarItem(*window, "compareContents");
  if (compareItem == nullptr) return 1;
  content->outline()->selectAll();
  bench::drain();
  bool compared = false;
  const bench::TimedStep compareStep = bench::timeStep(
      "compare contents", [&] { compareItem->trigger(); },
      [&] {
        compared = compared || content->statusText() == QStringLiteral("内容比较完成");
        return compared && !content->isReloading() && !content->isScanning();
      },
      600'000);
  if (!compareStep.ok) return 1;
  content->outline()->clearSelection();

  // The export from the menu bar's item, as its key sends it.
  QAction* exportItem = shell::testing::menuBarItem(*window, "exportHtmlReport");
  QTemporaryDir out;
  if (exportItem == nullptr || !out.isValid()) return 1;
  QFileDialog* panel = nullptr;
  const bench::TimedStep exportPanel = bench::timeStep(
      "export: panel", [&] { exportItem->trigger(); },
      [&] {
        const QList<QDialog*> sheets = platform::sheets(window.get());
        panel = sheets.isEmpty() ? nullptr : qobject_cast<QFileDialog*>(sheets.front());
        return panel != nullptr && panel->windowHandle() != nullptr &&
               panel->windowHandle()->isExposed();
      },
      60'000);
  if (!exportPanel.ok) return 1;
  const QString exported = QStringLiteral("HTML 报告已导出");
  const bench::TimedStep exportWrite = bench::timeStep(
      "export: written",
      [&] {
        panel->selectFile(out.filePath(QStringLiteral("report.html")));
        QMetaObject::invokeMethod(panel, "accept");
      },
      [&] { return content->statusText() == exported; }, 120'000);
  events.stop();
  if (!exportWrite.ok) return 1;
  const double peak = tarvel::bench::peakMiB();

  const auto counts = content->model().summary()->counts;
  std::printf("trees: %d folders x %d files a side; %u different, %u left only, %u right only\n",
              shape.folders, shape.files, counts.different, counts.leftOnly, counts.rightOnly);
  std::printf("%-22s %10.1f ms   (window made and first shown, one stretch)\n", "show", showMs);
  std::printf("%-22s %10.1f ms   longest main-thread stall %6.1f ms  (%d top rows)\n",
              "scan and show", scanMs, scanStall, rows);
  std::printf("%-22s %10d scans  longest main-thread stall %6.1f ms\n", "idle after it", idleScans,
              idleStall);
  std::printf("%-22s %10.1f ms   longest main-thread stall %6.1f ms (%.1f ms busy)  (%s)\n",
              "expand differences", expandMs, expandStall, expandBusy,
              expandStatus.toUtf8().constData());
  std::printf("%-22s %10.1f ms   longest main-thread stall %6.1f ms (%.1f ms busy)\n",
              "rescan, expanded", rescanMs, rescanStall, rescanBusy);
  for (const bench::TimedStep& step : {compareStep, exportPanel, exportWrite}) {
    std::printf("%-22s %10.1f ms   longest main-thread stall %6.1f ms (%.1f ms busy)\n",
                step.name.c_str(), step.ms, step.stall, step.cpu);
  }
  std::printf("%-22s %10.1f MiB peak (the whole program)\n", "window", peak);
  std::printf("%-22s %10.1f ms   %6.1f MiB peak   window scan / diff = %.2f\n", "diff -rq", diffMs,
              diffMiB, scanMs / diffMs);
  if (trvMs >= 0) {
    std::printf("%-22s %10.1f ms   %6.1f MiB peak   window scan / trv = %.2f\n", "trv --report",
                trvMs, trvMiB, scanMs / trvMs);
  }
  window.reset();
  return 0;
}
