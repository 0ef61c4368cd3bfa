// The command line: accepted forms read into the record, refused forms end
// with exit code 2 and the parser's message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"

namespace trv {
namespace {

using Args = std::vector<std::string>;

// A refusal is recorded as a non-fatal failure with the parser's text, and a default Cli is
// returned, so the calling test runs on and its later checks may fail as well. The parameter does
// not hide the namespace in args::Exit, because lookup before "::" ignores variables.
Cli parse_ok(const Args& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    ADD_FAILURE() << "refused: " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(parsed);
}

// The counterpart for command lines that must not yield a Cli. Help and version output arrive as
// an Exit too, so callers have to check the code to tell them from errors.
args::Exit parse_exit(const Args& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

TEST(TrvCommandLine, TwoPositionalsGiveEveryDefault) {
  const Cli cli = parse_ok({"a.txt", "b.txt"});
  EXPECT_EQ(cli.left, "a.txt");
  EXPECT_EQ(cli.right, "b.txt");
  EXPECT_FALSE(cli.base);
  EXPECT_FALSE(cli.output);
  // These values hold although neither --report nor --image was given: a requirement such as that
  // of --format applies when the option is written, not when its default is used.
  EXPECT_EQ(cli.format, FormatArg::text);
  EXPECT_EQ(cli.context, 0u);
  EXPECT_EQ(cli.whitespace, WhitespaceArg::exact);
  EXPECT_EQ(cli.tolerance, 0);
  EXPECT_EQ(cli.criteria, CriteriaArg::quick);
  EXPECT_EQ(cli.folder_filter, FolderFilterArg::diffs);
  // Both halves of the header pair and of the hidden pair start as false, so the record can tell
  // "not given" from either choice.
  for (bool flag :
       {cli.no_wait, cli.report, cli.ignore_case, cli.ignore_blank_lines, cli.compare_eol,
        cli.ignore_comments, cli.inline_, cli.table, cli.hex, cli.image, cli.by_offset, cli.header,
        cli.no_header, cli.show_hidden, cli.hide_hidden}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(cli.unimportant.empty() && cli.keys.empty() && cli.ignore_columns.empty() &&
              cli.exclude.empty());
  // These three have no default value and stay empty until given, which keeps an absent --syntax
  // apart from an empty one.
  EXPECT_FALSE(cli.syntax || cli.delimiter || cli.numeric_tolerance);
}

TEST(TrvCommandLine, PositionalsFillInOrderAndKeepRawBytes) {
  const Cli three = parse_ok({"l", "r", "b"});
  EXPECT_EQ(three.base, "b");
  EXPECT_FALSE(three.output);
  const Cli four = parse_ok({"l", "r", "b", "o"});
  EXPECT_EQ(four.output, "o");
  // Paths are bytes: no UTF-8 check, and "--" lets a path start with "-".
  const Cli raw = parse_ok({"\xff\xfe.txt", "--", "-dash"});
  // The escape \xfe ends at the dot only because a dot is no hex digit; a letter from a to f in
  // its place would become part of the escape.
  EXPECT_EQ(raw.left, "\xff\xfe.txt");
  EXPECT_EQ(raw.right, "-dash");
}

// Mixes the "--name value" and "--name=value" forms and puts the paths last. Some options are
// there for the sake of others: --format needs --report, and --syntax needs --ignore-comments.
TEST(TrvCommandLine, EveryOptionReadsIntoItsField) {
  // clang-format off
  const Cli cli = parse_ok({"--report", "--format", "html", "--context=4294967295",
                            "--ignore-case", "--whitespace", "amount",
                            "--unimportant", "a,b", "--unimportant=",
                            "--compare-eol", "--ignore-comments", "--syntax", "", "--inline",
                            "--criteria", "rules", "--folder-filter", "orphans",
                            "--exclude", "x", "--exclude", "y",
                            "--hide-hidden", "--show-hidden", "--ignore-blank-lines", "L", "R"});
  // clang-format on
  EXPECT_TRUE(cli.report);
  EXPECT_EQ(cli.format, FormatArg::html);
  // The largest value accepted; 4294967296 is among the refusals below.
  EXPECT_EQ(cli.context, 4294967295u);
  EXPECT_TRUE(cli.ignore_case && cli.compare_eol && cli.ignore_comments && cli.inline_ &&
              cli.ignore_blank_lines);
  EXPECT_EQ(cli.whitespace, WhitespaceArg::amount);
  // A comma does not split a value; an empty text is a value.
  EXPECT_EQ(cli.unimportant, (std::vector<std::string>{"a,b", ""}));
  // The option was given with an empty text, so the field is set and holds "", unlike the empty
  // field in the test of the defaults.
  EXPECT_EQ(cli.syntax, "");
  EXPECT_EQ(cli.criteria, CriteriaArg::rules);
  EXPECT_EQ(cli.folder_filter, FolderFilterArg::orphans);
  EXPECT_EQ(cli.exclude, (std::vector<std::string>{"x", "y"}));
  // --show-hidden came later on the command line, so it wins and also clears the flag of
  // --hide-hidden.
  EXPECT_TRUE(cli.show_hidden);
  EXPECT_FALSE(cli.hide_hidden);
}

// Each pair of opposite options is tried in both orders, since the last one given must win and
// leave the other flag false.
TEST(TrvCommandLine, TableOptionsAndOverridePairs) {
  const Cli a = parse_ok({"--report", "--table", "--header", "--no-header", "--key", "id", "--key",
                          "2", "--ignore-column", "note", "--delimiter", ";", "--numeric-tolerance",
                          "-1", "l", "r"});
  EXPECT_FALSE(a.header);
  EXPECT_TRUE(a.no_header);
  // The parser keeps "2" as text. Whether it means a number or a header is decided later, when
  // table_report::resolve has the aligned columns.
  EXPECT_EQ(a.keys, (std::vector<std::string>{"id", "2"}));
  EXPECT_EQ(a.ignore_columns, (std::vector<std::string>{"note"}));
  EXPECT_EQ(a.delimiter, ";");
  // A negative tolerance passes the parser; the entry refuses it.
  EXPECT_EQ(a.numeric_tolerance, -1.0);
  const Cli b = parse_ok({"--report", "--table", "--no-header", "--header", "l", "r"});
  EXPECT_TRUE(b.header);
  EXPECT_FALSE(b.no_header);
  // The override cancels the earlier occurrence, so giving it again is no repeat.
  const Cli c = parse_ok({"--report", "--table", "--header", "--no-header", "--header", "l", "r"});
  EXPECT_TRUE(c.header);
  EXPECT_FALSE(c.no_header);
  const Cli d = parse_ok({"--report", "--image", "--tolerance", "255", "l", "r"});
  // The top of the range 0 to 255; 256 is refused below.
  EXPECT_EQ(d.tolerance, 255);
  const Cli e = parse_ok({"--report", "--hex", "--by-offset", "l", "r"});
  EXPECT_TRUE(e.hex && e.by_offset);
  const Cli f = parse_ok({"--report", "--table", "--numeric-tolerance", "inf", "l", "r"});
  // "inf" is a valid number to the parser. The field is an optional, hence the dereference before
  // the check.
  EXPECT_TRUE(std::isinf(*f.numeric_tolerance));
  // --context has no requirement.
  EXPECT_EQ(parse_ok({"--context", "3", "l", "r"}).context, 3u);
}

// In the third case --help takes effect before the unknown option after it is reported, and the
// missing right path is not reported either.
TEST(TrvCommandLine, HelpAndVersion) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"l", "--help", "--bogus"}}) {
    const args::Exit exit = parse_exit(args);
    EXPECT_EQ(exit.code, 0);
    // Only the beginning is compared, so the text after the usage line can change without touching
    // this test, whereas the version output below is compared whole.
    EXPECT_TRUE(
        exit.out.starts_with("Tarvel Compare command line\n\nUsage: trv [OPTIONS] <LEFT> "
                             "<RIGHT> [BASE] [OUTPUT]\n"));
    EXPECT_TRUE(exit.err.empty());
  }
  for (const Args& args : {Args{"--version"}, Args{"-V"}}) {
    const args::Exit exit = parse_exit(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.out, "trv 1.0.0\n");
  }
}

