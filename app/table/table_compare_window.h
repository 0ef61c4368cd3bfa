// The window of one table comparison: the table view controller as its
// content and the table toolbar; the rest of a window over a pair of files
// (size, disk check, close flow) is shell::FilePairWindow's. Plus the
// openers the shell calls for a pair of table files.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "app/engine-client/call_error.h"
#include "app/shell/file_pair_window.h"

namespace tarvel::shell {
class AppDelegate;
}

namespace tarvel::table {

class TableCompareModel;
class TableCompareViewController;

class TableCompareWindow final : public shell::FilePairWindow {
 public:
  explicit TableCompareWindow(std::shared_ptr<TableCompareModel> model, QWidget* parent = nullptr);
  ~TableCompareWindow() override;

  TableCompareViewController* content() const noexcept { return content_; }
  const std::shared_ptr<TableCompareModel>& model() const noexcept { return model_; }

  std::optional<models::SessionDescriptor> sessionDescriptor() const override;

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  // Where "以文本对比打开" opens its window.
  QPointer<shell::AppDelegate> delegate;

 protected:
  shell::AutoReload& autoReload() const override;
  void firstAppearance() override;

 private:
  std::shared_ptr<TableCompareModel> model_;
  TableCompareViewController* content_;
};

// The model and window for a pair of table files, not shown yet; the
// session's format and options when it carries table options, else the
// defaults.
struct LoadedTableWindow {
  TableCompareWindow* window = nullptr;
  std::optional<client::CallError> error;
};
QCoro::Task<LoadedTableWindow> loadTableWindow(QString left, QString right,
                                               std::optional<models::SessionDescriptor> session);
// Puts a session's view filter on a shown table window (other windows are
// left alone).
void applyTableSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session);

// Opens the pair in a new table window and presents it through the
// delegate, with `parent` as its parent session; a failure is told in the
// alert "无法打开对比".
QCoro::Task<> openTableComparison(shell::AppDelegate& delegate, QString left, QString right,
                                  std::optional<bool> origin,
                                  std::optional<models::SessionDescriptor> session,
                                  QPointer<shell::ComparisonWindow> parent);

}  // namespace tarvel::table
