// A small table-driven command-line parser: a command is declared as plain
// data (positionals and long options with their value checks, defaults,
// requirements, conflicts and override pairs), and `parse` turns an argument
// vector into the matched values or into the text and exit code the process
// should end with (help, version, or a usage error).
//
// Arguments are raw bytes: positionals are kept as given (only an empty one
// is refused); every option value must be UTF-8. Option values are never
// split at commas or any other delimiter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trv::args {

enum class Kind : std::uint8_t {
  Flag,    // no value; true when given
  Single,  // one value per occurrence, given at most once
  List,    // one value per occurrence, repeatable, command-line order kept
};

enum class ValueType : std::uint8_t {
  Text,  // any UTF-8 text, the empty text included
  Enum,  // exactly one of `choices` (case-sensitive)
  U32,   // decimal integer 0 to 4294967295
  U8,    // decimal integer 0 to 255
  F64,   // text-to-double conversion (sign, fraction, exponent, inf, nan)
};

struct Choice {
  std::string_view name;
  std::string_view help;  // empty when the choice has no help of its own
};

struct OptionSpec {
  std::string_view id;    // the identifier the matches are looked up by
  std::string_view name;  // long name without the leading "--"
  Kind kind = Kind::Flag;
  std::string_view value_name;  // shown as <VALUE_NAME>
  ValueType type = ValueType::Text;
  std::span<const Choice> choices;
  // Parsed with the option's own check, as if typed, when the option is absent.
  std::optional<std::string_view> default_text;
  std::span<const std::string_view> requires_ids;   // must be given too
  std::span<const std::string_view> conflicts_ids;  // must not be given too
  // The option whose earlier occurrence this one cancels (the last of the
  // pair wins); giving both is no error.
  std::string_view overrides_id;
  std::string_view help;
};

struct PositionalSpec {
  std::string_view id;
  std::string_view value_name;
  bool required = false;
  std::string_view help;
};

struct Command {
  std::string_view name;
  std::string_view about;
  std::string_view version;
  std::span<const PositionalSpec> positionals;
  std::span<const OptionSpec> options;
};

// The values of one argument after a successful parse.
struct Match {
  bool given = false;               // on the command line (a default is not)
  std::vector<std::string> values;  // raw bytes; the default's text when absent
};

// A successful parse: one entry per positional, then one per option, in
// declaration order.
struct Matches {
  std::vector<Match> positionals;
  std::vector<Match> options;

  const Match* positional(const Command& command, std::string_view id) const;
  const Match* option(const Command& command, std::string_view id) const;
};

// How the process ends instead of running: help or version on standard
// output with code 0, or a usage error on standard error with code 2.
struct Exit {
  int code = 0;
  std::string out;
  std::string err;
};

// Parses `args` (without the program name).
std::variant<Matches, Exit> parse(const Command& command, std::span<const std::string> args);

// The help page and the version line, as `--help` and `--version` print them.
std::string help_text(const Command& command);
std::string version_text(const Command& command);

// The value checks, shared with the readers of the matches. Each returns the
// parsed value or the reason the text was refused.
struct CheckError {
  std::string reason;  // empty when the value is refused without a reason
};
std::variant<std::uint64_t, CheckError> parse_unsigned(std::string_view text, std::uint64_t max);
std::variant<double, CheckError> parse_double(std::string_view text);
// The index of `text` among the choices, or nothing.
std::optional<std::size_t> choice_index(std::span<const Choice> choices, std::string_view text);

bool is_utf8(std::string_view bytes);

}  // namespace trv::args
