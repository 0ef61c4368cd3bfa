// GIF through giflib, frame by frame, record by record. The whole-file
// reader of giflib would decode every frame of an animation into memory
// first; reading records ourselves keeps the memory to the canvas, what a
// frame that restores the one before it needs, and one line.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

struct Reader {
  Bytes bytes;
  std::size_t pos = 0;
  // giflib asked for bytes past the end of the file: it was cut short.
  bool overran = false;

  bool at_end() const { return pos == bytes.size(); }
};

int gif_input(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<Reader*>(gif->UserData);
  if (count <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), r->bytes.size() - r->pos);
  if (n < static_cast<std::size_t>(count)) r->overran = true;
  if (n == 0) return 0;
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// Why giflib failed inside the file's structure: memory it could not have
// is no fault of the file; anything else is (data ending inside a block, a
// broken compressed stream, a record that makes no sense).
std::unexpected<Failure> broken(const GifFileType* gif) {
  if (gif != nullptr && gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) return undecodable();
  return damaged();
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

// What the records of a whole file say, read without decoding any pixel.
struct GifLayout {
  std::size_t count = 0;    // whole frames
  std::uint32_t width = 0;  // the canvas
  std::uint32_t height = 0;
  // Why the file is refused once the limits on its canvas are weighed (the
  // caller's pixel limit wins over every other complaint): it is damaged,
  // or holds no frame.
  std::optional<Failure> refused;
};

bool all_zero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Walks the records of the whole file, passing over the frames' pixel data
// undecoded. A file whose data ends inside any block (the header, a
// palette, an extension, a frame's description or data), or inside a frame
// whose control block was read, is damaged. One that ends right after a
// whole frame is read up to there: many programs leave out the final
// trailer byte, and some pad the file with zeros in its place.
std::expected<GifLayout, Failure> scan_gif(Bytes bytes) {
  Reader reader{bytes, 0};
  GifFileType* gif = open_gif(reader);
  if (gif == nullptr) return reader.overran ? damaged() : undecodable();
  GifCloser closer{gif};
  GifLayout layout;
  bool canvas = false;
  // Once the canvas is known, a refusal waits for the limits on it.
  const auto refuse = [&](std::unexpected<Failure> why) -> std::expected<GifLayout, Failure> {
    if (!canvas) return why;
    layout.refused = why.error();
    return layout;
  };
  bool control_pending = false;  // a frame's control block, its frame not yet read
  for (;;) {
    if (reader.at_end()) {
      // Not even one frame: the file was cut before its first.
      if (control_pending || layout.count == 0) return refuse(damaged());
      break;
    }
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) {
      // No record starts here: zeros in place of the trailer end the file;
      // anything else would hide the frames after it.
      const Bytes rest = bytes.subspan(reader.pos - 1);
      if (!control_pending && all_zero(rest) && layout.count > 0) break;
      return refuse(broken(gif));
    }
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return refuse(broken(gif));
      if (code == GRAPHICS_EXT_FUNC_CODE) control_pending = true;
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return refuse(broken(gif));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return refuse(broken(gif));
    if (DGifGetImageDesc(gif) != GIF_OK) return refuse(broken(gif));
    forget_read_frames(gif);
    if (!canvas) {
      if (!canvas_of(gif, gif->Image, layout.width, layout.height)) return undecodable();
      canvas = true;
    }
    int size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &size, &block) != GIF_OK) return refuse(broken(gif));
    while (block != nullptr) {
      if (DGifGetCodeNext(gif, &block) != GIF_OK) return refuse(broken(gif));
    }
    ++layout.count;
    control_pending = false;
  }
  if (layout.count == 0) return refuse(undecodable());
  return layout;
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
      if (gif_ == nullptr) return reader_.overran ? damaged() : undecodable();
    }
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &record) != GIF_OK) return broken(gif_);
      if (record == TERMINATE_RECORD_TYPE) return undecodable();  // no picture (more)
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_, &code, &ext) != GIF_OK) return broken(gif_);
        if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
            transparent = gcb.TransparentColor;
            disposal = gcb.DisposalMode;
          }
        }
        while (ext != nullptr) {
          if (DGifGetExtensionNext(gif_, &ext) != GIF_OK) return broken(gif_);
        }
        continue;
      }
      if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif_) != GIF_OK) return broken(gif_);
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
          if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return broken(gif_);
          put_line(row);
        }
      }
    } else {
      for (int row = 0; row < frame.Height; ++row) {
        if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return broken(gif_);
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
  // The first frame stands for the file, but only for a whole file: one
  // damaged further on is refused as it is when its frames are read.
  const auto layout = scan_gif(bytes);
  if (!layout) return std::unexpected(layout.error());
  // The file's own layout is one palette index per canvas pixel.
  if (const auto admitted = admit(layout->width, layout->height, 8, limits); !admitted) {
    return std::unexpected(admitted.error());
  }
  if (layout->refused) return std::unexpected(*layout->refused);
  GifFrames frames(bytes, limits);
  return frames.next();
}

std::expected<Frames, Failure> gif_frames(Bytes bytes, const Limits& limits) {
  const auto layout = scan_gif(bytes);
  if (!layout) return std::unexpected(layout.error());
  // A damaged file counts the frames before the damage, and at least the
  // one it was cut in.
  const std::uint64_t frames = std::max<std::size_t>(layout->count, 1);
  const std::uint64_t total = std::uint64_t{layout->width} * layout->height * frames;
  if (total > limits.max_pixels) {
    return std::unexpected(
        Failure{Failure::Kind::TooManyPixels, total, layout->width, layout->height});
  }
  if (const auto admitted = admit(layout->width, layout->height, 8, limits); !admitted) {
    return std::unexpected(admitted.error());
  }
  if (layout->refused) return std::unexpected(*layout->refused);
  return Frames{layout->count, std::make_unique<GifFrames>(bytes, limits), total};
}

}  // namespace tarvel_core::image::internal
