// Reading one message line: nlohmann-json builds the value under a nesting
// limit, then the value is read as one of the four cases. Error details name
// what was found and what was wanted; every text that quotes the input is
// cut short and made valid UTF-8, because it travels back to the client
// inside an error message that must itself fit the line limit.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine-interface/ipc/protocol.h"
#include "engine/error.h"
#include "engine/hex_text.h"

namespace tarvel_ipc::protocol {
namespace {

using Json = nlohmann::json;

// Quoted input longer than this is shortened in error texts.
constexpr std::size_t kQuoteLimit = 64;

// Builds the value like nlohmann's own DOM parser, but refuses an array or
// object that would open level 128. nlohmann's parser is iterative, so depth
// costs no stack; the limit keeps both ends' readers in step.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_what_ = ex.what();
    return false;
  }

  // How many arrays and objects were opened, the refused one included.
  std::size_t opened() const { return opened_; }
  bool too_deep() const { return too_deep_; }
  const std::optional<std::size_t>& error_position() const { return error_position_; }
  const std::string& error_what() const { return error_what_; }

 private:
  bool open() {
    ++opened_;
    if (++depth_ > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  std::size_t opened_ = 0;
  bool too_deep_ = false;
  std::optional<std::size_t> error_position_;
  std::string error_what_;
};

// Line and column (from 1) as nlohmann counts them: `chars_read` characters
// were taken, the end of input counting as one; a column restarts at 0 after
// each LF.
std::string where(std::string_view input, std::size_t chars_read) {
  std::string_view seen = input.substr(0, std::min(chars_read, input.size()));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, chars_read - line_start);
}

// The index of the `n`th (from 1) bracket that opens an array or object.
// Only called for input the parser accepted up to that bracket, so string
// contents are the only brackets to skip.
std::size_t nth_opening_bracket(std::string_view input, std::size_t n) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if ((c == '[' || c == '{') && --n == 0) {
      return i;
    }
  }
  return input.size();
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary (the text is valid UTF-8 or about to be made so).
std::string_view head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// nlohmann's description without its "[json.exception...] parse error at
// line L, column C: " prefix, its quoted token shortened.
std::string describe_syntax_fault(std::string_view what) {
  if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
  if (what.starts_with("parse error")) {
    if (auto p = what.find(": "); p != std::string_view::npos) what.remove_prefix(p + 2);
  }
  std::string text(what);
  // The token read last ends the description, between quotes; it may be as
  // long as the line.
  for (std::string_view marker : {"; last read: '", "number overflow parsing '"}) {
    auto p = text.find(marker);
    if (p == std::string::npos) continue;
    std::size_t start = p + marker.size();
    std::size_t end = text.size() - (text.ends_with('\'') ? 1 : 0);
    if (end > start && end - start > kQuoteLimit) {
      // The fault is at the end of the token: keep its tail.
      std::size_t from = end - kQuoteLimit;
      while (from < end && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
      text = text.substr(0, start) + "..." + text.substr(from);
    }
    break;
  }
  return tarvel_core::to_utf8_lossy(text);
}

std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: {
      std::string n = fmt::format("{}", v.get<double>());
      if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
      return fmt::format("floating point `{}`", n);
    }
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      std::string shown = tarvel_core::quote_text(head(s, kQuoteLimit));
      if (s.size() > kQuoteLimit) shown += "...";
      return "string " + shown;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

// Faults of the fields, before the "malformed message: " prefix.
template <class T>
using Field = std::expected<T, std::string>;

std::string invalid_type(const Json& v, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", found(v), wanted);
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Field<std::string> text(const Json& obj, const char* key, bool optional = false) {
  const Json* v = member(obj, key);
  if (v == nullptr) {
    if (optional) return std::string();
    return std::unexpected(missing(key));
  }
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Field<std::vector<std::string>> text_list(const Json& obj, const char* key, bool optional = false) {
  const Json* v = member(obj, key);
  if (v == nullptr) {
    if (optional) return std::vector<std::string>();
    return std::unexpected(missing(key));
  }
  if (!v->is_array()) return std::unexpected(invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The paths' bytes, each byte two hex digits; none when the key is absent.
Field<std::optional<std::vector<std::string>>> raw_paths(const Json& obj, std::size_t count) {
  const Json* v = member(obj, "raw_paths");
  if (v == nullptr) return std::nullopt;
  auto texts = text_list(obj, "raw_paths");
  if (!texts) return std::unexpected(texts.error());
  if (texts->size() != count) {
    return std::unexpected(fmt::format("invalid length {}, expected {} paths in `raw_paths`",
                                       texts->size(), count));
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (const std::string& hex : *texts) {
    std::optional<std::string> bytes = tarvel_core::bytes_from_hex(hex);
    if (!bytes) {
      std::string shown(head(hex, kQuoteLimit));
      if (hex.size() > kQuoteLimit) shown += "...";
      return std::unexpected(fmt::format(
          "invalid value: string {}, expected hex digits in `raw_paths`",
          tarvel_core::quote_text(shown)));
    }
    out.push_back(std::move(*bytes));
  }
  return out;
}

Field<bool> flag(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

Field<std::int32_t> exit_code(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return std::unexpected(missing(key));
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(n);
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= kMin && n <= kMax) return static_cast<std::int32_t>(n);
  } else {
    return std::unexpected(invalid_type(*v, "i32"));
  }
  return std::unexpected(fmt::format("invalid value: {}, expected i32", found(*v)));
}

Field<Message> read_case(const Json& obj) {
  const Json* type = member(obj, "type");
  if (type == nullptr) return std::unexpected(missing("type"));
  if (!type->is_string()) return std::unexpected(invalid_type(*type, "variant identifier"));
  const auto& name = type->get_ref<const std::string&>();

  if (name == "open") {
    Message::Open m;
    auto id = text(obj, "id");
    if (!id) return std::unexpected(id.error());
    auto paths = text_list(obj, "paths");
    if (!paths) return std::unexpected(paths.error());
    auto wait = flag(obj, "wait");
    if (!wait) return std::unexpected(wait.error());
    auto titles = text_list(obj, "titles", true);
    if (!titles) return std::unexpected(titles.error());
    auto raw = raw_paths(obj, paths->size());
    if (!raw) return std::unexpected(raw.error());
    if (*raw) *paths = std::move(**raw);
    return Message::Open{std::move(*id), std::move(*paths), *wait, std::move(*titles)};
  }
  if (name == "accepted") {
    auto id = text(obj, "id");
    if (!id) return std::unexpected(id.error());
    return Message::Accepted{std::move(*id)};
  }
  if (name == "done") {
    auto id = text(obj, "id");
    if (!id) return std::unexpected(id.error());
    auto code = exit_code(obj, "exit_code");
    if (!code) return std::unexpected(code.error());
    return Message::Done{std::move(*id), *code};
  }
  if (name == "error") {
    auto id = text(obj, "id", true);
    if (!id) return std::unexpected(id.error());
    auto message = text(obj, "message");
    if (!message) return std::unexpected(message.error());
    return Message::Error{std::move(*id), std::move(*message)};
  }
  std::string shown(head(name, kQuoteLimit));
  if (name.size() > kQuoteLimit) shown += "...";
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `open`, `accepted`, `done`, `error`", shown));
}

IoError malformed(std::string_view detail) {
  return IoError::invalid_data(fmt::format("malformed message: {}", detail));
}

}  // namespace

Result<Message> decode(std::string_view line) {
  Json value;
  DepthLimitedBuilder builder(value);
  bool ok = Json::sax_parse(line.begin(), line.end(), &builder, Json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (builder.too_deep()) {
      std::size_t at = nth_opening_bracket(line, builder.opened());
      return std::unexpected(malformed(
          fmt::format("nesting deeper than {} levels{}", kMaxDepth, where(line, at + 1))));
    }
    std::size_t at = builder.error_position().value_or(line.size());
    return std::unexpected(
        malformed(describe_syntax_fault(builder.error_what()) + where(line, at)));
  }

  const Json* v = value.is_object() ? member(value, "v") : nullptr;
  if (v == nullptr || !v->is_number_unsigned()) {
    return std::unexpected(IoError::invalid_data("malformed message: missing \"v\""));
  }
  if (auto version = v->get<std::uint64_t>(); version != kVersion) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("unsupported protocol version {} (expected {})", version, kVersion)));
  }
  auto message = read_case(value);
  if (!message) return std::unexpected(malformed(message.error()));
  return std::move(*message);
}

}  // namespace tarvel_ipc::protocol
