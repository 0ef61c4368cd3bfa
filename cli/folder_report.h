// The headless folder comparison: both trees scanned with the engine's folder
// scan under options from the command line, printed as an indented text tree
// with a summary line or as an HTML page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/error.h"
#include "engine/folder/model.h"
#include "engine/folder/tree.h"
#include "engine/text/rules.h"

namespace trv {

namespace folder_report {

// What the report needs of the command line; owns copies of it.
struct Args {
  std::string left;   // as typed
  std::string right;  // as typed
  tarvel_core::text::TextRules rules;
  // Replaces the default exclusions when present.
  std::optional<std::vector<std::string>> exclude;
  bool html = false;
  bool show_hidden = true;
  CriteriaArg criteria = CriteriaArg::quick;
  tarvel_core::folder::tree::DisplayFilter filter =
      tarvel_core::folder::tree::DisplayFilter::differences;
  // The most memory comparing one pair of files by the rules may take; 0:
  // what a comparison may take then.
  std::uint64_t memory_limit = 0;
};

// The scan options the report runs with.
tarvel_core::folder::model::FolderOptions folder_options(const Args& args);

// Appends one line per child of `node` that passes `filter`, indented two
// blanks per `depth`, and descends into child folders. Names and link
// targets appear as `shown_name` shows them; error messages, whose paths are
// shown that way already, as `one_line` keeps them.
void print_children(const tarvel_core::folder::model::CompareTree& tree,
                    tarvel_core::folder::model::NodeId node,
                    tarvel_core::folder::tree::DisplayFilter filter, unsigned depth,
                    std::string& out);

// Scans and prints to `fd`. Returns 1 when anything differs, is one-sided or
// could not be read, else 0; a scan failure is returned before anything is
// printed, a failed write as `Io` on "stdout".
tarvel_core::Result<std::uint8_t> report(const Args& args, int fd);

}  // namespace folder_report

// The report options of a command line.
folder_report::Args folder_args(const Cli& cli);

}  // namespace trv
