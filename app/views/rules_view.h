// The form of a `RulesEditor`: the heading "比较规则", the switches for case,
// blank lines, line endings and comments, the whitespace picker ("空白"),
// the unimportant patterns (one regular expression per line) with the line
// under them that shows the last check's error or what the patterns do,
// and "设为默认". 360 pixels wide, as high as its content.
//
// Every control writes its editor field as it changes (typing restarts the
// editor's wait at each keystroke); the editor's changes come back into the
// controls. The editor is not owned. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarvel::views {

class RulesEditor;

class RulesView final : public QWidget {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kPatternHeight = 76;

  explicit RulesView(RulesEditor& editor, QWidget* parent = nullptr);

  RulesEditor* editor() const noexcept { return editor_; }
  QCheckBox* ignoreCaseBox() const noexcept { return ignoreCase_; }
  QComboBox* whitespacePicker() const noexcept { return whitespace_; }
  QCheckBox* ignoreBlankLinesBox() const noexcept { return ignoreBlankLines_; }
  QCheckBox* compareEolBox() const noexcept { return compareEol_; }
  QCheckBox* ignoreCommentsBox() const noexcept { return ignoreComments_; }
  QPlainTextEdit* patternField() const noexcept { return patterns_; }
  QLabel* statusLabel() const noexcept { return status_; }
  QLabel* statusIcon() const noexcept { return statusIcon_; }
  QPushButton* defaultButton() const noexcept { return makeDefault_; }
  // The colour of the pattern field's border now: red while the editor has
  // an error, else the separator colour.
  QColor patternBorderColor() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void stylePatternField();

  QPointer<RulesEditor> editor_;
  QCheckBox* ignoreCase_;
  QComboBox* whitespace_;
  QCheckBox* ignoreBlankLines_;
  QCheckBox* compareEol_;
  QCheckBox* ignoreComments_;
  QPlainTextEdit* patterns_;
  QLabel* statusIcon_;
  QLabel* status_;
  QPushButton* makeDefault_;
  bool refreshing_ = false;
};

}  // namespace tarvel::views
