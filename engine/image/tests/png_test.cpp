// The two roads through a PNG file held against each other: libpng's, and
// the direct one that inflates the pixel data in one call and undoes the
// row filters itself. On every file, well-formed or not, the decoder must
// give exactly what libpng alone gives; the direct road must actually be
// taken on the files it is meant for.
#include <csetjmp>
#include <random>

#include <png.h>
#include <zlib.h>

#include "engine/image/internal/decoder.h"
#include "engine/image/tests/test_support.h"

namespace tarvel_core::image {
namespace {

using internal::Decoded;
using internal::PngRoute;
using namespace std::string_view_literals;

const internal::Limits kLimits{std::numeric_limits<std::uint64_t>::max(), kDecodeAllowance};

// The pixels as `decode_bytes_limited` hands them out: premultiplied.
std::vector<std::uint8_t> finished(const Decoded& d) {
  std::vector<std::uint8_t> px = d->rgba;
  if (!d->finished) internal::premultiply(px);
  return px;
}

// The decoder's result (through its usual road) must be libpng's, failure
// for failure and byte for byte.
void expect_as_libpng(const std::vector<std::uint8_t>& png) {
  const Decoded theirs = internal::decode_png(png, kLimits, PngRoute::libpng);
  const Decoded ours = internal::decode_png(png, kLimits, PngRoute::any);
  ASSERT_EQ(ours.has_value(), theirs.has_value());
  if (!theirs) return;
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  EXPECT_EQ(finished(ours), finished(theirs));
  // The file handed over for reuse may be changed in place; the result may not.
  std::vector<std::uint8_t> owned = png;
  const Decoded reusing = internal::decode_png(owned, kLimits, PngRoute::any, &owned);
  ASSERT_TRUE(reusing.has_value());
  EXPECT_EQ(finished(reusing), finished(theirs));
}

// ---- Files written by libpng ----------------------------------------------

struct Written {
  int type = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  bool interlaced = false;
  int filters = PNG_ALL_FILTERS;
  bool trns = false;
  bool gamma = false;
  std::size_t chunk = 8192;  // the writer's IDAT size
};

int channels_of(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Samples that are partly smooth and partly noise, so that every filter
// has work, with the transparent colour (sample value 3, or palette index 3)
// appearing now and then.
std::vector<std::uint8_t> write_png(const Written& w, std::uint32_t width, std::uint32_t height,
                                    unsigned seed) {
  std::mt19937 rng(seed);
  const int channels = channels_of(w.type);
  const int bytes_per_sample = w.depth == 16 ? 2 : 1;
  const std::uint32_t top = (1u << w.depth) - 1;
  const std::size_t row_bytes = (std::size_t{width} * channels * w.depth + 7) / 8;
  std::vector<std::vector<std::uint8_t>> rows(height, std::vector<std::uint8_t>(row_bytes, 0));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = (x * 7 + y * 3 + c * 50) % (top + 1);
        if (rng() % 3 == 0) v = rng() % (top + 1);
        if (rng() % 17 == 0) v = 3 & top;
        const std::size_t sample = (std::size_t{x} * channels + c);
        if (w.depth < 8) {
          const std::size_t bit = sample * w.depth;
          rows[y][bit / 8] |= static_cast<std::uint8_t>(v << (8 - w.depth - bit % 8));
        } else {
          for (int k = 0; k < bytes_per_sample; ++k) {
            rows[y][sample * bytes_per_sample + k] =
                static_cast<std::uint8_t>(v >> (8 * (bytes_per_sample - 1 - k)));
          }
        }
      }
    }
  }

  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test file";
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, width, height, w.depth, w.type,
               w.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (w.type == PNG_COLOR_TYPE_PALETTE) {
    // Fewer colours than the depth can index, and a transparency table
    // shorter still.
    std::vector<png_color> palette((std::size_t{1} << w.depth) - (w.depth > 1 ? 1 : 0));
    for (std::size_t i = 0; i < palette.size(); ++i) {
      palette[i] = png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i),
                             static_cast<png_byte>(i * i)};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (w.trns && w.type == PNG_COLOR_TYPE_PALETTE) {
    const png_byte alphas[] = {0, 128, 255, 7, 200};
    png_set_tRNS(png, info, alphas, std::min<int>(5, (1 << w.depth) - (w.depth > 1 ? 2 : 1)),
                 nullptr);
  } else if (w.trns) {
    png_color_16 colour{};
    colour.gray = colour.red = colour.green = colour.blue = static_cast<png_uint_16>(3 & top);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (w.gamma) {
    png_set_gAMA(png, info, 1.0 / 2.2);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  png_set_filter(png, PNG_FILTER_TYPE_BASE, w.filters);
  png_set_compression_buffer_size(png, w.chunk);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Where the direct road is meant to go: 8-bit, not interlaced, no
// transparent colour for grey or RGB (a palette's table is fine), and a
// full zlib window, which libpng's writer shrinks for small pictures.
bool meant_for_direct(const Written& w, const std::vector<std::uint8_t>& png) {
  if (w.depth != 8 || w.interlaced) return false;
  if (w.trns && (w.type == PNG_COLOR_TYPE_GRAY || w.type == PNG_COLOR_TYPE_RGB)) return false;
  for (std::size_t at = 8; at + 8 < png.size();) {
    const std::uint32_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) return png[at + 8] == 0x78;
    at += 12 + std::size_t{length};
  }
  return false;
}

TEST(ImagePngRoads, EveryLayoutDecodesAsLibpngDecodesIt) {
  struct Layout {
    int type;
    std::initializer_list<int> depths;
  };
  const Layout layouts[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
      {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
      {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
  };
  const int filter_sets[] = {PNG_ALL_FILTERS, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                             PNG_FILTER_AVG, PNG_FILTER_PAETH};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {37, 23}, {150, 120}, {301, 61}};
  int direct_taken = 0;
  unsigned seed = 1;
  for (const Layout& l : layouts) {
    for (const int depth : l.depths) {
      for (const bool interlaced : {false, true}) {
        for (const bool trns : {false, true}) {
          if (trns && (l.type & PNG_COLOR_MASK_ALPHA) != 0) continue;
          // Each filter alone matters only where the filters are undone here.
          const bool all_filters = depth == 8 && !interlaced;
          for (const int filters : filter_sets) {
            if (!all_filters && filters != PNG_ALL_FILTERS) continue;
            for (const auto& [width, height] : sizes) {
              Written w{l.type, depth, interlaced, filters, trns, seed % 2 == 0, 1024 + seed % 5000};
              SCOPED_TRACE(fmt::format("type {} depth {} {} {} filters {:#x} {}×{} chunk {}",
                                       l.type, depth, interlaced ? "interlaced" : "progressive",
                                       trns ? "tRNS" : "", filters, width, height, w.chunk));
              const auto png = write_png(w, width, height, seed++);
              ASSERT_FALSE(png.empty());
              expect_as_libpng(png);
              const Decoded direct = internal::decode_png(png, kLimits, PngRoute::direct);
              const bool meant = meant_for_direct(w, png);
              EXPECT_EQ(direct.has_value(), meant);
              direct_taken += direct.has_value();
              if (direct && meant) {
                EXPECT_EQ(finished(direct), finished(internal::decode_png(png, kLimits, PngRoute::libpng)));
              }
            }
          }
        }
      }
    }
  }
  // The direct road must not quietly have become unused.
  EXPECT_GE(direct_taken, 50);
}

// ---- Files assembled here, well-formed and not -----------------------------

void put_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& b, std::string_view type, const std::uint8_t* data,
               std::size_t size) {
  put_be32(b, static_cast<std::uint32_t>(size));
  const std::size_t from = b.size();
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data, data + size);
  put_be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
}

// Filters one row as the encoder would: `filter` against the row above.
std::vector<std::uint8_t> filtered(std::uint8_t filter, const std::vector<std::uint8_t>& row,
                                   const std::vector<std::uint8_t>& above, std::size_t bpp) {
  std::vector<std::uint8_t> out{filter};
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = above[i];
    const int c = i >= bpp ? above[i - bpp] : 0;
    int predicted = 0;
    switch (filter) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default: break;
    }
    out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
  }
  return out;
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& raw, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An 8-bit picture of `channels` samples a pixel (palette indices when
// `palette` has entries), its rows filtered in turn with each of the five
// filters, deflated and cut into data chunks of `chunk` bytes.
struct Assembled {
  std::uint32_t width = 64;
  std::uint32_t height = 40;
  int type = PNG_COLOR_TYPE_RGB_ALPHA;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> alphas;   // palette transparency
  std::size_t chunk = 500;
  int window_bits = 15;
  int extra_rows = 0;        // more (or, negative, fewer) rows of data than declared
  int bad_filter_row = -1;   // a row whose filter byte is 5
  bool bad_adler = false;    // the stream's checksum wrong, the chunk's right
  int bad_crc_chunk = -1;    // a data chunk whose checksum is wrong
  bool text_between = false; // a text chunk between two data chunks
  bool garbage_after = false;  // one more data chunk past the end of the stream
};

std::vector<std::uint8_t> assemble(const Assembled& a, unsigned seed) {
  std::mt19937 rng(seed);
  const std::size_t bpp = static_cast<std::size_t>(channels_of(a.type));
  const std::size_t row_bytes = a.width * bpp;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> above(row_bytes, 0);
  const int rows = static_cast<int>(a.height) + a.extra_rows;
  for (int y = 0; y < rows; ++y) {
    std::vector<std::uint8_t> row(row_bytes);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      row[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : (i * 3 + y * 5));
    }
    auto f = filtered(static_cast<std::uint8_t>(y % 5), row, above, bpp);
    if (y == a.bad_filter_row) f[0] = 5;
    raw.insert(raw.end(), f.begin(), f.end());
    above = row;
  }
  auto z = deflated(raw, a.window_bits);
  if (a.bad_adler) z.back() ^= 0x55;

  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, a.width);
  put_be32(ihdr, a.height);
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(a.type), 0, 0, 0});
  put_chunk(b, "IHDR", ihdr.data(), ihdr.size());
  if (!a.palette.empty()) put_chunk(b, "PLTE", a.palette.data(), a.palette.size());
  if (!a.alphas.empty()) put_chunk(b, "tRNS", a.alphas.data(), a.alphas.size());
  int index = 0;
  for (std::size_t at = 0; at < z.size(); at += a.chunk, ++index) {
    if (a.text_between && index == 1) put_chunk(b, "tEXt", reinterpret_cast<const std::uint8_t*>("a\0b"), 3);
    put_chunk(b, "IDAT", z.data() + at, std::min(a.chunk, z.size() - at));
    if (index == a.bad_crc_chunk) b.back() ^= 1;
  }
  if (a.garbage_after) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    put_chunk(b, "IDAT", junk, sizeof junk);
  }
  put_chunk(b, "IEND", nullptr, 0);
  return b;
}

