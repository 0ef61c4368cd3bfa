#include "app/hex-image/image_compare_model.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/engine-client/readable_files.h"
#include "app/models/json/session_time.h"
#include "app/models/json/uuid.h"
#include "app/platform/file_names.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/functions.h"
#include "engine-interface/api/image.h"

namespace tarvel::heximage {

namespace {

bool isDevNull(const std::string& path) { return path == "/dev/null"; }

// The buffer is kept alive by the image's cleanup.
void releaseOwner(void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }

}  // namespace

std::optional<std::array<std::uint8_t, 4>> Picture::pixel(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  if (at + 4 > pixels.size()) return std::nullopt;
  std::array<std::uint8_t, 4> c{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  const unsigned alpha = c[3];
  if (alpha != 0 && alpha != 255) {
    for (int i = 0; i < 3; ++i) {
      c[i] = static_cast<std::uint8_t>(std::min(255u, (c[i] * 255u + alpha / 2) / alpha));
    }
  }
  return c;
}

QImage makeImage(const api::Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) {
    return {};
  }
  return QImage(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888_Premultiplied,
                releaseOwner, new std::shared_ptr<const void>(pixels.owner()));
}

QImage makeMarks(const api::Bytes& classes, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || classes.size() < static_cast<std::size_t>(width) * height) {
    return {};
  }
  QImage marks(classes.data(), static_cast<int>(width), static_cast<int>(height),
               static_cast<qsizetype>(width), QImage::Format_Indexed8, releaseOwner,
               new std::shared_ptr<const void>(classes.owner()));
  marks.setColorTable({0, kDifferentColour, kOneSidedColour, kOneSidedColour, 0});
  return marks;
}

namespace {

// The engine's refusals of a picture in the window's own words, which name
// the file and give a picture's size in pixels (the engine's "too large"
// speaks of bytes).
client::CallError loadError(const std::string& path, api::EngineError error) {
  const QString name = platform::shownFileName(path);
  if (error.get_if<api::EngineError::NotImage>()) {
    return client::InternalError{"ImageCompareModel.load", shell::userMessage(error)};
  }
  if (const auto* big = error.get_if<api::EngineError::TooLarge>();
      big && big->limit == kMaxImagePixels) {
    const auto size = api::imageDeclaredSize(path);
    if (size && std::uint64_t{size->width} * size->height <= kMaxImagePixels) {
      // Each frame fits; all of them together do not.
      return client::InternalError{
          "ImageCompareModel.load",
          QStringLiteral("“%1”的各帧共 %2\u00A0像素，超过了 5000\u00A0万像素的上限。")
              .arg(name)
              .arg(big->size)
              .toStdString()};
    }
    // The engine counts the pixels; its own reading of the header gives
    // the dimensions, for every format it decodes.
    if (const auto size = api::imageDeclaredSize(path)) {
      return client::InternalError{
          "ImageCompareModel.load",
          QStringLiteral("“%1”太大（%2 × %3\u00A0像素），超过了 5000\u00A0万像素的上限。")
              .arg(name)
              .arg(size->width)
              .arg(size->height)
              .toStdString()};
    }
  }
  return error;
}

}  // namespace

client::Outcome<Picture> Picture::load(const std::string& path, std::size_t frame) {
  Picture picture;
  picture.path = path;
  picture.frame = frame;
  if (isDevNull(path)) return picture;
  if (auto readable = client::checkReadable(path); !readable) {
    return std::unexpected(std::move(readable.error()));
  }
  auto stamp = api::fileStamp(path);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  auto decoded = api::decodeImageFrame(path, kMaxImagePixels, frame);
  if (!decoded) return std::unexpected(loadError(path, std::move(decoded.error())));
  picture.frames = decoded->frames;
  picture.depth = decoded->depth;
  picture.width = decoded->image.width;
  picture.height = decoded->image.height;
  picture.pixels = std::move(decoded->image.pixels);
  picture.deep = std::move(decoded->deep);
  if (!decoded->image.format.empty()) {
    std::string format = decoded->image.format;
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    picture.format = std::move(format);
  }
  picture.stamp = *stamp;
  picture.image = makeImage(picture.pixels, picture.width, picture.height);
  return picture;
}

