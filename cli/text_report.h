// The headless two-way text comparison: both files loaded with the engine's
// loader, compared under the rules of the command line, and printed as a
// plain-text difference listing or as an HTML page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "engine/error.h"
#include "engine/text/diff.h"
#include "engine/text/file.h"
#include "engine/text/rules.h"

namespace trv {

// The texts put around an inline span of one side.
struct Marks {
  std::string_view open;
  std::string_view close;
};
inline constexpr Marks kLeftMarks{"[-", "-]"};
inline constexpr Marks kRightMarks{"{+", "+}"};
// Around an unimportant span, on either side.
inline constexpr Marks kMinorMarks{"(~", "~)"};

// "path (UTF-8 BOM, CRLF, 12 lines)", or "path (binary)": how a report
// names a file, in a plain-text line and in a page's header alike (the path
// as `shown_name` shows it). ", lossy" follows the encoding of a file
// decoded with replacements. The line-ending summary
// ignores a missing last ending: "no EOL" when no line has one, "mixed EOL"
// when two kinds occur, else the one kind's name.
std::string describe(std::string_view path, const tarvel_core::text::file::TextFile& file);

// `line` with each span wrapped in the side's marks (an unimportant span in
// "(~" "~)"). Span offsets are UTF-16 code units; an offset past the end of
// the line is the end of the line.
std::string marked(std::string_view line, std::span<const tarvel_core::text::diff::Span> spans,
                   Marks marks);

// A line whose ending differs from its partner's: its text (marked when
// `with_marks`), two blanks and the ending's name in brackets.
std::string print_block(bool with_marks, const tarvel_core::text::file::TextFile& file,
                        std::uint32_t index, std::span<const tarvel_core::text::diff::Span> spans,
                        Marks marks);

// For two texts without a difference under the rules: the report's line
// naming what still makes their bytes differ (encoding, byte-order mark,
// line endings, the last line's missing ending among them), or nothing when
// the files hold the same bytes. Texts the rules call the same are not
// called identical files.
std::optional<std::string> same_text_note(const tarvel_core::text::file::TextFile& left,
                                          const tarvel_core::text::file::TextFile& right);

// The text rules the six rule options describe.
tarvel_core::text::TextRules rules_of(const Cli& cli);

// The last path component as UTF-8 (lossy), or "" when the path does not end
// in a name ("/", "..").
std::string file_name_of(std::string_view path);

// Runs the report for LEFT and RIGHT and writes it to `fd`. Returns 1 when an
// important difference was found, else 0; a load, comparison or write
// failure is returned as the error (a failed write as `Io` on "stdout"), and
// two files whose comparison would take more than `memory_limit` bytes as
// OutOfMemory before they are compared.
tarvel_core::Result<std::uint8_t> report(const Cli& cli, int fd, std::uint64_t memory_limit);

}  // namespace trv
