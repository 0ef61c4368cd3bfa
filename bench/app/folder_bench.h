// What the folder window benchmarks share: their application, their
// trees, a shown window over two trees once its first scan is in, and
// "expand all differences" run to its end.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_opener.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_settings.h"
#include "app/shell/main_menu.h"
#include "bench/app/frame_timing.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::bench {

// Runs `body` in the application a folder window benchmark needs:
// offscreen unless the environment names a platform, settings in memory,
// no automatic refresh, and the application's menu bar, as every window
// has one (a change of selection or focus revalidates its items).
inline int runFolderBenchmark(int argc, char** argv, const std::function<int()>& body) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  shell::AppSettings::setAutoRefresh(false);
  shell::MainMenu menus({});
  return body();
}

// Milliseconds on a running clock.
inline double ms(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

// Two trees under the temporary folder `name`, made once and kept: on the
// left `folders` folders "d0", "d1", … of `files` files "f0.txt", … each
// holding its own relative path (with no folders, the files at the top); on
// the right, for each of them, what `right` gives for its relative path and
// number, or no file (a folder there only where it holds one).
inline std::filesystem::path makeFolderTrees(
    const std::string& name, int folders, int files,
    const std::function<std::optional<std::string>(const std::string&, int)>& right) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / name;
  if (fs::exists(root / "done")) return root;
  fs::remove_all(root);
  fs::create_directories(root / "left");
  fs::create_directories(root / "right");
  for (int d = 0; d < std::max(folders, 1); ++d) {
    const std::string folder = folders > 0 ? "d" + std::to_string(d) + "/" : std::string();
    fs::create_directories(root / "left" / folder);
    for (int f = 0; f < files; ++f) {
      const std::string path = folder + "f" + std::to_string(f) + ".txt";
      std::ofstream(root / "left" / path) << path << '\n';
      if (const std::optional<std::string> text = right(path, f)) {
        fs::create_directories(root / "right" / folder);
        std::ofstream(root / "right" / path) << *text;
      }
    }
  }
  std::ofstream(root / "done") << "1";
  return root;
}

// The folder window over `root`/left and `root`/right, 1200 × 800 and
// shown, once its first scan and the tree's reload are done; none when it
// could not be made or the scan did not end.
inline std::unique_ptr<folder::FolderCompareWindow> openFolderWindow(
    const std::filesystem::path& root) {
  auto made = folder::makeFolderWindow(QString::fromStdString((root / "left").string()),
                                       QString::fromStdString((root / "right").string()),
                                       api::defaultFolderOptions(), std::nullopt);
  if (!made) return nullptr;
  std::unique_ptr<folder::FolderCompareWindow> window(*made);
  folder::FolderCompareViewController* content = window->content();
  bool scanned = false;
  QObject::connect(content, &folder::FolderCompareViewController::scanEnded,
                   [&](folder::ScanOutcome) { scanned = true; });
  window->resize(1200, 800);
  window->show();
  if (!spinUntil([&] { return scanned && !content->isReloading(); })) return nullptr;
  return window;
}

// Closes the window and lets what it posted run.
inline void closeFolderWindow(std::unique_ptr<folder::FolderCompareWindow> window) {
  window->close();
  window.reset();
  drain();
}

// "Expand all differences" until its last level is open; false when it
// did not end.
inline bool expandDifferences(folder::FolderCompareViewController* content) {
  bool expanded = false;
  const QMetaObject::Connection ended = QObject::connect(
      content, &folder::FolderCompareViewController::expansionEnded, [&] { expanded = true; });
  content->startExpandingDifferences();
  const bool done = spinUntil([&] { return expanded; });
  QObject::disconnect(ended);
  return done;
}

}  // namespace tarvel::bench
