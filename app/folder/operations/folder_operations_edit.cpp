// Rename, new folder and touch: changes of names and times on the active
// side, planned while the name sheet is open (a refused name is shown in
// the sheet) or after the touch sheet closed.
#include <fmt/format.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <map>

#include "app/engine-client/engine.h"
#include "app/folder/folder_compare_view_controller.h"
#include "app/folder/operations/exclude_sheet.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/name_sheets.h"
#include "app/folder/operations/operation_planning.h"
#include "app/folder/operations/operation_runner.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"

namespace tarvel::folder::ops {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// A path's bytes as the string that finds it again.
QString qpath(const std::string& path) { return platform::pathFromBytes(QByteArray::fromStdString(path)); }

// Returns a reference into the given node, so the node must outlive its use; callers keep the
// located node in a local for that reason. An empty optional means the item doesn't exist on that
// side.
const std::optional<api::FolderEntry>& entryOn(const api::FolderNode& node, api::Side side) {
  return side == api::Side::left ? node.left : node.right;
}

using Prepared = std::shared_ptr<std::optional<api::FolderPlan>>;

// The sheet's problem line for a step that gave no plan.
std::optional<QString> problemOf(const client::Outcome<StepResult<api::FolderPlan>>& outcome) {
  // The outcome is tested first because a failed background call holds no step result to look
  // into. After that, the step's own error wins over a changed selection.
  if (!outcome) return qs(outcome.error().errorDescription());
  if (outcome->error) return qs(shell::userMessage(*outcome->error));
  if (outcome->selectionChanged) return qs(selectionChangedText(*outcome->selectionChanged));
  return std::nullopt;
}

// Plans one typed name and leaves the plan in `prepared`, the slot shared with runNamed. An empty
// result tells the sheet the name was taken; a text is the problem to show while the sheet stays
// open. The parameters are taken by value because they must survive the suspension.
QCoro::Task<std::optional<QString>> commitRename(client::FolderComparisonPtr comparison,
                                                 models::NodeRef ref, api::Side side,
                                                 std::string oldName, Prepared prepared,
                                                 QString name) {
  auto call =
      client::Engine::background([comparison, ref, side, oldName, newName = name.toStdString()] {
        using Step = StepResult<api::FolderPlan>;
        // The tree may have been rebuilt while the sheet was open, so the node is found again and
        // the plan uses the id it has now, not one remembered from before.
        const std::optional<api::FolderNode> node = ref.locate(*comparison);
        if (!node) return Step::changed(oldName);
        const auto& entry = entryOn(*node, side);
        // Finding the node isn't enough: it may now exist on the other side only, or carry another
        // name on this side. With `oldName` "a.txt", an entry now called "A.txt" counts as changed
        // and nothing is planned.
        if (!entry || entry->name != oldName) return Step::changed(oldName);
        models::PathSet paths;
        // Only the renamed node's present path goes into the set that limits the plan.
        paths.insert(node->relPath);
        return planTouching(*comparison, paths, side, oldName,
                            [&] { return comparison->planRename(node->id, side, newName); });
      });
  client::Outcome<StepResult<api::FolderPlan>> outcome = co_await call;
  if (outcome && outcome->value) {
    // The slot holds one plan at most. An earlier one is discarded in the comparison before it is
    // overwritten, since its id would be lost afterwards.
    if (*prepared) comparison->discardPlan((*prepared)->id);
    *prepared = std::move(outcome->value);
    co_return std::nullopt;
  }
  co_return problemOf(outcome);
}

// Follows the same contract as commitRename, but the node found again is the parent, and
// `parentName` is the name given when that parent is no longer usable.
QCoro::Task<std::optional<QString>> commitMkdir(client::FolderComparisonPtr comparison,
                                                models::NodeRef parent, api::Side side,
                                                std::string parentName, Prepared prepared,
                                                QString name) {
  auto call = client::Engine::background(
      [comparison, parent, side, parentName, newName = name.toStdString()] {
        using Step = StepResult<api::FolderPlan>;
        const std::optional<api::FolderNode> node = parent.locate(*comparison);
        if (!node) return Step::changed(parentName);
        // Id 0 is the root of the comparison, which is accepted without a look at its entry. Every
        // other parent must still be a real directory on this side: a missing entry, a file or a
        // symbolic link is reported as changed.
        if (node->id != 0) {
          const auto& entry = entryOn(*node, side);
          if (!entry || entry->kind != api::EntryKind::dir || entry->isSymlink) {
            return Step::changed(parentName);
          }
        }
        models::PathSet paths;
        // The path of the folder to come, relative to the root: parent "docs/img" and name "new"
        // give "docs/img/new", while the root's empty path gives plain "new" with no leading
        // slash.
        paths.insert(node->relPath.empty() ? newName : node->relPath + "/" + newName);
        return planTouching(*comparison, paths, side, parentName,
                            [&] { return comparison->planMkdir(node->id, side, newName); });
      });
  client::Outcome<StepResult<api::FolderPlan>> outcome = co_await call;
  if (outcome && outcome->value) {
    if (*prepared) comparison->discardPlan((*prepared)->id);
    *prepared = std::move(outcome->value);
    co_return std::nullopt;
  }
  co_return problemOf(outcome);
}

// Plans one modification time for a batch of items. Those that have vanished since they were
// chosen are left out, so three refs with one gone give a plan for two; only when none remains
// does the step report a changed selection.
StepResult<api::FolderPlan> planTouchStep(client::FolderComparisonProtocol& comparison,
                                          const std::vector<models::NodeRef>& refs, api::Side side,
                                          std::int64_t mtimeNs) {
  std::vector<std::uint32_t> ids;
  models::PathSet paths;
  std::string first;
  for (const std::optional<api::FolderNode>& node :
       models::NodeRef::locateAll(comparison, refs)) {
    // Skips what can't be found, the root, and nodes without an entry on this side, so `ids` and
    // `paths` always describe the same items.
    if (!node || node->id == 0 || !entryOn(*node, side)) continue;
    if (ids.empty()) first = node->relPath;
    ids.push_back(node->id);
    paths.insert(node->relPath);
  }
  // No node was found to supply `first`, so the name for the message has to come from the refs.
  if (ids.empty()) return StepResult<api::FolderPlan>::changed(selectionChangedName(refs));
  return planTouching(comparison, paths, side, shownPath(lastPathComponent(first)),
                      [&] { return comparison.planTouch(ids, side, mtimeNs); });
}

}  // namespace

