// The folder comparison report: criteria and filters, the root's totals, and
// one row per item the filter shows, depth first in tree order.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "engine/report/report.h"
#include "engine/shown_name.h"

namespace tarvel_core::report {

namespace {

using folder::model::CompareTree;
using folder::model::Entry;
using folder::model::FolderOptions;
using folder::model::Node;
using folder::model::NodeId;
using folder::model::Status;
using folder::tree::DisplayFilter;

// `folder` picks one of the two tables once and passes it down by reference. The tables are filled
// by position, so a new member has to take the same place in both, or words silently move to
// another meaning.
struct FolderWords {
  std::string_view title;
  std::string_view quick;
  std::string_view content;
  std::array<std::string_view, 4> filters;  // by `DisplayFilter` value
  std::string_view excluded;
  std::string_view included;
  std::string_view hidden;
  // Must match the cells of `write_row` in number and order: path, status, two sizes, two times,
  // error.
  std::array<std::string_view, 7> columns;
};

constexpr FolderWords kWordsEn = {
    "Folder comparison",
    "Size and modification time",
    "Compare file contents",
    {"All items", "Differences", "Matching items", "One-sided items"},
    "Excluded",
    "Included",
    "Hidden files",
    {"Path", "Status", "Left size", "Right size", "Left modified (UTC)", "Right modified (UTC)",
     "Error"},
};

constexpr FolderWords kWordsZh = {
    "文件夹对比",
    "大小与修改时间",
    "比较文件内容",
    {"全部项目", "差异", "相同项目", "孤立项"},
    "排除",
    "包含",
    "隐藏文件",
    {"相对路径", "状态", "左侧大小", "右侧大小", "左侧修改时间（UTC）", "右侧修改时间（UTC）",
     "错误"},
};

// Status word (English in both languages) and row class, by `Status`.
struct StatusText {
  std::string_view word;
  std::string_view row_class;
};

// The order is that of the `Status` values. Slot 5, "pending", also serves `write_row` as the
// fallback for a value beyond the table, so it has to keep its place. The class is a name the
// style sheet knows, which is why "different" maps to "changed"; pending rows get an empty class
// and stay unstyled.
constexpr std::array<StatusText, 7> kStatusTexts = {{
    {"same", "same"},
    {"unimportant", "unimportant"},
    {"different", "changed"},
    {"left-only", "left-only"},
    {"right-only", "right-only"},
    {"pending", ""},
    {"error", "error"},
}};

constexpr std::string_view kJoin = " · ";
constexpr std::string_view kNoEntry = "—";

// An empty list appends nothing, so its heading in `rules_line` is then followed directly by the
// next separator.
void append_joined(std::string& out, const std::vector<std::string>& patterns) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(patterns[i]);
  }
}

// Gives two lines of plain text, for example "Size and modification time (2s) · Differences" and
// then "Excluded: *.o, *.tmp · Included: src · Hidden files: false". Nothing is escaped here
// because `header` escapes the whole text; escaping here too would show entities to the reader.
// The line feed between the two survives on the page through the pre-wrap of the "rules" class.
std::string rules_line(const FolderOptions& options, DisplayFilter filter, const Labels& labels,
                       const FolderWords& words) {
  std::string line;
  if (const auto* quick = std::get_if<folder::model::QuickCriteria>(&options.criteria)) {
    line = fmt::format("{} ({}s)", words.quick, quick->toleranceSecs);
  } else if (std::holds_alternative<folder::model::ContentCriteria>(options.criteria)) {
    line = words.content;
  } else {
    // Reached for whatever is neither of the two criteria above, so a further alternative in the
    // variant needs its own branch: std::get would throw on it.
    line = rules_text(std::get<folder::model::RulesCriteria>(options.criteria).rules, labels);
  }
  // The filter indexes the words without a range check, so a new `DisplayFilter` value needs a
  // word in both language tables first.
  line.append(kJoin).append(words.filters[static_cast<std::size_t>(filter)]).push_back('\n');
  line.append(words.excluded).append(": ");
  append_joined(line, options.exclude);
  line.append(kJoin).append(words.included).append(": ");
  append_joined(line, options.include);
  line.append(kJoin).append(words.hidden).append(": ");
  line.append(options.showHidden ? "true" : "false");
  return line;
}

// The dash stands for a side without an entry; an entry of size 0 still shows its number.
void write_size(Writer& out, const std::optional<Entry>& entry) {
  out << "<td>";
  if (entry) {
    out << decimal(entry->size);
  } else {
    out << kNoEntry;
  }
  out << "</td>";
}

void write_time(Writer& out, const std::optional<Entry>& entry) {
  out << "<td>";
  if (entry) {
    out << utc_time_text(entry->mtimeNs);
  } else {
    out << kNoEntry;
  }
  out << "</td>";
}

