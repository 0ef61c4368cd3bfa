// The scanning paths behind lines::split_utf8, declared apart so tests can run
// each one on the same input and compare.
#pragma once

#include <optional>
#include <string>

#include "engine/text/lines.h"

namespace tarvel_core::text::lines::internal {

enum class ScanPath : std::uint8_t {
  Scalar,  // check the whole text, then split it; every machine
  Avx2,    // one pass of 64-byte blocks that checks and splits together
};

// Whether this machine can run `path`.
bool can_run(ScanPath path);

// split_utf8 along `path`, which the caller made sure can run.
std::optional<SplitText> split_utf8_with(std::string& text, ScanPath path);

// Whether `bytes` are well-formed UTF-8, one code point at a time.
bool valid_utf8_scalar(const unsigned char* p, std::size_t n);

}  // namespace tarvel_core::text::lines::internal
