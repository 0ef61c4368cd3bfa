// The outside encoding detector, behind the one question the loader asks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/text/encoding.h"

namespace tarvel_core::text::encoding::internal {

// The detector's raw answer for the whole of `bytes` (its own charset name,
// empty when it has none).
std::string detector_answer(std::string_view bytes);

// The standard's encoding for a detector answer; none when the standard has
// no matching encoding or only its "replacement" stand-in. A Chinese
// (simplified) answer is GBK.
std::optional<Encoding> encoding_of_answer(std::string_view answer);

}  // namespace tarvel_core::text::encoding::internal
