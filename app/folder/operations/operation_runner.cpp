/*
 * Runs engine plans as coroutines for a folder window and turns their outcomes into prompts, a
 * tree refresh and a final report. A flow gets its runner from begin(), passes plans through run()
 * or runAll(), and closes with a finish function or end(), which frees the window's slot. The
 * accumulated result, the stale flag, the follow-up queue and the cancel token are shared between
 * these steps. The window can go away or a stop can be requested while a coroutine is suspended,
 * so the ending steps check the controller and the stopping flag again after they resume.
 */
#include "app/folder/operations/operation_runner.h"

#include <fmt/format.h>
#include <qcoro/qcorotimer.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <set>
#include <unordered_set>

#include "app/engine-client/engine.h"
#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_compare_view_controller.h"
#include "app/folder/operations/operation_sheet.h"
#include "app/platform/file_names.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"

namespace tarvel::folder::ops {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The window's registry entry: a child of its view controller, so it goes
// with the window; it holds the runner weakly.
class RunnerSlot final : public QObject {
 public:
  explicit RunnerSlot(QObject* parent) : QObject(parent) {
    // slotOf() finds the entry again by this name. The class has no Q_OBJECT macro, so the lookup
    // cannot tell its type from that of other children, and no other direct child of the
    // controller may carry the name.
    setObjectName(QStringLiteral("tarvel-operation-runner"));
  }
  std::weak_ptr<OperationRunner> runner;
};

RunnerSlot* slotOf(const FolderCompareViewController* vc, bool make) {
  if (vc == nullptr) return nullptr;
  auto* slot = vc->findChild<RunnerSlot*>(QStringLiteral("tarvel-operation-runner"),
                                          Qt::FindDirectChildrenOnly);
  if (slot == nullptr && make) {
    // The cast is needed because a parent must be mutable. It is reached through begin(), which
    // holds a non-const controller; current() passes false and leaves the window untouched.
    slot = new RunnerSlot(const_cast<FolderCompareViewController*>(vc));
  }
  return slot;
}

// A root as the alert shows it.
std::string rootPath(std::string path) {
  // The length check keeps the file system root: "/data/" becomes "/data", while "/" stays as it
  // is.
  if (path.size() >= 2 && path.back() == '/') path.pop_back();
  return platform::shownNameUtf8(path);
}

}  // namespace

std::shared_ptr<OperationRunner> OperationRunner::begin(FolderCompareViewController* vc,
                                                        const QString& progressTitle) {
  RunnerSlot* slot = slotOf(vc, true);
  if (slot == nullptr) return nullptr;
  // An ended runner that some caller still holds does not block a new one.
  if (std::shared_ptr<OperationRunner> live = slot->runner.lock(); live && !live->ended_) {
    return nullptr;
  }
  std::shared_ptr<OperationRunner> runner(new OperationRunner(vc, progressTitle));
  // Registered before the menu revalidates, so current() already finds this runner by then.
  slot->runner = runner;
  if (shell::MainMenu* menu = shell::MainMenu::shared()) menu->revalidate();
  return runner;
}

std::shared_ptr<OperationRunner> OperationRunner::current(const FolderCompareViewController* vc) {
  RunnerSlot* slot = slotOf(vc, false);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<OperationRunner> runner = slot->runner.lock();
  // Holding the pointer is not enough to count as live: after end() the window is free again even
  // if the flow has not yet let go.
  return runner && !runner->ended_ ? runner : nullptr;
}

OperationRunner::OperationRunner(FolderCompareViewController* vc, QString title)
    : vc_(vc),
      progressTitle_(std::move(title)),
      cancel_(client::makeCancelToken()),
      relay_(std::make_shared<ProgressRelay>()) {}

// A flow that drops its runner early leaves no progress sheet behind. The slot needs no cleanup,
// since its weak pointer has expired by now.
OperationRunner::~OperationRunner() {
  if (progress_) progress_->close();
}

// Successive executions share one phase, and so one timer and one sheet, until closeProgress()
// ends it.
void OperationRunner::startPhase() {
  if (running_) return;
  running_ = true;
  showProgressLater();
}

void OperationRunner::beginBackgroundWork() {
  // Emptied first, or the sheet could show the counts of an earlier plan.
  relay_->reset();
  startPhase();
}