namespace {

// What differs over all frames of the two files.
client::Outcome<api::ImageFramesSummary> summarize(const std::string& left,
                                                   const std::string& right,
                                                   std::uint8_t tolerance) {
  // A missing side holds one empty frame.
  const auto count = [](const std::string& path) -> client::Outcome<std::size_t> {
    auto frame = api::decodeImageFrame(path, kMaxImagePixels, SIZE_MAX);
    if (!frame) return std::unexpected(loadError(path, std::move(frame.error())));
    return frame->frames;
  };
  if (isDevNull(left) || isDevNull(right)) {
    auto frames = count(isDevNull(left) ? right : left);
    if (!frames) return std::unexpected(std::move(frames.error()));
    api::ImageFramesSummary summary;
    (isDevNull(left) ? summary.rightFrames : summary.leftFrames) = *frames;
    (isDevNull(left) ? summary.leftFrames : summary.rightFrames) = 1;
    for (std::size_t i = 0; i < *frames; ++i) summary.differing.push_back(i);
    return summary;
  }
  auto summary = api::summarizeImageFrames(left, right, kMaxImagePixels, tolerance);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return std::move(*summary);
}

// Whether the pair's frames are to be compared with all the others: a file
// of several frames, or two icons, whose pictures pair by size and depth
// even when each holds one.
bool comparesFrames(const Picture& l, const Picture& r) {
  const auto keyed = [](const Picture& p) { return p.depth != 0 || p.pairedByKey; };
  return std::max(l.frames, r.frames) > 1 || (keyed(l) && keyed(r));
}

// Which frame of each file pair `index` shows.
struct FrameSides {
  std::size_t left = 0;
  std::size_t right = 0;
  bool byKey = false;
};

FrameSides sidesOf(const std::optional<api::ImageFramesSummary>& frames, std::size_t index) {
  if (frames && index < frames->pairs.size()) {
    const api::ImageFramePair& pair = frames->pairs[index];
    return {pair.left.value_or(kNoFrame), pair.right.value_or(kNoFrame), true};
  }
  return {index, index, false};
}

// Decodes the two frames `sides` names, unless `l` and `r` already are
// them and nothing is to be read `anew`.
client::Outcome<void> loadSides(Picture& l, Picture& r, const FrameSides& sides, bool anew) {
  if (anew || l.frame != sides.left || r.frame != sides.right) {
    auto nl = Picture::load(l.path, sides.left);
    if (!nl) return std::unexpected(std::move(nl.error()));
    auto nr = Picture::load(r.path, sides.right);
    if (!nr) return std::unexpected(std::move(nr.error()));
    l = std::move(*nl);
    r = std::move(*nr);
  }
  l.pairedByKey = r.pairedByKey = sides.byKey;
  return {};
}

}  // namespace

api::Result<ComparedImages> computeImages(const Picture& left, const Picture& right,
                                          std::uint8_t tolerance) {
  const auto pixels = [](const Picture& p) {
    return api::ImagePixels{
        p.pixels.span(),
        p.deep ? std::span<const std::uint16_t>(*p.deep) : std::span<const std::uint16_t>(),
        p.width, p.height};
  };
  auto result = api::classifyImages(pixels(left), pixels(right), tolerance);
  if (!result) return std::unexpected(std::move(result.error()));
  ComparedImages compared;
  compared.marks = makeMarks(result->classes, result->comparison.width, result->comparison.height);
  compared.comparison = std::move(result->comparison);
  return compared;
}

QCoro::Task<client::Outcome<OpenedImageModel>> ImageCompareModel::open(std::string left,
                                                                       std::string right,
                                                                       std::uint8_t tolerance) {
  auto leftLoad = client::Engine::background([path = left] { return Picture::load(path); });
  auto rightLoad = client::Engine::background([path = right] { return Picture::load(path); });
  client::Outcome<Picture> l = co_await leftLoad;
  client::Outcome<Picture> r = co_await rightLoad;
  if (!l) co_return std::unexpected(std::move(l.error()));
  if (!r) co_return std::unexpected(std::move(r.error()));
  std::optional<api::ImageFramesSummary> frames;
  std::size_t first = 0;
  if (comparesFrames(*l, *r)) {
    // Every frame is compared; the window opens on the first that differs.
    auto summary = client::Engine::background(
        [lp = l->path, rp = r->path, tolerance] { return summarize(lp, rp, tolerance); });
    client::Outcome<api::ImageFramesSummary> found = co_await summary;
    if (!found) co_return std::unexpected(std::move(found.error()));
    frames = std::move(*found);
    if (!frames->differing.empty()) first = frames->differing.front();
    const FrameSides sides = sidesOf(frames, first);
    if (sides.left != l->frame || sides.right != r->frame) {
      auto leftFrame = client::Engine::background(
          [path = left, at = sides.left] { return Picture::load(path, at); });
      auto rightFrame = client::Engine::background(
          [path = right, at = sides.right] { return Picture::load(path, at); });
      l = co_await leftFrame;
      r = co_await rightFrame;
      if (!l) co_return std::unexpected(std::move(l.error()));
      if (!r) co_return std::unexpected(std::move(r.error()));
    }
    l->pairedByKey = r->pairedByKey = sides.byKey;
  }
  auto compute = client::Engine::background(
      [lp = *l, rp = *r, tolerance] { return computeImages(lp, rp, tolerance); });
  client::Outcome<ComparedImages> compared = co_await compute;
  if (!compared) co_return std::unexpected(std::move(compared.error()));
  co_return OpenedImageModel{std::make_shared<ImageCompareModel>(
      std::move(*l), std::move(*r), std::move(*compared), tolerance, std::move(frames), first)};
}

