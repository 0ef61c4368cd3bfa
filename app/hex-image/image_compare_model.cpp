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
    if (size) {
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

// One side's file as read for a comparison: its frames, read once, and the
// stamp taken before the read. No reader for "/dev/null".
struct SideFile {
  std::string path;
  std::optional<api::FileStamp> stamp;
  std::shared_ptr<api::ImageFrameReader> frames;
};

// Reads a file for its frames, failing as `ImageCompareModel::open` says.
client::Outcome<SideFile> readSide(const std::string& path) {
  SideFile file{path, std::nullopt, nullptr};
  if (isDevNull(path)) return file;
  if (auto readable = client::checkReadable(path); !readable) {
    return std::unexpected(std::move(readable.error()));
  }
  auto stamp = api::fileStamp(path);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  auto reader = api::ImageFrameReader::open(path, kMaxImagePixels);
  if (!reader) return std::unexpected(loadError(path, std::move(reader.error())));
  file.stamp = *stamp;
  file.frames = std::move(*reader);
  return file;
}

// The picture of frame `index` of `file`, decoded as `decoded`.
Picture pictureOf(const SideFile& file, api::ImageFrame decoded, std::size_t index) {
  Picture picture;
  picture.path = file.path;
  picture.frame = index;
  picture.frames = decoded.frames;
  picture.depth = decoded.depth;
  picture.width = decoded.image.width;
  picture.height = decoded.image.height;
  picture.pixels = std::move(decoded.image.pixels);
  picture.deep = std::move(decoded.deep);
  if (!decoded.image.format.empty()) {
    std::string format = std::move(decoded.image.format);
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    picture.format = std::move(format);
  }
  picture.stamp = file.stamp;
  picture.image = makeImage(picture.pixels, picture.width, picture.height);
  return picture;
}

// Frame `index` of the file (an empty picture when the file holds fewer);
// "/dev/null" holds the empty picture.
client::Outcome<Picture> decodeFrame(const SideFile& file, std::size_t index) {
  if (!file.frames) {
    Picture picture;
    picture.path = file.path;
    picture.frame = index;
    return picture;
  }
  auto decoded = file.frames->frame(index);
  if (!decoded) return std::unexpected(loadError(file.path, std::move(decoded.error())));
  return pictureOf(file, std::move(*decoded), index);
}

// A side read and its first frame decoded, as a window opens on it.
struct OpenedSide {
  SideFile file;
  Picture picture;
};

client::Outcome<OpenedSide> openSide(const std::string& path) {
  auto file = readSide(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto picture = decodeFrame(*file, 0);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return OpenedSide{std::move(*file), std::move(*picture)};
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

FrameSides sidesOf(const api::ImageFramesSummary& frames, std::size_t index) {
  if (index < frames.pairs.size()) {
    const api::ImageFramePair& pair = frames.pairs[index];
    return {pair.left.value_or(kNoFrame), pair.right.value_or(kNoFrame), true};
  }
  return {index, index, false};
}

// What differs over all frames of two files, and the pictures of one pair.
struct WalkedFrames {
  api::ImageFramesSummary summary;
  std::size_t pair = 0;
  Picture left;
  Picture right;
};

// Compares the files frame by frame, each read and decoded once for all of
// it (a frame their readers gave already is not decoded again), and keeps
// the pictures of pair `keep`, or without one of the first pair that
// differs (else of the first).
client::Outcome<WalkedFrames> walkFrames(const SideFile& l, const SideFile& r,
                                         std::uint8_t tolerance, std::optional<std::size_t> keep) {
  WalkedFrames out;
  if (!l.frames || !r.frames) {
    // A missing side holds one empty frame, which every frame of the other
    // differs from.
    const std::size_t frames = l.frames ? l.frames->count() : r.frames ? r.frames->count() : 1;
    (l.frames ? out.summary.leftFrames : out.summary.rightFrames) = frames;
    (l.frames ? out.summary.rightFrames : out.summary.leftFrames) = 1;
    for (std::size_t i = 0; i < frames; ++i) out.summary.differing.push_back(i);
    out.pair = keep.value_or(0);
    auto left = decodeFrame(l, out.pair);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = decodeFrame(r, out.pair);
    if (!right) return std::unexpected(std::move(right.error()));
    out.left = std::move(*left);
    out.right = std::move(*right);
    return out;
  }
  auto compared = api::compareImageFrames(*l.frames, *r.frames, tolerance, keep);
  if (!compared) {
    api::EngineError error = std::move(compared.error());
    // A frame that cannot be decoded is told as a file that cannot be.
    if (const auto* bad = error.get_if<api::EngineError::NotImage>()) {
      const std::string path = bad->path;
      return std::unexpected(loadError(path, std::move(error)));
    }
    return std::unexpected(std::move(error));
  }
  out.summary = std::move(compared->summary);
  out.pair = compared->pair;
  const FrameSides sides = sidesOf(out.summary, out.pair);
  out.left = pictureOf(l, std::move(compared->left), sides.left);
  out.right = pictureOf(r, std::move(compared->right), sides.right);
  out.left.pairedByKey = out.right.pairedByKey = sides.byKey;
  return out;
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
  auto leftOpen = client::Engine::background([path = left] { return openSide(path); });
  auto rightOpen = client::Engine::background([path = right] { return openSide(path); });
  client::Outcome<OpenedSide> l = co_await leftOpen;
  client::Outcome<OpenedSide> r = co_await rightOpen;
  if (!l) co_return std::unexpected(std::move(l.error()));
  if (!r) co_return std::unexpected(std::move(r.error()));
  Picture leftPicture = std::move(l->picture);
  Picture rightPicture = std::move(r->picture);
  // The readers hold the files' bytes: kept only while frames are to come.
  SideFile leftFile = std::exchange(l->file, {});
  SideFile rightFile = std::exchange(r->file, {});
  std::optional<api::ImageFramesSummary> frames;
  std::size_t first = 0;
  if (comparesFrames(leftPicture, rightPicture)) {
    // Every frame is compared, the files' readers going on from the first
    // frames decoded above; the window opens on the first pair that differs.
    auto walk = client::Engine::background(
        [lf = std::exchange(leftFile, {}), rf = std::exchange(rightFile, {}), tolerance] {
          return walkFrames(lf, rf, tolerance, std::nullopt);
        });
    client::Outcome<WalkedFrames> walked = co_await walk;
    if (!walked) co_return std::unexpected(std::move(walked.error()));
    frames = std::move(walked->summary);
    first = walked->pair;
    leftPicture = std::move(walked->left);
    rightPicture = std::move(walked->right);
  }
  leftFile = {};
  rightFile = {};
  auto compute = client::Engine::background([lp = leftPicture, rp = rightPicture, tolerance] {
    return computeImages(lp, rp, tolerance);
  });
  client::Outcome<ComparedImages> compared = co_await compute;
  if (!compared) co_return std::unexpected(std::move(compared.error()));
  co_return OpenedImageModel{std::make_shared<ImageCompareModel>(
      std::move(leftPicture), std::move(rightPicture), std::move(*compared), tolerance,
      std::move(frames), first)};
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
                                            frame = model->wantedFrame_]() mutable
                                           -> client::Outcome<RunOutcome> {
      SideFile lf;
      SideFile rf;
      if (reload) {
        // Both files read again, left first, and their first frames decoded,
        // as on opening.
        auto nl = openSide(l.path);
        if (!nl) return std::unexpected(std::move(nl.error()));
        auto nr = openSide(r.path);
        if (!nr) return std::unexpected(std::move(nr.error()));
        lf = std::move(nl->file);
        rf = std::move(nr->file);
        l = std::move(nl->picture);
        r = std::move(nr->picture);
        if (!comparesFrames(l, r) && frame != 0) {
          // One picture each: a frame past it is none.
          auto fl = decodeFrame(lf, frame);
          if (!fl) return std::unexpected(std::move(fl.error()));
          auto fr = decodeFrame(rf, frame);
          if (!fr) return std::unexpected(std::move(fr.error()));
          l = std::move(*fl);
          r = std::move(*fr);
        }
      }
      // The other frames count as much as the one shown: their summary
      // follows every change of the files or the tolerance.
      std::optional<api::ImageFramesSummary> frames;
      if (comparesFrames(l, r)) {
        if (!reload) {
          auto nl = readSide(l.path);
          if (!nl) return std::unexpected(std::move(nl.error()));
          auto nr = readSide(r.path);
          if (!nr) return std::unexpected(std::move(nr.error()));
          lf = std::move(*nl);
          rf = std::move(*nr);
        }
        auto walked = walkFrames(lf, rf, tolerance, frame);
        if (!walked) return std::unexpected(std::move(walked.error()));
        frames = std::move(walked->summary);
        // Files changed on disk may pair their pictures otherwise now.
        const FrameSides sides = sidesOf(*frames, frame);
        if (reload || l.frame != sides.left || r.frame != sides.right) {
          l = std::move(walked->left);
          r = std::move(walked->right);
        }
        l.pairedByKey = r.pairedByKey = sides.byKey;
      }
      lf = {};
      rf = {};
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
