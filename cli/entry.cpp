/*
 * Takes raw arguments to an exit code. `run` checks the options step by step and ends on the first
 * road that matches: hand-off, merge, table, image, hex, folder, then text. Each road returns a
 * code or an error, and an error becomes one line from `fail` and exit code 2. The memory limit is
 * fixed before `run` starts and goes down to the merge, table, folder and text roads; the image
 * and hex reports get none.
 */
#include "cli/entry.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <new>
#include <string_view>
#include <variant>

#include "cli/command_line.h"
#include "cli/folder_report.h"
#include "cli/gui.h"
#include "cli/merge_report.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/reports.h"
#include "cli/text_report.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "engine/syntax/languages.h"
#include "engine/text/rules.h"

namespace trv {

namespace {

// Merges, hex and images refuse as soon as the rules as a whole differ from the defaults, while
// tables refuse three line options only. That is why the table text names fewer options.
constexpr std::string_view kRulesForMerges =
    "--ignore-case, --whitespace, --unimportant, --ignore-blank-lines, --compare-eol and "
    "--ignore-comments do not apply to merges";
constexpr std::string_view kRulesForHex =
    "--ignore-case, --whitespace, --unimportant, --ignore-blank-lines, --compare-eol and "
    "--ignore-comments do not apply to --hex";
constexpr std::string_view kLineRulesForTables =
    "--ignore-blank-lines, --compare-eol and --ignore-comments do not apply to tables";
constexpr std::string_view kImageRefusal =
    "--image compares two image files; text rules do not apply";

// Prints "trv: <message>" as one write and gives the error exit code. The
// message stays one line whatever the paths in it hold.
std::uint8_t fail(int err_fd, std::string_view message) {
  (void)write_all(err_fd, fmt::format("trv: {}\n", one_line(message)));
  // The result of the write is dropped: when standard error is closed, the exit code is the only
  // signal left.
  return 2;
}

// For the roads whose error is already text. The folder and text reports return an engine error
// instead, so `run` calls `to_string` on it and then `fail` directly.
std::uint8_t finish(int err_fd, const Outcome& outcome) {
  if (!outcome) return fail(err_fd, outcome.error());
  return *outcome;
}

// Builds the list for the unknown --syntax message. A hidden row is accepted by the check in `run`
// but not offered here.
std::string visible_languages() {
  std::string list;
  for (const auto& row : tarvel_core::syntax::languages::LANGUAGES) {
    if (row.hidden) continue;
    if (!list.empty()) list += ", ";
    list += row.id;
  }
  return list;
}

// The delimiter a --delimiter value stands for, or nothing when refused.
std::optional<char> delimiter_of(std::string_view value) {
  // This must come before the length test, which would refuse "tab" and the two characters
  // backslash and t.
  if (value == "tab" || value == "\\t" || value == "\t") return '\t';
  if (value.size() != 1) return std::nullopt;
  const auto c = static_cast<unsigned char>(value[0]);
  // The cast above matters: where char is signed, a byte such as 0xC3 would be negative and pass
  // the 0x80 test. Quotes and line breaks already structure delimited text, so they cannot
  // separate fields.
  if (c >= 0x80 || c == '"' || c == '\n' || c == '\r') return std::nullopt;
  return value[0];
}

struct PathKind {
  bool folder = false;
};

// The order of the steps decides which message a command line with several faults gets, and which
// report runs when several are asked for: --table with --hex gives the table report.
std::uint8_t run(std::span<const std::string> args, int out_fd, int err_fd,
                 std::uint64_t memory_limit) {
  // 1. Command line: help, version and usage errors end the process here.
  auto parsed = parse_command_line(args.empty() ? args : args.subspan(1));
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    if (!exit->out.empty()) {
      // A failed write replaces the parser's own exit code, so help sent to a full disk ends with
      // 2, not 0.
      if (const int e = write_all(out_fd, exit->out); e != 0) return fail(err_fd, stdout_error(e));
    }
    if (!exit->err.empty()) (void)write_all(err_fd, exit->err);
    return static_cast<std::uint8_t>(exit->code);
  }
  const Cli& cli = std::get<Cli>(parsed);

  // 2. The --syntax value names a language row (the hidden one too).
  if (cli.syntax && tarvel_core::syntax::languages::by_id(*cli.syntax) == nullptr) {
    return fail(err_fd, fmt::format("unknown --syntax {} (one of: {})",
                                    tarvel_core::quote_text(*cli.syntax), visible_languages()));
  }

  // 3. Without --report the application does the comparison.
  if (!cli.report) return finish(err_fd, gui::hand_off(cli, err_fd));

  // 4. HTML covers two-way text and folder comparisons only.
  if (cli.format == FormatArg::html && (cli.table || cli.hex || cli.image || cli.base)) {
    return fail(err_fd, "HTML reports support two-way text and folder comparisons only");
  }

  const tarvel_core::text::TextRules rules = rules_of(cli);
  // The record holds values, not which options were typed, so --whitespace exact is the same as
  // leaving the option out.
  const bool rules_given = rules != tarvel_core::text::TextRules{};

