// The hex comparison window: the content view under a toolbar, answering
// the menu commands of the responder chain, the quit review's close
// requests, and a disk check each time it becomes active.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <memory>

#include "app/hex-image/hex_compare_view.h"
#include "app/shell/command.h"
#include "app/shell/comparison_window.h"

class QAction;
class QActionGroup;
class QToolBar;

namespace tarvel::heximage {

class HexCompareWindow final : public shell::ComparisonWindow,
                               public shell::ClosableSession,
                               public shell::CommandResponder {
 public:
  explicit HexCompareWindow(std::shared_ptr<HexCompareModel> model, QWidget* parent = nullptr);

  HexCompareView* content() const noexcept { return content_; }
  QToolBar* toolbar() const noexcept { return toolbar_; }
  QAction* toolbarAction(const QString& identifier) const;

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;
  QCoro::Task<bool> requestClose() override;

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  // Runs a disk check on activation; tests turn it off.
  bool checksDiskOnActivation = true;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void syncToolbar();

  HexCompareView* content_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QActionGroup* filterGroup_ = nullptr;
  bool appeared_ = false;
};

}  // namespace tarvel::heximage
