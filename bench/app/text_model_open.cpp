// The text comparison model on a 200,000-line pair (Python source, so both
// sides are highlighted too), against the command-line tool and git on the
// same files, in one run:
//
//   open to first rows   TextCompareModel::open until its first diff is applied
//   highlight runs       ... and until both sides' first highlight runs ended
//   background re-diff   one re-diff of the opened pair (above the line limit,
//                        so in the background) until its rows are applied
//   trv --report         the command-line tool's whole text report (load,
//                        diff, print), output thrown away
//   git diff --no-index  git's diff of the same two files, output thrown away
//
// For the model, the longest stretch during which the main thread did not
// get back to its event loop is measured with a 1 ms timer: the window must
// never be held up for more than a frame (16 ms).
//
//   text_model_open_bench [runs] [path to trv]   (built with -DTARVEL_BENCH=ON)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/text/text_compare_model.h"
#include "bench/app/frame_timing.h"

extern char** environ;

namespace {

using namespace tarvel;
using bench::median;
using bench::peakMiB;
using text::TextCompareModel;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 200'000;

struct Pair {
  std::filesystem::path folder;
  std::string left;
  std::string right;
};

// Two files of 200k lines with a change every 500 lines, an insertion every
// 1,700 and a deletion every 2,300.
Pair makePair() {
  Pair p;
  p.folder = std::filesystem::temp_directory_path() / "tarvel-text-model-bench";
  std::filesystem::create_directories(p.folder);
  p.left = (p.folder / "left.py").string();
  p.right = (p.folder / "right.py").string();
  std::ofstream left(p.left);
  std::ofstream right(p.right);
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) +
                             ", \"item " + std::to_string(i) + "\")  # row\n";
    left << line;
    if (i % 2300 == 11) continue;
    right << (i % 500 == 7 ? "changed_" + std::to_string(i) + " = other()\n" : line);
    if (i % 1700 == 3) right << "inserted_" << i << "()\n";
  }
  return p;
}

// Spins the event loop until `done` holds, measuring the longest gap between
// two ticks of a 1 ms timer: how long the main thread was away.
struct Stall {
  double longestMs = 0;
};

void spinUntil(const std::function<bool()>& done, Stall& stall) {
  QEventLoop loop;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  auto last = Clock::now();
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    stall.longestMs =
        std::max(stall.longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    if (done()) loop.quit();
  });
  ticker.start();
  if (!done()) loop.exec();
}

template <class T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::optional<T>& out) {
  T value = co_await task;
  out.emplace(std::move(value));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  double ms = -1;
  double peakMiB = 0;
};

// Runs a program with its output thrown away: wall time and peak memory.
Run runQuietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  return {ms(Clock::now() - start), double(usage.ru_maxrss) / 1024.0};
}

struct Figures {
  std::vector<double> firstRows, highlighted, rediff, trv, git;
  double trvPeak = 0, gitPeak = 0;
  bool tokens = false;  // the highlight runs brought data
  std::vector<double> openStalls;
  double resident = 0;  // MiB with an opened model
  double firstRowsStall = 0, highlightStall = 0, rediffStall = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string trv = argc > 2 ? argv[2] : "";
  if (trv.empty()) {
    const auto beside = std::filesystem::canonical("/proc/self/exe").parent_path() / "trv";
    if (std::filesystem::exists(beside)) trv = beside.string();
  }
  const Pair pair = makePair();
  Figures f;

  // The other programs first, while this process is still small: a child
  // reports at least the peak of the process it was started from.
  for (int run = 0; run < runs; ++run) {
    if (!trv.empty()) {
      const Run r = runQuietly({trv, "--report", pair.left, pair.right});
      f.trv.push_back(r.ms);
      f.trvPeak = std::max(f.trvPeak, r.peakMiB);
    }
    const Run g = runQuietly({"git", "diff", "--no-index", "--no-color", pair.left, pair.right});
    f.git.push_back(g.ms);
    f.gitPeak = std::max(f.gitPeak, g.peakMiB);
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  const double before = peakMiB();
  for (int run = 0; run < runs; ++run) {
    std::optional<client::Outcome<text::OpenedComparison>> opened;
    const auto start = Clock::now();
    QCoro::Task<> task =
        storeInto(TextCompareModel::open(pair.left, pair.right, client::exactTextRules()), opened);
    Stall openStall;
    spinUntil([&] { return opened.has_value(); }, openStall);
    f.firstRows.push_back(ms(Clock::now() - start));
    f.openStalls.push_back(openStall.longestMs);
    f.resident = std::max(f.resident, bench::residentMiB());
    if (!*opened) {
      std::fprintf(stderr, "open failed: %s\n", opened->error().errorDescription().c_str());
      return 1;
    }
    std::shared_ptr<TextCompareModel> model = (*opened)->model;
    Stall highlightStall;
    spinUntil(
        [&] {
          return !model->highlightRunning(api::Side::left) &&
                 !model->highlightRunning(api::Side::right);
        },
        highlightStall);
    f.highlighted.push_back(ms(Clock::now() - start));
    f.tokens =
        model->syntax(api::Side::left).isCurrent() && model->syntax(api::Side::right).isCurrent();

    // A re-diff above the line limit: after the large-input delay, in the
    // background. The delay is the design's and not counted.
    int rows = 0;
    model->onRowsChanged = [&] { ++rows; };
    model->rediff();
    const auto requested = Clock::now();
    Stall rediffStall;
    spinUntil([&] { return rows == 1; }, rediffStall);
    f.rediff.push_back(ms(Clock::now() - requested) - 150.0);
    f.firstRowsStall = std::max(f.firstRowsStall, openStall.longestMs);
    f.highlightStall = std::max(f.highlightStall, highlightStall.longestMs);
    f.rediffStall = std::max(f.rediffStall, rediffStall.longestMs);
    if (run == 0) {
      const api::DiffStats& s = model->rowMap().stats();
      std::printf(
          "pair: %d + %lld lines, %u sections (%u changed, %u left-only, %u right-only rows)\n",
          kLines, static_cast<long long>(model->document(api::Side::right).buffer.lineCount()),
          s.sections, s.changedRows, s.leftOnlyRows, s.rightOnlyRows);
    }
  }

  const double open = median(f.firstRows);
  std::printf("%d runs, medians (ms):\n", runs);
  std::printf("  open to first rows      %8.1f   longest main-thread stall %5.1f ms\n", open,
              f.firstRowsStall);
  std::printf("  ... and highlight runs  %8.1f   longest main-thread stall %5.1f ms (%s)\n",
              median(f.highlighted), f.highlightStall,
              f.tokens ? "tokens installed" : "the engine gave no tokens");
  std::printf(
      "  background re-diff      %8.1f   longest main-thread stall %5.1f ms (delay of 150 ms not "
      "counted)\n",
      median(f.rediff), f.rediffStall);
  if (!f.trv.empty()) {
    std::printf("  trv --report            %8.1f   open/trv %.2f   peak %.0f MiB\n", median(f.trv),
                open / median(f.trv), f.trvPeak);
  }
  std::printf("  git diff --no-index     %8.1f   open/git %.2f   peak %.0f MiB\n", median(f.git),
              open / median(f.git), f.gitPeak);
  std::printf("longest stall of each open (ms):");
  for (const double stall : f.openStalls) std::printf(" %.1f", stall);
  std::printf("\nresident memory with one opened model: %.0f MiB\n", f.resident);
  std::printf("peak resident memory of this process: %.0f MiB (%.0f MiB before the first open)\n",
              peakMiB(), before);
  std::filesystem::remove_all(pair.folder);
  return 0;
}
