#include "engine/shown_name.h"

#include <cstdint>

#include <fmt/format.h>

#include "engine/error.h"
#include "engine/utf8.h"

namespace tarvel_core {

namespace {

// Bytes of the invalid UTF-8 sequence at the start of `text`, or 0 when it
// starts with a valid character.
std::size_t invalid_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t consumed = 0;
  return utf8::sequence(p, p + text.size(), consumed) == 0 ? consumed : 0;
}

// Bytes of the valid UTF-8 character at the start of `text` (not empty).
std::size_t character_length(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t consumed = 0;
  const std::size_t len = utf8::sequence(p, p + text.size(), consumed);
  return len == 0 ? 1 : len;
}

// Bytes taken by the control character at the start of `text` (valid UTF-8),
// or 0 when it does not start with one.
std::size_t control_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  // The bidirectional controls: an override or isolate in a name would
  // reorder the rest of the report line on a terminal that applies them.
  // U+061C is D8 9C; U+200E and U+200F are E2 80 8E/8F; U+202A to U+202E
  // are E2 80 AA to AE; U+2066 to U+2069 are E2 81 A6 to A9.
  if (c == 0xd8 && text.size() > 1 && static_cast<unsigned char>(text[1]) == 0x9c) return 2;
  if (c == 0xe2 && text.size() > 2) {
    const auto second = static_cast<unsigned char>(text[1]);
    const auto third = static_cast<unsigned char>(text[2]);
    if (second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) {
      return 3;
    }
    if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return 3;
  }
  return 0;
}

// The start of a bidirectional control's shown form; a literal one is
// written with its "<" escaped.
constexpr std::string_view kCodePointForm = "<U+";

// Whether a backslash followed by `rest` would read as the start of an escape.
bool reads_as_escape(std::string_view rest) {
  if (rest.empty()) return false;
  switch (rest[0]) {
    case 'n':
    case 'r':
    case 't':
    case 'x':
    case '\\':
      return true;
    default:
      return rest.starts_with(kCodePointForm) || control_length(rest) != 0 ||
             invalid_length(rest) != 0;
  }
}

// A bidirectional control is the control of two bytes from D8 (U+061C) or
// of three (U+200E and the others from E2).
bool is_bidi_control(std::string_view control) {
  return control.size() > 1 && static_cast<unsigned char>(control[0]) != 0xc2;
}

void append_control(std::string& out, std::string_view control) {
  constexpr char kDigits[] = "0123456789abcdef";
  if (is_bidi_control(control)) {
    const auto* p = reinterpret_cast<const unsigned char*>(control.data());
    out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(utf8::code_point(p, control.size())));
    return;
  }
  switch (control[0]) {
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      for (const char byte : control) {
        const auto b = static_cast<unsigned char>(byte);
        out.append("\\x");
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
      }
  }
}

}  // namespace

std::string shown_name(std::string_view text, ShownForm form) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t n = invalid_length(rest); n != 0) {
      out += escape_invalid_utf8(rest.substr(0, n));
      i += n;
      continue;
    }
    if (const std::size_t n = control_length(rest); n != 0) {
      append_control(out, rest.substr(0, n));
      i += n;
      continue;
    }
    const std::size_t n = character_length(rest);
    if (form.escapeLiterals && rest.starts_with(kCodePointForm)) out.push_back('\\');
    out.append(rest.substr(0, n));
    if (form.escapeLiterals && text[i] == '\\' && reads_as_escape(rest.substr(1))) {
      out.push_back('\\');
    }
    i += n;
  }
  return out;
}

}  // namespace tarvel_core