// Writes the seven cells without looking at the writer's state; `folder` checks it once after each
// row.
void write_row(Writer& out, const CompareTree& tree, NodeId id) {
  const Node& node = tree.node(id);
  const auto status = static_cast<std::size_t>(node.status);
  const StatusText& st = status < kStatusTexts.size() ? kStatusTexts[status] : kStatusTexts[5];
  out << "<tr class=\"" << st.row_class << "\"><td>"
      << escape_name(shown_name(folder::model::rel_path(tree, id)));
  if (node.isDir) out << '/';
  out << "</td><td>" << st.word << "</td>";
  write_size(out, node.left);
  write_size(out, node.right);
  write_time(out, node.left);
  write_time(out, node.right);
  out << "<td class=\"error\">";
  // Walks pointers so that neither optional entry is copied. Both sides may carry an error; the
  // left message comes first, and each ends with its own line break.
  for (const auto* entry : {&node.left, &node.right}) {
    if (*entry && (*entry)->error) out << escape((*entry)->error->message) << "<br>";
  }
  out << "</td></tr>\n";
}

// Pushes the filtered children of `id` so that the first is taken first.
void push_children(std::vector<NodeId>& stack, const CompareTree& tree, NodeId id,
                   DisplayFilter filter) {
  const std::vector<NodeId> children = folder::tree::children_filtered(tree, id, filter);
  // With z waiting on the stack and children a, b, the stack becomes z, b, a: a is taken next,
  // then b, and z only after both and whatever they push.
  stack.insert(stack.end(), children.rbegin(), children.rend());
}

}  // namespace

// View 2 exists only for text reports, so here it falls to the default and shows all items.
DisplayFilter folder_filter(std::uint8_t view) {
  switch (view) {
    case 1: return DisplayFilter::differences;
    case 3: return DisplayFilter::same;
    case 4: return DisplayFilter::orphans;
    default: return DisplayFilter::all;
  }
}

// A worked case: -1,500,000,000 ns gives -1 second, day 0 with a remainder below zero, so day -1
// and 86,399 seconds into it: 1969-12-31 23:59:59.
std::string utc_time_text(std::int64_t mtime_ns) {
  using namespace std::chrono;
  // Integer division drops the fraction toward zero; the day is then found
  // by floor, so a time before 1970 falls on the day it belongs to.
  const std::int64_t secs = mtime_ns / 1'000'000'000;
  std::int64_t day = secs / 86'400;
  // Only a negative remainder moves the day back: -86,400 seconds is exactly day -1 and must stay
  // there.
  if (secs % 86'400 < 0) --day;
  const std::int64_t rest = secs - day * 86'400;
  const year_month_day date{sys_days{days{day}}};
  // `rest` lies in 0 to 86,399 here, so the hour never passes 23. A 64-bit count of nanoseconds
  // spans the years 1677 to 2262, so four digits hold the year.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     rest / 3600, rest / 60 % 60, rest % 60);
}

// Walks the tree with its own stack instead of recursion, so deep nesting costs heap memory and
// not call stack, and sends each row to the writer as it is reached.
Result<void> folder(Writer& out, const CompareTree& tree, const FolderOptions& options,
                    DisplayFilter filter, std::uint32_t excluded, const Labels& labels) {
  const FolderWords& words = labels.chinese ? kWordsZh : kWordsEn;
  if (auto done = header(out, labels, words.title, rules_line(options, filter, labels, words));
      !done) {
    return done;
  }
  folder::model::Counts totals;
  // The totals are read from the root node and not counted from the rows, so the filter does not
  // change them.
  if (tree.contains(folder::model::kRoot)) totals = tree.node(folder::model::kRoot).counts;
  out << "<p class=\"summary\">same=" << decimal(totals.same)
      << " · unimportant=" << decimal(totals.unimportant)
      << " · different=" << decimal(totals.different) << " · left_only=" << decimal(totals.leftOnly)
      << " · right_only=" << decimal(totals.rightOnly) << " · errors=" << decimal(totals.errors)
      << " · excluded=" << decimal(excluded) << "</p>";
  out << "<table><thead><tr>";
  for (const std::string_view column : words.columns) out << "<th>" << escape(column) << "</th>";
  out << "</tr></thead><tbody>";

  std::vector<NodeId> stack;
  // The root gets no row of its own; the table starts with its children.
  push_children(stack, tree, folder::model::kRoot, filter);
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    write_row(out, tree, id);
    // Ends the walk at the first writer failure instead of rendering the rest of a large tree for
    // nothing.
    if (!out.ok()) return out.status();
    // Pushed only after the folder's own row is written, which puts a folder directly above its
    // contents.
    if (tree.node(id).isDir) push_children(stack, tree, id, filter);
  }
  out << "</tbody></table>";
  return footer(out);
}

}  // namespace tarvel_core::report
