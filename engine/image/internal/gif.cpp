// GIF through giflib: the first frame, record by record. The whole-file
// reader of giflib would decode every frame of an animation into memory
// first; reading records ourselves stops at the first picture and keeps the
// memory to one canvas and one line.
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

}  // namespace

Decoded decode_gif(Bytes bytes, const Limits& limits) {
  Reader reader{bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, gif_input, &error);
  if (gif == nullptr) return undecodable();
  GifCloser closer{gif};

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return undecodable();
    if (record == TERMINATE_RECORD_TYPE) return undecodable();  // no picture at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return undecodable();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return undecodable();
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) != GIF_OK) return undecodable();

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
    return undecodable();
  }
  // A first frame that reaches past the logical screen widens the canvas
  // instead of being cut.
  const auto width = static_cast<std::uint32_t>(
      std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width));
  const auto height = static_cast<std::uint32_t>(
      std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height));
  // The file's own layout is one palette index per canvas pixel.
  const auto admitted = admit(width, height, 8, limits);
  if (!admitted) return std::unexpected(admitted.error());
  if (static_cast<std::uint64_t>(frame.Width) > *admitted) return undecodable();

  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return undecodable();

  std::vector<std::uint8_t> rgba = rgba_buffer(width, height);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  auto put_line = [&](int row) {
    std::uint8_t* out =
        rgba.data() + (static_cast<std::size_t>(frame.Top + row) * width + frame.Left) * 4;
    for (int x = 0; x < frame.Width; ++x, out += 4) {
      const int index = line[static_cast<std::size_t>(x)];
      if (index == transparent) continue;  // stays transparent
      if (index < map->ColorCount) {
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
      }  // an index past the palette is black
      out[3] = 255;
    }
  };

  if (frame.Interlace) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return undecodable();
        put_line(row);
      }
    }
  } else {
    for (int row = 0; row < frame.Height; ++row) {
      if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return undecodable();
      put_line(row);
    }
  }
  return Rgba8{width, height, std::move(rgba), false};
}

}  // namespace tarvel_core::image::internal
