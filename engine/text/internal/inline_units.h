// The UTF-16 length of a stretch of a UTF-8 line, for the spans of the inline
// comparison's whole-middle fallback, which counts lines of megabytes on
// every edit of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvel_core::text::inline_diff {

// The UTF-16 units of the characters starting in [from, to) of `text` as
// chars::next reads them: a sequence starting before `to` is read whole, with
// its bytes past `to`, and an ill-formed one is one unit.
std::size_t utf16_units(std::string_view text, std::size_t from, std::size_t to);

// The same count one sequence at a time: what machines without AVX2 run,
// declared so tests can run it on the machines that have it too.
std::size_t utf16_units_by_sequence(std::string_view text, std::size_t from, std::size_t to);

}  // namespace tarvel_core::text::inline_diff
