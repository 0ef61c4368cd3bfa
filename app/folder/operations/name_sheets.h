// The sheets that ask for a name (rename, new folder) and for a
// modification time (touch).
#pragma once

#include <QDateTime>
#include <functional>
#include <optional>

#include "app/folder/operations/operation_sheet.h"

class QDateTimeEdit;
class QLineEdit;
class QRadioButton;

namespace tarvel::folder::ops {

// A name field with a problem line. The name is checked on every key; when
// the user confirms, `commit` plans with it and the sheet closes only once
// that succeeds (it returns the problem to show otherwise).
class NameInputSheet final : public OperationSheet {
  Q_OBJECT

 public:
  NameInputSheet(const QString& title, const QString& message, const QString& confirmTitle,
                 const QString& text, const QString& directory, std::optional<QString> original,
                 bool selectsStem, QWidget* parent = nullptr);

  std::function<QCoro::Task<std::optional<QString>>(QString name)> commit;

  QLineEdit* field() const { return field_; }
  QLabel* problem() const { return problem_; }
  // None: acceptable; empty: not acceptable, nothing to say.
  std::optional<QString> problemFor(const QString& name) const;
  void confirm() override;

 protected:
  void didPresent() override;

 private:
  void validate();
  void showProblem(const std::optional<QString>& text);
  QCoro::Task<> runCommit(QString name);

  QLineEdit* field_;
  QLabel* problem_;
  QString directory_;
  std::optional<QString> original_;
  bool selectsStem_;
  bool committing_ = false;
};

// The new modification time of items: a fixed date, or the other side's.
class TouchSheet final : public OperationSheet {
  Q_OBJECT

 public:
  TouchSheet(int count, api::Side side, int matchable, QWidget* parent = nullptr);
  QRadioButton* fixed() const { return fixed_; }
  QRadioButton* match() const { return match_; }
  QDateTimeEdit* picker() const { return picker_; }
  QPushButton* nowButton() const { return now_; }
  // The time the picker shows (whole seconds) in nanoseconds since 1970.
  std::int64_t chosenNanoseconds() const;

 private:
  void setPickerToNow();

  QRadioButton* fixed_;
  QRadioButton* match_;
  QDateTimeEdit* picker_;
  QPushButton* now_;
};

// The first free "未命名文件夹", "未命名文件夹 2", … in a folder (a dangling
// link is no free name).
QString defaultFolderName(const QString& directory);

}  // namespace tarvel::folder::ops
