/*
 * Builds the engine's error values and turns them into text, together with the UTF-8 repair and
 * quoting helpers that this text needs. Each factory sets a kind and fills only the fields that
 * kind uses; to_string switches on the kind and reads those same fields back, so the two must
 * change together. One loop, rewrite_invalid, walks over possibly broken bytes for both
 * to_utf8_lossy and escape_invalid_utf8, and quote_text builds on the lossy form to print patterns
 * and file names with control characters made visible.
 */
#include "engine/error.h"

#include "engine/shown_name.h"
#include "engine/utf8.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tarvel_core {

namespace {

// Fields that a factory does not set keep the defaults of EngineError.
EngineError make(ErrorCase kind) {
  EngineError e;
  e.kind = kind;
  return e;
}

// Returns the length of the valid sequence starting at i, or 0 when there is none; consumed then
// tells how many bytes the invalid part covers. Callers keep i below the size of s.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return utf8::sequence(p + i, p + s.size(), consumed);
}

// False for the control characters below 0x20, for 0x7F and for 0x80 to 0x9F; 0xA0 is the first
// one above them that passes. Nothing else is filtered, so invisible characters such as U+200B
// count as printable.
bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  return true;
}

// Does no range check of its own: quote_text passes only code points it decoded from valid text.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For example U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which are the bytes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The valid UTF-8 of `bytes` as it is, each maximal invalid subpart written
// by `invalid` (out, subpart).
template <class F>
std::string rewrite_invalid(std::string_view bytes, F&& invalid) {
  std::string out;
  // Exact when all input is valid; replacements may make the result longer and let it grow.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t len = utf8_sequence(bytes, i, consumed);
    if (len == 0) {
      // The loop moves on by consumed, which has to be at least 1 here or it would never end.
      invalid(out, bytes.substr(i, consumed));
      i += consumed;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string out_of_memory_message(std::uint64_t needed, std::uint64_t limit) {
  // A need of 0 stands for an unknown amount, so the message names only the limit.
  if (needed == 0) return fmt::format("not enough memory (limit {} bytes)", limit);
  return fmt::format("not enough memory: the comparison needs {} bytes (limit {})", needed, limit);
}

std::string to_utf8_lossy(std::string_view bytes) {
  // These three bytes are U+FFFD. One is written for each invalid subpart, not for each byte: "a",
  // the byte FF and "b" become 5 bytes.
  return rewrite_invalid(bytes, [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

// Valid text is copied as it is, backslashes included, so the result cannot be turned back into
// the original bytes without ambiguity.
std::string escape_invalid_utf8(std::string_view bytes) {
  return rewrite_invalid(bytes, [](std::string& out, std::string_view subpart) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : subpart) {
      // Where char is signed, a byte such as 0xFF would be negative and index outside the table.
      // As unsigned it gives 15 and 15, so "FF".
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  });
}

std::string quote_text(std::string_view text) {
  // Repairing first means that every sequence below is valid and len is never 0; otherwise i would
  // stop moving.
  const std::string valid = to_utf8_lossy(text);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < valid.size()) {
    std::size_t consumed = 0;
    const std::size_t len = utf8_sequence(valid, i, consumed);
    const char32_t cp =
        utf8::code_point(reinterpret_cast<const unsigned char*>(valid.data() + i), len);
    i += len;
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (printable(cp)) {
          append_utf8(out, cp);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
  }
  out += '"';
  return out;
}

EngineError EngineError::io(std::string path, int os_code) {
  auto e = make(ErrorCase::Io);
  e.path = std::move(path);
  e.os_code = os_code;
  return e;
}
// For failures that have no system error number: os_code stays unset and the text given here is
// shown instead.
EngineError EngineError::io_kind(std::string path, std::string kind_text) {
  auto e = make(ErrorCase::Io);
  e.path = std::move(path);
  e.io_kind_text = std::move(kind_text);
  return e;
}
EngineError EngineError::too_large(std::uint64_t size, std::uint64_t limit) {
  auto e = make(ErrorCase::TooLarge);
  e.size = size;
  e.limit = limit;
  return e;
}
EngineError EngineError::unknown_encoding(std::string name) {
  auto e = make(ErrorCase::UnknownEncoding);
  e.name = std::move(name);
  return e;
}
// The encoding goes into name, the field that unknown_encoding and invalid_name use as well; the
// kind decides how it is read.
EngineError EngineError::unmappable(std::string encoding) {
  auto e = make(ErrorCase::Unmappable);
  e.name = std::move(encoding);
  return e;
}
EngineError EngineError::invalid_regex(std::string pattern, std::string message) {
  auto e = make(ErrorCase::InvalidRegex);
  e.pattern = std::move(pattern);
  e.message = std::move(message);
  return e;
}
EngineError EngineError::mismatch(std::uint32_t lines, std::uint32_t eols) {
  auto e = make(ErrorCase::Mismatch);
  e.lines = lines;
  e.eols = eols;
  return e;
}
EngineError EngineError::modified_on_disk(std::string path) {
  auto e = make(ErrorCase::ModifiedOnDisk);
  e.path = std::move(path);
  return e;
}
EngineError EngineError::invalid_pattern(std::string pattern, std::string message) {
  auto e = make(ErrorCase::InvalidPattern);
  e.pattern = std::move(pattern);
  e.message = std::move(message);
  return e;
}
EngineError EngineError::not_a_directory(std::string path) {
  auto e = make(ErrorCase::NotADirectory);
  e.path = std::move(path);
  return e;
}
EngineError EngineError::not_text(std::string path) {
  auto e = make(ErrorCase::NotText);
  e.path = std::move(path);
  return e;
}
EngineError EngineError::not_image(std::string path) {
  auto e = make(ErrorCase::NotImage);
  e.path = std::move(path);
  return e;
}
// Shares the kind NotImage, so code that looks only at the kind treats both alike; the flag
// changes the message.
EngineError EngineError::damaged_image(std::string path) {
  auto e = not_image(std::move(path));
  e.damaged = true;
  return e;
}
EngineError EngineError::invalid_name(std::string name) {
  auto e = make(ErrorCase::InvalidName);
  e.name = std::move(name);
  return e;
}
EngineError EngineError::unknown_plan(std::uint32_t plan_id) {
  auto e = make(ErrorCase::UnknownPlan);
  e.plan_id = plan_id;
  return e;
}
EngineError EngineError::not_scanned() { return make(ErrorCase::NotScanned); }
EngineError EngineError::cancelled() { return make(ErrorCase::Cancelled); }
// The needed amount is kept in size, the same field as for too_large. Pass 0 when it is not known.
EngineError EngineError::out_of_memory(std::uint64_t needed, std::uint64_t limit) {
  auto e = make(ErrorCase::OutOfMemory);
  e.size = needed;
  e.limit = limit;
  return e;
}

// A system error number takes precedence over the kind text. ENOENT reads "No such file or
// directory (os error 2)".
std::string EngineError::io_description() const {
  if (os_code != 0) {
    return fmt::format("{} (os error {})", std::strerror(os_code), os_code);
  }
  return io_kind_text;
}

// Goes by the number alone, so an error made with io_kind is not recognised here, whatever its
// text says.
bool EngineError::is_not_found() const {
  return kind == ErrorCase::Io && os_code == ENOENT;
}

// The system reports a refusal with either of two numbers, so both count.
bool EngineError::is_permission_denied() const {
  return kind == ErrorCase::Io && (os_code == EACCES || os_code == EPERM);
}

std::string EngineError::to_string() const {
  // There is no default branch, so a compiler can warn when a new ErrorCase has no text here.
  switch (kind) {
    case ErrorCase::Io:
      return fmt::format("{}: {}", shown_name(path), io_description());
    case ErrorCase::TooLarge:
      return fmt::format("file too large: {} bytes (limit {})", size, limit);
    case ErrorCase::UnknownEncoding:
      return "unknown encoding: " + name;
    case ErrorCase::Unmappable:
      return "text contains characters not representable in " + name;
    case ErrorCase::InvalidRegex:
      // The pattern may hold any bytes and is therefore quoted; the message is inserted as it is.
      return fmt::format("invalid regex {}: {}", quote_text(pattern), message);
    case ErrorCase::Mismatch:
      return fmt::format("line and line-ending counts differ ({} vs {})", lines, eols);
    case ErrorCase::ModifiedOnDisk:
      return shown_name(path) + ": file was modified on disk";
    case ErrorCase::InvalidPattern:
      return fmt::format("invalid pattern {}: {}", quote_text(pattern), message);
    case ErrorCase::NotADirectory:
      return shown_name(path) + ": not a folder";
    case ErrorCase::NotText:
      return shown_name(path) + ": not a text file";
    case ErrorCase::NotImage:
      // Must come before the general text, since a damaged image has the same kind.
      if (damaged) return shown_name(path) + ": " + std::string(kDamagedImageText);
      return shown_name(path) + ": not a supported image";
    case ErrorCase::InvalidName:
      return "invalid file name " + quote_text(name);
    case ErrorCase::UnknownPlan:
      return fmt::format("unknown or already executed plan {}", plan_id);
    case ErrorCase::NotScanned:
      return "the folders have not been scanned yet";
    case ErrorCase::Cancelled:
      return "cancelled";
    case ErrorCase::OutOfMemory:
      return out_of_memory_message(size, limit);
  }
  // Reached only if kind holds a value that none of the cases names.
  return {};
}

}  // namespace tarvel_core