ImageCompareModel::ImageCompareModel(Picture l, Picture r, ComparedImages compared,
                                     std::uint8_t tol,
                                     std::optional<api::ImageFramesSummary> frames,
                                     std::size_t frame)
    : left(std::move(l)),
      right(std::move(r)),
      tolerance(tol),
      comparison_(std::move(compared.comparison)),
      marks_(std::move(compared.marks)),
      frames_(std::move(frames)),
      frame_(frame),
      wantedFrame_(frame) {}

void ImageCompareModel::showFrame(std::size_t index) {
  if (index >= frameCount()) return;
  wantedFrame_ = index;
  reloadRequested = true;
  compare();
}

void ImageCompareModel::compare() {
  if (isComparing_) {
    pending_ = true;
    return;
  }
  run(weak_from_this());
}

namespace {
struct RunOutcome {
  Picture left;
  Picture right;
  ComparedImages compared;
  std::optional<api::ImageFramesSummary> frames;
  std::size_t frame = 0;
};
}  // namespace

QCoro::Task<> ImageCompareModel::run(std::weak_ptr<ImageCompareModel> weak) {
  for (;;) {
    std::shared_ptr<ImageCompareModel> model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = true;
    const bool reload = std::exchange(model->reloadRequested, false);
    auto call = client::Engine::background([l = model->left, r = model->right,
                                            tolerance = model->tolerance, reload,
                                            frame = model->wantedFrame_,
                                            before = model->frames_]() mutable
                                           -> client::Outcome<RunOutcome> {
      if (reload) {
        if (auto loaded = loadSides(l, r, sidesOf(before, frame), true); !loaded) {
          return std::unexpected(std::move(loaded.error()));
        }
      }
      // The other frames count as much as the one shown: their summary
      // follows every change of the files or the tolerance.
      std::optional<api::ImageFramesSummary> frames;
      if (comparesFrames(l, r)) {
        auto summary = summarize(l.path, r.path, tolerance);
        if (!summary) return std::unexpected(std::move(summary.error()));
        frames = std::move(*summary);
        // Files changed on disk may pair their pictures otherwise now.
        if (auto loaded = loadSides(l, r, sidesOf(frames, frame), false); !loaded) {
          return std::unexpected(std::move(loaded.error()));
        }
      }
      auto compared = computeImages(l, r, tolerance);
      if (!compared) return std::unexpected(std::move(compared.error()));
      return RunOutcome{std::move(l), std::move(r), std::move(*compared), std::move(frames), frame};
    });
    model.reset();
    client::Outcome<RunOutcome> outcome = co_await call;
    model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = false;
    if (model->pending_) {
      model->reloadRequested = model->reloadRequested || reload;
      model->pending_ = false;
      continue;
    }
    if (outcome) {
      model->left = std::move(outcome->left);
      model->right = std::move(outcome->right);
      model->comparison_ = std::move(outcome->compared.comparison);
      model->marks_ = std::move(outcome->compared.marks);
      model->frames_ = std::move(outcome->frames);
      model->frame_ = outcome->frame;
    } else if (model->onError) {
      model->onError(outcome.error());
    }
    if (model->onResultChanged) model->onResultChanged();
    co_return;
  }
}

models::SessionDescriptor ImageCompareModel::sessionDescriptor(const std::string& mode) const {
  models::SessionDescriptor d(models::ComparisonKind::image,
                              std::filesystem::path(left.path).lexically_normal().string(),
                              std::filesystem::path(right.path).lexically_normal().string(),
                              models::currentTime(), models::Uuid::random());
  models::ImageSessionOptions options;
  options.mode = mode;
  options.tolerance = tolerance;
  d.image = options;
  return d;
}

QCoro::Task<client::Outcome<bool>> ImageCompareModel::hasExternalChanges() const {
  std::vector<std::string> paths;
  std::vector<api::FileStamp> stored;
  for (const Picture* p : {&left, &right}) {
    if (isDevNull(p->path)) continue;
    paths.push_back(p->path);
    if (p->stamp) stored.push_back(*p->stamp);
  }
  auto call = client::Engine::background([paths, stored]() -> api::Result<bool> {
    std::vector<api::FileStamp> current;
    for (const auto& path : paths) {
      auto stamp = api::fileStamp(path);
      if (!stamp) return std::unexpected(std::move(stamp.error()));
      current.push_back(*stamp);
    }
    return current != stored;
  });
  client::Outcome<bool> outcome = co_await call;
  co_return outcome;
}

}  // namespace tarvel::heximage
