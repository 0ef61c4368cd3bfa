// The model behind one image comparison window: both pictures decoded once
// into premultiplied RGBA (the buffer that is compared is the one shown),
// the engine's comparison of them at a channel tolerance, and the
// difference marks: one byte per canvas pixel, which the difference mode
// paints over the faded left picture (a painted difference picture would
// take four). Comparisons run in the background one at a time;
// requests made during a run fold into one follow-up run, and a superseded
// reload passes its reload on.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/models/sessions/session_descriptor.h"
#include "engine-interface/api/image.h"
#include "engine-interface/api/records.h"

namespace tarvel::heximage {

// The largest picture decoded: 200 MB of pixels.
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

struct Picture {
  std::string path;  // "/dev/null" for a missing side
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  api::Bytes pixels;  // premultiplied RGBA, rows top down
  // The same pixels at 16 bits a channel, compared instead of `pixels`,
  // when the file holds more than 8 bits of one; null otherwise.
  std::shared_ptr<const std::vector<std::uint16_t>> deep;
  QImage image;       // over `pixels`, null for an empty picture
  std::optional<std::string> format;
  std::optional<api::FileStamp> stamp;
  std::size_t frame = 0;   // which frame (page) of the file this is, from 0
  std::size_t frames = 1;  // how many the file holds
  // Bits a pixel of an icon's picture, by which (with its size) it pairs
  // with the other icon's; 0 for frames that pair by position.
  std::uint32_t depth = 0;
  // The frame was chosen by pairing two icons' pictures by size and depth:
  // one past the last (kNoFrame) is then a picture the file lacks, not a
  // frame it has too few for.
  bool pairedByKey = false;

  // Straight (not premultiplied) RGBA of one pixel; none outside.
  std::optional<std::array<std::uint8_t, 4>> pixel(std::int64_t x, std::int64_t y) const;
};

// The frame index of a side that has no frame in a pair.
inline constexpr std::size_t kNoFrame = SIZE_MAX;

// An image over a premultiplied RGBA buffer, sharing it; null for an empty
// size.
QImage makeImage(const api::Bytes& pixels, std::uint32_t width, std::uint32_t height);

// The difference mode's colours by pixel class (the engine's PixelClass
// values): nothing where the pictures agree or neither covers, red where
// they differ, purple where one alone covers.
inline constexpr std::uint32_t kDifferentColour = 0xFFEB2832;
inline constexpr std::uint32_t kOneSidedColour = 0xFF8E5CE6;
// How far the left picture is faded under the marks.
inline constexpr double kDifferenceFade = 0.3;

// An indexed image over the class bytes, sharing them; null for an empty
// size.
QImage makeMarks(const api::Bytes& classes, std::uint32_t width, std::uint32_t height);

struct ComparedImages {
  api::ImageComparison comparison;  // without a painted difference picture
  QImage marks;
};

// Any thread.
api::Result<ComparedImages> computeImages(const Picture& left, const Picture& right,
                                          std::uint8_t tolerance);

class ImageCompareModel;
struct OpenedImageModel {
  std::shared_ptr<ImageCompareModel> model;
};

class ImageCompareModel : public std::enable_shared_from_this<ImageCompareModel> {
 public:
  // Decodes both sides at once, compares, and gives the model; the first
  // failure (left decoding, right decoding, comparison) otherwise. A file
  // that is not an image, that is damaged, or whose frames have more than
  // kMaxImagePixels pixels together, fails with the window's own words for
  // it ("“a.png”不是能识别的图片。", "“a.gif”已损坏（图片数据不完整或有误）。").
  // Each file is read once, and each of its frames decoded once, for all
  // of it (as in every later run of the model).
  static QCoro::Task<client::Outcome<OpenedImageModel>> open(std::string left, std::string right,
                                                             std::uint8_t tolerance);

  ImageCompareModel(Picture left, Picture right, ComparedImages compared, std::uint8_t tolerance,
                    std::optional<api::ImageFramesSummary> frames = std::nullopt,
                    std::size_t frame = 0);

  Picture left;
  Picture right;
  const api::ImageComparison& comparison() const { return comparison_; }
  // The difference marks, an indexed image of the canvas's size.
  const QImage& marks() const { return marks_; }
  std::uint8_t tolerance = 0;
  bool reloadRequested = false;
  // What differs over all frames, when either file holds more than one or
  // both are icons; the pictures and the comparison are of one pair of
  // frames, `frame()`: frame i of both files, or for two icons the
  // summary's pair i (a picture and the other icon's of its size and
  // depth, or a picture alone).
  const std::optional<api::ImageFramesSummary>& frames() const { return frames_; }
  std::size_t frame() const { return frame_; }
  std::size_t frameCount() const {
    if (frames_ && !frames_->pairs.empty()) return frames_->pairs.size();
    return std::max(left.frames, right.frames);
  }
  // Shows pair `index` (decoded and compared in the background, as a
  // reload); `wantedFrame` is the last one asked for.
  void showFrame(std::size_t index);
  std::size_t wantedFrame() const { return wantedFrame_; }
  bool isComparing() const { return isComparing_; }
  bool isPending() const { return pending_; }

  std::function<void()> onResultChanged;
  std::function<void(const client::CallError&)> onError;

  void compare();
  models::SessionDescriptor sessionDescriptor(const std::string& mode) const;
  QCoro::Task<client::Outcome<bool>> hasExternalChanges() const;

 private:
  static QCoro::Task<> run(std::weak_ptr<ImageCompareModel> weak);

  api::ImageComparison comparison_;
  QImage marks_;
  std::optional<api::ImageFramesSummary> frames_;
  std::size_t frame_ = 0;
  std::size_t wantedFrame_ = 0;
  bool isComparing_ = false;
  bool pending_ = false;
};

}  // namespace tarvel::heximage