  // 5. Merge report; OUTPUT, --table, --hex and --image play no part.
  if (cli.base) {
    if (rules_given) return fail(err_fd, kRulesForMerges);
    auto left = merge_report::load(cli.left);
    if (!left) return fail(err_fd, left.error());
    auto right = merge_report::load(cli.right);
    if (!right) return fail(err_fd, right.error());
    auto base = merge_report::load(*cli.base);
    if (!base) return fail(err_fd, base.error());
    // Checked once the three files are loaded but before keys are built and the merge runs, so a
    // merge that is too large is refused before that work starts.
    if (auto room = merge_report::fits(*left, *right, *base, memory_limit); !room) {
      return fail(err_fd, room.error());
    }
    const auto base_keys = merge_report::keys(*base);
    const auto left_keys = merge_report::keys(*left);
    const auto right_keys = merge_report::keys(*right);
    return finish(
        err_fd, merge_report::report({cli.left, *left, left_keys}, {cli.right, *right, right_keys},
                                     {*cli.base, *base, base_keys}, out_fd));
  }

  // 6. Both paths must exist; a folder pairs only with a folder.
  PathKind kinds[2];
  const std::string* paths[2] = {&cli.left, &cli.right};
  for (int side = 0; side < 2; ++side) {
    const std::string& path = *paths[side];
    // The null device keeps `folder` false and so counts as a file; paired with a folder it is
    // refused below.
    if (is_null_device(path)) continue;
    struct stat st {};
    // stat follows symbolic links: a link to a folder counts as a folder, and a broken link is an
    // error here.
    if (::stat(path.c_str(), &st) != 0) {
      return fail(err_fd, tarvel_core::EngineError::io(path, errno).to_string());
    }
    kinds[side].folder = S_ISDIR(st.st_mode);
  }
  if (kinds[0].folder != kinds[1].folder) {
    return fail(err_fd, "cannot compare a folder with a file");
  }
  const bool folders = kinds[0].folder;

  // 7. Table report.
  if (cli.table) {
    if (folders) return fail(err_fd, "--table compares two files, not folders");
    // Ignoring case, whitespace and unimportant text is not refused; those options travel on to
    // the table report inside `cli`.
    if (cli.ignore_blank_lines || cli.compare_eol || cli.ignore_comments) {
      return fail(err_fd, kLineRulesForTables);
    }
    table_report::Choices choices;
    if (cli.delimiter) {
      choices.delimiter = delimiter_of(*cli.delimiter);
      if (!choices.delimiter) {
        return fail(err_fd, fmt::format("unsupported delimiter {} (use one ASCII character or "
                                        "\"tab\")",
                                        tarvel_core::quote_text(*cli.delimiter)));
      }
    }
    // Infinity would pass the >= 0 test, so finiteness is tested as well. 0 and 0.5 are accepted;
    // -0.5 and NaN are refused.
    if (cli.numeric_tolerance &&
        !(std::isfinite(*cli.numeric_tolerance) && *cli.numeric_tolerance >= 0.0)) {
      return fail(err_fd, "--numeric-tolerance must be a number >= 0");
    }
    // Three states: true, false, or left as constructed when neither option is given. --header
    // wins if both are set.
    if (cli.header) {
      choices.header = true;
    } else if (cli.no_header) {
      choices.header = false;
    }
    return finish(err_fd, table_report::run(cli, choices, out_fd, memory_limit));
  }

  // 8. Image report.
  if (cli.image) {
    if (folders || rules_given) return fail(err_fd, kImageRefusal);
    return finish(err_fd, image_report::report(cli.left, cli.right, cli.tolerance, out_fd));
  }

  // 9. Byte report; two folders go on to it unchecked.
  if (cli.hex) {
    if (rules_given) return fail(err_fd, kRulesForHex);
    return finish(err_fd, hex_report::report(cli.left, cli.right, !cli.by_offset, out_fd));
  }

  // 10. Folder report.
  if (folders) {
    folder_report::Args folder = folder_args(cli);
    // `folder_args` leaves this at 0, so without this line the report would not keep to the limit
    // handed to `main`.
    folder.memory_limit = memory_limit;
    auto code = folder_report::report(folder, out_fd);
    if (!code) return fail(err_fd, code.error().to_string());
    return *code;
  }

  // 11. Text report.
  auto code = report(cli, out_fd, memory_limit);
  if (!code) return fail(err_fd, code.error().to_string());
  return *code;
}

}  // namespace

std::uint8_t main(std::span<const std::string> args, int out_fd, int err_fd) {
  return main(args, out_fd, err_fd, tarvel_core::memory::comparison_limit());
}

std::uint8_t main(std::span<const std::string> args, int out_fd, int err_fd,
                  std::uint64_t memory_limit) {
  try {
    // A report may already have written part of its output when memory runs out; exit code 2 is
    // then the sign that it is incomplete.
    return run(args, out_fd, err_fd, memory_limit);
  } catch (const std::bad_alloc&) {
    // Whatever the work held is freed by now, so the message can be made.
    return fail(err_fd, tarvel_core::memory::ran_out().to_string());
  }
}

}  // namespace trv
