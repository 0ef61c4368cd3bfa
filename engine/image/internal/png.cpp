// PNG through libpng. libpng reports errors by jumping back to a setjmp
// point, so everything that must survive the jump lives in `PngJob`, outside
// the frame that calls setjmp, and that frame holds no object with a
// destructor.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

struct PngJob {
  Bytes bytes;
  std::size_t pos = 0;
  // Every allocation libpng makes is counted against this.
  std::uint64_t budget = 0;
  std::uint64_t used = 0;

  png_structp png = nullptr;
  png_infop info = nullptr;

  Failure failure;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<png_bytep> rows;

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
  if (count > job->bytes.size() - job->pos) png_error(png, "truncated");
  std::memcpy(out, job->bytes.data() + job->pos, count);
  job->pos += count;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

bool run(PngJob& job, const Limits& limits) {
  if (setjmp(png_jmpbuf(job.png))) return false;

  png_set_read_fn(job.png, &job, png_read_bytes);
  // Only the allowance limits an image, not its width or height.
  png_set_user_limits(job.png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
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
  job.budget = *admitted;
  png_set_chunk_malloc_max(job.png, *admitted);

  const bool has_trns = png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job.png);
  if (has_trns) png_set_tRNS_to_alpha(job.png);
  if (depth == 16) png_set_scale_16(job.png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(job.png);
  }
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
    png_set_add_alpha(job.png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  if (png_get_rowbytes(job.png, job.info) != static_cast<std::size_t>(width) * 4) return false;

  job.width = width;
  job.height = height;
  job.rgba = rgba_buffer(width, height);
  job.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    job.rows[y] = job.rgba.data() + static_cast<std::size_t>(y) * width * 4;
  }
  png_read_image(job.png, job.rows.data());
  return true;
}

}  // namespace

Decoded decode_png(Bytes bytes, const Limits& limits) {
  PngJob job;
  job.bytes = bytes;
  job.budget = limits.allowance;
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, png_fail, png_quiet, &job,
                                     png_alloc, png_release);
  if (job.png == nullptr) return undecodable();
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) return undecodable();
  if (!run(job, limits)) return std::unexpected(job.failure);
  return Rgba8{job.width, job.height, std::move(job.rgba), false};
}

}  // namespace tarvel_core::image::internal
