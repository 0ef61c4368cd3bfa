// Writers of test pictures through the image libraries themselves: GIF
// animations, multi-page TIFF files, WebP animations and 16-bit PNG files,
// each from straight RGBA frames. Tests of the engine and of trv make
// their inputs with them at run time.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel_core::image::testing {

// One frame: width × height pixels of straight R, G, B, A at 8 or 16 bits
// (16-bit files take the `wide` values, others the 8-bit ones).
struct TestFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint16_t> wide;
};

// A frame of one colour.
inline TestFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
  TestFrame f{w, h, {}, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) f.rgba.insert(f.rgba.end(), {r, g, b, 255});
  return f;
}

// A 16-bit frame of one colour.
inline TestFrame solid16(std::uint32_t w, std::uint32_t h, std::uint16_t r, std::uint16_t g,
                         std::uint16_t b) {
  TestFrame f{w, h, {}, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) f.wide.insert(f.wide.end(), {r, g, b, 65535});
  return f;
}

inline void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An animated GIF: opaque frames of at most 256 colours in all, each frame
// covering the whole canvas, shown 0.2 s each, looping.
inline std::vector<std::uint8_t> gif_bytes(const std::vector<TestFrame>& frames) {
  std::vector<GifColorType> colours;
  std::size_t last = 0;  // frames are mostly runs of one colour
  auto index_of = [&](const std::uint8_t* p) {
    if (last < colours.size() && colours[last].Red == p[0] && colours[last].Green == p[1] &&
        colours[last].Blue == p[2]) {
      return static_cast<GifPixelType>(last);
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (colours[i].Red == p[0] && colours[i].Green == p[1] && colours[i].Blue == p[2]) {
        last = i;
        return static_cast<GifPixelType>(i);
      }
    }
    if (colours.size() == 256) throw std::runtime_error("more than 256 colours");
    colours.push_back({p[0], p[1], p[2]});
    last = colours.size() - 1;
    return static_cast<GifPixelType>(colours.size() - 1);
  };
  std::vector<std::vector<GifPixelType>> indices;
  for (const TestFrame& f : frames) {
    std::vector<GifPixelType> line;
    for (std::size_t i = 0; i < std::size_t{f.width} * f.height; ++i) {
      line.push_back(index_of(f.rgba.data() + i * 4));
    }
    indices.push_back(std::move(line));
  }
  colours.resize(256, GifColorType{0, 0, 0});

  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        bytes->insert(bytes->end(), data, data + n);
        return n;
      },
      &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen");
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  const auto w = static_cast<int>(frames.at(0).width);
  const auto h = static_cast<int>(frames.at(0).height);
  bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
  for (std::size_t k = 0; ok && k < frames.size(); ++k) {
    GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 20, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      ok = EGifPutLine(gif, indices[k].data() + static_cast<std::size_t>(y) * w, w) == GIF_OK;
    }
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok) throw std::runtime_error("writing a GIF");
  return out;
}

// Where the blocks of a GIF file lie, found by walking its records: the
// end of the header and global palette, and for each frame where its
// records start (its control block, when it has one), where its
// description starts and where its data ends; then the trailer.
struct GifBlocks {
  std::size_t header_end = 0;
  std::vector<std::size_t> frame_start;
  std::vector<std::size_t> description;
  std::vector<std::size_t> frame_end;
  std::size_t trailer = 0;
};

inline GifBlocks gif_blocks(const std::vector<std::uint8_t>& b) {
  GifBlocks blocks;
  std::size_t pos = 13;
  if (b.at(10) & 0x80) pos += 3u << ((b[10] & 7) + 1);
  blocks.header_end = pos;
  const auto sub_blocks = [&] {
    while (b.at(pos) != 0) pos += b[pos] + 1u;
    ++pos;
  };
  std::optional<std::size_t> start;
  for (;;) {
    const std::uint8_t kind = b.at(pos);
    if (kind == 0x3B) {
      blocks.trailer = pos;
      return blocks;
    }
    if (!start) start = pos;
    if (kind == 0x21) {
      pos += 2;
      sub_blocks();
    } else if (kind == 0x2C) {
      blocks.frame_start.push_back(*start);
      blocks.description.push_back(pos);
      const bool local = (b.at(pos + 9) & 0x80) != 0;
      pos += 10;
      if (local) pos += 3u << ((b[pos - 1] & 7) + 1);
      ++pos;  // the code size
      sub_blocks();
      blocks.frame_end.push_back(pos);
      start.reset();
    } else {
      throw std::runtime_error("not a GIF record");
    }
  }
}

// A TIFF file of one page a frame, RGB(A) at 8 bits, or at 16 when the
// frames hold 16-bit values.
inline void write_tiff(const std::string& path, const std::vector<TestFrame>& frames) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("TIFFOpen " + path);
  bool ok = true;
  for (const TestFrame& f : frames) {
    const bool wide = !f.wide.empty();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.height);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (std::uint32_t y = 0; ok && y < f.height; ++y) {
      std::vector<std::uint8_t> row8;
      std::vector<std::uint16_t> row16;
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::size_t i = (std::size_t{y} * f.width + x) * 4;
        for (int c = 0; c < 3; ++c) {
          if (wide)
            row16.push_back(f.wide[i + c]);
          else
            row8.push_back(f.rgba[i + c]);
        }
      }
      ok = TIFFWriteScanline(tif, wide ? static_cast<void*>(row16.data()) : row8.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  if (!ok) throw std::runtime_error("writing " + path);
}

