// The image comparison window: the content view under a toolbar (modes,
// region navigation, zoom, tolerance, swap, reload), answering the menu
// commands and the quit review's close requests, with a disk check each
// time it becomes active.
//
// Main thread only.
#pragma once

#include <memory>

#include "app/hex-image/image_compare_view.h"
#include "app/shell/command.h"
#include "app/shell/comparison_window.h"

class QAction;
class QActionGroup;
class QComboBox;
class QToolBar;

namespace tarvel::heximage {

class ImageCompareWindow final : public shell::ComparisonWindow,
                                 public shell::ClosableSession,
                                 public shell::CommandResponder {
 public:
  explicit ImageCompareWindow(std::shared_ptr<ImageCompareModel> model, QWidget* parent = nullptr);

  ImageCompareView* content() const noexcept { return content_; }
  QAction* toolbarAction(const QString& identifier) const;
  QComboBox* toleranceControl() const noexcept { return tolerance_; }

  // "Open as hex": set by whoever presents the window (see openers.h).
  std::function<void()> onOpenAsHex;

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;
  QCoro::Task<bool> requestClose() override;

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  bool checksDiskOnActivation = true;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void syncToolbar();

  ImageCompareView* content_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QActionGroup* modeGroup_ = nullptr;
  QComboBox* tolerance_ = nullptr;
  bool appeared_ = false;
};

}  // namespace tarvel::heximage
