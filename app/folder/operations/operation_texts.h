// The words of the folder operations: side names, what a plan will do and
// what an operation did, in the texts the sheets and the status line show.
// Window-free, so every rule here is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/folder/sync_preview_model.h"
#include "engine-interface/api/records.h"

namespace tarvel::folder::ops {

// "左侧" / "右侧".
std::string sideName(api::Side side);
api::Side otherSide(api::Side side);

// The last non-empty piece of a "/"-separated path; the whole text when it
// has none.
std::string lastPathComponent(std::string_view path);

// An item's relative path or name, which the engine gives as its bytes on
// disk, as sheets and lists show it: bytes that are not UTF-8 escaped.
std::string shownPath(std::string_view bytes);

// The byte-count text of the size column, values above the signed 64-bit
// range shown as its largest value.
std::string byteText(std::uint64_t bytes);

// What a plan item does, as its list group (the synchronisation preview's
// groups).
using models::PlanGroup;
using models::planGroup;
std::string planGroupTitle(PlanGroup group);
// The symbol of a group's rows and its tint (a name as in ListRow).
std::pair<std::string, std::string> planGroupSymbol(PlanGroup group);

// A row of the operation lists: a tinted symbol, the main text and a detail
// at the row's end. The symbol is named; `tint` names one of the colours of
// the lists ("blue", "green", "orange", "teal", "indigo", "red", "yellow").
struct ListRow {
  std::string symbol;
  std::string tint;
  std::string text;
  std::string detail;
  std::optional<std::string> toolTip;
  friend bool operator==(const ListRow&, const ListRow&) = default;
};
ListRow planItemRow(const api::PlanItem& item, bool showSide);
// The count at the end of a preview section's header: "12 项 · 3 KB" when
// every member is ticked, else "已选 2 / 12 项 · 1 KB / 3 KB"; the byte part
// only when the members carry bytes.
std::string sectionCountText(const models::SyncPreviewModel::Section& section);
ListRow skippedRow(const api::PlanSkip& skip);

std::string skipReasonText(api::SkipReason reason);
std::string issueKindText(api::IssueKind kind);
// The issue kind's text, with a short hint after "：" when its detail ends
// in an operating-system error this system knows.
std::string issueText(const api::ActionIssue& issue);
// The hint of the last "(os error N)" in a text, N a Linux error number.
std::optional<std::string> osErrorHint(const std::optional<std::string>& detail);

// The counts of a plan by kind, with its one-line summary.
struct PlanCounts {
  std::int64_t files = 0;       // copy items
  std::int64_t folders = 0;     // make-folder items
  std::int64_t overwrites = 0;  // copy items replacing an item (also in files)
  std::int64_t trashes = 0;
  std::uint64_t bytes = 0;

  PlanCounts() = default;
  PlanCounts(const std::vector<api::PlanItem>& items, std::uint64_t bytes);
  // "3 个文件、1 个文件夹，共 12 KB".
  std::string summary() const;
};

// What all executions of one operation did.
struct OperationResult {
  std::int64_t done = 0;
  std::int64_t deletedPermanently = 0;  // of done: deleted for good, not in the Trash
  std::vector<api::ActionIssue> skipped;
  std::vector<api::ActionIssue> failed;
  bool cancelled = false;
  std::uint64_t bytesCopied = 0;
  std::optional<std::string> error;

  void add(const api::ExecOutcome& outcome);
  // One to three lines: what was done, what was skipped, what failed.
  std::string summary() const;
  bool hasIssues() const { return !skipped.empty() || !failed.empty(); }
};

// The status of a move to the Trash that went well: "已将 2 项移到废纸篓（左侧）",
// "已永久删除 2 项（左侧）", or both parts when both happened.
std::string trashSummary(const OperationResult& result, api::Side side);

// The most frequent kinds of issue: "目标已存在 2、无法复制 1", one kind
// alone without its count, "…" after three when there are more.
std::string issueKindsText(const std::vector<api::ActionIssue>& issues);

// The titles of a failed and of a partly failed operation, from its title
// on success.
std::pair<std::string, std::string> failureTitles(std::string_view successTitle);

// The result sheet's title for a result, and whether it shows a warning.
std::pair<std::string, bool> resultTitle(const OperationResult& result,
                                         std::string_view successTitle);

// The informative text of the prompt that asks whether to stop running
// operations.
enum class StopPurpose { closeWindow, quit };
struct StopPrompt {
  std::string message;
  std::string informative;
  std::string stopButton;
};
StopPrompt stopPrompt(const std::vector<std::string>& titles, StopPurpose purpose);

}  // namespace tarvel::folder::ops