void OperationRunner::showProgressLater() {
  if (!vc_) return;
  // The timer holds the runner weakly, so a pending one does not prolong the life of a finished
  // operation.
  std::weak_ptr<OperationRunner> weak = weak_from_this();
  // A timer of the window's, so it goes with the window.
  QTimer::singleShot(300, vc_.data(), [weak] {
    std::shared_ptr<OperationRunner> self = weak.lock();
    // After the delay the work may be over, the sheet may be up already, or the window may be
    // gone.
    if (!self || !self->running_ || self->progress_ || !self->vc_) return;
    QWidget* window = self->vc_->window();
    // Another sheet has the window. The timer is not set again, so the rest of this phase goes
    // without a progress sheet.
    if (window == nullptr || platform::hasSheet(window)) return;
    auto* sheet = new OperationProgressSheet(self->progressTitle_, self->relay_, self->cancel_);
    self->progress_ = sheet;
    sheet->show(window);
  });
}

void OperationRunner::closeProgress() {
  // Clearing the flag also disarms a timer that has not fired yet. Clearing the pointer below lets
  // the next phase open a sheet of its own.
  running_ = false;
  if (progress_) progress_->close();
  progress_ = nullptr;
}

QCoro::Task<client::Outcome<api::ExecOutcome>> OperationRunner::run(
    api::FolderPlan plan, std::vector<std::uint32_t> selected,
    std::vector<std::uint32_t> permanentDelete) {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  QCoro::Task<client::Outcome<api::ExecOutcome>> running =
      run(std::make_shared<const api::FolderPlan>(std::move(plan)), std::move(selected),
          std::move(permanentDelete));
  co_return co_await running;
}

QCoro::Task<client::Outcome<api::ExecOutcome>> OperationRunner::run(
    std::shared_ptr<const api::FolderPlan> plan, std::vector<std::uint32_t> selected,
    std::vector<std::uint32_t> permanentDelete) {
  // Keeps the runner alive while the coroutine is suspended, even if the caller lets go of it.
  std::shared_ptr<OperationRunner> self = shared_from_this();
  if (!vc_)
    co_return std::unexpected(client::CallError(api::EngineError{api::EngineError::Cancelled{}}));
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  isExecuting_ = true;
  startPhase();
  // The background call gets its own pointers and the moved id lists, so it touches neither the
  // runner nor the window, which belong to the main thread.
  auto call = client::Engine::background([comparison, relay = relay_, cancel = cancel_, plan,
                                          selected = std::move(selected),
                                          permanentDelete = std::move(permanentDelete)] {
    // Set before the execution starts, so that its first report can already be resolved to an
    // item.
    relay->setPlan(plan->items, selected);
    return comparison->execute(plan->id, selected, permanentDelete, relay, cancel);
  });
  client::Outcome<api::ExecOutcome> outcome = co_await call;
  isExecuting_ = false;
  // A failed call adds nothing to the result. The progress phase stays open here; the finish
  // functions close it.
  if (!outcome) co_return outcome;
  result_.add(*outcome);
  // Sticky: one stale execution is enough to make refresh() scan again, whatever later ones say.
  stale_ = stale_ || outcome->treeStale;
  // The outcome can bring a further plan for items that need permanent deletion. The skip entries
  // of the same items are kept beside it, so they can be withdrawn if the deletion succeeds: with
  // ids 3 and 7 in that plan and 3, 5 and 7 skipped, `blocked` holds 3 and 7.
  if (outcome->permanentDeletePlan) {
    std::unordered_set<std::uint32_t> ids;
    for (const api::PlanItem& item : outcome->permanentDeletePlan->items) ids.insert(item.id);
    FollowUp followUp{*outcome->permanentDeletePlan, {}};
    for (const api::ActionIssue& issue : outcome->skipped) {
      if (ids.contains(issue.id)) followUp.blocked.push_back(issue);
    }
    followUps_.push_back(std::move(followUp));
  }
  co_return outcome;
}

QCoro::Task<bool> OperationRunner::runAll(api::FolderPlan plan, QString errorTitle) {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  QCoro::Task<bool> running =
      runAll(std::make_shared<const api::FolderPlan>(std::move(plan)), std::move(errorTitle));
  co_return co_await running;
}

