// TIFF through libtiff, reading from memory. libtiff's RGBA reader covers
// the integer colour types (grey, palette, RGB, CMYK, YCbCr, 1 to 16 bits);
// 32-bit floating-point grey and RGB, which it refuses, are read here.
//
// libtiff's allocation limit applies to each allocation; the file is opened
// once to learn its dimensions and again with the limit set to what the
// pixels leave of the allowance.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

struct Source {
  Bytes bytes;
  std::uint64_t pos = 0;
  // libtiff asked for bytes past the end of the file: it was cut short.
  bool overran = false;
};

tmsize_t tiff_read(thandle_t h, void* out, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (size <= 0) return 0;
  if (s->pos >= s->bytes.size() || static_cast<std::uint64_t>(size) > s->bytes.size() - s->pos) {
    s->overran = true;
  }
  if (s->pos >= s->bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                s->bytes.size() - s->pos);
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) base = s->bytes.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + offset;
  return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Tiff {
  Source source;
  TIFF* tif = nullptr;

  ~Tiff() {
    if (tif != nullptr) TIFFClose(tif);
  }

  bool open(Bytes bytes, std::uint64_t max_alloc) {
    source = Source{bytes, 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>(max_alloc, INT64_MAX)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    // "m": no memory mapping, the bytes are already in memory.
    tif = TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
                            tiff_size, tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    return tif != nullptr;
  }
};

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
};

bool read_layout(TIFF* tif, Layout& l) {
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) != 1) {
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  return l.samples > 0 && l.bits > 0;
}

// libtiff hands back colours already multiplied by alpha, with the same
// rounding as ours.
Decoded read_rgba(TIFF* tif, const Layout& l) {
  char message[1024] = {};
  if (TIFFRGBAImageOK(tif, message) != 1) return undecodable();
  std::vector<std::uint8_t> rgba = rgba_buffer(l.width, l.height);
  auto* raster = reinterpret_cast<std::uint32_t*>(rgba.data());
  if (TIFFReadRGBAImageOriented(tif, l.width, l.height, raster, ORIENTATION_TOPLEFT, 1) != 1) {
    return undecodable();
  }
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    std::uint32_t packed = 0;
    std::memcpy(&packed, rgba.data() + i, 4);
    rgba[i] = static_cast<std::uint8_t>(TIFFGetR(packed));
    rgba[i + 1] = static_cast<std::uint8_t>(TIFFGetG(packed));
    rgba[i + 2] = static_cast<std::uint8_t>(TIFFGetB(packed));
    rgba[i + 3] = static_cast<std::uint8_t>(TIFFGetA(packed));
  }
  return Rgba8{l.width, l.height, std::move(rgba), true};
}

// Grey or RGB of `bits` a sample, with or without alpha, one plane, in
// strips, top row first: at 8 bits the commonest files, whose rows are
// copied here directly (the RGBA reader gives the same pixels, only more
// slowly), at 16 the samples a comparison reads at their own depth.
// Returns false, reading nothing, for any other layout.
bool plain(TIFF* tif, const Layout& l, std::uint16_t bits, bool& grey, int& alpha,
           bool& associated) {
  std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
  if (l.bits != bits || l.format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
      orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tif)) {
    return false;
  }
  grey = photometric == PHOTOMETRIC_MINISBLACK;
  const int colours = grey ? 1 : 3;
  if (!grey && photometric != PHOTOMETRIC_RGB) return false;
  if (l.samples != colours && l.samples != colours + 1) return false;
  alpha = -1;
  associated = false;
  if (l.samples == colours + 1) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
    const std::uint16_t kind = count > 0 && kinds != nullptr ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
    // As libtiff's RGBA reader takes them: an unspecified fourth sample of
    // RGB is associated alpha, an unspecified second sample of grey is
    // ignored.
    if (kind == EXTRASAMPLE_UNASSALPHA) {
      alpha = colours;
    } else if (kind == EXTRASAMPLE_ASSOCALPHA || !grey) {
      alpha = colours;
      associated = true;
    }
  }
  return true;
}

