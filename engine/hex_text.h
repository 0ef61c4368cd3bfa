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

// A path kept where only text can go is kept twice when it is not UTF-8:
// its readable text where the path has always stood (each byte that is not
// UTF-8 written "\xE9"), and its bytes as hex beside it.
struct StoredPathText {
  std::string text;
  std::optional<std::string> hex;  // only for a path that is not UTF-8
};
StoredPathText stored_path_text(std::string_view path);
// The path a stored text and the hex beside it (if any) stand for: the
// bytes only while they are readable hex, not UTF-8, and written the way
// the text is, so a text another program changed is read as it now stands.
std::string path_from_stored(const std::string& text, const std::string* hex);

}  // namespace tarvel_core
