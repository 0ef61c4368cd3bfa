// The settings window's text page ("文本"): the editor font, size and tab
// width with a preview, syntax colouring, and the default comparison rules
// new text comparisons start with (case, whitespace, blank lines, line
// endings, comments, unimportant patterns). Font settings are stored at
// once; rules go through a rules editor, which checks them with the engine
// and stores only rules that pass. A change of the stored defaults made
// elsewhere reloads the rule controls, unless the user is typing patterns.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/notifier.h"
#include "engine-interface/api/records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace tarvel::views {
class RulesEditor;
}

namespace tarvel::settings {

// One fixed-pitch family the font menu offers.
struct MonospacedFont {
  QString title;
  std::string fontName;
};
// The fixed-pitch families of the system, sorted by title as a file manager
// sorts names; read once per process.
const std::vector<MonospacedFont>& monospacedFonts();
// The first menu item: the panes' default font, named.
QString systemFontItemTitle();

class TextSettingsPage final : public QWidget {
 public:
  TextSettingsPage();
  ~TextSettingsPage() override;

  void reloadFontControls();
  void reloadRuleControls();

  QComboBox* fontPopup() const { return font_; }
  QComboBox* sizePopup() const { return size_; }
  QComboBox* tabPopup() const { return tab_; }
  QLabel* preview() const { return preview_; }
  QCheckBox* syntaxBox() const { return syntax_; }
  QCheckBox* ignoreCaseBox() const { return ignoreCase_; }
  QComboBox* whitespacePopup() const { return whitespace_; }
  QCheckBox* ignoreBlankLinesBox() const { return ignoreBlankLines_; }
  QCheckBox* compareEolBox() const { return compareEol_; }
  QCheckBox* ignoreCommentsBox() const { return ignoreComments_; }
  QPlainTextEdit* patternView() const { return patterns_; }
  QLabel* regexStatus() const { return regexStatus_; }
  views::RulesEditor* editor() const { return editor_.get(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fontChanged();
  void rulesChanged();
  void patternsChanged();
  void updateRegexStatus();
  views::RulesEditor& ensureEditor();
  std::unique_ptr<views::RulesEditor> makeEditor(const api::TextRules& rules);

  QComboBox* font_;
  QComboBox* size_;
  QComboBox* tab_;
  QLabel* preview_;
  QCheckBox* syntax_;
  QCheckBox* ignoreCase_;
  QComboBox* whitespace_;
  QCheckBox* ignoreBlankLines_;
  QCheckBox* compareEol_;
  QCheckBox* ignoreComments_;
  QPlainTextEdit* patterns_;
  QLabel* regexStatus_;
  std::unique_ptr<views::RulesEditor> editor_;
  api::TextRules knownDefaults_;
  // The commit of typed patterns 0.3 s after the last keystroke.
  QTimer regexCommit_;
  bool loading_ = false;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::settings
