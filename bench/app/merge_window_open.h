// Opening a merge window as the merge benchmarks do.
#pragma once

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "bench/app/frame_timing.h"

namespace tarvel::bench {

// Loads the merge (ending the run when it cannot be loaded) and shows its
// window at the benchmarks' size, active and laid out.
inline merge::MergeWindow* showMergeWindow(const std::string& left, const std::string& base,
                                           const std::string& right, const std::string& output) {
  auto loaded = await(merge::MergeModel::load(left, base, right, output));
  if (!loaded) {
    std::fprintf(stderr, "the merge could not be loaded\n");
    std::exit(1);
  }
  auto* window = new merge::MergeWindow(std::move(loaded->model));
  window->resize(1400, 900);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  window->content()->viewDidAppear();
  return window;
}

}  // namespace tarvel::bench
