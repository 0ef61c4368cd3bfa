// PNG through libpng, with a direct road for the common layouts. libpng
// reports errors by jumping back to a setjmp point, so everything that must
// survive the jump lives in `PngJob`, outside the frame that calls setjmp,
// and that frame holds no object with a destructor.
//
// libpng reads the header and every chunk before the pixel data in either
// case. For 8-bit, non-interlaced pictures the direct road then checks the
// data chunks itself, inflates them in one call with libdeflate, much faster
// than zlib's stream a row at a time, and undoes the row filters here. It
// only ever finishes on a file that libpng reads without complaint; at the
// first thing it does not expect (a checksum, a short or long stream, an
// unknown filter, a small zlib window) it steps aside and libpng decodes the
// file as if the road had not been tried, so results and errors stay
// libpng's.
#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libdeflate.h>
#include <png.h>

#include "engine/image/internal/buffer.h"
#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

// Of the chunks before the pixel data only the header, the palette and the
// transparency table matter here; libpng is told to skip every other one
// unread, so that a text chunk, a profile or a chunk it does not know costs
// nothing whatever length it declares. libpng would otherwise allocate and
// clear a buffer of that length (it only warns about a length over its
// limit), 256 MiB for a 60-byte file. Its own limits are set all the same,
// and until the dimensions are weighed its allocations are held to
// kHeaderBudget.
constexpr std::uint64_t kChunkLimit = 8 << 20;
constexpr std::uint32_t kChunkCache = 1000;
constexpr std::uint64_t kHeaderBudget = kChunkLimit;

struct PngJob {
  Bytes bytes;
  std::size_t pos = 0;
  // Every allocation libpng makes is counted against this.
  std::uint64_t budget = 0;
  std::uint64_t used = 0;
  PngRoute route = PngRoute::any;
  // The file's own buffer, when the caller hands it over.
  std::uint8_t* writable = nullptr;

  png_structp png = nullptr;
  png_infop info = nullptr;

  Failure failure;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint16_t> deep;  // 16-bit files
  std::vector<png_bytep> rows;
  // The direct road premultiplies each row as it goes.
  bool finished = false;

  ~PngJob() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Allocations carry their size in front so that the free can give it back
// to the budget. 16 bytes keeps the payload as aligned as malloc's.
constexpr std::size_t kHeader = 16;

png_voidp png_alloc(png_structp png, png_alloc_size_t size) {
  auto* job = static_cast<PngJob*>(png_get_mem_ptr(png));
  if (job->used > job->budget || size > job->budget - job->used || size > SIZE_MAX - kHeader) {
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  job->used += size;
  return block + kHeader;
}

void png_release(png_structp png, png_voidp ptr) {
  if (ptr == nullptr) return;
  auto* job = static_cast<PngJob*>(png_get_mem_ptr(png));
  auto* block = static_cast<std::uint8_t*>(ptr) - kHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  job->used -= size;
  std::free(block);
}

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (count > job->bytes.size() - job->pos) {
    job->failure = Failure{Failure::Kind::Damaged};
    png_error(png, "truncated");
  }
  std::memcpy(out, job->bytes.data() + job->pos, count);
  job->pos += count;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  // A chunk whose checksum does not match its bytes was damaged after it
  // was written; libpng says so in these words.
  if (message != nullptr && std::strstr(message, "CRC error") != nullptr) {
    static_cast<PngJob*>(png_get_error_ptr(png))->failure = Failure{Failure::Kind::Damaged};
  }
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// ---- The direct road -------------------------------------------------------

struct Deflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Deflater() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
};

// Undoing the row filters: each byte was stored as its difference from a
// prediction made of the byte `bpp` to the left (a), the byte above (b) and
// the byte above that left one (c), all 0 outside the picture.
inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void unfilter_any(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
                  std::uint8_t* out, std::size_t n, std::size_t bpp) {
  switch (filter) {
    case 0:
      std::memcpy(out, in, n);
      break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
      }
      break;
    case 2: {
      std::size_t i = 0;
#if defined(__SSE2__)
      for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
      }
#endif
      for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      break;
    }
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = i >= bpp ? out[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + ((a + prev[i]) >> 1));
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0;
        const int c = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + paeth(a, prev[i], c));
      }
      break;
  }
}

