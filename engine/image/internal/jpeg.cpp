// JPEG through libjpeg-turbo. Errors jump back to the setjmp point in `run`;
// what must survive the jump lives in `JpegJob`, outside that frame.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

// A progressive file may hold any number of scans, and each one makes the
// decoder walk the whole coefficient buffer again: a small hostile file
// could keep it busy for minutes. Real files have a few dozen at most.
constexpr int kMaxScans = 1000;

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool cut_short = false;
  } errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

  Failure failure;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> cmyk_row;

  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegJob::Errors*>(cinfo->err);
  std::longjmp(errors->jump, 1);
}

// Warnings are silent, except that a file cut short is a failure rather than
// a picture padded with grey.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<JpegJob::Errors*>(cinfo->err)->cut_short = true;
    jpeg_fail(cinfo);
  }
}

void jpeg_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) jpeg_fail(cinfo);
  }
}

bool run(JpegJob& job, Bytes bytes, const Limits& limits) {
  if (setjmp(job.errors.jump)) return false;

  jpeg_create_decompress(&job.cinfo);
  job.created = true;
  job.cinfo.mem->max_memory_to_use = static_cast<long>(limits.allowance);
  job.progress.progress_monitor = jpeg_progress;
  job.cinfo.progress = &job.progress;
  jpeg_mem_src(&job.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&job.cinfo, TRUE) != JPEG_HEADER_OK) return false;

  const JDIMENSION width = job.cinfo.image_width;
  const JDIMENSION height = job.cinfo.image_height;
  const auto admitted =
      admit(width, height, static_cast<std::uint32_t>(job.cinfo.num_components) * 8, limits);
  if (!admitted) {
    job.failure = admitted.error();
    return false;
  }
  job.cinfo.mem->max_memory_to_use = static_cast<long>(*admitted);

  const bool cmyk =
      job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK;
  job.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&job.cinfo);
  if (job.cinfo.output_width != width || job.cinfo.output_height != height) return false;

  job.rgba = rgba_buffer(width, height);
  if (cmyk) job.cmyk_row.resize(static_cast<std::size_t>(width) * 4);
  // Adobe's files store CMYK inverted; a file without its marker is taken
  // to store plain values.
  const bool inverted = job.cinfo.saw_Adobe_marker != 0;
  while (job.cinfo.output_scanline < height) {
    const JDIMENSION y = job.cinfo.output_scanline;
    std::uint8_t* out = job.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    JSAMPROW row = cmyk ? job.cmyk_row.data() : out;
    if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return false;
    if (!cmyk) continue;
    for (JDIMENSION x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? p[c] : 255u - p[c];
        out[x * 4 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
      }
      out[x * 4 + 3] = 255;
    }
  }
  return true;
}

}  // namespace

Decoded decode_jpeg(Bytes bytes, const Limits& limits) {
  JpegJob job;
  job.cinfo.err = jpeg_std_error(&job.errors.mgr);
  job.errors.mgr.error_exit = jpeg_fail;
  job.errors.mgr.emit_message = jpeg_message;
  if (bytes.empty() || !run(job, bytes, limits)) {
    if (job.errors.cut_short) return damaged();
    return std::unexpected(job.failure);
  }
  const std::uint32_t width = job.cinfo.output_width;
  const std::uint32_t height = job.cinfo.output_height;
  return Rgba8{width, height, std::move(job.rgba), false};
}

}  // namespace tarvel_core::image::internal
