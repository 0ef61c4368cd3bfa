// Opening the hex and the image window on large pairs, offscreen, one case
// per process so that the memory figures are the case's own:
//
//   hex-offset   a 300 MB pair of random bytes with 3,000 bytes changed in
//                place, compared by offset
//   hex-aligned  the same pair, aligned
//   image        a 6000 × 6000 PNG pair with 40 changed rectangles
//   gif-frames   two 8 × 8 GIF animations of 200,000 frames of one pixel
//                each, the last frame of the right one of another colour
//
// Ready: the comparison is done, the window is shown and painted once at its
// first size (the image fitted to the panes), and the events it posted are
// handled. Printed: seconds to ready, resident memory (VmRSS) before opening
// and at ready, the peak (VmHWM); for the image also the resident memory
// beyond the two decoded pictures, in bytes per canvas pixel; for the hex
// window the figures of `trv --report --hex` on the same pair; for the
// animations those of `trv --report --image` (the trv beside this
// program): wall time, processor time in user and system mode, peak.
//
//   window_open_bench CASE [FOLDER]   (built with -DTARVEL_BENCH=ON; inputs are
//                                      made in FOLDER, default /tmp, once)
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr int kGifFrames = 200'000;

// An 8 × 8 animation of kGifFrames frames of one pixel each, walking the
// canvas; with `differ` the last one has another colour.
bool writeGifFrames(const std::string& path, bool differ) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 128, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  bool ok = EGifPutScreenDesc(gif, 8, 8, 2, 0, map) == GIF_OK;
  for (int i = 0; ok && i < kGifFrames; ++i) {
    GifPixelType index = static_cast<GifPixelType>(1 + i % 2);
    if (differ && i == kGifFrames - 1) index = 3;
    ok = EGifPutImageDesc(gif, i % 8, (i / 8) % 8, 1, 1, false, nullptr) == GIF_OK &&
         EGifPutLine(gif, &index, 1) == GIF_OK;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

std::pair<std::string, std::string> gifFramesPair(const fs::path& folder) {
  const std::string left = (folder / "tarvel-open-frames-left.gif").string();
  const std::string right = (folder / "tarvel-open-frames-right.gif").string();
  if (!fs::exists(right) && (!writeGifFrames(left, false) || !writeGifFrames(right, true))) {
    std::fprintf(stderr, "window_open_bench: cannot write the animations\n");
    std::exit(2);
  }
  return {left, right};
}

// Runs the trv beside this program on the pair and prints its wall time,
// processor time and peak memory.
void reportTrvImage(const std::string& left, const std::string& right) {
  const std::string trv = (fs::read_symlink("/proc/self/exe").parent_path() / "trv").string();
  QElapsedTimer clock;
  clock.start();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(trv.c_str(), trv.c_str(), "--report", "--image", left.c_str(), right.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf(
      "  trv --report --image: %.3f s, processor %.3f s (user %.3f, system %.3f), "
      "peak %.0f MiB, exit %d\n",
      static_cast<double>(clock.nsecsElapsed()) / 1e9,
      seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime),
      seconds(usage.ru_stime), usage.ru_maxrss / 1024.0,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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

// Opens the image window on the pair, shows and paints it, prints its time
// to ready and memory as `what`, then runs `then` while it is open.
int runImagePair(const char* what, const std::string& left, const std::string& right,
                 const std::function<void(const heximage::ImageCompareModel&, double)>& then) {
  const double before = statusMiB("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  auto opened = bench::await(heximage::ImageCompareModel::open(left, right, 0));
  if (!opened) return 1;
  heximage::ImageCompareWindow window(opened->model);
  showAndPaint(window);
  report(what, static_cast<double>(clock.nsecsElapsed()) / 1e9, before);
  then(*opened->model, before);
  return 0;
}

int runImage(const fs::path& folder) {
  auto [left, right] = imagePair(folder);
  return runImagePair("image", left, right, [](const heximage::ImageCompareModel&, double before) {
    const double pixels = double(kImageSide) * kImageSide;
    const double pictures = 2 * 4 * pixels / (1024.0 * 1024.0);
    std::printf("  beyond the two pictures (%.0f MiB): %.2f bytes per pixel at ready\n", pictures,
                (statusMiB("VmRSS:") - before - pictures) * 1024.0 * 1024.0 / pixels);
  });
}

int runGifFrames(const fs::path& folder) {
  auto [left, right] = gifFramesPair(folder);
  const int code =
      runImagePair("gif-frames", left, right, [](const heximage::ImageCompareModel& model, double) {
        const auto& frames = model.frames();
        std::printf("  %zu frames, %zu differing, shown: frame %zu\n", model.frameCount(),
                    frames ? frames->differing.size() : 0, model.frame() + 1);
      });
  if (code == 0) reportTrvImage(left, right);
  return code;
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
  if (which == "gif-frames") return runGifFrames(folder);
  std::fprintf(stderr,
               "usage: window_open_bench hex-offset|hex-aligned|image|gif-frames [FOLDER]\n");
  return 2;
}
