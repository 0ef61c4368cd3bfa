/*
 * Turns an argument vector into matched values, or into the text and exit code to end with, driven
 * wholly by the tables in a Command. The parser walks the arguments once, checking each option
 * value as it is met, then looks at conflicts, then at missing arguments, and fills in defaults
 * last, so a default can't cause a conflict or satisfy a requirement. Matches are stored by
 * declaration index, so they must be read with the same Command they were parsed with. The value
 * checks are also callable on their own, so readers can convert stored text by the same rules.
 */
#include "cli/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli/paths.h"
#include "engine/error.h"

namespace trv::args {

namespace {

// Closes every usage error, with or without the usage line before it.
constexpr std::string_view kTryHelp = "For more information, try '--help'.\n";

// Required positionals appear as <NAME> and optional ones as [NAME], in declaration order, which
// is also the order in which arguments fill them.
std::string usage_line(const Command& command) {
  std::string line = fmt::format("Usage: {}", command.name);
  if (!command.options.empty()) line += " [OPTIONS]";
  for (const PositionalSpec& p : command.positionals) {
    line += p.required ? fmt::format(" <{}>", p.value_name) : fmt::format(" [{}]", p.value_name);
  }
  return line;
}

std::string display(const OptionSpec& option) {
  if (option.kind == Kind::Flag) return fmt::format("--{}", option.name);
  return fmt::format("--{} <{}>", option.name, option.value_name);
}

std::string display(const PositionalSpec& positional) {
  return positional.required ? fmt::format("<{}>", positional.value_name)
                             : fmt::format("[{}]", positional.value_name);
}

std::string choice_list(std::span<const Choice> choices) {
  std::string list;
  for (const Choice& c : choices) {
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}

// Callers pass false for with_usage when an option's value is missing or refused: the message then
// names the option and the usage line is left out.
Exit usage_error(const Command& command, std::string_view message, bool with_usage = true) {
  Exit exit;
  exit.code = 2;
  exit.err = fmt::format("error: {}\n\n", message);
  if (with_usage) exit.err += usage_line(command) + "\n\n";
  exit.err += kTryHelp;
  return exit;
}

// The refusal of `value` for `option`, or nothing when the value passes.
std::optional<std::string> check_value(const OptionSpec& option, std::string_view value) {
  // The value may hold arbitrary bytes, so messages show this escaped form while the checks below
  // work on the raw one.
  const std::string shown = tarvel_core::escape_invalid_utf8(value);
  if (option.type == ValueType::Enum) {
    // Names are compared byte for byte, so "Text" is refused where the choice is "text". Invalid
    // UTF-8 gets the same message as an unknown name, with the choices listed.
    if (is_utf8(value) && choice_index(option.choices, value)) return std::nullopt;
    return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", shown,
                       display(option), choice_list(option.choices));
  }
  // This comes before the typed checks, so a number with stray bytes is reported as bad UTF-8 and
  // not as a bad digit.
  if (!is_utf8(value)) return std::string("invalid UTF-8 was detected in one or more arguments");
  std::optional<std::string> reason;
  switch (option.type) {
    case ValueType::Text:
    case ValueType::Enum:
      break;
    case ValueType::U32:
    case ValueType::U8: {
      // The limit is the only difference between the two integer types: 256 passes for U32 but is
      // refused for U8 with "256 is not in 0..=255".
      const std::uint64_t max = option.type == ValueType::U32 ? 0xFFFF'FFFFu : 0xFFu;
      const auto parsed = parse_unsigned(value, max);
      if (const auto* e = std::get_if<CheckError>(&parsed)) reason = e->reason;
      break;
    }
    case ValueType::F64: {
      const auto parsed = parse_double(value);
      if (const auto* e = std::get_if<CheckError>(&parsed)) reason = e->reason;
      break;
    }
  }
  if (!reason) return std::nullopt;
  return fmt::format("invalid value '{}' for '{}': {}", shown, display(option), *reason);
}

// A long option spelled "--name" or "--name=..." that the command declares,
// or one the parser adds; such an argument is never taken as another
// option's value.
bool names_an_option(const Command& command, std::string_view arg) {
  // Decides whether the next argument may serve as a value. Only declared or built-in spellings
  // are held back, so "-5" or an undeclared "--foo" is taken as the value, while "--report" after
  // "--context" leaves "--context" without one.
  if (arg == "--" || arg == "-h" || arg == "-V") return true;
  if (!arg.starts_with("--")) return false;
  std::string_view name = arg.substr(2);
  // With no '=' find gives npos and the whole name is kept, so "--format" and "--format=html" both
  // yield "format".
  name = name.substr(0, name.find('='));
  if (name == "help" || name == "version") return true;
  return std::any_of(command.options.begin(), command.options.end(),
                     [&](const OptionSpec& o) { return o.name == name; });
}

// Returns the number of options when the id is not declared; callers must compare the result with
// the size before indexing.
std::size_t option_index(const Command& command, std::string_view id) {
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    if (command.options[i].id == id) return i;
  }
  return command.options.size();
}

// Each line gets its own indent and newline. Empty text adds nothing, and a trailing newline in
// the text doesn't produce an extra blank line, because the loop ends once nothing is left.
void indent_lines(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out += "          ";
    out += text.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  // Replacing invalid sequences changes nothing exactly when there are none.
  return tarvel_core::escape_invalid_utf8(bytes) == bytes;
}

// Accepts an optional sign and decimal digits only: no spaces, no base prefix. "+7" gives 7 and
// "-0" gives 0, while "-3" is refused as out of range.
std::variant<std::uint64_t, CheckError> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return CheckError{"cannot parse integer from empty string"};
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return CheckError{"invalid digit found in string"};
  std::uint64_t value = 0;
  // Overflow is only noted here and the scan goes on, so a bad character later in a very long
  // number is still reported as an invalid digit.
  bool overflow = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return CheckError{"invalid digit found in string"};
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Rearranged from value * 10 + d > UINT64_MAX, which would itself wrap. With value
    // 1844674407370955161, a digit 5 gives exactly the maximum and passes; for a digit 6 the bound
    // drops to 1844674407370955160 and overflow is set.
    if (value > (UINT64_MAX - d) / 10) {
      overflow = true;
    } else {
      value = value * 10 + d;
    }
  }
  // Checked before the sign and the range, since value no longer holds the number once a digit has
  // been skipped. A huge negative number therefore also reads as too large.
  if (overflow) return CheckError{"number too large to fit in target type"};
  if (negative && value != 0) return CheckError{fmt::format("{} is not in 0..={}", text, max)};
  if (value > max) return CheckError{fmt::format("{} is not in 0..={}", text, max)};
  return value;
}

