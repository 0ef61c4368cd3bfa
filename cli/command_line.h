// The command line of `trv`: four positionals and 28 long options, declared
// once as data for the parser, and the record every report reads its
// options from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.h"

namespace trv {

// Value enumerations; the order of the cases is the order of the names the
// parser accepts and lists.
enum class FormatArg : std::uint8_t { text, html };
// Same order as the engine's whitespace modes: the index is used unchanged.
enum class WhitespaceArg : std::uint8_t { exact, leading, trailing, both, all, amount };
enum class CriteriaArg : std::uint8_t { quick, content, rules };
enum class FolderFilterArg : std::uint8_t { all, diffs, same, orphans };

// One parsed command line with every default applied. Paths are the
// operating system's bytes as given; texts are UTF-8. Owned by the entry for
// the life of the process and lent to the reports.
struct Cli {
  std::string left;
  std::string right;
  std::optional<std::string> base;
  std::optional<std::string> output;
  bool no_wait = false;
  bool report = false;
  FormatArg format = FormatArg::text;
  std::uint32_t context = 0;
  bool ignore_case = false;
  WhitespaceArg whitespace = WhitespaceArg::exact;
  std::vector<std::string> unimportant;
  bool ignore_blank_lines = false;
  bool compare_eol = false;
  bool ignore_comments = false;
  std::optional<std::string> syntax;
  bool inline_ = false;  // --inline (the plain name is a keyword)
  bool table = false;
  bool hex = false;
  bool image = false;
  std::uint8_t tolerance = 0;
  bool by_offset = false;
  std::optional<std::string> delimiter;
  bool header = false;
  bool no_header = false;
  std::vector<std::string> keys;
  std::vector<std::string> ignore_columns;
  std::optional<double> numeric_tolerance;
  CriteriaArg criteria = CriteriaArg::quick;
  FolderFilterArg folder_filter = FolderFilterArg::diffs;
  std::vector<std::string> exclude;
  bool show_hidden = false;
  bool hide_hidden = false;
};

// The declaration of the command: name "trv", about text, version "1.0.0",
// the positionals and the options in help order. Static data.
const args::Command& command();

// Reads a successful parse into the record.
Cli read_matches(const args::Matches& matches);

// Parses the process arguments (without the program name): the record, or
// how the process must end (help, version, usage error).
std::variant<Cli, args::Exit> parse_command_line(std::span<const std::string> args);

}  // namespace trv
