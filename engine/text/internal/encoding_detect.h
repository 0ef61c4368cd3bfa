// The outside encoding detector, behind the one question the loader asks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/encoding.h"

namespace tarvel_core::text::encoding::internal {

// Texts up to this size go to the detector whole; larger ones as this many
// slices of whole lines spread over the text, this size in all.
inline constexpr std::size_t kDetectWholeBytes = 4 << 20;
inline constexpr std::size_t kDetectSlices = 32;

// The detector's raw answer for `bytes` (its own charset name, empty when it
// has none), from the whole of them or a spread sample of a large text.
std::string detector_answer(std::string_view bytes);

// The standard's encoding for a detector answer; none when the standard has
// no matching encoding or only its "replacement" stand-in. A Chinese
// (simplified) answer is GBK.
std::optional<Encoding> encoding_of_answer(std::string_view answer);

}  // namespace tarvel_core::text::encoding::internal