// Checks the whole text against a decimal grammar first, because strtod alone would also accept
// leading spaces, hexadecimal floats and trailing text.
std::variant<double, CheckError> parse_double(std::string_view text) {
  const CheckError refused{"invalid float literal"};
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  // Lowered only to recognise the words in any case, such as "Inf" or "NaN"; the grammar below
  // reads the text as typed.
  std::string lowered(rest);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool word = lowered == "inf" || lowered == "infinity" || lowered == "nan";
  if (!word) {
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "e3" are
    // refused.
    std::size_t mantissa_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return refused;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
      ++i;
      if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
      const std::size_t exp_start = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
      // An exponent mark needs at least one digit after its optional sign: "1e" and "1e+" are
      // refused, "1e+3" passes.
      if (i == exp_start) return refused;
    }
    // Anything left after the number refuses the text, as in "1.5x" or "2 ".
    if (i != rest.size()) return refused;
  }
  // The grammar above is a subset of what strtod reads in the "C" locale,
  // which the tool never changes; strtod gives infinities on overflow.
  const std::string copy(text);
  errno = 0;
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<std::size_t> choice_index(std::span<const Choice> choices, std::string_view text) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].name == text) return i;
  }
  return std::nullopt;
}

// Returns a pointer into this object, or null for an undeclared id. A declared positional that
// wasn't supplied still has an entry, with no values. The double bound keeps the lookup in range
// if the Matches holds fewer entries than the command declares.
const Match* Matches::positional(const Command& command, std::string_view id) const {
  for (std::size_t i = 0; i < command.positionals.size() && i < positionals.size(); ++i) {
    if (command.positionals[i].id == id) return &positionals[i];
  }
  return nullptr;
}

// An undeclared id gives an index equal to the number of options, which this bound turns into
// null.
const Match* Matches::option(const Command& command, std::string_view id) const {
  const std::size_t i = option_index(command, id);
  return i < options.size() ? &options[i] : nullptr;
}

std::string version_text(const Command& command) {
  return fmt::format("{} {}\n", command.name, command.version);
}