// One refused command line. `message` leaves out the "error: " prefix, which the loop adds, and
// may span lines, as with the list of possible values or of missing arguments.
struct Refusal {
  Args args;
  std::string message;  // the "error: " line(s) the parser prints
};

TEST(TrvCommandLine, UsageErrorsExitTwoWithTheirMessage) {
  // Some rows pin down less obvious rules. "--tolerance 0" is refused without --image although 0
  // is the default. A conflict names the option given first, then the other. "--syntax" does not
  // take "--ignore-comments" as its value, while "--context" does take "-1" and then fails on its
  // range. The byte 0xFF gives a general UTF-8 message for --unimportant, but is shown as \xFF for
  // --format.
  const std::vector<Refusal> cases = {
      {{}, "the following required arguments were not provided:\n  <LEFT>\n  <RIGHT>"},
      {{"l"}, "the following required arguments were not provided:\n  <RIGHT>"},
      {{"a", "b", "c", "d", "e"}, "unexpected argument 'e' found"},
      {{"", "b"}, "a value is required for '<LEFT>' but none was supplied"},
      {{"--bogus", "l", "r"}, "unexpected argument '--bogus' found"},
      {{"-x", "l", "r"}, "unexpected argument '-x' found"},
      {{"--report", "--format", "HTML", "l", "r"},
       "invalid value 'HTML' for '--format <FORMAT>'\n  [possible values: text, html]"},
      {{"--whitespace", "Leading", "l", "r"},
       "invalid value 'Leading' for '--whitespace <WHITESPACE>'\n  [possible values: exact, "
       "leading, trailing, both, all, amount]"},
      {{"--whitespace=", "l", "r"},
       "invalid value '' for '--whitespace <WHITESPACE>'\n  [possible values: exact, leading, "
       "trailing, both, all, amount]"},
      {{"--format", "text", "l", "r"},
       "the following required arguments were not provided:\n  --report"},
      {{"--context", "4294967296", "l", "r"},
       "invalid value '4294967296' for '--context <CONTEXT>': 4294967296 is not in 0..=4294967295"},
      {{"--context", "", "l", "r"},
       "invalid value '' for '--context <CONTEXT>': cannot parse integer from empty string"},
      {{"--context", "-1", "l", "r"},
       "invalid value '-1' for '--context <CONTEXT>': -1 is not in 0..=4294967295"},
      {{"--report", "--image", "--tolerance", "256", "l", "r"},
       "invalid value '256' for '--tolerance <N>': 256 is not in 0..=255"},
      {{"--tolerance", "0", "l", "r"},
       "the following required arguments were not provided:\n  --image"},
      {{"--report", "--table", "--hex", "l", "r"},
       "the argument '--table' cannot be used with '--hex'"},
      {{"--report", "--image", "--table", "l", "r"},
       "the argument '--image' cannot be used with '--table'"},
      {{"--report", "--hex", "--image", "l", "r"},
       "the argument '--hex' cannot be used with '--image'"},
      {{"--by-offset", "l", "r"}, "the following required arguments were not provided:\n  --hex"},
      {{"--syntax", "rust", "l", "r"},
       "the following required arguments were not provided:\n  --ignore-comments"},
      {{"--report", "--report", "l", "r"}, "the argument '--report' cannot be used multiple times"},
      {{"--context", "1", "--context", "2", "l", "r"},
       "the argument '--context <CONTEXT>' cannot be used multiple times"},
      {{"--report=yes", "l", "r"},
       "unexpected value 'yes' for '--report' found; no more were expected"},
      {{"l", "r", "--unimportant"},
       "a value is required for '--unimportant <REGEX>' but none was supplied"},
      {{"--syntax", "--ignore-comments", "l", "r"},
       "a value is required for '--syntax <LANGUAGE>' but none was supplied"},
      {{"--report", "--table", "--numeric-tolerance", "abc", "l", "r"},
       "invalid value 'abc' for '--numeric-tolerance <X>': invalid float literal"},
      {{"--report", "--table", "--numeric-tolerance", "", "l", "r"},
       "invalid value '' for '--numeric-tolerance <X>': invalid float literal"},
      {{"--unimportant", "\xff", "l", "r"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--report", "--format", "\xff", "l", "r"},
       "invalid value '\\xFF' for '--format <FORMAT>'\n  [possible values: text, html]"},
  };
  for (const Refusal& c : cases) {
    // Adds the arguments to each failure in this pass, since all cases share the same check lines.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const args::Exit exit = parse_exit(c.args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_TRUE(exit.out.empty());
    // The blank line is part of the comparison, so a message with extra words at its end fails.
    // What stands between this part and the closing hint is left open, because some errors put a
    // usage line there.
    EXPECT_TRUE(exit.err.starts_with("error: " + c.message + "\n\n")) << exit.err;
    EXPECT_TRUE(exit.err.ends_with("For more information, try '--help'.\n")) << exit.err;
  }
}

// Compares the whole text for one conflict, which fixes the place of the usage line that the loop
// above does not look at.
TEST(TrvCommandLine, StructuralErrorsShowTheUsageLine) {
  const args::Exit exit = parse_exit({"--report", "--table", "--hex", "l", "r"});
  EXPECT_EQ(exit.err,
            "error: the argument '--table' cannot be used with '--hex'\n\n"
            "Usage: trv [OPTIONS] <LEFT> <RIGHT> [BASE] [OUTPUT]\n\n"
            "For more information, try '--help'.\n");
}

TEST(TrvValueChecks, NumbersAndFloats) {
  // The second argument is the largest value allowed. A sign is accepted as long as the result is
  // in range, so "-0" reads as 0.
  EXPECT_EQ(std::get<std::uint64_t>(args::parse_unsigned("+7", 255)), 7u);
  EXPECT_EQ(std::get<std::uint64_t>(args::parse_unsigned("-0", 255)), 0u);
  // The number has to fill the whole text; even one trailing blank is an error. The next check
  // uses a value too large for 64 bits, which must also be refused and not wrap.
  EXPECT_TRUE(std::holds_alternative<args::CheckError>(args::parse_unsigned("1 ", 255)));
  EXPECT_TRUE(std::holds_alternative<args::CheckError>(
      args::parse_unsigned("99999999999999999999999", 255)));
  // Digits may be missing on one side of the point but not on both, and an exponent needs digits
  // before and after it. The words for infinity and NaN are accepted in mixed case, but not cut
  // short, as "infinit" shows.
  for (const char* ok : {"0", "-0", "1.5", ".5", "5.", "1e3", "-2E-2", "+inf", "NaN", "Infinity"}) {
    EXPECT_TRUE(std::holds_alternative<double>(args::parse_double(ok))) << ok;
  }
  for (const char* bad : {"", ".", "e5", "1e", "0x10", " 1", "1 ", "infinit", "1,5", "--1"}) {
    EXPECT_TRUE(std::holds_alternative<args::CheckError>(args::parse_double(bad))) << bad;
  }
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(std::get<double>(args::parse_double("-0"))));
  // 1e400 lies beyond the largest double, about 1.8e308, and is read as infinity rather than
  // refused.
  EXPECT_TRUE(std::isinf(std::get<double>(args::parse_double("1e400"))));
}

}  // namespace
}  // namespace trv