// A lossless animated WebP file (or a still one for a single frame).
inline std::vector<std::uint8_t> webp_bytes(const std::vector<TestFrame>& frames) {
  const auto w = static_cast<int>(frames.at(0).width);
  const auto h = static_cast<int>(frames.at(0).height);
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("WebPAnimEncoderOptionsInit");
  // Every frame a key frame, no frame merged into the one before.
  options.kmin = 1;
  options.kmax = 1;
  options.allow_mixed = 0;
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  if (enc == nullptr) throw std::runtime_error("WebPAnimEncoderNew");
  int time = 0;
  bool ok = true;
  for (const TestFrame& f : frames) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    ok = ok && WebPPictureImportRGBA(&picture, f.rgba.data(), w * 4) != 0 &&
         WebPAnimEncoderAdd(enc, &picture, time, &config) != 0;
    WebPPictureFree(&picture);
    time += 100;
  }
  ok = ok && WebPAnimEncoderAdd(enc, nullptr, time, nullptr) != 0;
  WebPData data;
  WebPDataInit(&data);
  ok = ok && WebPAnimEncoderAssemble(enc, &data) != 0;
  std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  if (!ok) throw std::runtime_error("writing a WebP animation");
  return out;
}

// An RGBA PNG file of one frame: its `wide` values at 16 bits, else its
// 8-bit ones.
inline std::vector<std::uint8_t> png_bytes(const TestFrame& f) {
  const bool wide = !f.wide.empty();
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("writing a PNG");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, f.width, f.height, wide ? 16 : 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t{f.width} * (wide ? 8 : 4));
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::size_t i = 0; i < std::size_t{f.width} * 4; ++i) {
      const std::size_t at = std::size_t{y} * f.width * 4 + i;
      if (!wide) {
        row[i] = f.rgba[at];
        continue;
      }
      row[i * 2] = static_cast<std::uint8_t>(f.wide[at] >> 8);
      row[i * 2 + 1] = static_cast<std::uint8_t>(f.wide[at] & 0xFF);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A 16-bit RGBA PNG file of one frame's `wide` values.
inline std::vector<std::uint8_t> png16_bytes(const TestFrame& f) { return png_bytes(f); }

// An 8-bit RGBA PNG file of one frame.
inline std::vector<std::uint8_t> png8_bytes(const TestFrame& f) { return png_bytes(f); }

// One picture of an icon: a bitmap of 32 bits (with alpha) or 24 bits (no
// alpha) a pixel and its transparency mask, or a PNG file of 8-bit RGBA.
struct IconPicture {
  TestFrame frame;
  std::uint16_t depth = 32;
  bool png = false;
};

// An icon (.ico) holding `pictures` in this order.
inline std::vector<std::uint8_t> ico_bytes(const std::vector<IconPicture>& pictures) {
  const auto put16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&](std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  };
  std::vector<std::vector<std::uint8_t>> data;
  for (const IconPicture& p : pictures) {
    const TestFrame& f = p.frame;
    if (p.png) {
      data.push_back(png8_bytes(f));
      continue;
    }
    std::vector<std::uint8_t> dib;
    put32(dib, 40);
    put32(dib, f.width);
    put32(dib, f.height * 2);  // the colours and the mask
    put16(dib, 1);
    put16(dib, p.depth);
    for (int i = 0; i < 6; ++i) put32(dib, 0);
    const std::size_t stride = (std::size_t{f.width} * p.depth / 8 + 3) / 4 * 4;
    for (std::uint32_t r = 0; r < f.height; ++r) {  // bottom row first
      const std::uint8_t* row = f.rgba.data() + std::size_t{f.height - 1 - r} * f.width * 4;
      std::vector<std::uint8_t> line;
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t* px = row + std::size_t{x} * 4;
        line.insert(line.end(), {px[2], px[1], px[0]});
        if (p.depth == 32) line.push_back(px[3]);
      }
      line.resize(stride, 0);
      dib.insert(dib.end(), line.begin(), line.end());
    }
    const std::size_t mask_stride = (std::size_t{f.width} + 31) / 32 * 4;
    dib.resize(dib.size() + mask_stride * f.height, 0);  // every pixel shown
    data.push_back(std::move(dib));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(pictures.size()));
  std::size_t offset = 6 + 16 * pictures.size();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const TestFrame& f = pictures[i].frame;
    out.push_back(static_cast<std::uint8_t>(f.width >= 256 ? 0 : f.width));
    out.push_back(static_cast<std::uint8_t>(f.height >= 256 ? 0 : f.height));
    out.push_back(0);  // colours in a palette
    out.push_back(0);
    put16(out, 1);  // planes
    put16(out, pictures[i].depth);
    put32(out, static_cast<std::uint32_t>(data[i].size()));
    put32(out, static_cast<std::uint32_t>(offset));
    offset += data[i].size();
  }
  for (const auto& d : data) out.insert(out.end(), d.begin(), d.end());
  return out;
}

// `f` with the pixel at (x, y) set to the opaque colour (r, g, b).
inline TestFrame with_pixel(TestFrame f, std::uint32_t x, std::uint32_t y, std::uint8_t r,
                            std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = f.rgba.data() + (std::size_t{y} * f.width + x) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
  return f;
}

}  // namespace tarvel_core::image::testing
