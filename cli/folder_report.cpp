/*
 * Compares two folder trees and writes the result as text or HTML. `folder_args` turns the command
 * line into `Args`, `folder_options` turns those into scan options, and `report` scans once and
 * gives the finished tree to one of two writers. Both writers take the exit code from the counts
 * at the root, not from the lines shown, so the display filter does not change it. The text is
 * built in memory and written at the end, while the HTML goes out through a writer that must be
 * flushed.
 */
#include "cli/folder_report.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "cli/output.h"
#include "cli/paths.h"
#include "cli/text_report.h"
#include "engine/folder/progress.h"
#include "engine/folder/scan.h"
#include "engine/report/report.h"
#include "engine/report/writer.h"

namespace trv {

namespace folder_report {

namespace {

namespace model = tarvel_core::folder::model;
using tarvel_core::EngineError;
using tarvel_core::folder::tree::DisplayFilter;

// By status, in the order of `model::Status`.
constexpr std::array<std::string_view, 7> kMarkers = {"=", "~", "≠", "<", ">", "?", "!"};

// The status value is the index into `kMarkers`, so a new or moved status needs its mark at the
// same place. A value past the end gives "?" instead of reading outside the array.
std::string_view marker(model::Status status) {
  const auto i = static_cast<std::size_t>(status);
  return i < kMarkers.size() ? kMarkers[i] : std::string_view("?");
}

// A dash marks a side without an entry, which keeps a missing file apart from an empty one, shown
// as 0.
void append_size(std::string& out, const std::optional<model::Entry>& entry) {
  if (entry) {
    fmt::format_to(std::back_inserter(out), "{}", entry->size);
  } else {
    out.push_back('-');
  }
}

// Equal targets are printed once; a link to a on the left and to b on the right gives " -> a | b".
// When only one side is a link, the line does not tell which.
void append_link(std::string& out, const model::Node& node) {
  const auto* left = node.left && node.left->linkTarget ? &*node.left->linkTarget : nullptr;
  const auto* right = node.right && node.right->linkTarget ? &*node.right->linkTarget : nullptr;
  if (left != nullptr) {
    out.append(" -> ").append(shown_name(*left));
    if (right != nullptr && *right != *left) out.append(" | ").append(shown_name(*right));
  } else if (right != nullptr) {
    out.append(" -> ").append(shown_name(*right));
  }
}

// Unimportant differences are left out, so a tree with nothing else gives 0. One-sided folders
// count here but have no figure in the summary line.
bool has_differences(const model::Counts& c) {
  return c.different + c.leftOnly + c.rightOnly + c.errors + c.oneSidedFolders != 0;
}

// Both writers report a failed write under this name, since a descriptor has no path to show.
EngineError stdout_failure(int error) { return EngineError::io("stdout", error); }

tarvel_core::Result<std::uint8_t> write_text(const Args& args,
                                             const tarvel_core::folder::scan::ScanResult& scan,
                                             int fd) {
  std::string out = fmt::format("--- {}\n+++ {}\n", shown_name(args.left), shown_name(args.right));
  print_children(scan.tree, model::kRoot, args.filter, 0, out);
  const model::Counts& c = scan.tree.node(model::kRoot).counts;
  fmt::format_to(std::back_inserter(out),
                 "# same={} unimportant={} different={} left_only={} right_only={} errors={} "
                 "excluded={}\n",
                 c.same, c.unimportant, c.different, c.leftOnly, c.rightOnly, c.errors,
                 scan.summary.excluded);
  if (const int e = write_all(fd, out); e != 0) return std::unexpected(stdout_failure(e));
  return has_differences(c) ? 1 : 0;
}

tarvel_core::Result<std::uint8_t> write_html(const Args& args, const model::FolderOptions& options,
                                             const tarvel_core::folder::scan::ScanResult& scan,
                                             int fd) {
  namespace report = tarvel_core::report;
  // A write error returned here comes back through `report::folder` or through `flush`, so both
  // results are checked.
  report::Writer writer([fd](std::string_view bytes) -> tarvel_core::Result<void> {
    if (const int e = write_all(fd, bytes); e != 0) return std::unexpected(stdout_failure(e));
    return {};
  });
  const report::Labels labels{shown_name(args.left), shown_name(args.right), false, false};
  if (auto written =
          report::folder(writer, scan.tree, options, args.filter, scan.summary.excluded, labels);
      !written) {
    return std::unexpected(written.error());
  }
  // Bytes may still wait in the writer, so the report counts as written only once this succeeds.
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(flushed.error());
  return has_differences(scan.tree.node(model::kRoot).counts) ? 1 : 0;
}

}  // namespace

model::FolderOptions folder_options(const Args& args) {
  model::FolderOptions options;  // the default exclusions
  // Replaces the defaults rather than adding to them: a single --exclude pattern drops every
  // default exclusion.
  if (args.exclude) options.exclude = *args.exclude;
  // The command line has no option for include patterns.
  options.include.clear();
  options.showHidden = args.show_hidden;
  options.followDirSymlinks = false;
  switch (args.criteria) {
    case CriteriaArg::quick:
      options.criteria = model::QuickCriteria{2, false};
      break;
    case CriteriaArg::content:
      options.criteria = model::ContentCriteria{};
      break;
    case CriteriaArg::rules:
      // The text rules and the memory limit enter the scan options here only; with the other two
      // criteria, options such as --ignore-case do not affect the scan.
      options.criteria = model::RulesCriteria{args.rules, args.memory_limit};
      break;
  }
  return options;
}

void print_children(const model::CompareTree& tree, model::NodeId node, DisplayFilter filter,
                    unsigned depth, std::string& out) {
  for (const model::NodeId id : tarvel_core::folder::tree::children_filtered(tree, node, filter)) {
    const model::Node& child = tree.node(id);
    out.append(marker(child.status));
    out.push_back(' ');
    // The mark comes before the indent, so marks line up in the first column at any depth. At
    // depth 2 a name follows its mark, one blank and four more.
    out.append(2 * std::size_t{depth}, ' ');
    out.append(shown_name(child.disk_name()));
    if (child.isDir) {
      out.push_back('/');
    } else {
      append_link(out, child);
      out.append("  ");
      append_size(out, child.left);
      out.append(" | ");
      append_size(out, child.right);
      if (child.status == model::Status::different && child.newer) {
        out.append(*child.newer == model::Side::left ? "  newer L" : "  newer R");
      }
    }
    // One error per line: when both sides failed, the left one is shown.
    if (child.left && child.left->error) {
      out.append("  error: ").append(one_line(child.left->error->message));
    } else if (child.right && child.right->error) {
      out.append("  error: ").append(one_line(child.right->error->message));
    }
    out.push_back('\n');
    // The folder's own line is already in `out`, so children follow their parent. The call stack
    // grows with the depth of the tree.
    if (child.isDir) print_children(tree, id, filter, depth + 1, out);
  }
}

tarvel_core::Result<std::uint8_t> report(const Args& args, int fd) {
  const model::FolderOptions options = folder_options(args);
  // Nothing cancels a report; the scan still wants a token.
  const tarvel_core::folder::progress::CancelToken never;
  auto scan = tarvel_core::folder::scan::scan(args.left, args.right, options, nullptr, never);
  if (!scan) return std::unexpected(scan.error());
  return args.html ? write_html(args, options, *scan, fd) : write_text(args, *scan, fd);
}

}  // namespace folder_report

// The memory limit is not part of the command line and stays 0; the caller sets it afterwards.
folder_report::Args folder_args(const Cli& cli) {
  using tarvel_core::folder::tree::DisplayFilter;
  folder_report::Args args;
  args.left = cli.left;
  args.right = cli.right;
  args.rules = rules_of(cli);
  // An empty list must stay absent, because a present but empty one would switch off the default
  // exclusions.
  if (!cli.exclude.empty()) args.exclude = cli.exclude;
  args.html = cli.format == FormatArg::html;
  // Hidden entries are shown by default, and --hide-hidden wins when both options are set.
  args.show_hidden = !cli.hide_hidden;
  args.criteria = cli.criteria;
  switch (cli.folder_filter) {
    case FolderFilterArg::all:
      args.filter = DisplayFilter::all;
      break;
    case FolderFilterArg::diffs:
      args.filter = DisplayFilter::differences;
      break;
    case FolderFilterArg::same:
      args.filter = DisplayFilter::same;
      break;
    case FolderFilterArg::orphans:
      args.filter = DisplayFilter::orphans;
      break;
  }
  return args;
}

}  // namespace trv
