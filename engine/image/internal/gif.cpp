// GIF through giflib, frame by frame, record by record. The whole-file
// reader of giflib would decode every frame of an animation into memory
// first; reading records ourselves keeps the memory to the canvas, what a
// frame that restores the one before it needs, and one line.
#include <algorithm>
#include <cstring>

#include <gif_lib.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

struct Reader {
  Bytes bytes;
  std::size_t pos = 0;
};

int gif_input(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<Reader*>(gif->UserData);
  if (count <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), r->bytes.size() - r->pos);
  if (n == 0) return 0;
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// giflib keeps a record of every frame description it has read; a file of
// millions of tiny frames would grow it without end. Only the current one
// (gif->Image) is needed.
void forget_read_frames(GifFileType* gif) {
  GifFreeSavedImages(gif);
  gif->ImageCount = 0;
}

// Opens giflib over `reader`; null when the header cannot be read.
GifFileType* open_gif(Reader& reader) {
  int error = 0;
  return DGifOpen(&reader, gif_input, &error);
}

// The canvas of a file whose first frame is `frame`: the logical screen,
// widened where the first frame reaches past it rather than cut.
bool canvas_of(const GifFileType* gif, const GifImageDesc& frame, std::uint32_t& width,
               std::uint32_t& height) {
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) return false;
  width = static_cast<std::uint32_t>(
      std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width));
  height = static_cast<std::uint32_t>(
      std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height));
  return true;
}

// Composes the frames of one file on its canvas, as they are shown: each
// frame drawn over what the one before it left, after that one's disposal
// (kept, cleared to transparent, or restored to what was under it).
class GifFrames final : public FrameSource {
 public:
  GifFrames(Bytes bytes, const Limits& limits) : reader_{bytes, 0}, limits_(limits) {}
  ~GifFrames() override {
    if (gif_ != nullptr) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
  }
  GifFrames(const GifFrames&) = delete;
  GifFrames& operator=(const GifFrames&) = delete;

