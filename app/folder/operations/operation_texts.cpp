/*
 * Turns plan items, skipped entries, issues and execution results into the user-visible Chinese
 * texts and list rows, with no state kept between calls. A plan item is mapped to its group, which
 * picks the symbol and tint of its row, while PlanCounts tallies the same items for a one-line
 * summary. Issues pass through issueText, whose result issueKindsText groups and
 * OperationResult::summary embeds. An OperationResult has to receive its outcomes through add
 * before summary, resultTitle or trashSummary read it, since these look only at the accumulated
 * totals.
 */
#include "app/folder/operations/operation_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include "app/models/folder/folder_display.h"
#include "app/platform/file_names.h"

namespace tarvel::folder::ops {

std::string sideName(api::Side side) { return side == api::Side::left ? "左侧" : "右侧"; }

api::Side otherSide(api::Side side) {
  return side == api::Side::left ? api::Side::right : api::Side::left;
}

std::string shownPath(std::string_view bytes) { return platform::shownNameUtf8(bytes); }

std::string lastPathComponent(std::string_view path) {
  std::string_view rest = path;
  // Walks back from the end past empty pieces, so trailing and doubled slashes do not matter:
  // "a/b//" is cut to "a/b/", then to "a/b", and gives "b". A path made only of slashes, such as
  // "/", runs out of text and is returned whole, as is an empty one.
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!piece.empty()) return std::string(piece);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(0, slash);
  }
  return std::string(path);
}

std::string byteText(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return models::FolderFormatting::size(std::min(bytes, kMax));
}

std::string planGroupTitle(PlanGroup group) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a group is added. A value outside the cases gives an empty title.
  switch (group) {
    case PlanGroup::makeDir:
      return "新建文件夹";
    case PlanGroup::copyNew:
      return "复制（新增）";
    case PlanGroup::overwrite:
      return "覆盖";
    case PlanGroup::rename:
      return "重命名";
    case PlanGroup::touch:
      return "修改时间戳";
    case PlanGroup::trash:
      return "移到废纸篓";
  }
  return {};
}

std::pair<std::string, std::string> planGroupSymbol(PlanGroup group) {
  switch (group) {
    case PlanGroup::makeDir:
      return {"folder.badge.plus", "blue"};
    case PlanGroup::copyNew:
      return {"plus.circle.fill", "green"};
    case PlanGroup::overwrite:
      return {"arrow.triangle.2.circlepath.circle.fill", "orange"};
    case PlanGroup::rename:
      return {"pencil.circle.fill", "teal"};
    case PlanGroup::touch:
      return {"clock.fill", "indigo"};
    case PlanGroup::trash:
      return {"trash.fill", "red"};
  }
  return {"", ""};
}

ListRow planItemRow(const api::PlanItem& item, bool showSide) {
  const PlanGroup group = planGroup(item);
  const auto [symbol, tint] = planGroupSymbol(group);
  std::vector<std::string> parts;
  // Zero bytes add no part, so items that carry no data show no size.
  if (item.bytes != 0) parts.push_back(byteText(item.bytes));
  if (item.newName) parts.push_back("→ " + *item.newName);
  // For copy and makeDir the side is where the new item appears, hence the arrow pointing to it,
  // as in "→ 右侧" or "← 左侧". The other kinds act in place and show the side's name alone.
  if (showSide) {
    const bool transfer =
        item.kind == api::ActionKind::copy || item.kind == api::ActionKind::makeDir;
    if (!transfer) {
      parts.push_back(sideName(item.side));
    } else {
      parts.push_back((item.side == api::Side::right ? "→ " : "← ") + sideName(item.side));
    }
  }
  std::string detail;
  // Parts are joined by two spaces and only between parts, so a missing size or name leaves no gap
  // at the start.
  for (const std::string& part : parts) {
    if (!detail.empty()) detail += "  ";
    detail += part;
  }
  return ListRow{symbol, tint, shownPath(item.relPath), detail, std::nullopt};
}