QCoro::Task<bool> OperationRunner::runAll(std::shared_ptr<const api::FolderPlan> plan,
                                          QString errorTitle) {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  std::vector<std::uint32_t> all;
  all.reserve(plan->items.size());
  // The ids are collected before the plan is moved into run().
  for (const api::PlanItem& item : plan->items) all.push_back(item.id);
  // The empty last list permits no permanent deletion; that takes the user's consent in
  // processFollowUps().
  QCoro::Task<client::Outcome<api::ExecOutcome>> running = run(std::move(plan), std::move(all), {});
  client::Outcome<api::ExecOutcome> outcome = co_await running;
  if (outcome) co_return true;
  // This already ends the runner, so a caller that gets false just returns and calls no other
  // finish function.
  QCoro::Task<> failing = finishWithError(outcome.error(), std::move(errorTitle));
  co_await failing;
  co_return false;
}

QCoro::Task<> OperationRunner::refresh(bool evenWhenNothingDone) {
  if (!vc_ || stopping_) co_return;
  // A stale tree needs a full scan; otherwise reloading the model is enough. After an error the
  // reload is skipped when nothing was done, as finishWithError() passes false.
  if (stale_) {
    QCoro::Task<ScanOutcome> scanning = vc_->scan();
    co_await scanning;
  } else if (evenWhenNothingDone || result_.done >= 1) {
    vc_->model().reloadTree();
  }
}

QCoro::Task<> OperationRunner::finish(QString successTitle,
                                      std::function<QString(const OperationResult&)> status,
                                      bool alwaysShowResult) {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  // The progress sheet goes first, to free the window for the prompts and the result.
  closeProgress();
  QCoro::Task<> followUps = processFollowUps();
  co_await followUps;
  // Refreshed before reporting, so the result appears over the updated tree.
  QCoro::Task<> refreshing = refresh(true);
  co_await refreshing;
  // Checked again because the prompts and the scan both suspend.
  if (vc_ && !stopping_) {
    if (!result_.hasIssues() && !result_.cancelled && !result_.error && !alwaysShowResult) {
      vc_->showTransientStatus(status(result_), 4);
    } else if (QWidget* window = vc_->window()) {
      const auto [title, warning] = resultTitle(result_, successTitle.toStdString());
      auto* sheet = new OperationResultSheet(qs(title), result_, warning);
      QCoro::Task<bool> showing = sheet->present(window);
      co_await showing;
    }
  }
  // Reached after the result sheet was answered, so the window accepts no new operation while the
  // report is open.
  end();
}

QCoro::Task<> OperationRunner::finishWithError(shell::ErrorValue error, QString title) {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  closeProgress();
  // Executions before the failing one may have queued follow-ups, and these are still offered.
  // When stopping, or without a window, their plans are discarded instead.
  QCoro::Task<> followUps = processFollowUps();
  co_await followUps;
  if (!vc_ || stopping_) {
    end();
    co_return;
  }
  QCoro::Task<> refreshing = refresh(false);
  co_await refreshing;
  if (vc_ && !stopping_) {
    if (QWidget* window = vc_->window()) {
      QMessageBox* alert = shell::errorAlert(error, title);
      QCoro::Task<platform::SheetResult> showing = platform::runSheet(window, alert);
      co_await showing;
    }
  }
  end();
}

// Unlike the other two endings this one neither offers queued follow-ups nor opens a sheet, so it
// returns without suspending.
void OperationRunner::finishWithStatus(const QString& status, bool reload) {
  closeProgress();
  if (vc_ && !stopping_) {
    if (reload) vc_->model().reloadTree();
    vc_->showTransientStatus(status, 4);
  }
  end();
}

void OperationRunner::end() {
  if (ended_) return;
  // Set before the menu revalidates, so current() reports the window as free. stop() waits for
  // this flag too.
  ended_ = true;
  if (shell::MainMenu* menu = shell::MainMenu::shared()) menu->revalidate();
  if (RunnerSlot* slot = slotOf(vc_, false)) {
    std::shared_ptr<OperationRunner> registered = slot->runner.lock();
    // Clears the slot when it is this runner's or has expired, and leaves the registration of a
    // different live runner alone.
    if (!registered || registered.get() == this) slot->runner.reset();
  }
}

