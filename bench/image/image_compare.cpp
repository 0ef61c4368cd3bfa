// Driver of the image benchmark.
//
//   image_compare generate WIDTH HEIGHT LEFT.pam RIGHT.pam [SEED]
//     writes a pair of RGBA pictures: a smooth picture with some noise, and
//     a copy with scattered differences (single pixels in random channels,
//     and a few small patches).
//   image_compare [--both-at-once] LEFT RIGHT [TOLERANCE]
//     decodes both files, compares them and paints the difference image, as
//     the image report does; prints the counts and the time of each step.
//     With --both-at-once the two files are decoded on two threads, as a
//     caller may do (each decode itself stays on its own thread).
#include <chrono>
#include <future>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "engine/image/image.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvel_core::image::PixelBuffer;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool write_pam(const std::string& path, const PixelBuffer& b) {
  std::ofstream out(path, std::ios::binary);
  out << fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                     b.width, b.height);
  out.write(reinterpret_cast<const char*>(b.rgba.data()), static_cast<std::streamsize>(b.rgba.size()));
  return static_cast<bool>(out);
}

int generate(std::uint32_t w, std::uint32_t h, const std::string& left_path,
             const std::string& right_path, unsigned seed) {
  std::mt19937 rng(seed);
  PixelBuffer left{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = left.rgba.data() + (std::size_t{y} * w + x) * 4;
      const std::uint32_t noise = rng();
      p[0] = static_cast<std::uint8_t>(x * 255 / w + (noise & 7));
      p[1] = static_cast<std::uint8_t>(y * 255 / h + ((noise >> 3) & 7));
      p[2] = static_cast<std::uint8_t>(((x ^ y) & 0xFF) / 2 + ((noise >> 6) & 7));
      p[3] = 255;
    }
  }
  PixelBuffer right = left;
  const std::uint64_t pixels = std::uint64_t{w} * h;
  std::uniform_int_distribution<std::uint64_t> where(0, pixels - 1);
  // About one pixel in a thousand, scattered.
  for (std::uint64_t i = 0; i < pixels / 1000; ++i) {
    const std::uint64_t p = where(rng);
    right.rgba[p * 4 + rng() % 3] = static_cast<std::uint8_t>(rng());
  }
  // And a few patches of 40 × 40.
  for (int k = 0; k < 50; ++k) {
    const std::uint32_t x0 = rng() % (w > 40 ? w - 40 : 1), y0 = rng() % (h > 40 ? h - 40 : 1);
    for (std::uint32_t y = y0; y < std::min(h, y0 + 40); ++y) {
      for (std::uint32_t x = x0; x < std::min(w, x0 + 40); ++x) {
        right.rgba[(std::size_t{y} * w + x) * 4] ^= 0x80;
      }
    }
  }
  if (!write_pam(left_path, left) || !write_pam(right_path, right)) {
    std::fprintf(stderr, "image_compare: cannot write the pair\n");
    return 2;
  }
  return 0;
}

int run(const std::string& left_path, const std::string& right_path, std::uint8_t tolerance,
        bool both_at_once) {
  namespace img = tarvel_core::image;
  const auto start = Clock::now();
  auto later = std::async(both_at_once ? std::launch::async : std::launch::deferred,
                          [&] { return img::decode_file_limited(right_path, UINT64_MAX); });
  auto left = img::decode_file_limited(left_path, UINT64_MAX);
  auto right = later.get();
  if (!left || !right) {
    std::fprintf(stderr, "image_compare: %s\n",
                 (!left ? left.error() : right.error()).to_string().c_str());
    return 2;
  }
  const double decode_ms = ms_since(start);
  const auto t1 = Clock::now();
  const auto diff = img::compare(left->pixels, right->pixels, tolerance);
  if (!diff) {
    std::fprintf(stderr, "image_compare: %s\n", diff.error().to_string().c_str());
    return 2;
  }
  const double compare_ms = ms_since(t1);
  const auto t2 = Clock::now();
  const auto picture = img::difference_image(left->pixels, *diff);
  const double paint_ms = ms_since(t2);
  fmt::print("{}×{} different {} leftOnly {} rightOnly {} maxDelta {} regions {} ({} bytes painted)\n",
             diff->width, diff->height, diff->different, diff->leftOnly, diff->rightOnly,
             diff->maxDelta, diff->regions.size(), picture.rgba.size());
  fmt::print("decode {:.1f} ms, compare {:.1f} ms, difference image {:.1f} ms, total {:.1f} ms\n",
             decode_ms, compare_ms, paint_ms, ms_since(start));
  return diff->different + diff->leftOnly + diff->rightOnly == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "generate") {
    return generate(static_cast<std::uint32_t>(std::stoul(argv[2])),
                    static_cast<std::uint32_t>(std::stoul(argv[3])), argv[4], argv[5],
                    argc > 6 ? static_cast<unsigned>(std::stoul(argv[6])) : 1u);
  }
  const bool both_at_once = argc > 1 && std::string(argv[1]) == "--both-at-once";
  if (both_at_once) {
    --argc;
    ++argv;
  }
  if (argc == 3 || argc == 4) {
    return run(argv[1], argv[2], static_cast<std::uint8_t>(argc == 4 ? std::stoul(argv[3]) : 0),
               both_at_once);
  }
  std::fprintf(stderr,
               "usage: image_compare generate WIDTH HEIGHT LEFT.pam RIGHT.pam [SEED]\n"
               "       image_compare [--both-at-once] LEFT RIGHT [TOLERANCE]\n");
  return 2;
}
