// The numeric test shared by header detection, cell comparison and key cells.
#pragma once

#include <optional>
#include <string_view>

namespace tarvel_core::table {

// The finite number a cell text stands for, or nothing. The text, trimmed of
// Unicode white space at both ends, must be a plain decimal number: an
// optional sign, digits with an optional decimal point that has digits on at
// least one side, and an optional exponent (e or E, an optional sign, at
// least one digit). No hexadecimal, no "inf" or "nan", no digit separators.
// A value too large for a double (1e999) is not a number; a value too small
// (1e-999) is, and reads as zero with the text's sign. Independent of the
// process locale.
std::optional<double> parse_numeric(std::string_view text) noexcept;

}  // namespace tarvel_core::table
