// The window of one text comparison: a comparison window titled after the
// two files, 1280 × 820 and centred when it opens, with the text toolbar,
// whose content is the comparison's view controller. Commands sent to the
// window while the focus is outside the controller (or nowhere) reach the
// controller through it.
//
// Closing with unsaved edits asks first ("要保存对文件所做的修改吗？":
// 保存, 取消, 不保存) after any save still being written and any edit still
// being made (a large paste, undo or copy across) has ended: such an edit
// counts as made, so its window asks too and 保存 writes it. The quit review
// asks the same through `requestClose`. One close flow runs at a time: a
// request that comes while one runs gets that flow's answer.
//
// `openTextComparison` loads a pair and presents its window; a pair that
// cannot be loaded opens no window and shows the error instead.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/command.h"
#include "app/shell/comparison_window.h"
#include "engine-interface/api/records.h"

namespace tarvel::shell {
class AppDelegate;
}

namespace tarvel::text {

class TextCompareModel;
class TextCompareToolbar;
class TextCompareViewController;

class TextCompareWindow final : public shell::ComparisonWindow,
                                public shell::CommandResponder,
                                public shell::ClosableSession {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 820;

  explicit TextCompareWindow(std::shared_ptr<TextCompareModel> model, QWidget* parent = nullptr);
  ~TextCompareWindow() override;

  TextCompareViewController* content() const noexcept { return content_; }
  TextCompareToolbar* toolbar() const noexcept { return toolbar_; }
  const std::shared_ptr<TextCompareModel>& model() const noexcept { return model_; }

  // Titles the window after the model (the edited mark keeps working
  // whatever the file names hold).
  void updateTitle();

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  // Some side that is not binary has unsaved edits.
  bool hasUnsavedEdits() const;
  // "左侧：" or "右侧：" and the side's display name.
  QString sideLabel(api::Side side) const;
  // Closes the window unless the user keeps it: true when it closed (or had
  // closed already).
  QCoro::Task<bool> requestClose() override;
  // A close flow is running.
  bool isClosing() const noexcept { return closing_ != nullptr; }
  // A pane is still making an edit.
  bool makingEdit() const override;

  // The controller's commands.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  std::optional<QString> commandTitle(const shell::Command& command) override;
  void performCommand(const shell::Command& command) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool shouldClose() override;

 private:
  // The close flow under way, shared by every request that waits for it.
  struct CloseFlow {
    bool finished = false;
    bool result = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  QCoro::Task<bool> runCloseFlow();
  // Closes without asking again.
  void closeNow();

  std::shared_ptr<TextCompareModel> model_;
  TextCompareViewController* content_;
  TextCompareToolbar* toolbar_;
  std::shared_ptr<CloseFlow> closing_;
  bool closeApproved_ = false;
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
