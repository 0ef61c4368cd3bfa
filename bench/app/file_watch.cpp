// The file watch behind automatic refresh, on a tree like the folder
// window's large comparisons (10,000 folders of 10 files each): how long a
// recursive watch takes to cover it and the longest it holds the main
// thread at once, and a burst of 1,000 changed files (their writes, the
// kernel's events and the one batch delivered).
#include "app/platform/file_watch.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10'000;
constexpr int kFilesPerFolder = 10;

// 100 folders of 100 folders, each with its files.
const std::string& tree() {
  static QTemporaryDir dir;
  static const std::string root = [] {
    const std::string top = dir.path().toStdString() + "/tree";
    for (int a = 0; a < kFolders / 100; ++a) {
      for (int b = 0; b < 100; ++b) {
        const std::string folder = top + "/" + std::to_string(a) + "/" + std::to_string(b);
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          std::ofstream(folder + "/f" + std::to_string(f) + ".txt") << f;
        }
      }
    }
    return top;
  }();
  return root;
}

// The whole watch until every folder is covered; the counters give the
// longest the main thread was held at once (the call itself, or one slice
// of the walk between two turns of the event loop).
void BM_RecursiveWatchOfTenThousandFolders(benchmark::State& state) {
  const std::string& root = tree();
  constexpr std::size_t kAll = kFolders + kFolders / 100 + 1;
  tarvel::platform::FileWatchService service;
  double longest = 0;
  double call = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto watch = service.watch({root}, true, [](const auto&, bool) {});
    auto last = std::chrono::steady_clock::now();
    call = std::max(call, std::chrono::duration<double, std::milli>(last - start).count());
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (service.kernelWatchCount() >= kAll || !watch->isActive()) loop.quit();
    });
    poll.start(0);
    loop.exec();
    if (!watch->isActive()) state.SkipWithError("no watch (max_user_watches too low)");
    watch.reset();
  }
  state.counters["folders"] = static_cast<double>(kAll);
  state.counters["call_ms"] = call;
  state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_RecursiveWatchOfTenThousandFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BurstOfAThousandChangesToOneBatch(benchmark::State& state) {
  const std::string& root = tree();
  tarvel::platform::FileWatchService service(
      tarvel::platform::FileWatchService::Options{.watchLimit = std::nullopt, .latencyMs = 0});
  std::size_t delivered = 0;
  auto watch = service.watch({root}, true, [&](const std::vector<std::string>& paths, bool) {
    delivered += paths.size();
  });
  {
    // Every folder watched first.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (service.kernelWatchCount() >= kFolders + kFolders / 100 + 1) loop.quit();
    });
    poll.start(0);
    loop.exec();
  }
  int round = 0;
  for (auto _ : state) {
    delivered = 0;
    ++round;
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(
          root + "/" + std::to_string(i % 100) + "/" + std::to_string(i / 100 * 10) + "/f0.txt",
          std::ios::app)
          << round;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (delivered >= 1000) loop.quit();
    });
    poll.start(0);
    loop.exec();
  }
}
BENCHMARK(BM_BurstOfAThousandChangesToOneBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
