// ICO: a directory of pictures, each a PNG file or a bitmap with a
// transparency mask, drawn apart for each size a desktop shows (a panel's
// 16 × 16 is often not the 48 × 48 scaled down). Every picture is read, the
// largest first, the deepest of equals, so a file read as one picture gives
// its largest.
#include <algorithm>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

struct IcoPicture {
  Bytes data;
  FrameKey key;
  bool png = false;
};

constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The size and depth the picture's own header gives, which the directory
// only repeats (often with 0 for a depth, and at most 255 for a side).
void read_own_header(IcoPicture& p) {
  const Bytes d = p.data;
  if (p.png) {
    // The signature, IHDR's length and name, then width, height, bit depth
    // and colour type.
    if (d.size() < 26) return;
    static constexpr std::uint8_t kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint8_t type = d[25];
    if (type >= sizeof kChannels || kChannels[type] == 0) return;
    p.key = {be32(d.data() + 16), be32(d.data() + 20), std::uint32_t{d[24]} * kChannels[type]};
    return;
  }
  if (d.size() < 12) return;
  const std::uint32_t header = le32(d.data());
  if (header == 12) {
    // The colour rows and as many mask rows.
    p.key = {le16(d.data() + 4), le16(d.data() + 6) / 2u, le16(d.data() + 10)};
  } else if (header >= 16 && d.size() >= 16) {
    const auto height = static_cast<std::int32_t>(le32(d.data() + 8));
    const std::uint32_t rows =
        height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    p.key = {le32(d.data() + 4), rows / 2, le16(d.data() + 14)};
  }
}

// The order an icon's pictures are given in, which is also the order two
// icons' pictures are paired in: the largest first, then the deepest, then
// the wider. Strict, so that two icons agree on it.
bool before(const FrameKey& a, const FrameKey& b) {
  const std::uint64_t area_a = std::uint64_t{a.width} * a.height;
  const std::uint64_t area_b = std::uint64_t{b.width} * b.height;
  if (area_a != area_b) return area_a > area_b;
  if (a.depth != b.depth) return a.depth > b.depth;
  return a.width > b.width;
}

// The pictures of the directory, in the order above (file order among
// equals). An entry whose data lies past the end of the file makes it
// damaged: the file was cut short, and the pictures left are not all.
std::expected<std::vector<IcoPicture>, Failure> pictures_of(Bytes bytes) {
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kEntry = 16;
  if (bytes.size() < kHeader || le16(bytes.data()) != 0 || le16(bytes.data() + 2) != 1) {
    return undecodable();
  }
  const std::size_t count = le16(bytes.data() + 4);
  if (count == 0) return undecodable();
  if (bytes.size() < kHeader + count * kEntry) return damaged();

  std::vector<IcoPicture> pictures;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + kHeader + i * kEntry;
    const std::uint64_t size = le32(e + 8);
    const std::uint64_t offset = le32(e + 12);
    if (size == 0) continue;  // an entry without a picture
    if (offset + size > bytes.size()) return damaged();
    IcoPicture p;
    p.data = bytes.subspan(offset, size);
    p.png = p.data.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, p.data.begin());
    // A width or height byte of 0 means 256.
    p.key = {e[0] == 0 ? 256u : e[0], e[1] == 0 ? 256u : e[1], le16(e + 6)};
    read_own_header(p);
    pictures.push_back(p);
  }
  if (pictures.empty()) return undecodable();
  std::stable_sort(pictures.begin(), pictures.end(),
                   [](const IcoPicture& a, const IcoPicture& b) { return before(a.key, b.key); });
  return pictures;
}

Decoded decode_picture(const IcoPicture& p, const Limits& limits) {
  return p.png ? decode_png(p.data, limits) : decode_dib(p.data, true, limits);
}

class IcoPictures final : public FrameSource {
 public:
  IcoPictures(std::vector<IcoPicture> pictures, const Limits& limits)
      : pictures_(std::move(pictures)), limits_(limits) {}
  Decoded next() override {
    if (next_ >= pictures_.size()) return undecodable();
    return decode_picture(pictures_[next_++], limits_);
  }

 private:
  std::vector<IcoPicture> pictures_;
  Limits limits_;
  std::size_t next_ = 0;
};

}  // namespace

bool frame_key_before(const FrameKey& a, const FrameKey& b) { return before(a, b); }

Decoded decode_ico(Bytes bytes, const Limits& limits) {
  const auto pictures = pictures_of(bytes);
  if (!pictures) return std::unexpected(pictures.error());
  return decode_picture(pictures->front(), limits);
}

std::expected<Frames, Failure> ico_frames(Bytes bytes, const Limits& limits) {
  auto pictures = pictures_of(bytes);
  if (!pictures) return std::unexpected(pictures.error());
  Frames frames;
  frames.count = pictures->size();
  for (const IcoPicture& p : *pictures) {
    frames.keys.push_back(p.key);
    frames.pixels += std::uint64_t{p.key.width} * p.key.height;
  }
  if (frames.pixels > limits.max_pixels) {
    const FrameKey& first = pictures->front().key;
    return std::unexpected(
        Failure{Failure::Kind::TooManyPixels, frames.pixels, first.width, first.height});
  }
  frames.source = std::make_unique<IcoPictures>(std::move(*pictures), limits);
  return frames;
}

}  // namespace tarvel_core::image::internal