std::string sectionCountText(const models::SyncPreviewModel::Section& section) {
  const std::size_t n = section.members.size();
  // A negative count is raised to 0 before the cast; otherwise it would wrap to a huge unsigned
  // number. A section without members and with nothing selected then has c == n and reads "0 项".
  const auto c = static_cast<std::size_t>(std::max<std::int32_t>(section.selectedCount, 0));
  if (c == n) {
    std::string text = std::to_string(n) + " 项";
    if (section.bytes != 0) text += " · " + byteText(section.bytes);
    return text;
  }
  std::string text = "已选 " + std::to_string(c) + " / " + std::to_string(n) + " 项";
  // The total decides whether bytes are shown, so a section with data but nothing ticked still
  // shows its selected size against the total.
  if (section.bytes != 0) {
    text += " · " + byteText(section.selectedBytes) + " / " + byteText(section.bytes);
  }
  return text;
}

ListRow skippedRow(const api::PlanSkip& skip) {
  return ListRow{"exclamationmark.triangle.fill", "yellow", shownPath(skip.relPath),
                 skipReasonText(skip.reason), std::nullopt};
}

std::string skipReasonText(api::SkipReason reason) {
  switch (reason) {
    case api::SkipReason::conflict:
      return "冲突：时间相同但内容不同，或文件与文件夹同名";
    case api::SkipReason::targetNewer:
      return "目标较新";
    case api::SkipReason::error:
      return "读取出错";
    case api::SkipReason::unsupported:
      return "不支持的类型";
    case api::SkipReason::incomplete:
      return "不完整：有内容没有复制过去，来源保留";
  }
  return {};
}

std::string issueKindText(api::IssueKind kind) {
  using K = api::IssueKind;
  switch (kind) {
    case K::sourceChanged:
      return "预览之后来源有变化";
    case K::targetChanged:
      return "预览之后目标有变化";
    case K::targetExists:
      return "目标已存在";
    case K::dependencyNotRun:
      return "它依赖的步骤没有完成";
    case K::noParent:
      return "上级文件夹不存在";
    case K::insideSource:
      return "目标位于来源文件夹之内";
    case K::outsideTarget:
      return "目标链接指向目标文件夹之外";
    case K::trashUnavailable:
      return "无法移到废纸篓";
    case K::notDeleted:
      return "没有永久删除，已保留";
    case K::copyFailed:
      return "无法复制";
    case K::mkdirFailed:
      return "无法新建文件夹";
    // Shares its text with trashUnavailable, so issueKindsText counts both kinds as one group when
    // their hints are equal too.
    case K::trashFailed:
      return "无法移到废纸篓";
    case K::deleteFailed:
      return "无法永久删除";
    case K::renameFailed:
      return "无法重命名";
    case K::touchFailed:
      return "无法修改时间戳";
    case K::readFailed:
      return "无法读取";
    case K::targetReadOnly:
      return "目标是只读的";
    case K::other:
      return "出错";
  }
  return "出错";
}

