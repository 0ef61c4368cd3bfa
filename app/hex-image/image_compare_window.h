// The image comparison window: the content view under a toolbar (modes,
// region navigation, zoom, tolerance, swap, reload), answering the menu
// commands; the rest of a window over a pair of files (size, disk check,
// close flow) is shell::FilePairWindow's.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/hex-image/image_compare_view.h"
#include "app/shell/file_pair_window.h"

class QComboBox;

namespace tarvel::heximage {

class ImageCompareWindow final : public shell::FilePairWindow {
 public:
  explicit ImageCompareWindow(std::shared_ptr<ImageCompareModel> model, QWidget* parent = nullptr);

  ImageCompareView* content() const noexcept { return content_; }
  QComboBox* toleranceControl() const noexcept { return tolerance_; }

  // "Open as hex": set by whoever presents the window (see openers.h).
  std::function<void()> onOpenAsHex;

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 protected:
  shell::AutoReload& autoReload() const override { return content_->autoReload(); }
  void firstAppearance() override;
  void syncControls() override;

 private:
  ImageCompareView* content_ = nullptr;
  QComboBox* tolerance_ = nullptr;
};

}  // namespace tarvel::heximage