std::string help_text(const Command& command) {
  std::string out;
  if (!command.about.empty()) out += fmt::format("{}\n\n", command.about);
  out += usage_line(command) + "\n";
  if (!command.positionals.empty()) {
    out += "\nArguments:\n";
    for (const PositionalSpec& p : command.positionals) {
      out += fmt::format("  {}\n", display(p));
      indent_lines(out, p.help);
    }
  }
  out += "\nOptions:\n";
  for (const OptionSpec& o : command.options) {
    out += fmt::format("      {}\n", display(o));
    indent_lines(out, o.help);
    // One choice with help is enough to list all choices on lines of their own; otherwise the
    // names go on a single line together with the default.
    const bool choice_help = std::any_of(o.choices.begin(), o.choices.end(),
                                         [](const Choice& c) { return !c.help.empty(); });
    if (choice_help) {
      std::size_t width = 0;
      // Pads after the colon so the help texts start in one column: with "content" (7) as the
      // longest name, "quick" (5) is followed by 3 spaces and "content" by 1.
      for (const Choice& c : o.choices) width = std::max(width, c.name.size());
      out += "          Possible values:\n";
      for (const Choice& c : o.choices) {
        out += fmt::format("          - {}:{}{}\n", c.name,
                           std::string(width - c.name.size() + 1, ' '), c.help);
      }
    }
    std::string tail;
    if (o.default_text) tail += fmt::format("[default: {}]", *o.default_text);
    if (!o.choices.empty() && !choice_help) {
      if (!tail.empty()) tail += ' ';
      tail += fmt::format("[possible values: {}]", choice_list(o.choices));
    }
    if (!tail.empty()) indent_lines(out, tail);
  }
  out += "  -h, --help\n          Print help\n";
  out += "  -V, --version\n          Print version\n";
  return out;
}

