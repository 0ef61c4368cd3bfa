// The hex comparison window: the content view under a toolbar, answering
// the menu commands of the responder chain; the rest of a window over a
// pair of files (size, disk check, close flow) is shell::FilePairWindow's.
//
// Main thread only.
#pragma once

#include <memory>

#include "app/hex-image/hex_compare_view.h"
#include "app/shell/file_pair_window.h"

namespace tarvel::heximage {

class HexCompareWindow final : public shell::FilePairWindow {
 public:
  explicit HexCompareWindow(std::shared_ptr<HexCompareModel> model, QWidget* parent = nullptr);

  HexCompareView* content() const noexcept { return content_; }

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 protected:
  shell::AutoReload& autoReload() const override { return content_->autoReload(); }
  void firstAppearance() override;

 private:
  HexCompareView* content_ = nullptr;
};

}  // namespace tarvel::heximage
