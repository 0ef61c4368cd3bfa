// Recognition and names: the first byte sets how much of the input is the
// path, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/image/image.h"

namespace img = tarvel_core::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t path_len = std::min<std::size_t>(data[0], size - 1);
  const std::string_view path(reinterpret_cast<const char*>(data + 1), path_len);
  const std::span<const std::uint8_t> bytes(data + 1 + path_len, size - 1 - path_len);
  const auto format = img::detect_format(bytes, path);
  if (format) {
    const std::string_view name = img::format_name(*format);
    if (name.empty() || name.size() > 4) std::abort();
  }
  return 0;
}