TEST(ImagePngRoads, DamagedFilesGetLibpngsAnswerAndTheDirectRoadStepsAside) {
  std::vector<std::uint8_t> small_palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  struct Case {
    const char* name;
    Assembled file;
    bool direct;  // whether the direct road takes it
  };
  const Case cases[] = {
      {"plain, many chunks", {}, true},
      {"plain, one byte a chunk", {.chunk = 1}, true},
      {"plain, one chunk", {.chunk = 1 << 20}, true},
      {"RGB", {.type = PNG_COLOR_TYPE_RGB}, true},
      {"grey", {.type = PNG_COLOR_TYPE_GRAY}, true},
      {"grey and alpha", {.type = PNG_COLOR_TYPE_GRAY_ALPHA}, true},
      // Indices past the four colours: black, and opaque past the table.
      {"palette indices past the palette",
       {.type = PNG_COLOR_TYPE_PALETTE, .palette = small_palette, .alphas = {0, 100}}, true},
      {"a chunk past the end of the stream", {.garbage_after = true}, true},
      {"small zlib window", {.window_bits = 10}, false},
      {"stream checksum wrong", {.bad_adler = true}, false},
      {"chunk checksum wrong", {.bad_crc_chunk = 2}, false},
      {"last chunk checksum wrong", {.chunk = 1 << 20, .bad_crc_chunk = 0}, false},
      {"a row short", {.extra_rows = -1}, false},
      {"a row too many", {.extra_rows = 1}, false},
      {"unknown filter", {.bad_filter_row = 7}, false},
      {"text between the data chunks", {.text_between = true}, false},
  };
  unsigned seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = assemble(c.file, seed++);
    expect_as_libpng(png);
    EXPECT_EQ(internal::decode_png(png, kLimits, PngRoute::direct).has_value(), c.direct);
  }
}

}  // namespace
}  // namespace tarvel_core::image