// --- Rename --------------------------------------------------------------------

void FolderOperations::renameItem() {
  // Checks that exactly one item with an entry on the active side is meant, then opens the name
  // sheet. The size test stands before the access to items[0], which an empty selection would make
  // invalid.
  const api::Side side = activeSide();
  const std::vector<FolderItem*> items = effectiveItems();
  if (!canStartOperation() || items.size() != 1 || !entryOn(items[0]->node(), side)) {
    platform::beep();
    return;
  }
  const std::optional<std::string> path = vc_->model().path(*items[0], side);
  if (!path || vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  // Begun only after the checks above, which can therefore return without having to end anything.
  // From here on runNamed is responsible for the runner.
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在重命名…"));
  if (!runner) {
    platform::beep();
    return;
  }
  const api::FolderEntry& entry = *entryOn(items[0]->node(), side);
  const std::string parent = models::deletingLastPathComponent(*path);
  const QString directory = qpath(parent);
  auto* sheet = new NameInputSheet(
      QStringLiteral("重命名（%1）").arg(qs(sideName(side))),
      QStringLiteral("新名字（在“%1”中）：").arg(platform::shownFileName(parent)),
      QStringLiteral("重命名"), qs(entry.name), directory, qs(entry.name),
      entry.kind != api::EntryKind::dir);
  auto prepared = std::make_shared<std::optional<api::FolderPlan>>();
  // The closure keeps copies and a NodeRef rather than the FolderItem, as it is called later, when
  // the outline's items may have been replaced.
  sheet->commit = [comparison = vc_->model().comparison(), ref = models::NodeRef(items[0]->node()),
                   side, oldName = entry.name, prepared](QString name) {
    return commitRename(comparison, ref, side, oldName, prepared, std::move(name));
  };
  // QCoro starts a task at once and lets it run on after the Task object is destroyed, so dropping
  // it here detaches the work instead of stopping it.
  QCoro::Task<> task = runNamed(std::move(runner), sheet, prepared, side, false);
  (void)task;
}

// --- New folder ----------------------------------------------------------------

void FolderOperations::newFolder() {
  // The parent is settled before the sheet opens, from the selection and the active side; the
  // folder itself is planned only when a name is committed.
  const api::Side side = activeSide();
  const std::optional<std::uint32_t> parentId =
      canStartOperation() ? newFolderParent(operationSelection(), side) : std::nullopt;
  if (!parentId || vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  const std::optional<api::FolderNode> parent =
      comparison->node(*parentId, api::DisplayFilter::all);
  if (!parent) {
    platform::beep();
    return;
  }
  // The root's path comes from the model's left or right folder; other parents are asked for by id
  // and may have no path on this side, which ends in a beep.
  std::optional<std::string> path =
      *parentId != 0 ? comparison->path(*parentId, side)
                     : std::optional<std::string>(side == api::Side::left ? vc_->model().left()
                                                                          : vc_->model().right());
  if (!path) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在新建文件夹…"));
  if (!runner) {
    platform::beep();
    return;
  }
  // Trailing slashes are then cut off, so "/data/photos//" becomes "/data/photos"; the size test
  // keeps a lone "/" from becoming empty.
  QString directory = qpath(*path);
  while (directory.size() > 1 && directory.endsWith(u'/')) directory.chop(1);
  const QString parentName = platform::shownFileName(*path);
  auto* sheet = new NameInputSheet(QStringLiteral("新建文件夹（%1）").arg(qs(sideName(side))),
                                   QStringLiteral("在“%1”中新建文件夹：").arg(parentName),
                                   QStringLiteral("新建"), defaultFolderName(directory), directory,
                                   std::nullopt, false);
  auto prepared = std::make_shared<std::optional<api::FolderPlan>>();
  sheet->commit = [comparison, ref = models::NodeRef(parent->relPath, true), side,
                   name = parentName.toStdString(), prepared](QString typed) {
    return commitMkdir(comparison, ref, side, name, prepared, std::move(typed));
  };
  QCoro::Task<> task = runNamed(std::move(runner), sheet, prepared, side, true);
  (void)task;
}

// The common tail of rename and new folder: shows the sheet, whose commit fills `prepared`, then
// runs that plan and reports. `makesFolder` selects the texts and whether a plan without items may
// run.
QCoro::Task<> FolderOperations::runNamed(std::shared_ptr<OperationRunner> runner,
                                         NameInputSheet* sheet,
                                         std::shared_ptr<std::optional<api::FolderPlan>> prepared,
                                         api::Side side, bool makesFolder) {
  // Taken before the first suspension and held by the coroutine, so a plan is discarded on the
  // comparison that made it even if the model has moved to another meanwhile.
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  // The sheet can be destroyed while it is awaited; the pointer then turns null and the name reads
  // as empty.
  QPointer<NameInputSheet> guard(sheet);
  QCoro::Task<bool> presenting = sheet->present(vc_->window());
  const bool confirmed = co_await presenting;
  const QString name = guard ? guard->field()->text() : QString();
  // Confirming alone isn't enough, there must be a plan. A rename plan with no items has nothing
  // to do and ends quietly, while a new folder's plan runs without that test.
  const bool runs = confirmed && *prepared && (makesFolder || !(*prepared)->items.empty());
  if (!runs) {
    // A plan that won't run is given back, and the runner is ended so that the window isn't left
    // with an operation open.
    if (*prepared) comparison->discardPlan((*prepared)->id);
    runner->end();
    co_return;
  }
  // The plan lives in the shared slot, which this coroutine holds, so it stays valid while runAll
  // is awaited.
  QCoro::Task<bool> running = runner->runAll(
      **prepared, makesFolder ? QStringLiteral("无法新建文件夹") : QStringLiteral("无法重命名"));
  const bool ran = co_await running;
  // Neither end() nor finish() follows a false result, here or in runTouch: closing the operation
  // is then left to runAll.
  if (!ran) co_return;
  const QString sideText = qs(sideName(side));
  const QString status = makesFolder ? QStringLiteral("已新建文件夹“%1”（%2）").arg(name, sideText)
                                     : QStringLiteral("已重命名为“%1”（%2）").arg(name, sideText);
  QCoro::Task<> finishing = runner->finish(
      makesFolder ? QStringLiteral("新建文件夹（%1）").arg(name) : QStringLiteral("重命名"),
      [status](const OperationResult&) { return status; }, false);
  co_await finishing;
}

// --- Touch ---------------------------------------------------------------------

void FolderOperations::touchItems() {
  // Items that don't exist on the active side are dropped first, so the count in the sheet covers
  // only those whose time can change.
  const api::Side side = activeSide();
  std::vector<FolderItem*> items;
  for (FolderItem* item : effectiveItems()) {
    if (entryOn(item->node(), side)) items.push_back(item);
  }
  if (!canStartOperation() || items.empty() || vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在修改时间戳…"));
  if (!runner) {
    platform::beep();
    return;
  }
  // Everything is turned into NodeRefs before the sheet opens, since the FolderItem pointers
  // aren't kept across a suspension.
  std::vector<models::NodeRef> refs;
  std::map<std::int64_t, std::vector<models::NodeRef>> groups;
  int matchable = 0;
  for (FolderItem* item : items) {
    refs.emplace_back(item->node());
    // Groups the items by the time their counterpart has. Counterpart times 100, 100 and 250 give
    // two groups and `matchable` 3; an item without a counterpart is in `refs` only, so matching
    // leaves it untouched.
    if (const auto& other = entryOn(item->node(), otherSide(side))) {
      ++matchable;
      groups[other->mtimeNs].emplace_back(item->node());
    }
  }
  auto* sheet = new TouchSheet(static_cast<int>(items.size()), side, matchable);
  QCoro::Task<> task = runTouch(std::move(runner), sheet, std::move(refs), std::move(groups), side);
  (void)task;
}

// Works through one or more batches, each with a single target time, planning and running one
// before the next is planned.
QCoro::Task<> FolderOperations::runTouch(
    std::shared_ptr<OperationRunner> runner, TouchSheet* sheet, std::vector<models::NodeRef> refs,
    std::map<std::int64_t, std::vector<models::NodeRef>> groups, api::Side side) {
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  QPointer<TouchSheet> guard(sheet);
  QCoro::Task<bool> presenting = sheet->present(vc_->window());
  const bool confirmed = co_await presenting;
  // A sheet that is gone counts as not confirmed, because its choices can no longer be read.
  if (!confirmed || !guard) {
    runner->end();
    co_return;
  }
  // Read before the next suspension: the sheet goes after it.
  const bool match = guard->match()->isChecked();
  // planTouch takes one time for all its ids, so matching needs a batch for each distinct time:
  // the groups 100 and 250 become two plans. A chosen time needs just one batch with all the refs.
  std::vector<std::pair<std::int64_t, std::vector<models::NodeRef>>> batches;
  if (match) {
    batches.assign(groups.begin(), groups.end());  // ascending times
  } else {
    batches.emplace_back(guard->chosenNanoseconds(), std::move(refs));
  }
  const QString errorTitle = QStringLiteral("无法修改时间戳");
  for (auto& [time, batch] : batches) {
    // Skips the remaining batches but doesn't return, so that finish() below is still reached and
    // closes the operation.
    if (runner->cancelToken()->isCancelled()) continue;
    auto planning = client::Engine::background(
        [comparison, batch, side, time] { return planTouchStep(*comparison, batch, side, time); });
    client::Outcome<StepResult<api::FolderPlan>> planned = co_await planning;
    // A batch that can't be planned ends the whole operation. Batches already run keep their new
    // times, and later ones aren't tried.
    if (!planned || !planned->value) {
      QCoro::Task<> failing = runner->finishWithError(stepErrorOrCancelled(planned), errorTitle);
      co_await failing;
      co_return;
    }
    const api::FolderPlan plan = *planned->value;
    QCoro::Task<bool> running = runner->runAll(plan, errorTitle);
    const bool ran = co_await running;
    if (!ran) co_return;
  }
  const std::string sideText = sideName(side);
  QCoro::Task<> finishing = runner->finish(
      QStringLiteral("修改时间戳"),
      [sideText](const OperationResult& result) {
        return qs(fmt::format("已修改 {} 项的时间戳（{}）", result.done, sideText));
      },
      false);
  co_await finishing;
}

// --- Exclude -------------------------------------------------------------------

void FolderOperations::excludeItems() {
  // Takes the items of both sides, without the filter by active side that touchItems applies.
  const std::vector<FolderItem*> items = effectiveItems();
  if (!canStartOperation() || items.empty() || vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在重新扫描…"));
  if (!runner) {
    platform::beep();
    return;
  }
  // The sheet gets copies of the nodes, so it doesn't depend on the outline's items.
  std::vector<api::FolderNode> nodes;
  for (FolderItem* item : items) nodes.push_back(item->node());
  auto* sheet = new ExcludeSheet(nodes);
  QCoro::Task<> task = runExclude(std::move(runner), sheet);
  (void)task;
}

QCoro::Task<> FolderOperations::runExclude(std::shared_ptr<OperationRunner> runner,
                                           ExcludeSheet* sheet) {
  // This object may be destroyed while the sheet is open, so `self` is tested before any member is
  // used again.
  QPointer<FolderOperations> self(this);
  QPointer<ExcludeSheet> guard(sheet);
  QCoro::Task<bool> presenting = sheet->present(vc_->window());
  const bool confirmed = co_await presenting;
  // The runner only guarded the sheet; the rescan is the window's own.
  runner->end();
  // Read straight after resuming, before the scan suspends again. A vanished sheet gives an empty
  // list, which stops here like a cancel.
  const std::vector<std::string> patterns =
      guard ? guard->selectedPatterns() : std::vector<std::string>();
  if (!confirmed || patterns.empty() || !self) co_return;
  FolderCompareModel& model = self->vc_->model();
  api::FolderOptions options = model.options();
  // Patterns already present aren't added again: with "*.log" excluded and "*.log" and "tmp"
  // selected, only "tmp" is appended. The copy also keeps the search apart from the list being
  // extended.
  const std::vector<std::string> before = options.exclude;
  for (const std::string& pattern : patterns) {
    if (std::ranges::find(before, pattern) == before.end()) options.exclude.push_back(pattern);
  }
  // The options must be in the model before the scan starts, as the scan is what applies the new
  // patterns.
  model.setOptions(options);
  // The scan is a second long suspension during which the window may close, so the controller gets
  // its own guard and is tested before the status is shown.
  QPointer<FolderCompareViewController> vc(self->vc_);
  QCoro::Task<ScanOutcome> scanning = vc->scan();
  const ScanOutcome outcome = co_await scanning;
  if (!vc) co_return;
  // Only a finished or a cancelled scan gives a status text here; for other outcomes nothing is
  // added. The message lists every selected pattern, including those that were already excluded.
  if (outcome == ScanOutcome::done) {
    QString joined;
    for (const std::string& pattern : patterns) {
      if (!joined.isEmpty()) joined += QStringLiteral("、");
      joined += qs(pattern);
    }
    vc->showTransientStatus(QStringLiteral("已排除：") + joined, 4);
  } else if (outcome == ScanOutcome::cancelled) {
    vc->showTransientStatus(QStringLiteral("已取消排除"), 4);
  }
}

}  // namespace tarvel::folder::ops
