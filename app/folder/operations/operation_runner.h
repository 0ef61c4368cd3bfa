// The driver of one folder operation of one folder window, from the moment
// the user starts it until its result has been shown.
//
// A window has at most one live runner; while it lives the window starts no
// other operation. The runner executes prepared engine plans in the
// background with its cancel token and progress relay, shows the progress
// sheet when the work lasts longer than 0.3 s, adds up what every execution
// did, offers the permanent deletion of items the Trash refused, refreshes
// the window's tree and reports: a 4-second status text when all went well,
// a result sheet when something was skipped, failed or cancelled, an alert
// when the operation failed as a whole.
//
// Callers hold the runner (a shared pointer) for the length of their flow;
// the window keeps only a weak reference. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/folder_protocols.h"
#include "app/folder/operations/operation_progress.h"
#include "app/folder/operations/operation_texts.h"
#include "app/shell/error_texts.h"

class QMessageBox;

namespace tarvel::folder {
class FolderCompareViewController;
}

namespace tarvel::folder::ops {

class OperationRunner : public std::enable_shared_from_this<OperationRunner> {
 public:
  // A new runner registered for the window, or none while one is alive.
  static std::shared_ptr<OperationRunner> begin(FolderCompareViewController* vc,
                                                const QString& progressTitle);
  // The live runner of the window, if any.
  static std::shared_ptr<OperationRunner> current(const FolderCompareViewController* vc);

  ~OperationRunner();

  const QString& progressTitle() const { return progressTitle_; }
  const client::CancelTokenPtr& cancelToken() const { return cancel_; }
  const std::shared_ptr<ProgressRelay>& relay() const { return relay_; }
  const OperationResult& result() const { return result_; }
  OperationProgressSheet* progressSheet() const { return progress_; }
  bool isRunning() const { return running_; }
  bool isExecuting() const { return isExecuting_; }
  bool isEnded() const { return ended_; }
  bool isStopping() const { return stopping_; }
  bool isStale() const { return stale_; }

  // Executes a prepared plan: the selected items, permitting the permanent
  // deletion of those in `permanentDelete`. The outcome is added to the
  // result. An engine error comes back unchanged (Cancelled when the window
  // is gone).
  QCoro::Task<client::Outcome<api::ExecOutcome>> run(api::FolderPlan plan,
                                                     std::vector<std::uint32_t> selected,
                                                     std::vector<std::uint32_t> permanentDelete);
  // The same with a plan shared with its sheet, which is not copied.
  QCoro::Task<client::Outcome<api::ExecOutcome>> run(std::shared_ptr<const api::FolderPlan> plan,
                                                     std::vector<std::uint32_t> selected,
                                                     std::vector<std::uint32_t> permanentDelete);
  // Executes every item of `plan`; when that fails, ends the operation with
  // the error alert titled `errorTitle` and gives false.
  QCoro::Task<bool> runAll(std::shared_ptr<const api::FolderPlan> plan, QString errorTitle);
  QCoro::Task<bool> runAll(api::FolderPlan plan, QString errorTitle);

  // Starts a progress phase for background work that is no plan execution
  // (the relay emptied, the progress sheet after 0.3 s).
  void beginBackgroundWork();

  // The ends of an operation; every flow ends in exactly one of these or
  // end().
  QCoro::Task<> finish(QString successTitle, std::function<QString(const OperationResult&)> status,
                       bool alwaysShowResult);
  QCoro::Task<> finishWithError(shell::ErrorValue error, QString title);
  void finishWithStatus(const QString& status, bool reload);
  void end();

  // The stop contract, for a closing window or a quitting application: no
  // more prompts, reports or refreshes; the token cancelled; every sheet of
  // the operation ended until the flow has run out.
  QCoro::Task<> stop();
  void dismissSheets();

  // Whether the user chooses to stop the operations with these titles.
  static QCoro::Task<bool> ask(std::vector<std::string> titles, StopPurpose purpose);

  // The prompt for items the Trash could not take, not yet shown; its first
  // button deletes.
  static QMessageBox* permanentDeletePrompt(const std::vector<api::PlanItem>& items,
                                            const std::string& left, const std::string& right);

 private:
  OperationRunner(FolderCompareViewController* vc, QString title);
  void startPhase();
  void closeProgress();
  QCoro::Task<> processFollowUps();
  QCoro::Task<> refresh(bool evenWhenNothingDone);
  void showProgressLater();

  QPointer<FolderCompareViewController> vc_;
  QString progressTitle_;
  client::CancelTokenPtr cancel_;
  std::shared_ptr<ProgressRelay> relay_;
  OperationResult result_;
  QPointer<OperationProgressSheet> progress_;
  bool running_ = false;
  bool ended_ = false;
  bool stale_ = false;
  bool isExecuting_ = false;
  bool stopping_ = false;
  struct FollowUp {
    api::FolderPlan plan;
    std::vector<api::ActionIssue> blocked;
  };
  std::deque<FollowUp> followUps_;
};

}  // namespace tarvel::folder::ops
