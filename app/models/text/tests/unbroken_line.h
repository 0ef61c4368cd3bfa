#pragma once

#include <cstddef>
#include <string>

namespace tarvel::models::testing {

// Minified JSON without a space, of at least `bytes` bytes: soft wrap finds
// no break opportunity, every row is cut at the width, and after an insertion
// the rows never fall in step again.
inline std::string unbrokenLine(std::size_t bytes) {
  std::string out = "[";
  for (int k = 0; out.size() < bytes; ++k) {
    if (k > 0) out += ',';
    out += "{\"id\":" + std::to_string(k) + ",\"name\":\"item" + std::to_string(k) +
           "\",\"v\":[1,2,3],\"t\":\"abcdefghij\"}";
  }
  return out + "]";
}

}  // namespace tarvel::models::testing
