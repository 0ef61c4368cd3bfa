// The model behind one image comparison window: both pictures decoded once
// into premultiplied RGBA (the buffer that is compared is the one shown),
// the engine's comparison of them at a channel tolerance, and the
// difference picture. Comparisons run in the background one at a time;
// requests made during a run fold into one follow-up run, and a superseded
// reload passes its reload on.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/engine-client/call_error.h"
#include "app/models/session_descriptor.h"
#include "engine-interface/api/records.h"

namespace tarvel::heximage {

// The largest picture decoded: 200 MB of pixels.
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

struct Picture {
  std::string path;  // "/dev/null" for a missing side
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  api::Bytes pixels;  // premultiplied RGBA, rows top down
  QImage image;       // over `pixels`, null for an empty picture
  std::optional<std::string> format;
  std::optional<api::FileStamp> stamp;

  // Straight (not premultiplied) RGBA of one pixel; none outside.
  std::optional<std::array<std::uint8_t, 4>> pixel(std::int64_t x, std::int64_t y) const;

  // Decodes a file; "/dev/null" is the empty picture. A file that is not an
  // image, or has more than kMaxImagePixels pixels, fails with the window's
  // own words for it ("“a.png”不是能识别的图片。"). Any thread.
  static client::Outcome<Picture> load(const std::string& path);
};

// An image over a premultiplied RGBA buffer, sharing it; null for an empty
// size.
QImage makeImage(const api::Bytes& pixels, std::uint32_t width, std::uint32_t height);

struct ComparedImages {
  api::ImageComparison comparison;
  QImage difference;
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
  // failure (left decoding, right decoding, comparison) otherwise.
  static QCoro::Task<client::Outcome<OpenedImageModel>> open(std::string left, std::string right,
                                                             std::uint8_t tolerance);

  ImageCompareModel(Picture left, Picture right, ComparedImages compared, std::uint8_t tolerance);

  Picture left;
  Picture right;
  const api::ImageComparison& comparison() const { return comparison_; }
  const QImage& difference() const { return difference_; }
  std::uint8_t tolerance = 0;
  bool reloadRequested = false;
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
  QImage difference_;
  bool isComparing_ = false;
  bool pending_ = false;
};

}  // namespace tarvel::heximage