#if defined(__SSE2__)
// Three- and four-byte pixels, one pixel a step in the low lanes of a
// vector: the dependence on the pixel to the left forbids more.
template <std::size_t kBpp>
__m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  if constexpr (kBpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    // Put together in a register: a three-byte copy through memory would
    // stall the load that follows it on every pixel.
    v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  }
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <std::size_t kBpp>
void store_pixel(std::uint8_t* p, __m128i v) {
  const auto x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, kBpp);
}

inline __m128i abs16(__m128i x) {
  const __m128i negative = _mm_cmplt_epi16(x, _mm_setzero_si128());
  return _mm_sub_epi16(_mm_xor_si128(x, negative), negative);
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <std::size_t kBpp>
void unfilter_pixels(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
                     std::uint8_t* out, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  switch (filter) {
    case 1: {
      __m128i a = zero;
      for (std::size_t i = 0; i < n; i += kBpp) {
        a = _mm_add_epi8(a, load_pixel<kBpp>(in + i));
        store_pixel<kBpp>(out + i, a);
      }
      break;
    }
    case 3: {
      const __m128i one = _mm_set1_epi8(1);
      __m128i a = zero;
      for (std::size_t i = 0; i < n; i += kBpp) {
        const __m128i b = load_pixel<kBpp>(prev + i);
        // The rounded-up mean less the lost half: (a + b) >> 1.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_pixel<kBpp>(in + i), mean);
        store_pixel<kBpp>(out + i, a);
      }
      break;
    }
    case 4: {
      __m128i a = zero;  // 16-bit lanes
      __m128i c = zero;
      for (std::size_t i = 0; i < n; i += kBpp) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<kBpp>(prev + i), zero);
        const __m128i p = _mm_sub_epi16(b, c);
        const __m128i q = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(p);
        const __m128i pb = abs16(q);
        const __m128i pc = abs16(_mm_add_epi16(p, q));
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest = select(_mm_cmpeq_epi16(least, pa), a,
                                       select(_mm_cmpeq_epi16(least, pb), b, c));
        // Byte-wise addition keeps each sum in the low byte of its lane.
        a = _mm_add_epi8(_mm_unpacklo_epi8(load_pixel<kBpp>(in + i), zero), nearest);
        store_pixel<kBpp>(out + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
    default:
      unfilter_any(filter, in, prev, out, n, kBpp);
      break;
  }
}
#endif

void unfilter(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
              std::uint8_t* out, std::size_t n, std::size_t bpp) {
#if defined(__SSE2__)
  if (bpp == 4) return unfilter_pixels<4>(filter, in, prev, out, n);
  if (bpp == 3) return unfilter_pixels<3>(filter, in, prev, out, n);
#endif
  unfilter_any(filter, in, prev, out, n, bpp);
}

// One unfiltered row in the file's layout to RGBA, as libpng's expansions
// give it: grey copied into red, green and blue, a missing alpha 255, a
// palette index past the palette black, past the transparency table opaque.
void to_rgba(int type, const std::uint8_t* in, std::uint8_t* out, std::uint32_t width,
             const std::array<std::uint8_t, 1024>& palette) {
  switch (type) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      std::memcpy(out, in, std::size_t{width} * 4);
      break;
    case PNG_COLOR_TYPE_RGB: {
      std::uint32_t x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Four bytes read for three, the fourth (the high byte) replaced by
        // an opaque alpha; the last pixel is left to the loop below, so as
        // not to read past the row.
        for (; x + 1 < width; ++x, in += 3, out += 4) {
          std::uint32_t v = 0;
          std::memcpy(&v, in, 4);
          v |= 0xFF000000u;
          std::memcpy(out, &v, 4);
        }
      }
      for (; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      break;
    }
    case PNG_COLOR_TYPE_GRAY:
      for (std::uint32_t x = 0; x < width; ++x, ++in, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      for (std::uint32_t x = 0; x < width; ++x, in += 2, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = in[1];
      }
      break;
    default:  // palette
      for (std::uint32_t x = 0; x < width; ++x, ++in, out += 4) {
        std::memcpy(out, palette.data() + std::size_t{in[0]} * 4, 4);
      }
      break;
  }
}

struct Span {
  std::size_t at;
  std::size_t size;
};

// The contents of consecutive data chunks joined into one run where they
// lie, each moved left over the 12 bytes of framing before it (the previous
// chunk's checksum, its own length and name). Unless kept, the file is put
// back as it was when this goes, for libpng to read.
class JoinedInPlace {
 public:
  JoinedInPlace(std::uint8_t* file, const std::vector<Span>& spans) : file_(file), spans_(spans) {
    gaps_.resize(spans.size());
    std::size_t end = spans[0].at + spans[0].size;
    for (std::size_t i = 1; i < spans.size(); ++i) {
      std::memcpy(gaps_[i].data(), file + spans[i].at - 12, 12);
      std::memmove(file + end, file + spans[i].at, spans[i].size);
      end += spans[i].size;
    }
  }
  ~JoinedInPlace() {
    if (kept_) return;
    // Last chunk first: each moves right into room its successors left.
    std::size_t end = spans_[0].at;
    for (const Span& s : spans_) end += s.size;
    for (std::size_t i = spans_.size() - 1; i >= 1; --i) {
      end -= spans_[i].size;
      std::memmove(file_ + spans_[i].at, file_ + end, spans_[i].size);
      std::memcpy(file_ + spans_[i].at - 12, gaps_[i].data(), 12);
    }
  }
  JoinedInPlace(const JoinedInPlace&) = delete;
  JoinedInPlace& operator=(const JoinedInPlace&) = delete;

  const std::uint8_t* data() const { return file_ + spans_[0].at; }
  void keep() { kept_ = true; }

 private:
  std::uint8_t* file_;
  const std::vector<Span>& spans_;
  std::vector<std::array<std::uint8_t, 12>> gaps_;
  bool kept_ = false;
};

// Whether the direct road takes this picture at all.
bool direct_layout(const PngJob& job, int& channels) {
  const int type = png_get_color_type(job.png, job.info);
  const bool trns = png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0;
  if (png_get_bit_depth(job.png, job.info) != 8 ||
      png_get_interlace_type(job.png, job.info) != PNG_INTERLACE_NONE) {
    return false;
  }
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; return !trns;
    case PNG_COLOR_TYPE_RGB: channels = 3; return !trns;
    case PNG_COLOR_TYPE_PALETTE: channels = 1; return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; return true;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; return true;
    default: return false;
  }
}

// Decodes the pixel data that follows the point where libpng stopped, at
// the first data chunk, into `job.rgba`; `working` is what the output left
// of the allowance. False, with nothing kept, whenever the file is anything
// but plain, for libpng to decide on.
bool decode_direct(PngJob& job, std::uint64_t working) {
  int channels = 0;
  if (!direct_layout(job, channels)) return false;
  const std::uint32_t width = png_get_image_width(job.png, job.info);
  const std::uint32_t height = png_get_image_height(job.png, job.info);
  const int type = png_get_color_type(job.png, job.info);

  std::array<std::uint8_t, 1024> palette{};
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(job.png, job.info, &colours, &count) == 0) return false;
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_color_16p unused = nullptr;
    if (png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0) {
      png_get_tRNS(job.png, job.info, &alphas, &alpha_count, &unused);
    }
    for (int i = 0; i < 256; ++i) {
      std::uint8_t* entry = palette.data() + i * 4;
      if (i < count) {
        entry[0] = colours[i].red;
        entry[1] = colours[i].green;
        entry[2] = colours[i].blue;
      }
      entry[3] = i < alpha_count && alphas != nullptr ? alphas[i] : 255;
    }
  }

  // libpng has just read the first data chunk's length and name.
  const Bytes bytes = job.bytes;
  if (job.pos < 8 || std::memcmp(bytes.data() + job.pos - 4, "IDAT", 4) != 0) return false;
  // What each data chunk costs to keep track of: its place, and its framing
  // while the chunks are joined. A file of many tiny chunks is left to
  // libpng once they would not fit the working memory.
  constexpr std::uint64_t kPerChunk = sizeof(Span) + 12;
  std::vector<Span> spans;
  std::uint64_t compressed = 0;
  for (std::size_t at = job.pos - 8;
       at + 8 <= bytes.size() && std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;) {
    if ((spans.size() + 1) * kPerChunk > working / 2) return false;
    const std::uint32_t length = be32(bytes.data() + at);
    if (length > PNG_UINT_31_MAX || bytes.size() - at < std::size_t{length} + 12) return false;
    const std::uint32_t crc = be32(bytes.data() + at + 8 + length);
    if (libdeflate_crc32(0, bytes.data() + at + 4, std::size_t{length} + 4) != crc) return false;
    spans.push_back({at + 8, length});
    compressed += length;
    at += 12 + std::size_t{length};
  }
  if (compressed < 2) return false;
  // zlib keeps to the window its header declares and libdeflate does not:
  // only a full 32 KiB window reads the same in both.
  const auto first = std::find_if(spans.begin(), spans.end(), [](const Span& s) { return s.size > 0; });
  if (bytes[first->at] != 0x78) return false;

  // Rows as stored: a filter byte, then the samples.
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(channels);
  const std::uint64_t stored = std::uint64_t{height} * (row_bytes + 1);
  const std::uint64_t output = std::uint64_t{width} * height * 4;
  // The stored rows are inflated into the end of the output buffer and
  // turned into RGBA from its front, a row at a time: output row y never
  // reaches stored row y + 1, so the output needs at most `height` bytes
  // more. Several data chunks are first joined into one run, in the file's
  // own buffer when it is ours to change.
  const std::uint64_t buffer = std::max(output, stored);
  const bool in_place = job.writable != nullptr;
  const std::uint64_t joined = spans.size() > 1 && !in_place ? compressed : 0;
  const std::uint64_t lines = 2 * std::uint64_t{row_bytes};
  const std::uint64_t tables = 64 << 10;  // libdeflate's own
  if (buffer - output + joined + lines + tables + spans.size() * kPerChunk > working) return false;

  std::vector<std::uint8_t> run;
  std::optional<JoinedInPlace> moved;
  const std::uint8_t* in = bytes.data() + spans[0].at;
  if (spans.size() > 1 && in_place) {
    in = moved.emplace(job.writable, spans).data();
  } else if (spans.size() > 1) {
    run.resize(compressed);
    std::size_t filled = 0;
    for (const Span& s : spans) {
      std::memcpy(run.data() + filled, bytes.data() + s.at, s.size);
      filled += s.size;
    }
    in = run.data();
  }
  std::vector<std::uint8_t> rgba = zeroed_buffer(buffer);
  std::uint8_t* const raw = rgba.data() + (buffer - stored);
  {
    Deflater inflater;
    if (inflater.d == nullptr) return false;
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(inflater.d, in, compressed, raw, stored, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != stored) {
      return false;
    }
  }
  std::vector<std::uint8_t>().swap(run);

  std::vector<std::uint8_t> line(row_bytes * 2, 0);
  std::uint8_t* prev = line.data();
  std::uint8_t* cur = line.data() + row_bytes;
  const auto bpp = static_cast<std::size_t>(channels);
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 ||
                     png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = raw + std::size_t{y} * (row_bytes + 1);
    if (row[0] > 4) return false;
    unfilter(row[0], row + 1, prev, cur, row_bytes, bpp);
    std::uint8_t* out = rgba.data() + std::size_t{y} * width * 4;
    to_rgba(type, cur, out, width, palette);
    if (alpha) premultiply({out, std::size_t{width} * 4});
    std::swap(prev, cur);
  }
  if (moved) moved->keep();  // nobody reads the file after this
  rgba.resize(output);
  job.width = width;
  job.height = height;
  job.rgba = std::move(rgba);
  job.finished = true;
  return true;
}

