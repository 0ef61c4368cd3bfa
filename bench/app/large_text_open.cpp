// Opening a large text pair in the whole text window, offscreen: two files
// of 1.5 million lines, about 110 MB each, of Chinese and ASCII words (the
// right side changes a line every 997, inserts one every 3,001 and drops one
// every 4,999), written at run time into the temporary folder.
//
// Each run opens the pair as the application does (both sides loaded and
// diffed, the window built, shown and painted) and waits until both panes
// are as wide as the widest line's display columns. Reported per run: open
// to shown, open to ready (the width right), and the longest stall of the
// main thread from opening to ready and to 2 s after ready, each with the
// CPU time the main thread used in it (the rest of a stall it waited for a
// core). The goal: no stall over 50 ms.
//
//   large_text_open_bench [runs] [lines] [megabytes]   (built with -DTARVEL_BENCH=ON)
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/text/diff_pane_view.h"
#include "app/text/pane_geometry.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "bench/app/frame_timing.h"
#include "bench/app/window_bench_app.h"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
using bench::await;
using bench::drain;
using bench::runFor;
using bench::spinUntil;
using bench::StallMeter;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::filesystem::path folder() {
  const auto path = std::filesystem::temp_directory_path() / "tarvel-large-text-open-bench";
  std::filesystem::create_directories(path);
  return path;
}

// A line of words of about `bytes` bytes, Chinese words (two to four
// ideographs) and ASCII words mixed, from the generator's state.
std::string wordsLine(std::uint64_t& state, std::size_t bytes) {
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  };
  static const char* const kAscii[] = {"value", "item",  "compute", "the",  "open", "window",
                                       "line",  "x",     "result",  "data", "of",   "merge"};
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    if (next() % 2 == 0) {
      out += kAscii[next() % std::size(kAscii)];
      continue;
    }
    const std::uint32_t n = 2 + next() % 3;
    for (std::uint32_t k = 0; k < n; ++k) {
      const char32_t c = 0x4E00 + next() % 6000;
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Pair {
  std::string left;
  std::string right;
  // Display columns of each side's widest line.
  std::int64_t leftColumns = 0;
  std::int64_t rightColumns = 0;
  double leftMB = 0;
};

Pair writePair(std::int64_t lines, double megabytes, int tabWidth, const std::string& prefix = {}) {
  Pair p;
  p.left = (folder() / (prefix + "left.txt")).string();
  p.right = (folder() / (prefix + "right.txt")).string();
  std::ofstream left(p.left, std::ios::binary);
  std::ofstream right(p.right, std::ios::binary);
  const double perLine = megabytes * 1e6 / static_cast<double>(lines);
  std::uint64_t state = 12345;
  std::size_t written = 0;
  const auto columns = [tabWidth](const std::string& line) {
    return text::PaneGeometry::displayColumns(line, tabWidth);
  };
  for (std::int64_t i = 0; i < lines; ++i) {
    // Lines from a fifth to nearly twice the mean length (the last word
    // runs past the target by about five bytes).
    const double length = perLine * (0.2 + double(i * 7919 % 1000) / 625.0) - 5;
    const std::string line = wordsLine(state, static_cast<std::size_t>(std::max(length, 1.0)));
    left << line << '\n';
    written += line.size() + 1;
    p.leftColumns = std::max(p.leftColumns, columns(line));
    if (i % 4999 == 17) continue;
    const std::string other = i % 997 == 5 ? "changed " + line.substr(0, line.size() / 2) : line;
    right << other << '\n';
    p.rightColumns = std::max(p.rightColumns, columns(other));
    if (i % 3001 == 7) {
      right << "inserted " << i << '\n';
      p.rightColumns = std::max(p.rightColumns, columns("inserted " + std::to_string(i)));
    }
  }
  p.leftMB = double(written) / 1e6;
  return p;
}

// The document's width with the widest line measured (the view's when
// wider).
double expectedWidth(text::DiffPaneView& pane, std::int64_t columns) {
  return std::max<double>(pane.metrics().charWidth * static_cast<double>(columns) +
                              pane.gutterWidth() + text::DiffPaneView::textInset +
                              text::PaneGeometry::rightMargin,
                          pane.viewport()->width());
}

void openOnce(const Pair& pair) {
  StallMeter toReady;
  StallMeter toAfter;
  toReady.start();
  toAfter.start();
  const Clock::time_point start = Clock::now();
  auto opened = await(text::TextCompareModel::open(pair.left, pair.right, client::exactTextRules()));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
    std::exit(1);
  }
  const double loaded = ms(Clock::now() - start);
  auto* window = new text::TextCompareWindow(std::move(opened->model));
  window->resize(1200, 800);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  window->content()->viewDidAppear();
  text::TextCompareViewController* controller = window->content();
  controller->pane(api::Side::left)->setFocus(Qt::OtherFocusReason);
  window->repaint();
  drain();
  const double shown = ms(Clock::now() - start);
  text::DiffPaneView* left = controller->pane(api::Side::left);
  text::DiffPaneView* right = controller->pane(api::Side::right);
  const bool ready = spinUntil(
      [&] {
        return left->documentSize().width() == expectedWidth(*left, pair.leftColumns) &&
               right->documentSize().width() == expectedWidth(*right, pair.rightColumns);
      },
      60'000);
  drain();
  const double readyAt = ms(Clock::now() - start);
  if (!ready) {
    std::printf("  the width: left %.1f, right %.1f; expected %.1f and %.1f\n",
                left->documentSize().width(), right->documentSize().width(),
                expectedWidth(*left, pair.leftColumns), expectedWidth(*right, pair.rightColumns));
  }
  const double readyStall = toReady.stop();
  runFor(std::chrono::milliseconds(2000));
  const double afterStall = toAfter.stop();
  std::printf(
      "  loaded %7.1f ms   shown %7.1f ms   ready %7.1f ms%s   longest stall to ready %6.1f ms "
      "(%.1f ms of it busy), to 2 s after %6.1f ms (%.1f busy)\n",
      loaded, shown, readyAt, ready ? "" : " (width never right)", readyStall,
      toReady.longestBusy(), afterStall, toAfter.longestBusy());
  std::fflush(stdout);
  delete window;
  runFor(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  bench::WindowBenchApp app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::int64_t lines = argc > 2 ? std::max(1LL, std::atoll(argv[2])) : 1'500'000;
  const double megabytes = argc > 3 ? std::atof(argv[3]) : 110;
  const int tab = std::max(views::EditorMetrics::current().tabWidth, 1);
  const Pair pair = writePair(lines, megabytes, tab);
  std::printf("opening a pair of %lld lines, %.1f MB a side, of Chinese and ASCII words; goal: no "
              "stall over 50 ms\n",
              static_cast<long long>(lines), pair.leftMB);
  // A small pair of the same words first: what the first window of a
  // process builds once (fonts for the ideographs among it) is not counted
  // against the large pair.
  std::printf("a small pair (1,000 lines) first:\n");
  const Pair small = writePair(1000, 0.07, tab, "small-");
  openOnce(small);
  std::printf("the large pair:\n");
  for (int run = 0; run < runs; ++run) openOnce(pair);
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  std::filesystem::remove_all(folder());
  return 0;
}