Decoded read_plain8(TIFF* tif, const Layout& l, bool grey, int alpha, bool associated,
                    std::uint64_t working) {
  std::uint32_t rows_per_strip = l.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, l.height);
  const tmsize_t strip_size = TIFFStripSize(tif);
  const std::size_t row_bytes = std::size_t{l.width} * l.samples;
  if (strip_size <= 0 || static_cast<std::size_t>(strip_size) < row_bytes ||
      static_cast<std::uint64_t>(strip_size) > working) {
    return undecodable();
  }
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size));
  std::vector<std::uint8_t> rgba = rgba_buffer(l.width, l.height);
  for (std::uint32_t top = 0; top < l.height; top += rows_per_strip) {
    const std::uint32_t rows = std::min(rows_per_strip, l.height - top);
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), strip_size);
    if (got < 0 || static_cast<std::size_t>(got) < row_bytes * rows) return undecodable();
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* in = strip.data() + r * row_bytes;
      std::uint8_t* out = rgba.data() + (std::size_t{top} + r) * l.width * 4;
      for (std::uint32_t x = 0; x < l.width; ++x, in += l.samples, out += 4) {
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        out[3] = alpha >= 0 ? in[alpha] : 255;
      }
    }
  }
  return Rgba8{l.width, l.height, std::move(rgba), associated};
}

// The samples of a `plain` 16-bit picture at their own depth, premultiplied,
// for a comparison that sees every bit (the 8-bit pixels come from the RGBA
// reader as for any file). Empty for any other layout.
std::vector<std::uint16_t> read_deep16(TIFF* tif, const Layout& l, std::uint64_t working) {
  bool grey = false, associated = false;
  int alpha = -1;
  if (!plain(tif, l, 16, grey, alpha, associated)) return {};
  std::uint32_t rows_per_strip = l.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, l.height);
  const tmsize_t strip_size = TIFFStripSize(tif);
  const std::size_t row_values = std::size_t{l.width} * l.samples;
  const std::uint64_t pixels = std::uint64_t{l.width} * l.height;
  if (strip_size <= 0 || static_cast<std::size_t>(strip_size) < row_values * 2 ||
      static_cast<std::uint64_t>(strip_size) + pixels * 8 > working) {
    return {};
  }
  std::vector<std::uint16_t> strip(static_cast<std::size_t>(strip_size + 1) / 2);
  std::vector<std::uint16_t> deep(static_cast<std::size_t>(pixels) * 4);
  for (std::uint32_t top = 0; top < l.height; top += rows_per_strip) {
    const std::uint32_t rows = std::min(rows_per_strip, l.height - top);
    const tmsize_t got =
        TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), strip_size);
    if (got < 0 || static_cast<std::size_t>(got) < row_values * 2 * rows) return {};
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint16_t* in = strip.data() + r * row_values;
      std::uint16_t* out = deep.data() + (std::size_t{top} + r) * l.width * 4;
      for (std::uint32_t x = 0; x < l.width; ++x, in += l.samples, out += 4) {
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        out[3] = alpha >= 0 ? in[alpha] : 65535;
        // Stored already multiplied: no colour above its alpha.
        if (associated) {
          for (int c = 0; c < 3; ++c) out[c] = std::min(out[c], out[3]);
        }
      }
    }
  }
  if (!associated) premultiply16(deep);
  return deep;
}

// 32-bit float samples, one plane, in strips: grey, grey with alpha, RGB or
// RGBA, each sample 0.0 to 1.0.
Decoded read_float(TIFF* tif, const Layout& l, std::uint64_t working) {
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (l.samples == 1 || l.samples == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (l.samples == 3 || l.samples == 4);
  if (l.bits != 32 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) || !(grey || rgb)) {
    return undecodable();
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool has_alpha = l.samples == 2 || l.samples == 4;
  const bool associated =
      has_alpha && extra_count > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  const tmsize_t line_size = TIFFScanlineSize(tif);
  const std::size_t need = static_cast<std::size_t>(l.width) * l.samples * 4;
  if (line_size <= 0 || static_cast<std::size_t>(line_size) < need ||
      static_cast<std::uint64_t>(line_size) > working) {
    return undecodable();
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(line_size));
  std::vector<std::uint8_t> rgba = rgba_buffer(l.width, l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) != 1) return undecodable();
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * l.width * 4;
    for (std::uint32_t x = 0; x < l.width; ++x, out += 4) {
      float s[4] = {};
      std::memcpy(s, line.data() + static_cast<std::size_t>(x) * l.samples * 4,
                  static_cast<std::size_t>(l.samples) * 4);
      if (grey) {
        out[0] = out[1] = out[2] = scale_float(s[0]);
        out[3] = has_alpha ? scale_float(s[1]) : 255;
      } else {
        out[0] = scale_float(s[0]);
        out[1] = scale_float(s[1]);
        out[2] = scale_float(s[2]);
        out[3] = has_alpha ? scale_float(s[3]) : 255;
      }
    }
  }
  return Rgba8{l.width, l.height, std::move(rgba), associated};
}