// The first error ends the parse, so the order of the steps decides which one the user sees:
// unknown arguments and bad values in command-line order, then conflicts, then everything missing
// in one message.
std::variant<Matches, Exit> parse(const Command& command, std::span<const std::string> args) {
  Matches matches;
  // Every declared argument gets an entry up front, so an index into the command's tables is also
  // valid in the matches.
  matches.positionals.resize(command.positionals.size());
  matches.options.resize(command.options.size());
  // Command-line order of the options given, for the conflict check.
  std::vector<std::size_t> given_order;
  std::size_t positional_count = 0;
  bool only_positionals = false;

  // Fills the positionals from left to right; the count moves on only when a value is stored.
  const auto add_positional = [&](const std::string& arg) -> std::optional<Exit> {
    if (positional_count == command.positionals.size()) {
      // A positional is a path: shown as every path trv names is shown.
      return usage_error(command, fmt::format("unexpected argument '{}' found", shown_name(arg)));
    }
    const PositionalSpec& positional = command.positionals[positional_count];
    if (arg.empty()) {
      return usage_error(command, fmt::format("a value is required for '{}' but none was supplied",
                                              display(positional)));
    }
    Match& m = matches.positionals[positional_count++];
    m.given = true;
    m.values.push_back(arg);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a positional, and so is everything after "--", even text that looks like an
    // option. An empty argument also arrives here and is refused by add_positional.
    if (only_positionals || arg == "-" || !arg.starts_with('-')) {
      if (auto exit = add_positional(arg)) return *exit;
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      // Short options: only those the parser adds.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        // The first letter decides: "-hV" prints help and "-xh" is refused because of 'x'.
        if (arg[k] == 'h') return Exit{0, help_text(command), {}};
        if (arg[k] == 'V') return Exit{0, version_text(command), {}};
        return usage_error(
            command, fmt::format("unexpected argument '-{}' found",
                                 tarvel_core::escape_invalid_utf8(std::string_view(arg).substr(k, 1))));
      }
      continue;
    }
    const std::string_view body = std::string_view(arg).substr(2);
    // Only the first '=' splits, so "--key=a=b" gives the value "a=b", and "--key=" gives an empty
    // value, which differs from none at all.
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const std::optional<std::string_view> inline_value =
        eq == std::string_view::npos ? std::nullopt : std::optional(body.substr(eq + 1));
    // Ends the parse at once: help wins over any mistake later on the line, but a mistake before
    // it has already been reported.
    if (name == "help" || name == "version") {
      if (inline_value) {
        return usage_error(command, fmt::format("unexpected value '{}' for '--{}' found; no more "
                                                "were expected",
                                                tarvel_core::escape_invalid_utf8(*inline_value), name));
      }
      return name == "help" ? Exit{0, help_text(command), {}} : Exit{0, version_text(command), {}};
    }
    std::size_t index = command.options.size();
    for (std::size_t k = 0; k < command.options.size(); ++k) {
      if (command.options[k].name == name) index = k;
    }
    if (index == command.options.size()) {
      return usage_error(command, fmt::format("unexpected argument '--{}' found",
                                              tarvel_core::escape_invalid_utf8(name)));
    }
    const OptionSpec& option = command.options[index];
    Match& m = matches.options[index];
    // An option cancelled by its override partner has given reset to false, so "--header
    // --no-header --header" is accepted although "--header --header" is not.
    if (m.given && option.kind != Kind::List) {
      return usage_error(
          command, fmt::format("the argument '{}' cannot be used multiple times", display(option)));
    }
    if (option.kind == Kind::Flag) {
      if (inline_value) {
        return usage_error(command,
                           fmt::format("unexpected value '{}' for '{}' found; no more "
                                       "were expected",
                                       tarvel_core::escape_invalid_utf8(*inline_value), display(option)));
      }
    } else {
      std::string value;
      if (inline_value) {
        value = std::string(*inline_value);
      } else if (i + 1 < args.size() && !names_an_option(command, args[i + 1])) {
        // Advances the loop index as well, so the value isn't read again as an argument of its
        // own.
        value = args[++i];
      } else {
        std::string message =
            fmt::format("a value is required for '{}' but none was supplied", display(option));
        if (!option.choices.empty()) {
          message += fmt::format("\n  [possible values: {}]", choice_list(option.choices));
        }
        return usage_error(command, message, false);
      }
      if (auto refusal = check_value(option, value)) return usage_error(command, *refusal, false);
      m.values.push_back(std::move(value));
    }
    m.given = true;
    // A repeated list option moves to the end, so it appears once and the order is that of last
    // occurrences.
    std::erase(given_order, index);
    given_order.push_back(index);
    if (!option.overrides_id.empty()) {
      const std::size_t other = option_index(command, option.overrides_id);
      if (other < matches.options.size() && matches.options[other].given) {
        // Clears the partner's values along with its flag; removing it from the order also drops
        // its conflicts and requirements from the checks below.
        matches.options[other] = Match{};
        std::erase(given_order, other);
      }
    }
  }

  // Conflicts hold in both directions; the first option given that takes
  // part in one is named first.
  for (const std::size_t a : given_order) {
    // Each pair is tried with the earlier option outside, and either side may declare the
    // conflict. For "--hex --table" only table lists hex, yet the message names "--hex" first.
    for (const std::size_t b : given_order) {
      if (a == b) continue;
      const OptionSpec& sa = command.options[a];
      const OptionSpec& sb = command.options[b];
      const bool clash = std::find(sa.conflicts_ids.begin(), sa.conflicts_ids.end(), sb.id) !=
                             sa.conflicts_ids.end() ||
                         std::find(sb.conflicts_ids.begin(), sb.conflicts_ids.end(), sa.id) !=
                             sb.conflicts_ids.end();
      if (clash) {
        return usage_error(command, fmt::format("the argument '{}' cannot be used with '{}'",
                                                display(sa), display(sb)));
      }
    }
  }

  std::vector<std::string> missing;
  // Positionals fill in order, so the ones not supplied are exactly those from this index on.
  for (std::size_t k = positional_count; k < command.positionals.size(); ++k) {
    if (command.positionals[k].required) missing.push_back(display(command.positionals[k]));
  }
  for (const std::size_t a : given_order) {
    // Only options on the command line are followed, not what they would require in turn:
    // "--header" alone reports "--table" missing but not the "--report" that table needs.
    for (const std::string_view need : command.options[a].requires_ids) {
      const std::size_t b = option_index(command, need);
      if (b < matches.options.size() && !matches.options[b].given) {
        const std::string shown = display(command.options[b]);
        // Two options may need the same third one; it is listed once.
        if (std::find(missing.begin(), missing.end(), shown) == missing.end()) {
          missing.push_back(shown);
        }
      }
    }
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const std::string& m : missing) message += "\n  " + m;
    return usage_error(command, message);
  }

  for (std::size_t k = 0; k < command.options.size(); ++k) {
    const OptionSpec& option = command.options[k];
    Match& m = matches.options[k];
    // The entry keeps given false when a default is stored, so readers can tell a default from a
    // typed value.
    if (m.given || !option.default_text) continue;
    // A default passes the same check as a typed value; a declaration whose
    // default does not is a fault of the declaration, reported as such.
    if (auto refusal = check_value(option, *option.default_text)) {
      return usage_error(command, *refusal, false);
    }
    m.values.emplace_back(*option.default_text);
  }
  return matches;
}

}  // namespace trv::args
