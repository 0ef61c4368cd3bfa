// The window of one three-way merge: a comparison window titled
// "left ⇄ right → output" with the conflict summary after it, 1400 × 900
// and centred when it opens, whose content is the merge's view controller
// and whose toolbar holds the conflict commands and Save.
//
// Closing runs the close flow: it waits for saves still being written and
// for an edit of the output still being made (a large paste, undo or redo,
// which counts as made), then
// asks about an output that is not saved, about conflicts left unresolved
// in a saved output, about a saved output another program has since changed
// or removed, and about an output saved somewhere other than the requested
// file. The quit review asks the same through `requestClose`, and
// a command-line request waiting on the window receives `cliExitCode` when
// it closes (0 only while the output file still holds a save made with
// every conflict resolved).
//
// `openMergeComparison` loads three inputs and presents their window; a
// merge that cannot be made opens nothing and shows the alert
// "无法打开三方合并".
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/platform/one_shot.h"
#include "app/shell/command.h"
#include "app/shell/comparison_window.h"

class QAction;
class QToolBar;

namespace tarvel::shell {
class AppDelegate;
}

namespace tarvel::merge {

class MergeModel;
class MergeViewController;

class MergeWindow final : public shell::ComparisonWindow,
                          public shell::ClosableSession,
                          public shell::CliExitCodeProviding,
                          public shell::CommandResponder {
 public:
  static constexpr int kWidth = 1400;
  static constexpr int kHeight = 900;

  // The toolbar's items: command, label, tool tip (and what a screen reader
  // says of the icon), symbol.
  struct ToolbarItem {
    const char* action;
    const char* label;
    const char* toolTip;
    const char* symbol;
  };
  static const std::vector<ToolbarItem>& toolbarItems();

  explicit MergeWindow(std::shared_ptr<MergeModel> model, QWidget* parent = nullptr);
  ~MergeWindow() override;

  MergeViewController* content() const noexcept { return content_; }
  const std::shared_ptr<MergeModel>& model() const noexcept { return model_; }
  QToolBar* toolbar() const noexcept { return toolbar_; }
  // The toolbar's action of a command.
  QAction* toolbarAction(const QString& action) const;
  // A close flow is running.
  bool isClosing() const noexcept { return closing_ != nullptr; }

  // Title, subtitle (the conflict summary), edited mark and toolbar states
  // from the content.
  void refreshChrome();

  // ClosableSession: true once the window closed (or was closed already).
  QCoro::Task<bool> requestClose() override;
  bool makingEdit() const override;
  // CliExitCodeProviding.
  int cliExitCode() const override;

  // The content's commands, while the focus is outside it.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;
  std::optional<QString> commandTitle(const shell::Command& command) override;

 protected:
  bool shouldClose() override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // One close flow at a time; later requests wait for its answer.
  struct CloseFlow {
    std::vector<platform::OneShot<bool>> waiters;
  };
  enum class UnsavedAnswer { saved, discard, cancel };

  QCoro::Task<bool> runCloseFlow();
  QCoro::Task<UnsavedAnswer> confirmUnsavedOutput();
  // A question whose buttons are "仍然关闭" and "取消": true to close.
  QCoro::Task<bool> confirmClose(QString message, QString informative);
  QCoro::Task<bool> confirmUnresolvedClose();
  QCoro::Task<bool> confirmOutputElsewhere();
  // The saved output was changed by another program, or (`missing`) moved
  // or removed.
  QCoro::Task<bool> confirmSavedOutputGone(bool missing);
  void closeNow();
  void buildToolbar();

  std::shared_ptr<MergeModel> model_;
  MergeViewController* content_;
  QToolBar* toolbar_ = nullptr;
  std::vector<std::pair<QString, QAction*>> actions_;
  bool isClosed_ = false;
  bool allowClose_ = false;
  std::shared_ptr<CloseFlow> closing_;
  QMetaObject::Connection focusWatch_;
};

// Loads the merge of three files into an optional output and builds its
// window, not yet shown (nobody owns it until the caller presents it); or
// why the merge could not be made. Relative paths are taken from the
// current folder.
// (A type of its own: see LoadedMerge.)
struct LoadedMergeWindow {
  explicit LoadedMergeWindow(MergeWindow* window) : window(window) {}
  MergeWindow* window;
};
QCoro::Task<client::Outcome<LoadedMergeWindow>> loadMergeWindow(QString left, QString right,
                                                                QString base,
                                                                std::optional<QString> output);

// loadMergeWindow, then presents the window through `delegate` (`origin`
// as `AppDelegate::present` takes it: none for a command-line request).
// The window, or null when the merge could not be made: the alert
// "无法打开三方合并" with the error is shown then.
QCoro::Task<QPointer<MergeWindow>> openMergeComparison(shell::AppDelegate& delegate, QString left,
                                                       QString right, QString base,
                                                       std::optional<QString> output,
                                                       std::optional<bool> origin);

}  // namespace tarvel::merge