// A failure of libtiff over `source`: the file's damage when libtiff had
// to read past its end.
std::unexpected<Failure> failure_of(const Source& source) {
  return source.overran ? damaged() : undecodable();
}

// Whether a strip or tile of the directory `tif` stands at lies past the
// end of the file. libtiff refuses a large one from its recorded size
// without reading it, so a cut file is not always found by its reads.
bool data_past_end(TIFF* tif, std::uint64_t size) {
  const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    int error = 0;
    const std::uint64_t at = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (error != 0 || at > size || length > size - at) return true;
  }
  return false;
}

// Reads the picture of the directory `tiff` stands at.
Decoded read_page(Tiff& tiff, const Layout& layout, std::uint64_t working) {
  if (layout.format == SAMPLEFORMAT_IEEEFP) return read_float(tiff.tif, layout, working);
  bool grey = false, associated = false;
  int alpha = -1;
  if (plain(tiff.tif, layout, 8, grey, alpha, associated)) {
    return read_plain8(tiff.tif, layout, grey, alpha, associated, working);
  }
  Decoded decoded = read_rgba(tiff.tif, layout);
  if (decoded && layout.bits == 16) decoded->deep = read_deep16(tiff.tif, layout, working);
  return decoded;
}

// Decodes the picture of directory `index` (a page).
Decoded decode_page(Bytes bytes, const Limits& limits, tdir_t index) {
  Layout layout;
  std::uint64_t working = 0;
  {
    Tiff probe;
    if (!probe.open(bytes, limits.allowance) || TIFFSetDirectory(probe.tif, index) != 1 ||
        !read_layout(probe.tif, layout)) {
      return failure_of(probe.source);
    }
    const auto admitted = admit(layout.width, layout.height,
                                std::uint32_t{layout.samples} * layout.bits, limits);
    if (!admitted) return std::unexpected(admitted.error());
    working = *admitted;
  }
  Tiff tiff;
  if (working == 0 || !tiff.open(bytes, working) || TIFFSetDirectory(tiff.tif, index) != 1) {
    return failure_of(tiff.source);
  }
  Decoded decoded = read_page(tiff, layout, working);
  if (!decoded && decoded.error().kind == Failure::Kind::Undecodable &&
      (tiff.source.overran || data_past_end(tiff.tif, bytes.size()))) {
    return damaged();
  }
  return decoded;
}

struct Directories {
  std::size_t count = 0;
  std::uint64_t pixels = 0;  // of all pages
  Layout first;
};

// Every directory's dimensions, read before any pixel. A directory that
// the one before it points to but that cannot be read (it lies past the
// end, or is broken) makes the file damaged: the pages after it would be
// lost without a word.
std::expected<Directories, Failure> read_directories(Bytes bytes, const Limits& limits) {
  Tiff probe;
  if (!probe.open(bytes, limits.allowance)) return failure_of(probe.source);
  Directories found;
  for (;;) {
    Layout layout;
    if (!read_layout(probe.tif, layout)) return failure_of(probe.source);
    if (found.count == 0) found.first = layout;
    found.pixels += std::uint64_t{layout.width} * layout.height;
    ++found.count;
    if (TIFFLastDirectory(probe.tif) != 0) break;
    if (TIFFReadDirectory(probe.tif) != 1) return damaged();
  }
  return found;
}

// The pages of a file, in the order of its directories.
class TiffPages final : public FrameSource {
 public:
  TiffPages(Bytes bytes, const Limits& limits) : bytes_(bytes), limits_(limits) {}
  Decoded next() override { return decode_page(bytes_, limits_, next_++); }

 private:
  Bytes bytes_;
  Limits limits_;
  tdir_t next_ = 0;
};

}  // namespace

Decoded decode_tiff(Bytes bytes, const Limits& limits) {
  // The first page stands for the file, but only for a whole file.
  const auto directories = read_directories(bytes, limits);
  if (!directories) return std::unexpected(directories.error());
  return decode_page(bytes, limits, 0);
}

std::expected<Frames, Failure> tiff_frames(Bytes bytes, const Limits& limits) {
  const auto found = read_directories(bytes, limits);
  if (!found) return std::unexpected(found.error());
  if (found->pixels > limits.max_pixels) {
    return std::unexpected(Failure{Failure::Kind::TooManyPixels, found->pixels, found->first.width,
                                   found->first.height});
  }
  return Frames{found->count, std::make_unique<TiffPages>(bytes, limits), found->pixels};
}

}  // namespace tarvel_core::image::internal
