// The window of one text comparison: a comparison window titled after the
// two files, 1280 × 820 and centred when it opens, whose content is the
// comparison's view controller. Commands sent to the window while the focus
// is outside the controller (or nowhere) reach the controller through it.
//
// `openTextComparison` loads a pair and presents its window; a pair that
// cannot be loaded opens no window and shows the error instead.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "app/shell/command.h"
#include "app/shell/comparison_window.h"
#include "engine-interface/api/records.h"

namespace tarvel::shell {
class AppDelegate;
}

namespace tarvel::text {

class TextCompareModel;
class TextCompareViewController;

class TextCompareWindow final : public shell::ComparisonWindow, public shell::CommandResponder {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 820;

  explicit TextCompareWindow(std::shared_ptr<TextCompareModel> model, QWidget* parent = nullptr);
  ~TextCompareWindow() override;

  TextCompareViewController* content() const noexcept { return content_; }
  const std::shared_ptr<TextCompareModel>& model() const noexcept { return model_; }

  // Titles the window after the model (the edited mark keeps working
  // whatever the file names hold).
  void updateTitle();

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  // The controller's commands.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<TextCompareModel> model_;
  TextCompareViewController* content_;
};

// The default comparison rules the user stored ("defaultTextRules"); the
// exact rules when none are stored or they cannot be read.
api::TextRules storedDefaultTextRules();

// Loads the two files and presents their window through `delegate`
// (`origin` as `AppDelegate::present` takes it). A load that fails shows
// the alert "无法打开对比" with the engine's message and opens nothing.
QCoro::Task<> openTextComparison(shell::AppDelegate& delegate, QString left, QString right,
                                 std::optional<bool> origin);

}  // namespace tarvel::text