QCoro::Task<> OperationRunner::processFollowUps() {
  // The entry is popped before it is handled, because the run() below may append another one to
  // the queue.
  while (!followUps_.empty()) {
    FollowUp followUp = std::move(followUps_.front());
    followUps_.pop_front();
    std::vector<api::PlanItem> deletable;
    for (const api::PlanItem& item : followUp.plan.items) {
      // The prompt concerns the trash actions; other kinds in the plan are executed with them but
      // not listed.
      if (item.kind == api::ActionKind::trash) deletable.push_back(item);
    }
    QWidget* window = vc_ ? vc_->window() : nullptr;
    const auto discard = [this, &followUp] {
      if (vc_) vc_->model().comparison()->discardPlan(followUp.plan.id);
    };
    // Nobody can be asked or there is nothing to ask about. The skip entries of the earlier run
    // stay in the result.
    if (stopping_ || deletable.empty() || window == nullptr) {
      discard();
      continue;
    }
    QMessageBox* prompt =
        permanentDeletePrompt(deletable, vc_->model().left(), vc_->model().right());
    // The button is found by its role, since the order of buttons() need not be the order of
    // adding. The guarded pointer turns null if the prompt is deleted with its buttons.
    QPointer<QAbstractButton> deleteButton = prompt->buttons().value(0);
    for (QAbstractButton* button : prompt->buttons()) {
      if (prompt->buttonRole(button) == QMessageBox::DestructiveRole) deleteButton = button;
    }
    QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(window, prompt);
    QAbstractButton* answer = co_await asking;
    // Closing the prompt, a null answer, or a stop requested while it was open counts as a
    // refusal. The refused items are then recorded as skipped.
    if (answer == nullptr || answer != deleteButton || stopping_) {
      discard();
      for (const api::PlanItem& item : deletable) {
        result_.skipped.push_back(
            api::ActionIssue{item.id, item.relPath, "not deleted", api::IssueKind::notDeleted, {}});
      }
      continue;
    }
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> permanent;
    for (const api::PlanItem& item : followUp.plan.items) all.push_back(item.id);
    for (const api::PlanItem& item : deletable) permanent.push_back(item.id);
    QCoro::Task<client::Outcome<api::ExecOutcome>> running =
        run(followUp.plan, std::move(all), std::move(permanent));
    client::Outcome<api::ExecOutcome> outcome = co_await running;
    // The earlier run listed the blocked items as skipped; those this run does not report again
    // are taken off that list. With 3 and 7 blocked and 7 failing now, the entry of 3 goes and
    // that of 7 stays. A cancelled run withdraws nothing, as silence about an item does not show
    // that it was reached.
    if (outcome && !outcome->cancelled && !followUp.blocked.empty()) {
      std::unordered_set<std::uint32_t> reported;
      for (const auto* list :
           {&outcome->skipped, &outcome->failed, &outcome->needsPermanentDelete}) {
        for (const api::ActionIssue& issue : *list) reported.insert(issue.id);
      }
      // The result gathers issues from several plans, so an entry must match in both id and path
      // to be withdrawn.
      std::set<std::pair<std::uint32_t, std::string>> removed;
      for (const api::ActionIssue& issue : followUp.blocked) {
        if (!reported.contains(issue.id)) removed.emplace(issue.id, issue.relPath);
      }
      std::erase_if(result_.skipped, [&removed](const api::ActionIssue& issue) {
        return removed.contains({issue.id, issue.relPath});
      });
    } else if (!outcome) {
      const api::EngineError* engine = outcome.error().engineError();
      const std::string message =
          engine ? shell::userMessage(*engine) : outcome.error().errorDescription();
      // The execution failed as a whole and gave no issues per item, so the one message is
      // recorded for each item the user agreed to delete.
      for (const api::PlanItem& item : deletable) {
        result_.failed.push_back(
            api::ActionIssue{item.id, item.relPath, message, api::IssueKind::deleteFailed, {}});
      }
    }
    // run() opened a new phase; it is closed here so that its sheet does not stand in the way of
    // the next prompt.
    closeProgress();
  }
}

