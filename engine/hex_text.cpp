/*
 * Converts bytes to hex digits and back, and on top of that stores a path as text plus optional
 * hex, which path_from_stored checks against each other when reading.
 */
#include "engine/hex_text.h"

#include "engine/error.h"

namespace tarvel_core {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, byte 0xE9 is negative and would index before kHex; unsigned, it gives
    // 14 and 9, "e9".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::optional<std::string> bytes_from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    // One bad digit discards the bytes gathered so far, so callers never get a partial result.
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

StoredPathText stored_path_text(std::string_view path) {
  std::string text = escape_invalid_utf8(path);
  if (text == path) return {std::move(text), std::nullopt};
  return {std::move(text), hex_text(path)};
}

std::string path_from_stored(const std::string& text, const std::string* hex) {
  if (hex == nullptr) return text;
  std::optional<std::string> bytes = bytes_from_hex(*hex);
  if (!bytes) return text;
  // Escaping the decoded bytes again exposes stale hex: "e9" fits the text "\xE9", but not one
  // since changed to "a".
  const std::string shown = escape_invalid_utf8(*bytes);
  if (shown == *bytes || shown != text) return text;
  return std::move(*bytes);
}

}  // namespace tarvel_core