  Decoded next() override {
    if (gif_ == nullptr) {
      gif_ = open_gif(reader_);
      if (gif_ == nullptr) return undecodable();
    }
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &record) != GIF_OK) return undecodable();
      if (record == TERMINATE_RECORD_TYPE) return undecodable();  // no picture (more)
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_, &code, &ext) != GIF_OK) return undecodable();
        if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
            transparent = gcb.TransparentColor;
            disposal = gcb.DisposalMode;
          }
        }
        while (ext != nullptr) {
          if (DGifGetExtensionNext(gif_, &ext) != GIF_OK) return undecodable();
        }
        continue;
      }
      if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif_) != GIF_OK) return undecodable();
    forget_read_frames(gif_);
    const GifImageDesc& frame = gif_->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
      return undecodable();
    }
    if (canvas_.empty()) {
      if (!canvas_of(gif_, frame, width_, height_)) return undecodable();
      // The file's own layout is one palette index per canvas pixel.
      const auto admitted = admit(width_, height_, 8, limits_);
      if (!admitted) return std::unexpected(admitted.error());
      working_ = *admitted;
      if (static_cast<std::uint64_t>(frame.Width) > working_) return undecodable();
      canvas_ = rgba_buffer(width_, height_);
    } else {
      undo_last();
      if (static_cast<std::uint64_t>(frame.Width) > working_) return undecodable();
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return undecodable();

    if (disposal == DISPOSE_PREVIOUS) {
      // What the frame covers comes back before the next one is drawn.
      if (std::uint64_t{width_} * height_ * 4 > working_) return undecodable();
      saved_ = canvas_;
    }
    last_ = {frame.Left, frame.Top, frame.Width, frame.Height, disposal};

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Later frames are cut to the canvas the first one set.
    const auto put_line = [&](int row) {
      const std::int64_t y = std::int64_t{frame.Top} + row;
      if (y >= height_) return;
      const std::int64_t end =
          std::min<std::int64_t>(width_, std::int64_t{frame.Left} + frame.Width);
      std::uint8_t* out = canvas_.data() + (static_cast<std::size_t>(y) * width_ + frame.Left) * 4;
      for (std::int64_t x = frame.Left; x < end; ++x, out += 4) {
        const int index = line[static_cast<std::size_t>(x - frame.Left)];
        if (index == transparent) continue;  // what was there shows through
        if (index < map->ColorCount) {
          out[0] = map->Colors[index].Red;
          out[1] = map->Colors[index].Green;
          out[2] = map->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;  // an index past the palette is black
        }
        out[3] = 255;
      }
    };
    if (frame.Interlace) {
      // Four passes: every 8th row from 0, every 8th from 4, every 4th from
      // 2, every 2nd from 1.
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
          if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return undecodable();
          put_line(row);
        }
      }
    } else {
      for (int row = 0; row < frame.Height; ++row) {
        if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return undecodable();
        put_line(row);
      }
    }
    return Rgba8{width_, height_, canvas_, false};
  }

 private:
  struct Last {
    int left = 0, top = 0, width = 0, height = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
  };

  // The disposal of the frame shown last, before the next is drawn.
  void undo_last() {
    if (last_.disposal == DISPOSE_PREVIOUS && !saved_.empty()) {
      canvas_.swap(saved_);
      saved_.clear();
    } else if (last_.disposal == DISPOSE_BACKGROUND) {
      const std::int64_t right =
          std::min<std::int64_t>(width_, std::int64_t{last_.left} + last_.width);
      const std::int64_t bottom =
          std::min<std::int64_t>(height_, std::int64_t{last_.top} + last_.height);
      for (std::int64_t y = last_.top; y < bottom; ++y) {
        if (right <= last_.left) break;
        std::memset(canvas_.data() + (static_cast<std::size_t>(y) * width_ + last_.left) * 4, 0,
                    static_cast<std::size_t>(right - last_.left) * 4);
      }
    }
  }

  Reader reader_;
  Limits limits_;
  GifFileType* gif_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t working_ = 0;
  std::vector<std::uint8_t> canvas_;
  std::vector<std::uint8_t> saved_;
  Last last_;
};

}  // namespace

Decoded decode_gif(Bytes bytes, const Limits& limits) {
  GifFrames frames(bytes, limits);
  return frames.next();
}

std::expected<Frames, Failure> gif_frames(Bytes bytes, const Limits& limits) {
  // The frames are counted by their records, their pixel data passed over
  // undecoded. A file cut short or damaged after a whole frame holds the
  // frames before the damage, as it shows them.
  Reader reader{bytes, 0};
  GifFileType* gif = open_gif(reader);
  if (gif == nullptr) return undecodable();
  GifCloser closer{gif};
  std::size_t count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  for (bool more = true; more;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) break;
    switch (record) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
          more = false;
          break;
        }
        while (ext != nullptr && more) more = DGifGetExtensionNext(gif, &ext) == GIF_OK;
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) != GIF_OK) {
          more = false;
          break;
        }
        forget_read_frames(gif);
        if (count == 0 && !canvas_of(gif, gif->Image, width, height)) return undecodable();
        int size = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif, &size, &block) != GIF_OK) {
          more = false;
          break;
        }
        while (block != nullptr && more) more = DGifGetCodeNext(gif, &block) == GIF_OK;
        if (more) ++count;
        break;
      }
      default:
        more = false;
        break;
    }
  }
  if (count == 0) return undecodable();
  const std::uint64_t total = std::uint64_t{width} * height * count;
  if (total > limits.max_pixels) {
    return std::unexpected(Failure{Failure::Kind::TooManyPixels, total, width, height});
  }
  return Frames{count, std::make_unique<GifFrames>(bytes, limits)};
}

}  // namespace tarvel_core::image::internal
