// Small conveniences over the interface's values. The others the application
// uses live with the values themselves in engine-interface/api/records.h:
// `index(Side)` (0 left, 1 right), `other(Side)` and `eol_from_byte` (codes
// 0 to 3, anything else no line ending); `Span` equality and hashing are the
// records' own.
#pragma once

#include <array>

#include "engine-interface/api/records.h"

namespace tarvel::client {

// Both sides, left first: the order of every two-element per-side array.
inline constexpr std::array<api::Side, 2> kAllSides{api::Side::left, api::Side::right};

// The rule set under which nothing is ignored: every flag off, white space
// exact, no unimportant patterns. The default and the fallback rules of the
// application (text and table models, rules panes, folder presets, saved
// sessions). Made once, on first use from any thread.
const api::TextRules& exactTextRules();

}  // namespace tarvel::client
