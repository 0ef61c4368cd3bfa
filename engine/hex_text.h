// Bytes written as hexadecimal text, where only text can go (JSON carries
// UTF-8 only): the socket's "raw_paths" and the stored paths of the
// application that are not UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvel_core {

// Each byte as two lower-case hex digits.
std::string hex_text(std::string_view bytes);

// The bytes of such a text (digits in either case); none when it is not
// whole pairs of hex digits.
std::optional<std::string> bytes_from_hex(std::string_view hex);

}  // namespace tarvel_core
