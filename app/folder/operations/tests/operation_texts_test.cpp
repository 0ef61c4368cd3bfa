/*
 * Pins the exact Chinese wording and the counts that folder operations show before, during and
 * after they run. Most tests build small plans or issue lists with the two helpers below, pass
 * them to the text functions and compare whole strings, so a changed space or punctuation mark
 * fails. Several tests keep changing one result or relay object, so their checks depend on the
 * ones before them. Sizes are decimal and rounded: 1536 bytes reads as 2 KB.
 */
#include "app/folder/operations/operation_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "app/folder/operations/operation_planning.h"
#include "app/folder/operations/operation_progress.h"

namespace tarvel::folder::ops {
namespace {

// The id and the new name keep their defaults; a test that needs them sets them on the returned
// item.
api::PlanItem item(api::ActionKind kind, std::string path, std::uint64_t bytes = 0,
                   bool overwrite = false, api::Side side = api::Side::right) {
  api::PlanItem i;
  i.kind = kind;
  i.relPath = std::move(path);
  i.bytes = bytes;
  i.overwrite = overwrite;
  i.side = side;
  return i;
}

// The path and message are fixed fillers. No expected text contains them, which shows that the
// wording comes from the kind and the detail.
api::ActionIssue issue(api::IssueKind kind, std::optional<std::string> detail = std::nullopt) {
  return api::ActionIssue{1, "a/b", "message", kind, std::move(detail)};
}

TEST(OperationTexts, PlanRowsShowSizeNewNameAndSide) {
  struct Case {
    api::PlanItem item;
    bool showSide;
    std::string symbol;
    std::string detail;
  };
  api::PlanItem rename = item(api::ActionKind::rename, "x.txt", 0, false, api::Side::left);
  rename.newName = "y.txt";
  // A zero size is left out. Only copies put an arrow before the side; a rename uses its arrow for
  // the new name. An overwriting copy differs from a new one by its symbol alone.
  const Case cases[] = {
      {item(api::ActionKind::copy, "a", 0), false, "plus.circle.fill", ""},
      {item(api::ActionKind::copy, "a", 1536, false, api::Side::left), true, "plus.circle.fill",
       "2 KB  ← 左侧"},
      {item(api::ActionKind::copy, "a", 0, true), true, "arrow.triangle.2.circlepath.circle.fill",
       "→ 右侧"},
      {item(api::ActionKind::makeDir, "d"), false, "folder.badge.plus", ""},
      {rename, false, "pencil.circle.fill", "→ y.txt"},
      {rename, true, "pencil.circle.fill", "→ y.txt  左侧"},
      {item(api::ActionKind::trash, "t", 0, false, api::Side::left), true, "trash.fill", "左侧"},
      {item(api::ActionKind::touch, "t"), false, "clock.fill", ""},
  };
  for (const Case& c : cases) {
    const ListRow row = planItemRow(c.item, c.showSide);
    EXPECT_EQ(row.symbol, c.symbol) << c.item.relPath;
    EXPECT_EQ(row.detail, c.detail) << c.item.relPath;
    EXPECT_EQ(row.text, c.item.relPath);
    EXPECT_FALSE(row.toolTip);
  }
}

TEST(OperationTexts, SectionCountsNameTheTickedShareWhenNotAll) {
  struct Case {
    int members;
    int ticked;
    std::uint64_t bytes;
    std::uint64_t tickedBytes;
    std::string text;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The size part depends on the section's total, not on the ticked share: with 3072 bytes and
  // nothing ticked, the zero is still written out.
  const Case cases[] = {
      {4, 4, 0, 0, "4 项"},
      {4, 4, 3072, 3072, "4 项 · " + byteText(3072)},
      {4, 1, 0, 0, "已选 1 / 4 项"},
      {4, 1, 3072, 1024, "已选 1 / 4 项 · " + byteText(1024) + " / " + byteText(3072)},
      {4, 0, 3072, 0, "已选 0 / 4 项 · " + byteText(0) + " / " + byteText(3072)},
      // Sizes past the signed range show as its largest value.
      {1, 1, huge, huge, "1 项 · " + byteText(std::numeric_limits<std::int64_t>::max())},
  };
  for (const Case& c : cases) {
    models::SyncPreviewModel::Section section;
    // The text needs only the number of members, so these indexes need no plan behind them. The
    // byte totals are likewise set by hand below.
    for (int i = 0; i < c.members; ++i) section.members.push_back(i);
    section.selectedCount = c.ticked;
    section.bytes = c.bytes;
    section.selectedBytes = c.tickedBytes;
    EXPECT_EQ(sectionCountText(section), c.text);
  }
}

TEST(OperationTexts, OsErrorHintsReadTheLastLinuxErrorNumber) {
  // Each pair is a detail and its expected hint. With two numbers in the text the last one counts,
  // so 2 followed by 28 means a full disk. A missing bracket, missing digits or a number without a
  // hint gives none, while a plus sign is accepted.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"Permission denied (os error 13)", "权限不足"},
      {"x (os error 1)", "权限不足"},
      {"x (os error 2) then (os error 28)", "磁盘已满"},
      {"quota (os error " + std::to_string(EDQUOT) + ")", "磁盘已满"},
      {"long (os error " + std::to_string(ENAMETOOLONG) + ")", "名字太长"},
      {"(os error 30)", "只读卷"},
      // The other platform's numbers mean something else here.
      {"(os error 63)", std::nullopt},
      {"(os error 69)", std::nullopt},
      {"(os error 13", std::nullopt},
      {"(os error )", std::nullopt},
      {"(os error abc)", std::nullopt},
      {"(os error 7)", std::nullopt},
      {"(os error +17)", "已存在"},
  };
  for (const auto& [detail, hint] : cases) {
    EXPECT_EQ(osErrorHint(detail), hint) << detail.value_or("none");
  }
  // The hint follows the kind's text after a full-width colon; without a hint the colon goes too.
  EXPECT_EQ(issueText(issue(api::IssueKind::copyFailed, "denied (os error 13)")),
            "无法复制：权限不足");
  EXPECT_EQ(issueText(issue(api::IssueKind::copyFailed, "odd (os error 7)")), "无法复制");
}

TEST(OperationTexts, PlanCountsAndSummary) {
  const std::vector<api::PlanItem> items = {
      item(api::ActionKind::copy, "a", 10), item(api::ActionKind::copy, "b", 20, true),
      item(api::ActionKind::makeDir, "d"),  item(api::ActionKind::trash, "t"),
      item(api::ActionKind::rename, "r"),   item(api::ActionKind::touch, "x")};
  // The byte total is passed in, not added up: the items hold 30 bytes, yet the summary shows 1500
  // as 2 KB. An overwrite also counts as a file, and trashed items are counted but not named in
  // the summary.
  const PlanCounts counts(items, 1500);
  EXPECT_EQ(counts.files, 2);
  EXPECT_EQ(counts.overwrites, 1);
  EXPECT_EQ(counts.folders, 1);
  EXPECT_EQ(counts.trashes, 1);
  EXPECT_EQ(counts.summary(), "2 个文件、1 个文件夹，共 2 KB");
  EXPECT_EQ(PlanCounts({item(api::ActionKind::rename, "r")}, 0).summary(), "");
  EXPECT_EQ(PlanCounts({item(api::ActionKind::touch, "r")}, 5).summary(), "，共 5 字节");
  EXPECT_EQ(PlanCounts({item(api::ActionKind::makeDir, "d")}, 0).summary(), "1 个文件夹");
  EXPECT_EQ(PlanCounts({item(api::ActionKind::copy, "f")}, 0).summary(), "1 个文件");
}

TEST(OperationTexts, ResultSummaryAndKindsText) {
  OperationResult result;
  EXPECT_EQ(result.summary(), "完成 0 项。");
  api::ExecOutcome outcome;
  outcome.done = 3;
  outcome.bytesCopied = 2'000'000;
  outcome.skipped = {issue(api::IssueKind::targetExists)};
  outcome.failed = {issue(api::IssueKind::copyFailed), issue(api::IssueKind::copyFailed),
                    issue(api::IssueKind::readFailed)};
  // Adding the same outcome twice must sum everything: 3 + 3 done, 2 MB + 2 MB copied, and two
  // copy failures plus one read failure becoming 4 and 2. A lone kind, as among the skipped, is
  // named without its count.
  result.add(outcome);
  result.add(outcome);
  EXPECT_EQ(result.done, 6);
  EXPECT_EQ(result.failed.size(), 6U);
  EXPECT_EQ(result.summary(),
            "完成 6 项，共复制 4.0 MB。\n跳过 2 项（目标已存在）。\n失败 6 项（无法复制 "
            "4、无法读取 2）。");
  outcome.cancelled = true;
  outcome.skipped.clear();
  outcome.failed.clear();
  // The lists were cleared but the outcome still has 3 done, so the total goes from 6 to 9.
  result.add(outcome);
  EXPECT_TRUE(result.summary().starts_with("已取消，已完成的 9 项保留。"));

  // Equal counts keep their first order; more than three kinds end in "…".
  const std::vector<api::ActionIssue> five = {
      issue(api::IssueKind::noParent),     issue(api::IssueKind::targetExists),
      issue(api::IssueKind::targetExists), issue(api::IssueKind::renameFailed),
      issue(api::IssueKind::touchFailed),  issue(api::IssueKind::noParent)};
  // Six issues of four kinds: two kinds occur twice, the others once. The fourth kind is replaced
  // by the ellipsis.
  EXPECT_EQ(issueKindsText(five), "上级文件夹不存在 2、目标已存在 2、无法重命名 1…");
}

TEST(OperationTexts, ResultTitles) {
  OperationResult result;
  // The second value is true when the title reports a problem.
  EXPECT_EQ(resultTitle(result, "复制完成"), std::make_pair(std::string("复制完成"), false));
  result.skipped.push_back(issue(api::IssueKind::targetExists));
  EXPECT_EQ(resultTitle(result, "复制完成"), std::make_pair(std::string("无法复制"), true));
  // With something done, the title changes from a plain failure to a partial one.
  result.done = 1;
  EXPECT_EQ(resultTitle(result, "已移到废纸篓"),
            std::make_pair(std::string("部分项目未能移到废纸篓"), true));
  // The name in brackets varies, so the title cannot be matched as a whole. A new folder has no
  // partial wording, even with one item done.
  EXPECT_EQ(resultTitle(result, "新建文件夹（x）").first, "无法新建文件夹");
  EXPECT_EQ(resultTitle(result, "别的").first, "操作完成，但有问题");
  result.cancelled = true;
  result.failed.push_back(issue(api::IssueKind::copyFailed));
  // Cancelling outranks the skipped and failed items and does not count as a problem.
  EXPECT_EQ(resultTitle(result, "复制完成"), std::make_pair(std::string("已取消"), false));
}

TEST(OperationTexts, ProgressCountsLine) {
  ProgressRelay relay;
  EXPECT_FALSE(relay.latest());
  // A total of 0 means it is not known yet, so only the processed count is shown.
  relay.progress(3, 0, "a");
  EXPECT_EQ(ProgressRelay::countsText(*relay.latest()), "已处理 3 项");
  relay.progress(3, 10, "a");
  EXPECT_EQ(ProgressRelay::countsText(*relay.latest()), "3 / 10 项");
  // A plan: items count one plus their bytes.
  std::vector<api::PlanItem> items = {item(api::ActionKind::copy, "a", 1000),
                                      item(api::ActionKind::copy, "b", 3000)};
  items[0].id = 1;
  items[1].id = 2;
  relay.setPlan(items, {1, 2});
  EXPECT_FALSE(relay.latest()) << "a new plan starts without the last report";
  // The first item weighs 1 + 1000, so 1500 falls within the second. The total is 4002 less one
  // for each of the two items, that is 4000 bytes or 4 KB.
  relay.progress(1500, 4002, "b");
  EXPECT_EQ(ProgressRelay::countsText(*relay.latest()), "第 2 / 2 项 · 1 KB / 4 KB");
  relay.setPlan(items, {});
  relay.progress(1, 5, "");
  EXPECT_EQ(ProgressRelay::countsText(*relay.latest()), "");
}

TEST(OperationTexts, StopPromptsAndSmallHelpers) {
  EXPECT_EQ(
      stopPrompt({"正在复制到右侧…"}, StopPurpose::closeWindow).informative,
      "正在复制到右侧…\n已完成的步骤会保留，正在复制的文件不会写入一半，剩下的步骤不再执行。");
  EXPECT_EQ(stopPrompt({"a"}, StopPurpose::quit).message, "要停止正在进行的文件夹操作并退出吗？");
  EXPECT_EQ(stopPrompt({"a", "b"}, StopPurpose::quit).message,
            "有 2 个文件夹操作还在进行。要全部停止并退出吗？");
  EXPECT_EQ(lastPathComponent("a/b/c"), "c");
  EXPECT_EQ(lastPathComponent("a/b/"), "b");
  // Trailing slashes are ignored, but a path of nothing else comes back whole.
  EXPECT_EQ(lastPathComponent("///"), "///");
  EXPECT_EQ(lastPathComponent(""), "");

  const auto copy = [](std::string path) { return item(api::ActionKind::copy, std::move(path)); };
  const auto dir = [](std::string path) { return item(api::ActionKind::makeDir, std::move(path)); };
  // True when each folder made lies strictly above a copied path. Whole components are compared,
  // so "ab" is no ancestor of "a/b/f"; a folder at the copied path itself, or one without a copy,
  // gives false.
  EXPECT_TRUE(createsOnlyAncestors({copy("a/b/f")}));
  EXPECT_TRUE(createsOnlyAncestors({dir("a"), dir("a/b"), copy("a/b/f")}));
  EXPECT_FALSE(createsOnlyAncestors({dir("a"), dir("ab"), copy("a/b/f")}));
  EXPECT_FALSE(createsOnlyAncestors({dir("a")}));
  EXPECT_FALSE(createsOnlyAncestors({dir("a/b/f"), copy("a/b/f")}));
}

}  // namespace
}  // namespace tarvel::folder::ops
