// Shared by the image tests: the source pictures behind the files in data/
// (see data/make-fixtures.sh), file helpers and readable pixel output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/image/image.h"

namespace tarvel_core::image::testing {

using Rgba = std::array<std::uint8_t, 4>;
using Picture = std::vector<Rgba>;  // row-major

// A: 4 × 3 opaque colours.
inline const Picture kA = {
    {255, 0, 0, 255},   {0, 255, 0, 255},     {0, 0, 255, 255},   {255, 255, 255, 255},
    {0, 0, 0, 255},     {128, 128, 128, 255}, {255, 255, 0, 255},  {0, 255, 255, 255},
    {255, 0, 255, 255}, {10, 20, 30, 255},    {200, 100, 50, 255}, {64, 32, 16, 255},
};
// B: straight alpha, before premultiplication.
inline const Picture kB = {
    {255, 0, 0, 255},   {200, 100, 50, 128}, {0, 0, 255, 0},     {255, 255, 255, 255},
    {0, 0, 0, 255},     {128, 128, 128, 64}, {255, 255, 0, 255}, {0, 255, 255, 200},
    {255, 0, 255, 255}, {10, 20, 30, 255},   {40, 80, 120, 32},  {64, 32, 16, 255},
};
// G: greys 0, 17, …, 187.
inline Picture grey_picture() {
  Picture p;
  for (std::uint8_t i = 0; i < 12; ++i) {
    // The product is computed as int and peaks at 11 * 17 = 187, so the cast back to a byte loses
    // nothing.
    const auto v = static_cast<std::uint8_t>(i * 17);
    p.push_back({v, v, v, 255});
  }
  return p;
}
// W: black where the PBM source has 1.
inline Picture bw_picture() {
  // Row by row for a picture four wide: 1010, 0101, 1100.
  const int bits[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0};
  Picture p;
  for (int b : bits) {
    const std::uint8_t v = b ? 0 : 255;
    p.push_back({v, v, v, 255});
  }
  return p;
}

// The reference premultiplication, written out per pixel.
inline Picture premultiplied(const Picture& in) {
  Picture out = in;
  for (auto& px : out) {
    const unsigned a = px[3];
    // Only a shortcut: at alpha 255 the formula below gives back the same value, since the added
    // 127 is less than the divisor.
    if (a == 255) continue;
    // Adding 127 before dividing by 255 rounds to nearest: 200 at alpha 128 gives (25600 + 127) /
    // 255 = 100. Alpha 0 turns any colour into 0. The loop stops before px[3], so alpha itself
    // stays as it was.
    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((px[c] * a + 127) / 255);
  }
  return out;
}

inline Picture to_picture(const PixelBuffer& b) {
  // Needs `rgba` to hold four bytes for each of the width * height pixels, rows without padding;
  // the size is not checked here.
  Picture p(std::size_t{b.width} * b.height);
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (int c = 0; c < 4; ++c) p[i][c] = b.rgba[i * 4 + c];
  }
  return p;
}

inline std::string show(const Rgba& px) {
  return fmt::format("({}, {}, {}, {})", px[0], px[1], px[2], px[3]);
}

inline std::filesystem::path data_dir() {
  // Without the variable the path is relative, so the tests must then be started from the top of
  // the source tree.
  const char* root = std::getenv("TARVEL_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / "engine/image/tests/data";
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream-buffer iterators copy raw bytes and skip no whitespace. A file that cannot be opened
  // comes back as an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  // Replaces whatever the file held before; the parent folder must already exist.
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    // The process id keeps test programs running at once apart. Within one process, each live
    // TempDir needs its own name, or the second wipes the first one's folder.
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("tarvel-image-{}-{}", name, ::getpid());
    // A run that died early may have left a folder with the same process id, so clear it first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvel_core::image::testing

namespace tarvel_core {
// Readable errors in failure messages.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.to_string(); }
}  // namespace tarvel_core