// Expects at least one item, which processFollowUps() checks before calling. If the items lie on
// one side, the text names that side and its root once; otherwise both roots are given and the
// rows carry their side.
QMessageBox* OperationRunner::permanentDeletePrompt(const std::vector<api::PlanItem>& items,
                                                    const std::string& left,
                                                    const std::string& right) {
  const std::size_t n = items.size();
  bool onLeft = false;
  bool onRight = false;
  for (const api::PlanItem& item : items) {
    (item.side == api::Side::left ? onLeft : onRight) = true;
  }
  const bool bothSides = onLeft && onRight;
  auto* box = new QMessageBox;
  box->setIcon(QMessageBox::Critical);
  if (!bothSides) {
    const api::Side side = onLeft ? api::Side::left : api::Side::right;
    box->setText(qs(fmt::format("{}的以下 {} 项无法移到废纸篓（例如网络卷）。要永久删除吗？",
                                sideName(side), n)));
    box->setInformativeText(
        qs(rootPath(side == api::Side::left ? left : right) + "\n此操作无法撤销。"));
  } else {
    box->setText(qs(fmt::format("以下 {} 项无法移到废纸篓（例如网络卷）。要永久删除吗？", n)));
    box->setInformativeText(
        qs("左侧：" + rootPath(left) + "\n右侧：" + rootPath(right) + "\n此操作无法撤销。"));
  }
  QPushButton* remove = box->addButton(QStringLiteral("永久删除"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  remove->setAccessibleName(remove->text());
  cancel->setAccessibleName(cancel->text());
  // Return answers cancel: the destructive button is never the default.
  remove->setAutoDefault(false);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  const int count = static_cast<int>(n);
  // The row function copies the items, because the list is still drawing after this call's
  // reference is gone. The height is 4 pixels plus 20 per row, for two to eight rows: 1 item gives
  // 44, 5 give 104 and 30 give 164, with the rest reached by scrolling.
  auto* list = new OperationListView(
      count,
      [items, bothSides](int index) {
        const api::PlanItem& item = items[static_cast<std::size_t>(index)];
        return ListRow{"trash.slash.fill", "red", shownPath(item.relPath),
                       bothSides ? sideName(item.side) : std::string(), std::nullopt};
      },
      4 + 20 * std::max(2, std::min(count, 8)), box);
  list->setFixedWidth(380);
  addAlertList(box, list);
  return box;
}

void OperationRunner::dismissSheets() {
  if (!vc_) return;
  // The progress sheet is spared: the flow itself closes it through closeProgress().
  ops::dismissSheets(vc_->window(), progress_.data());
}

QCoro::Task<> OperationRunner::stop() {
  std::shared_ptr<OperationRunner> self = shared_from_this();
  stopping_ = true;
  cancel_->cancel();
  // Repeated because the flow may open another sheet after one was dismissed. The loop ends when
  // the flow calls end(), so a flow that does not get there keeps the caller waiting.
  while (!ended_) {
    dismissSheets();
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(50));
    co_await pause;
  }
}

QCoro::Task<bool> OperationRunner::ask(std::vector<std::string> titles, StopPurpose purpose) {
  const StopPrompt text = stopPrompt(titles, purpose);
  auto* box = new QMessageBox;
  box->setIcon(QMessageBox::Warning);
  box->setText(qs(text.message));
  box->setInformativeText(qs(text.informative));
  QPushButton* stop = box->addButton(qs(text.stopButton), QMessageBox::AcceptRole);
  QPushButton* keep = box->addButton(QStringLiteral("继续运行"), QMessageBox::RejectRole);
  stop->setAccessibleName(stop->text());
  keep->setAccessibleName(keep->text());
  box->setDefaultButton(stop);
  box->setEscapeButton(keep);
  // The question may concern several windows, so it belongs to none of them and blocks the whole
  // application.
  box->setWindowModality(Qt::ApplicationModal);
  QPointer<QAbstractButton> stopButton(stop);
  QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(nullptr, box);
  QAbstractButton* answer = co_await asking;
  // Without an answer, or if the button is gone, the operations go on.
  co_return answer != nullptr&& answer == stopButton;
}

}  // namespace tarvel::folder::ops
