// The hex and image windows' content views on large pairs, offscreen. Each
// step changes what is shown and paints synchronously, so one iteration is
// one frame (budget 16 ms).
//
//   HexPageDifferences   a 500 MB pair (random bytes; changed bytes every
//                        ~4 MB, 64 bytes inserted every ~40 MB) under the
//                        differences filter: one page down, both grids
//                        painted; counters: rows fetched from the engine
//                        per frame
//   HexPageAll           the same pair unfiltered (31 million rows), paging
//                        in far strides: every frame fetches new rows
//   HexNextDifference    jump to the next difference and paint
//   HexLineDrawing/0..2  one screen of hex rows (50 rows, a 48-character
//                        hex line and a 16-character text line each) drawn
//                        with a new layout per line (0), from laid-out
//                        lines kept between frames (1, the grid's way for
//                        rows already seen), and laid out afresh and kept
//                        (2, the grid's way for rows never seen)
//   HexOpen              opening the 500 MB pair: read and aligned
//                        comparison, and read and comparison by offset
//                        (no peer: `cmp -l` prints every byte after the
//                        first insertion and measures its printing)
//   ImagePanZoomedOut    a 7000 × 7000 pair fitted to the pane (below 1×):
//                        pan by 100 screen pixels and paint
//   ImageZoomSteps       zoom in and out in halves between fit and 1×,
//                        painting after each step
//
// Counter peak_MiB: the process's peak resident memory.
//
//   hex_image_bench [--benchmark_filter=...]   (built with -DTARVEL_BENCH=ON)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/engine-client/engine.h"
#include "app/hex-image/hex_compare_view.h"
#include "app/hex-image/image_compare_view.h"
#include "bench/app/bench_inputs.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using bench::await;
using bench::peakMiB;
using namespace tarvel::heximage;

constexpr std::size_t kHexBytes = 500u * 1000u * 1000u;
constexpr int kImageSide = 7000;

std::filesystem::path folder() {
  static const std::filesystem::path made = [] {
    auto p = std::filesystem::temp_directory_path() / "tarvel-hex-image-bench";
    std::filesystem::create_directories(p);
    return p;
  }();
  return made;
}

std::pair<std::string, std::string> hexPair() {
  const std::string left = (folder() / "left.bin").string();
  const std::string right = (folder() / "right.bin").string();
  if (std::filesystem::exists(right) && std::filesystem::file_size(left) >= kHexBytes) {
    return {left, right};
  }
  std::mt19937_64 rng(42);
  std::string block(1 << 20, '\0');
  std::ofstream l(left, std::ios::binary);
  std::ofstream r(right, std::ios::binary);
  for (std::size_t done = 0; done < kHexBytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    const std::size_t mb = done >> 20;
    l.write(block.data(), static_cast<std::streamsize>(block.size()));
    std::string other = block;
    if (mb % 4 == 1) other[1000] = static_cast<char>(other[1000] ^ 0x5A);
    if (mb % 40 == 7) other.insert(5000, std::string(64, 'I'));
    r.write(other.data(), static_cast<std::streamsize>(other.size()));
  }
  return {left, right};
}

struct HexShown {
  std::shared_ptr<HexCompareModel> model;
  std::unique_ptr<HexCompareView> view;
  double openSeconds = 0;
};

HexShown& hexShown() {
  static HexShown shown = [] {
    HexShown s;
    auto [left, right] = hexPair();
    QElapsedTimer clock;
    clock.start();
    auto opened = await(HexCompareModel::open(left, right, true));
    s.openSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!opened) std::abort();
    s.model = opened->model;
    s.view = std::make_unique<HexCompareView>(s.model);
    s.view->resize(1400, 900);
    s.view->show();
    QCoreApplication::processEvents();
    s.view->applyViewFilter(models::ViewFilter::differences);
    return s;
  }();
  return shown;
}

void paintBoth(HexCompareView& view) {
  QImage target(view.grid(api::Side::left)->size(), QImage::Format_ARGB32);
  view.grid(api::Side::left)->render(&target);
  view.grid(api::Side::right)->render(&target);
}

void HexPageDifferences(benchmark::State& state) {
  HexShown& s = hexShown();
  QScrollBar* v = s.view->verticalScrollBar();
  const std::uint64_t before = s.model->fetchCount();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    int next = v->value() + v->pageStep();
    if (next > v->maximum()) next = 0;
    v->setValue(next);
    paintBoth(*s.view);
    ++frames;
  }
  state.counters["display_rows"] = static_cast<double>(s.view->state()->view.display.count());
  state.counters["fetches_per_frame"] =
      static_cast<double>(s.model->fetchCount() - before) / static_cast<double>(frames);
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(HexPageDifferences)->Unit(benchmark::kMillisecond);

// Every row shown: each page is new to the row cache, so every frame
// fetches and decodes a screenful from the engine.
void HexPageAll(benchmark::State& state) {
  HexShown& s = hexShown();
  s.view->applyViewFilter(models::ViewFilter::all);
  QScrollBar* v = s.view->verticalScrollBar();
  const std::uint64_t before = s.model->fetchCount();
  std::uint64_t frames = 0;
  // Far strides, so the cache never holds the next page.
  const int stride = v->maximum() / 997 + v->pageStep();
  for (auto _ : state) {
    int next = v->value() + stride;
    if (next > v->maximum()) next = next % std::max(1, v->maximum());
    v->setValue(next);
    paintBoth(*s.view);
    ++frames;
  }
  state.counters["display_rows"] = static_cast<double>(s.view->state()->view.display.count());
  state.counters["fetches_per_frame"] =
      static_cast<double>(s.model->fetchCount() - before) / static_cast<double>(frames);
  state.counters["peak_MiB"] = peakMiB();
  s.view->applyViewFilter(models::ViewFilter::differences);
}
BENCHMARK(HexPageAll)->Unit(benchmark::kMillisecond);

