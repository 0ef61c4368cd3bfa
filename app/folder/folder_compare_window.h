// A folder comparison window: the content controller, a toolbar (view
// filter, rescan, expand all differences, collapse all) and Escape to stop a
// scan or an expansion. Titled "<left name> ↔ <right name>".
#pragma once

#include <QActionGroup>
#include <QToolBar>
#include <memory>
#include <utility>
#include <vector>

#include "app/folder/folder_compare_view_controller.h"
#include "app/platform/notifier.h"
#include "app/shell/command.h"
#include "app/shell/comparison_window.h"

namespace tarvel::folder {

class FolderCompareWindow final : public shell::ComparisonWindow, public shell::CommandResponder {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 820;

  explicit FolderCompareWindow(std::unique_ptr<FolderCompareModel> model,
                               QWidget* parent = nullptr);

  FolderCompareViewController* content() const { return content_; }
  QToolBar* toolbar() const { return toolbar_; }
  // The filter segments in toolbar order: 全部, 差异, 相同, 孤立项.
  QList<QAction*> filterActions() const { return filters_->actions(); }
  QAction* rescanAction() const { return rescan_; }
  QAction* expandDifferencesAction() const { return expand_; }
  QAction* collapseAllAction() const { return collapse_; }
  QAction* compareContentsAction() const { return compareContents_; }
  QAction* synchronizeAction() const { return synchronize_; }
  QAction* copyToLeftAction() const { return copyToLeft_; }
  QAction* copyToRightAction() const { return copyToRight_; }
  QAction* swapAction() const { return swap_; }
  QAction* rulesAction() const { return rules_; }

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  // The menus' commands: reloadDocuments, setViewFilter (tags of
  // FolderFilterTag), expandDifferences, collapseAll, cancelOperation,
  // swapSides, showRules, exportHtmlReport.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  // Side-bound operations name the side they act on ("移到废纸篓（右侧）").
  std::optional<QString> commandTitle(const shell::Command& command) override;
  void performCommand(const shell::Command& command) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Waits for a running folder operation to stop (folder_window_operations.cpp).
  bool shouldClose() override;

 private:
  void updateToolbar();
  void addToolbarSpace(bool flexible);

  FolderCompareViewController* content_;
  QToolBar* toolbar_;
  QActionGroup* filters_;
  QAction* rescan_;
  QAction* expand_;
  QAction* collapse_;
  QAction* compareContents_;
  QAction* synchronize_;
  QAction* copyToLeft_;
  QAction* copyToRight_;
  QAction* swap_;
  QAction* rules_;
  // The toolbar buttons and the commands they send.
  std::vector<std::pair<QAction*, QString>> commandItems_;
  bool firstShow_ = true;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::folder
