#include "engine-interface/ipc/protocol.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/error.h"
#include "engine/hex_text.h"
#include "engine/shown_name.h"

namespace tarvel_ipc::protocol {

const std::string& Message::id() const {
  return std::visit([](const auto& m) -> const std::string& { return m.id; }, body);
}

namespace {

void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;  // 0x7F, '/' and UTF-8 sequences stay as they are
        }
    }
  }
  out += '"';
}

// JSON strings must be UTF-8: a text that is not goes in its shown form.
void put_text(std::string& out, std::string_view text) {
  put_string(out, tarvel_core::escape_invalid_utf8(text));
}

// With `shownNames`, each text goes in its shown form by the one rule names
// are shown by (`shown_name`), valid UTF-8 whatever the name.
void put_list(std::string& out, const std::vector<std::string>& list, bool shownNames = false) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    if (shownNames) {
      put_string(out, tarvel_core::shown_name(list[i]));
    } else {
      put_text(out, list[i]);
    }
  }
  out += ']';
}

bool is_utf8(std::string_view text) { return tarvel_core::escape_invalid_utf8(text) == text; }

// Each byte as two lower-case hex digits.
void put_hex_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += tarvel_core::hex_text(list[i]);
    out += '"';
  }
  out += ']';
}

void put_key(std::string& out, std::string_view key) {
  out += ',';
  put_string(out, key);
  out += ':';
}

void put_head(std::string& out, std::string_view type, const std::string& id) {
  out += "{\"v\":1";
  put_key(out, "type");
  put_string(out, type);
  put_key(out, "id");
  put_text(out, id);
}

}  // namespace

std::string encode(const Message& message) {
  std::string out;
  out.reserve(128);
  std::visit(
      [&out](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Message::Open>) {
          put_head(out, "open", m.id);
          put_key(out, "paths");
          put_list(out, m.paths);
          put_key(out, "wait");
          out += m.wait ? "true" : "false";
          // A title is only shown: it goes by the one rule names are shown by.
          put_key(out, "titles");
          put_list(out, m.titles, true);
          // A path is bytes: one that is not UTF-8 travels in "paths" only in
          // its shown form, so every path goes again, exactly, in hex.
          if (!std::all_of(m.paths.begin(), m.paths.end(), is_utf8)) {
            put_key(out, "raw_paths");
            put_hex_list(out, m.paths);
          }
        } else if constexpr (std::is_same_v<T, Message::Accepted>) {
          put_head(out, "accepted", m.id);
        } else if constexpr (std::is_same_v<T, Message::Done>) {
          put_head(out, "done", m.id);
          put_key(out, "exit_code");
          fmt::format_to(std::back_inserter(out), "{}", m.exit_code);
        } else {
          put_head(out, "error", m.id);
          put_key(out, "message");
          put_text(out, m.message);
        }
      },
      message.body);
  out += "}\n";
  return out;
}

}  // namespace tarvel_ipc::protocol