std::optional<std::string> osErrorHint(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  static constexpr std::string_view kMarker = "(os error ";
  // The last marker wins, so an earlier one inside a nested message is ignored, and text after the
  // closing parenthesis does not matter. "open failed (os error 13)" yields the digits "13", which
  // is EACCES on Linux and gives "权限不足".
  const std::size_t at = detail->rfind(kMarker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + kMarker.size();
  const std::size_t close = detail->find(')', start);
  if (close == std::string::npos || close == start) return std::nullopt;
  std::string_view digits(detail->data() + start, close - start);
  // std::from_chars does not accept a leading plus sign, so one is removed first. A lone "+"
  // leaves nothing and gives no hint.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Both checks are needed: the error code catches non-numbers and values beyond 32 bits, while
  // the end pointer catches trailing characters, as in "13x", where parsing stops successfully
  // after 13.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The engine passes Linux error numbers on.
  switch (number) {
    case EPERM:
    case EACCES:
      return "权限不足";
    case ENOENT:
      return "不存在";
    case EIO:
      return "读写出错";
    case EBUSY:
      return "正在使用中";
    case EEXIST:
      return "已存在";
    case ENOSPC:
    case EDQUOT:
      return "磁盘已满";
    case EROFS:
      return "只读卷";
    case ENAMETOOLONG:
      return "名字太长";
    default:
      return std::nullopt;
  }
}

std::string issueText(const api::ActionIssue& issue) {
  std::string text = issueKindText(issue.kind);
  if (const std::optional<std::string> hint = osErrorHint(issue.detail)) text += "：" + *hint;
  return text;
}

// The total is stored as given, not summed from the items. An overwriting copy counts in both
// files and overwrites, so the two must not be added together; kinds without a case, such as
// renames, are not counted.
PlanCounts::PlanCounts(const std::vector<api::PlanItem>& items, std::uint64_t total)
    : bytes(total) {
  for (const api::PlanItem& item : items) {
    switch (item.kind) {
      case api::ActionKind::copy:
        ++files;
        if (item.overwrite) ++overwrites;
        break;
      case api::ActionKind::makeDir:
        ++folders;
        break;
      case api::ActionKind::trash:
        ++trashes;
        break;
      default:
        break;
    }
  }
}

std::string PlanCounts::summary() const {
  std::string text;
  if (files >= 1) text += fmt::format("{} 个文件", files);
  if (folders >= 1) {
    if (!text.empty()) text += "、";
    text += fmt::format("{} 个文件夹", folders);
  }
  if (bytes != 0) text += "，共 " + byteText(bytes);
  return text;
}

// Adds to what is already there, so each outcome must be passed once. Cancellation is sticky: one
// cancelled outcome marks the whole result, whatever follows. The error field is left untouched.
void OperationResult::add(const api::ExecOutcome& outcome) {
  done += outcome.done;
  deletedPermanently += outcome.deletedPermanently;
  skipped.insert(skipped.end(), outcome.skipped.begin(), outcome.skipped.end());
  failed.insert(failed.end(), outcome.failed.begin(), outcome.failed.end());
  cancelled = cancelled || outcome.cancelled;
  bytesCopied += outcome.bytesCopied;
}

std::string OperationResult::summary() const {
  std::string text;
  // Cancellation takes precedence over the copied bytes in the first line; the skipped and failed
  // lines follow in either case.
  if (cancelled) {
    text = fmt::format("已取消，已完成的 {} 项保留。", done);
  } else if (bytesCopied > 0) {
    text = fmt::format("完成 {} 项，共复制 {}。", done, byteText(bytesCopied));
  } else {
    text = fmt::format("完成 {} 项。", done);
  }
  if (!skipped.empty()) {
    text += fmt::format("\n跳过 {} 项（{}）。", skipped.size(), issueKindsText(skipped));
  }
  if (!failed.empty()) {
    text += fmt::format("\n失败 {} 项（{}）。", failed.size(), issueKindsText(failed));
  }
  return text;
}

std::string trashSummary(const OperationResult& result, api::Side side) {
  // Limits the permanent deletions to 0..done, so the trashed remainder cannot be negative;
  // std::clamp needs done to be at least 0 for this. With done 5 and deletedPermanently 2, 3 items
  // count as trashed and both parts are named. With done 0 the first return reports 0 items.
  const std::int64_t deleted = std::clamp<std::int64_t>(result.deletedPermanently, 0, result.done);
  const std::int64_t trashed = result.done - deleted;
  if (deleted == 0) return fmt::format("已将 {} 项移到废纸篓（{}）", trashed, sideName(side));
  if (trashed == 0) return fmt::format("已永久删除 {} 项（{}）", deleted, sideName(side));
  return fmt::format("已将 {} 项移到废纸篓，永久删除 {} 项（{}）", trashed, deleted,
                     sideName(side));
}

// Groups by finished text instead of by kind: the same kind with different system error hints
// makes separate groups.
std::string issueKindsText(const std::vector<api::ActionIssue>& issues) {
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const api::ActionIssue& issue : issues) {
    std::string text = issueText(issue);
    auto it = std::ranges::find(groups, text, &std::pair<std::string, std::size_t>::first);
    if (it != groups.end()) {
      ++it->second;
    } else {
      groups.emplace_back(std::move(text), 1);
    }
  }
  // The stable sort keeps groups of equal count in order of first appearance. Groups A 1, B 3, C
  // 3, D 1 become B, C, A, D, and the text is "B 3、C 3、A 1…".
  std::ranges::stable_sort(groups,
                           [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  const std::size_t shown = std::min<std::size_t>(groups.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += "、";
    text += groups[i].first;
    if (groups.size() != 1) text += fmt::format(" {}", groups[i].second);
  }
  if (groups.size() >= 4) text += "…";
  return text;
}

std::pair<std::string, std::string> failureTitles(std::string_view successTitle) {
  // Each row holds the success title, the title when nothing was done and the title when part was
  // done. The lookup compares the exact displayed text, so a success title reworded by a caller
  // without changing this table falls through to the generic pair at the end.
  static constexpr std::array<std::array<std::string_view, 3>, 6> kTitles = {{
      {"同步完成", "无法完成同步", "同步完成，但有问题"},
      {"复制完成", "无法复制", "复制完成，但有问题"},
      {"移动完成", "无法移动", "移动完成，但有问题"},
      {"已移到废纸篓", "无法移到废纸篓", "部分项目未能移到废纸篓"},
      {"重命名", "无法重命名", "无法重命名"},
      {"修改时间戳", "无法修改时间戳", "修改时间戳完成，但有问题"},
  }};
  for (const auto& row : kTitles) {
    if (row[0] == successTitle) return {std::string(row[1]), std::string(row[2])};
  }
  // Matched by prefix, so titles that continue after these words are covered as well.
  if (successTitle.starts_with("新建文件夹")) return {"无法新建文件夹", "无法新建文件夹"};
  return {"无法完成操作", "操作完成，但有问题"};
}

std::pair<std::string, bool> resultTitle(const OperationResult& result,
                                         std::string_view successTitle) {
  // Tested before the issues, so a cancelled operation that also had failures is titled as
  // cancelled and shows no warning.
  if (result.cancelled) return {"已取消", false};
  if (result.hasIssues()) {
    auto [failure, partial] = failureTitles(successTitle);
    // With "复制完成" and two failures, done 0 gives "无法复制", while done 3 gives "复制完成，但有问题"; both set
    // the warning flag.
    return {result.done == 0 ? failure : partial, true};
  }
  return {std::string(successTitle), false};
}

StopPrompt stopPrompt(const std::vector<std::string>& titles, StopPurpose purpose) {
  StopPrompt prompt;
  if (purpose == StopPurpose::closeWindow) {
    prompt.message = "要停止正在进行的文件夹操作并关闭窗口吗？";
    prompt.stopButton = "停止并关闭";
  } else {
    prompt.message =
        titles.size() == 1
            ? std::string("要停止正在进行的文件夹操作并退出吗？")
            : fmt::format("有 {} 个文件夹操作还在进行。要全部停止并退出吗？", titles.size());
    prompt.stopButton = "停止并退出";
  }
  // Puts each running operation on its own line above the closing sentence, for both purposes; the
  // number of operations appears only in the quit message.
  for (const std::string& title : titles) prompt.informative += title + "\n";
  prompt.informative += "已完成的步骤会保留，正在复制的文件不会写入一半，剩下的步骤不再执行。";
  return prompt;
}

}  // namespace tarvel::folder::ops