// ---- libpng's road ---------------------------------------------------------

bool run(PngJob& job, const Limits& limits) {
  if (setjmp(png_jmpbuf(job.png))) return false;

  png_set_read_fn(job.png, &job, png_read_bytes);
  // Only the pixel limit and the allowance limit an image, not its width or
  // height: libpng's own default (a million each way) would call a larger
  // image corrupt before its size could be checked.
  png_set_user_limits(job.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(job.png, kChunkLimit);
  png_set_chunk_cache_max(job.png, kChunkCache);
  // A negative count: every ancillary chunk but the transparency table.
  png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(job.png, job.info);

  const png_uint_32 width = png_get_image_width(job.png, job.info);
  const png_uint_32 height = png_get_image_height(job.png, job.info);
  const int depth = png_get_bit_depth(job.png, job.info);
  const int type = png_get_color_type(job.png, job.info);
  const int channels = png_get_channels(job.png, job.info);
  const auto admitted = admit(width, height, static_cast<std::uint32_t>(channels * depth), limits);
  if (!admitted) {
    job.failure = admitted.error();
    return false;
  }
  // What libpng already holds (the header and ancillary chunks) counts
  // against the working memory as well.
  if (job.used > *admitted) return false;
  job.budget = *admitted;

  if (job.route != PngRoute::libpng) {
    if (decode_direct(job, *admitted - job.used)) return true;
    if (job.route == PngRoute::direct) return false;
  }

  const bool has_trns = png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job.png);
  if (has_trns) png_set_tRNS_to_alpha(job.png);
  // 16-bit channels are read as they are, in the machine's byte order, and
  // scaled to 8 bits here as libpng would (rounded to nearest).
  const bool wide = depth == 16;
  if (wide && std::endian::native == std::endian::little) png_set_swap(job.png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(job.png);
  }
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
    png_set_add_alpha(job.png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  const std::size_t pixel_bytes = wide ? 8 : 4;
  if (png_get_rowbytes(job.png, job.info) != static_cast<std::size_t>(width) * pixel_bytes) {
    return false;
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (wide) {
    // The 16-bit copy is working memory too.
    if (job.used > job.budget || pixels > (job.budget - job.used) / 8) return false;
    job.budget -= pixels * 8;
  }

  job.width = width;
  job.height = height;
  job.rgba = rgba_buffer(width, height);
  if (wide) job.deep.resize(pixels * 4);
  job.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    job.rows[y] = wide ? reinterpret_cast<png_bytep>(job.deep.data() + std::size_t{y} * width * 4)
                       : job.rgba.data() + static_cast<std::size_t>(y) * width * 4;
  }
  png_read_image(job.png, job.rows.data());
  if (wide) {
    for (std::size_t i = 0; i < job.deep.size(); ++i) job.rgba[i] = scale16(job.deep[i]);
    premultiply16(job.deep);
  }
  return true;
}

}  // namespace

Decoded decode_png(Bytes bytes, const Limits& limits, PngRoute route,
                   std::vector<std::uint8_t>* reuse) {
  PngJob job;
  job.bytes = bytes;
  job.route = route;
  if (reuse != nullptr && reuse->data() == bytes.data() && reuse->size() == bytes.size()) {
    job.writable = reuse->data();
  }
  job.budget = std::min(limits.allowance, kHeaderBudget);
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, png_fail, png_quiet, &job,
                                     png_alloc, png_release);
  if (job.png == nullptr) return undecodable();
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) return undecodable();
  if (!run(job, limits)) return std::unexpected(job.failure);
  Rgba8 out{job.width, job.height, std::move(job.rgba), false, job.finished};
  out.deep = std::move(job.deep);
  return out;
}

}  // namespace tarvel_core::image::internal
