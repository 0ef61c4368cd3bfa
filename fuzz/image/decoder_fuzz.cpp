// One decoder on arbitrary bytes. TARVEL_FUZZ_DECODER names it.
#include <cstdint>
#include <cstdlib>

#include "engine/image/internal/decoder.h"

namespace img = tarvel_core::image::internal;

// Small enough that a hostile header cannot make a run slow by asking for
// a huge picture that it then fills; the allowance is the real one.
constexpr std::uint64_t kMaxPixels = 1u << 22;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const img::Limits limits{kMaxPixels, 536'870'912};
  auto decoded = img::TARVEL_FUZZ_DECODER(img::Bytes(data, size), limits);
  if (decoded) {
    // Whatever a decoder accepts, it returns whole.
    if (decoded->rgba.size() != std::size_t{decoded->width} * decoded->height * 4) std::abort();
    if (std::uint64_t{decoded->width} * decoded->height > kMaxPixels) std::abort();
    img::premultiply(decoded->rgba);
  } else if (decoded.error().kind == img::Failure::Kind::TooManyPixels &&
             decoded.error().pixels <= kMaxPixels) {
    std::abort();
  }
  return 0;
}