void HexNextDifference(benchmark::State& state) {
  HexShown& s = hexShown();
  for (auto _ : state) {
    if (!s.view->nextDifference()) s.view->firstDifference();
    paintBoth(*s.view);
  }
  state.counters["sections"] = static_cast<double>(s.model->rowMap().sections().size());
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(HexNextDifference)->Unit(benchmark::kMillisecond);

void HexLineDrawing(benchmark::State& state) {
  HexShown& s = hexShown();
  const views::EditorMetrics& metrics = s.view->grid(api::Side::left)->metrics();
  const std::vector<HexRow> rows = [&] {
    std::vector<HexRow> out;
    for (std::int64_t r = 0; r < 50; ++r) {
      if (auto row = s.model->row(r * 7919)) out.push_back(*row);
    }
    return out;
  }();
  QImage target(700, 900, QImage::Format_ARGB32_Premultiplied);
  std::vector<QStaticText> kept;
  auto laidOut = [&](const QString& text) {
    QStaticText line(text);
    line.setTextFormat(Qt::PlainText);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), metrics.font);
    return line;
  };
  for (const HexRow& row : rows) {
    kept.push_back(laidOut(QString::fromLatin1(row.leftHex)));
    kept.push_back(laidOut(QString::fromLatin1(row.leftText)));
  }
  const auto mode = state.range(0);
  for (auto _ : state) {
    target.fill(Qt::white);
    QPainter p(&target);
    p.setFont(metrics.font);
    double y = 0;
    for (std::size_t i = 0; i < rows.size(); ++i, y += metrics.lineHeight) {
      const QString hex = QString::fromLatin1(rows[i].leftHex);
      const QString text = QString::fromLatin1(rows[i].leftText);
      if (mode == 0) {
        p.drawText(QPointF(80, y + metrics.baseline), hex);
        p.drawText(QPointF(500, y + metrics.baseline), text);
      } else if (mode == 1) {
        p.drawStaticText(QPointF(80, y), kept[2 * i]);
        p.drawStaticText(QPointF(500, y), kept[2 * i + 1]);
      } else {
        kept[2 * i] = laidOut(hex);
        kept[2 * i + 1] = laidOut(text);
        p.drawStaticText(QPointF(80, y), kept[2 * i]);
        p.drawStaticText(QPointF(500, y), kept[2 * i + 1]);
      }
    }
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(HexLineDrawing)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void HexOpen(benchmark::State& state) {
  HexShown& s = hexShown();
  auto [left, right] = hexPair();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto byOffset = await(HexCompareModel::open(left, right, false));
    if (!byOffset) state.SkipWithError("the pair did not open");
    state.counters["aligned_open_s"] = s.openSeconds;
    state.counters["offset_open_s"] = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(HexOpen)->Unit(benchmark::kSecond)->Iterations(1);

std::pair<std::string, std::string> imagePair() {
  const std::string left = (folder() / "left.png").string();
  const std::string right = (folder() / "right.png").string();
  if (std::filesystem::exists(right)) return {left, right};
  bench::writeImagePair(left, right, kImageSide);
  return {left, right};
}

struct ImageShown {
  std::shared_ptr<ImageCompareModel> model;
  std::unique_ptr<ImageCompareView> view;
};

ImageShown& imageShown() {
  static ImageShown shown = [] {
    ImageShown s;
    auto [left, right] = imagePair();
    auto opened = await(ImageCompareModel::open(left, right, 0));
    if (!opened) std::abort();
    s.model = opened->model;
    s.view = std::make_unique<ImageCompareView>(s.model);
    s.view->resize(1400, 900);
    s.view->show();
    QCoreApplication::processEvents();
    return s;
  }();
  return shown;
}

void paintCanvases(ImageCompareView& view) {
  QImage target(view.canvas(api::Side::left)->size(), QImage::Format_ARGB32);
  view.canvas(api::Side::left)->render(&target);
  view.canvas(api::Side::right)->render(&target);
}

void ImagePanZoomedOut(benchmark::State& state) {
  ImageShown& s = imageShown();
  s.view->setZoom(0.3);
  paintCanvases(*s.view);  // the half-size copies are made here, once
  QPointF origin(0, 0);
  for (auto _ : state) {
    origin += QPointF(100 / 0.3, 60 / 0.3);
    if (origin.x() > kImageSide || origin.y() > kImageSide) origin = QPointF(0, 0);
    s.view->scrollTo(origin);
    paintCanvases(*s.view);
  }
  state.counters["copies_made"] = s.view->canvas(api::Side::left)->scaledCopiesMade();
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ImagePanZoomedOut)->Unit(benchmark::kMillisecond);

void ImageZoomSteps(benchmark::State& state) {
  ImageShown& s = imageShown();
  s.view->zoomToFit();
  const double fit = s.view->zoom();
  paintCanvases(*s.view);
  bool in = true;
  for (auto _ : state) {
    if (in) {
      s.view->zoomIn();
    } else {
      s.view->zoomOut();
    }
    if (s.view->zoom() >= 1) in = false;
    if (s.view->zoom() <= fit) in = true;
    paintCanvases(*s.view);
  }
  state.counters["copies_made"] = s.view->canvas(api::Side::left)->scaledCopiesMade();
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ImageZoomSteps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tarvel::bench::runOffscreenBenchmarks(argc, argv); }
