// HTML reports of text and folder comparisons: what a report renders, and
// the one call that renders it into a file.
//
// A report is one self-contained UTF-8 document (one embedded style sheet,
// no scripts, no outside resources). It is streamed through a `Writer` into
// a temporary file beside the target, synced and moved into place, and it is
// never written over one of the compared inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"
#include "engine/folder/tree.h"
#include "engine/report/html.h"
#include "engine/report/writer.h"
#include "engine/syntax/languages.h"
#include "engine/text/lines.h"
#include "engine/text/lossy.h"
#include "engine/text/rules.h"
#include "engine/text/write.h"

namespace tarvel_core::report {

// What a report shows; the engine interface's record of the same name is
// converted to this one field by field.
struct HtmlOptions {
  // The labels as the header shows them (see `Labels`).
  std::string leftLabel;
  std::string rightLabel;
  std::string leftPath;   // an input the report must not overwrite; "" for none
  std::string rightPath;  // likewise
  bool unsaved = false;
  bool chinese = false;
  // Text report: 0 all rows, 1 differences, 2 differences with `context`
  // rows around them, 3 matching rows; any other value is 0. Folder report:
  // 1 differences, 3 matching items, 4 one-sided items; any other value all.
  std::uint8_t view = 0;
  std::uint32_t context = 0;  // view 2 of a text report only
};

// The header record of one write, from its options.
Labels labels_of(const HtmlOptions& options);

// The paths a write must not overwrite: `leftPath` and `rightPath`, in this
// order, each only when it is not empty.
std::vector<std::string> inputs_of(const HtmlOptions& options);

// One side of a text report.
struct ReportSide {
  // The line texts without their endings, shared with the comparison they
  // come from (an aliasing pointer keeps their owner alive), never copied.
  // Null stands for no lines.
  std::shared_ptr<const std::vector<std::string_view>> lines;
  std::vector<text::Eol> eols;  // one per line
  // The side's language, for masking comments; null when none is set.
  const syntax::Language* syntax = nullptr;
  // The lines decoding gave replacement characters; null when none.
  std::shared_ptr<const text::LossyLines> lossy;
  // The encoding the side was read in and whether it had a byte-order
  // mark; empty for a side that was not read from a file.
  std::string encoding;
  bool has_bom = false;
};

struct TextSource {
  ReportSide left;
  ReportSide right;
  text::TextRules rules;
};

// A snapshot of a scanned folder comparison.
struct FolderSource {
  folder::model::CompareTree tree;
  folder::model::FolderOptions options;
  std::uint32_t excluded = 0;  // items the scan left out by its patterns
};

using ReportSource = std::variant<TextSource, FolderSource>;

// Renders `source` into the file `target`, leaving either the finished
// document there or the target as it was.
//
// Refused before anything is created, as `Io` "report must not overwrite an
// input file" on `target`: a target that resolves to the same path as one of
// `inputs`, or (when the target exists) lies inside an input folder or is the
// same file (device and inode) as an input. Other failures: `InvalidName`
// for a target without a file name; `Io` when the target or its folder
// cannot be resolved or examined, the target is not writable (permission
// denied) or is a folder (is a directory), or writing fails; `ModifiedOnDisk`
// when another program changes the target during the write; and the line
// diff's own errors (`InvalidRegex`, `Mismatch`). No temporary file is ever
// left behind. With `mode` createOnly (a name found free), nothing at the
// name is replaced or followed: a file, folder or link found there, or put
// there before the report is linked in, fails with `ModifiedOnDisk`.
//
// Runs on the calling thread (the line diff also on the shared pool); keeps
// no state, so writes may run at once and the same source renders the same
// document every time.
Result<void> write(const std::string& target, std::span<const std::string> inputs,
                   const ReportSource& source, const HtmlOptions& options, const Labels& labels,
                   text::WriteMode mode = text::WriteMode::createOrReplace);

// The whole document of a text report (frame included) into `out`: line diff
// of both sides under the source's rules with inline spans, summary and the
// rows that `options.view` selects. Fails with the diff's error (before
// anything is written) or the writer's.
Result<void> text(Writer& out, const TextSource& source, const HtmlOptions& options,
                  const Labels& labels);

// The summary paragraph of a text report and the head of its table, in
// the report's language: the counts of `stats` and, where no section
// differs, what still sets the bytes apart (`same_text_words`). The command
// line tool's report opens its table with the same.
void text_summary(Writer& out, const text::diff::DiffStats& stats, const BytesApart& apart,
                  bool chinese);

// The filter of a folder report for a view value.
folder::tree::DisplayFilter folder_filter(std::uint8_t view);

// The whole document of a folder report (frame included) into `out`: the
// rules, the root's totals and one row per item that `filter` shows, depth
// first in tree order. Fails only with the writer's error.
Result<void> folder(Writer& out, const folder::model::CompareTree& tree,
                    const folder::model::FolderOptions& options, folder::tree::DisplayFilter filter,
                    std::uint32_t excluded, const Labels& labels);

// A modification time (nanoseconds since 1970-01-01 UTC, negative before) as
// "YYYY-MM-DD HH:MM:SS" in UTC: the fraction of a second is dropped toward
// zero, then days are counted by floor, on the proleptic Gregorian calendar.
std::string utc_time_text(std::int64_t mtime_ns);

}  // namespace tarvel_core::report
