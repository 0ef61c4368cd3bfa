// Opening the hex and the image window on large pairs, offscreen, one case
// per process so that the memory figures are the case's own:
//
//   hex-offset   a 300 MB pair of random bytes with 3,000 bytes changed in
//                place, compared by offset
//   hex-aligned  the same pair, aligned
//   image        a 6000 × 6000 PNG pair with 40 changed rectangles
//
// Ready: the comparison is done, the window is shown and painted once at its
// first size (the image fitted to the panes), and the events it posted are
// handled. Printed: seconds to ready, resident memory (VmRSS) before opening
// and at ready, the peak (VmHWM); for the image also the resident memory
// beyond the two decoded pictures, in bytes per canvas pixel; for the hex
// window the figures of `trv --report --hex` on the same pair.
//
//   window_open_bench CASE [FOLDER]   (built with -DTARVEL_BENCH=ON; inputs are
//                                      made in FOLDER, default /tmp, once)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/hex-image/hex_compare_window.h"
#include "app/hex-image/image_compare_window.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "bench/app/bench_inputs.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;

constexpr std::size_t kHexBytes = 300u * 1000u * 1000u;
constexpr int kChangedBytes = 3000;
constexpr int kImageSide = 6000;

// "VmRSS" or "VmHWM" of this process, in MiB.
double statusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  }
  return 0;
}

std::pair<std::string, std::string> hexPair(const fs::path& folder) {
  const std::string left = (folder / "tarvel-open-left.bin").string();
  const std::string right = (folder / "tarvel-open-right.bin").string();
  if (fs::exists(right) && fs::file_size(right) == kHexBytes) return {left, right};
  std::mt19937_64 rng(42);
  std::string bytes(kHexBytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  std::ofstream(left, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kHexBytes));
  for (int k = 0; k < kChangedBytes; ++k) {
    const std::size_t at = rng() % kHexBytes;
    bytes[at] = static_cast<char>(~bytes[at]);
  }
  std::ofstream(right, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kHexBytes));
  return {left, right};
}

std::pair<std::string, std::string> imagePair(const fs::path& folder) {
  const std::string left = (folder / "tarvel-open-left.png").string();
  const std::string right = (folder / "tarvel-open-right.png").string();
  if (fs::exists(right)) return {left, right};
  bench::writeImagePair(left, right, kImageSide);
  return {left, right};
}

void showAndPaint(QWidget& window) {
  window.resize(1400, 900);
  window.show();
  QCoreApplication::processEvents();
  QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
  window.render(&target);
  QCoreApplication::processEvents();
}

void report(const char* what, double seconds, double before) {
  std::printf("%-12s ready %.3f s   resident before %.0f MiB, at ready %.0f MiB, peak %.0f MiB\n",
              what, seconds, before, statusMiB("VmRSS:"), statusMiB("VmHWM:"));
}

int runHex(const fs::path& folder, bool aligned) {
  auto [left, right] = hexPair(folder);
  const double before = statusMiB("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  auto opened = bench::await(heximage::HexCompareModel::open(left, right, aligned));
  if (!opened) return 1;
  heximage::HexCompareWindow window(opened->model);
  showAndPaint(window);
  report(aligned ? "hex-aligned" : "hex-offset", static_cast<double>(clock.nsecsElapsed()) / 1e9,
         before);
  std::printf("  %lld rows, %llu bytes changed\n",
              static_cast<long long>(opened->model->rowMap().rowCount()),
              static_cast<unsigned long long>(opened->model->summary().changedBytes));
  return 0;
}

int runImage(const fs::path& folder) {
  auto [left, right] = imagePair(folder);
  const double before = statusMiB("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  auto opened = bench::await(heximage::ImageCompareModel::open(left, right, 0));
  if (!opened) return 1;
  heximage::ImageCompareWindow window(opened->model);
  showAndPaint(window);
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  report("image", seconds, before);
  const double pixels = double(kImageSide) * kImageSide;
  const double pictures = 2 * 4 * pixels / (1024.0 * 1024.0);
  std::printf("  beyond the two pictures (%.0f MiB): %.2f bytes per pixel at ready\n", pictures,
              (statusMiB("VmRSS:") - before - pictures) * 1024.0 * 1024.0 / pixels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  const std::string which = argc > 1 ? argv[1] : "";
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  if (which == "hex-offset") return runHex(folder, false);
  if (which == "hex-aligned") return runHex(folder, true);
  if (which == "image") return runImage(folder);
  std::fprintf(stderr, "usage: window_open_bench hex-offset|hex-aligned|image [FOLDER]\n");
  return 2;
}
