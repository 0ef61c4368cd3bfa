// The sheets of the folder operations and the lists inside them.
//
// An OperationSheet is a window-modal dialog with a title, an optional
// message, rows of content and a row with Cancel and the confirm button.
// The caller awaits present(), which gives true once the user confirmed and
// false for every other ending (Cancel, Escape, the window going away, a
// dismissal in code); the caller resumes exactly once. After present() has
// returned, the sheet is deleted once the caller reaches its next
// suspension: read its controls before that.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QColor>
#include <QDialog>
#include <QListView>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/folder/operations/operation_texts.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarvel::folder::ops {

// The colour of a list tint name.
QColor tintColor(const std::string& tint);

// A fixed-height one-column list whose rows are made only when shown.
class OperationListView final : public QListView {
  Q_OBJECT

 public:
  using RowFunction = std::function<ListRow(int)>;
  // The list rows' data roles beside the display role (the main text).
  enum Role { detailRole = Qt::UserRole + 1, symbolRole, tintRole };

  OperationListView(int count, RowFunction row, int height, QWidget* parent = nullptr);
  int count() const;
  ListRow rowAt(int index) const;
  // 20 pixels a row for at most `rows` visible rows, plus 4.
  static int heightFor(int count, int rows) { return 4 + 20 * std::min(count, rows); }
};

// A caption with a disclosure triangle that shows and hides its list.
class DisclosureList final : public QWidget {
  Q_OBJECT

 public:
  DisclosureList(const QString& title, int count, bool expanded, OperationListView::RowFunction row,
                 int height, QWidget* parent = nullptr);
  bool isExpanded() const;
  void setExpanded(bool expanded);
  OperationListView* list() const { return list_; }
  QToolButton* toggle() const { return toggle_; }

 private:
  QToolButton* toggle_;
  OperationListView* list_;
};

class OperationSheet : public QDialog {
  Q_OBJECT

 public:
  OperationSheet(bool resizable, int width, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

  void setTitle(const QString& title);
  // Hidden while empty.
  void setMessage(const QString& message);
  void setConfirmTitle(const QString& title, bool destructive = false);

  // Appends a content row; with a spacing, that much space before it.
  void addContent(QWidget* view, std::optional<int> spacingBefore = std::nullopt);
  void addContent(QLayout* layout, std::optional<int> spacingBefore = std::nullopt);
  // The button row, appended last by every creator.
  void addButtonRow();

  // Shows the sheet on `window` and gives whether it was confirmed.
  QCoro::Task<bool> present(QWidget* window);

  // The confirm button and Return: ends confirmed when allowed, else beeps.
  virtual void confirm();
  // Cancel, Escape and dismissals.
  virtual void cancel();

 protected:
  virtual bool canConfirm() const { return true; }
  virtual void didPresent() {}
  void close(bool confirmed);
  void reject() override { cancel(); }
  void accept() override { confirm(); }
  // Return and Enter confirm, even while the confirm button is disabled, so
  // that the refusal is heard (the dialog's own handling drops them then).
  void keyPressEvent(QKeyEvent* event) override;
  // The row of the buttons, its flexible space first.
  QHBoxLayout* buttonRow() const { return buttonRow_; }

  QVBoxLayout* stack_;

 private:
  QLabel* title_;
  QLabel* message_;
  QPushButton* confirm_;
  QPushButton* cancel_;
  QHBoxLayout* buttonRow_;
  bool confirmed_ = false;
  bool presented_ = false;
};

// Confirms a planned copy, move or move to the Trash.
class OperationConfirmSheet final : public OperationSheet {
  Q_OBJECT

 public:
  explicit OperationConfirmSheet(QWidget* parent = nullptr) : OperationSheet(false, 480, parent) {}
  // "显示全部 N 项": the plan's items, without their side.
  DisclosureList* addItemList(std::shared_ptr<const std::vector<api::PlanItem>> items,
                              bool expanded);
  // "另有 N 项无法处理，将被跳过：" and the skipped entries; nothing when none.
  void addSkippedList(const std::vector<api::PlanSkip>& skipped);

  DisclosureList* itemList() const { return items_; }
  OperationListView* skippedList() const { return skipped_; }

 private:
  DisclosureList* items_ = nullptr;
  OperationListView* skipped_ = nullptr;
};

// Puts a list into an alert under its texts and above its buttons, where a
// sheet keeps its lists.
void addAlertList(QMessageBox* box, QWidget* list);

// The explanation of a plan that has nothing to do but skipped entries.
QMessageBox* unprocessableAlert(const QString& title, const std::vector<api::PlanSkip>& skipped);

// The result of an operation with issues, a cancellation or an error.
class OperationResultSheet final : public OperationSheet {
  Q_OBJECT

 public:
  OperationResultSheet(const QString& title, const OperationResult& result, bool showsWarning,
                       QWidget* parent = nullptr);
  void cancel() override;  // a dismissal counts as seen
  DisclosureList* issueList() const { return issues_; }
  QLabel* warningIcon() const { return warning_; }

 private:
  struct Entry {
    api::ActionIssue issue;
    bool failed;
  };
  std::vector<Entry> entries_;
  DisclosureList* issues_ = nullptr;
  QLabel* warning_ = nullptr;
};

// The row of an issue in the result sheet.
ListRow issueRow(const api::ActionIssue& issue, bool failed);

// Ends every sheet of `window`, newest first, but `keep`: operation sheets
// through their cancel, other dialogs with code 0.
void dismissSheets(QWidget* window, const QDialog* keep);

}  // namespace tarvel::folder::ops
