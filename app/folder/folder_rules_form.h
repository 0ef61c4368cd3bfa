// What the user sees of the folder rules: the form bound to one
// FolderRulesEditor (criteria with their details, filters, the error line,
// presets, Cancel and Apply), the whitespace pop-up it shares with the text
// rules of the settings window, and the sheet that hosts the form.
//
// The form keeps no state of its own: every control writes its editor field
// as the user changes it, and the controls follow the editor's changed().
// The settings window places FolderRulesView in a sheet of its own, so the
// form is a widget apart from FolderRulesSheet.
//
// Main thread only.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QWidget>
#include <utility>
#include <vector>

#include "app/folder/folder_rules_editor.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace tarvel::folder {

// The pop-up of the six whitespace modes, labelled "空白".
class WhitespacePicker final : public QComboBox {
  Q_OBJECT

 public:
  explicit WhitespacePicker(QWidget* parent = nullptr);

  // (value, title) in menu order; made anew on each call.
  static std::vector<std::pair<api::Whitespace, QString>> choices();

  api::Whitespace selection() const;
  void setSelection(api::Whitespace whitespace);

 signals:
  void selectionChanged(api::Whitespace whitespace);
};

// A monospaced plain-text editor for patterns, of a fixed height.
QPlainTextEdit* makePatternEditor(int height, QWidget* parent);

class FolderRulesView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 580;

  explicit FolderRulesView(FolderRulesEditor* editor, QWidget* parent = nullptr);

  FolderRulesEditor* editor() const { return editor_; }

  QRadioButton* kindButton(FolderRulesEditor::Kind kind) const;
  QWidget* detail(FolderRulesEditor::Kind kind) const;
  QLineEdit* toleranceField() const { return tolerance_; }
  QToolButton* stepUp() const { return stepUp_; }
  QToolButton* stepDown() const { return stepDown_; }
  QCheckBox* ignoreDstShift() const { return ignoreDst_; }
  QCheckBox* ignoreCase() const { return ignoreCase_; }
  WhitespacePicker* whitespace() const { return whitespace_; }
  QCheckBox* ignoreBlankLines() const { return ignoreBlank_; }
  QCheckBox* compareEol() const { return compareEol_; }
  QCheckBox* ignoreComments() const { return ignoreComments_; }
  QPlainTextEdit* regexEditor() const { return regex_; }
  QPlainTextEdit* excludeEditor() const { return exclude_; }
  QPlainTextEdit* includeEditor() const { return include_; }
  QLabel* hint() const { return hint_; }
  QCheckBox* showHidden() const { return showHidden_; }
  QCheckBox* followDirSymlinks() const { return followLinks_; }
  QPushButton* restoreButton() const { return restore_; }
  QLabel* errorLabel() const { return errorText_; }
  QWidget* errorLine() const { return errorLine_; }
  QComboBox* presetPicker() const { return presetPicker_; }
  QPushButton* deleteButton() const { return delete_; }
  QLineEdit* presetName() const { return presetName_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  FolderRulesEditor* editor_;
  QButtonGroup* kinds_ = nullptr;
  QRadioButton* kindButtons_[3] = {};
  QWidget* details_[3] = {};
  QLineEdit* tolerance_ = nullptr;
  QToolButton* stepUp_ = nullptr;
  QToolButton* stepDown_ = nullptr;
  QCheckBox* ignoreDst_ = nullptr;
  QCheckBox* ignoreCase_ = nullptr;
  WhitespacePicker* whitespace_ = nullptr;
  QCheckBox* ignoreBlank_ = nullptr;
  QCheckBox* compareEol_ = nullptr;
  QCheckBox* ignoreComments_ = nullptr;
  QPlainTextEdit* regex_ = nullptr;
  QPlainTextEdit* exclude_ = nullptr;
  QPlainTextEdit* include_ = nullptr;
  QLabel* hint_ = nullptr;
  QCheckBox* showHidden_ = nullptr;
  QCheckBox* followLinks_ = nullptr;
  QPushButton* restore_ = nullptr;
  QWidget* errorLine_ = nullptr;
  QLabel* errorText_ = nullptr;
  QComboBox* presetPicker_ = nullptr;
  QPushButton* delete_ = nullptr;
  QLineEdit* presetName_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
};

// The form in a window-modal dialog, as large as the form. Escape (and any
// other rejection) asks the editor's cancel; the presenter closes the sheet
// with dismiss() in its apply and cancel callbacks.
class FolderRulesSheet final : public QDialog {
  Q_OBJECT

 public:
  // Takes ownership of the editor.
  explicit FolderRulesSheet(FolderRulesEditor* editor, QWidget* parent = nullptr);

  FolderRulesEditor* editor() const { return editor_; }
  FolderRulesView* form() const { return form_; }
  void dismiss(bool applied);

  void reject() override;

 private:
  FolderRulesEditor* editor_;
  FolderRulesView* form_;
};

}  // namespace tarvel::folder
