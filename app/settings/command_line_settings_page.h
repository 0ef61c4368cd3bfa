// The settings window's command-line page ("命令行"): whether trv is
// installed as a link on the command path, the button that installs,
// reinstalls or replaces it, the button that shows it in the file manager,
// and the git difftool and mergetool configuration commands with copy
// buttons. Each refresh examines the file system again, so a link changed in
// a terminal shows when the window comes to the front.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include "app/models/settings/command_line_tool_installer.h"
#include "app/settings/command_line_tool_setup.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace tarvel::settings {

// One snippet of commands in a framed, selectable monospaced block that
// wraps by character, continuation lines indented by two characters.
class CodeBlock final : public QFrame {
 public:
  CodeBlock();
  void setText(const QString& text);
  QString text() const { return text_; }
  // The view that draws the text.
  QTextEdit* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Sizes the view to its wrapped text.
  void fitHeight();

  QString text_;
  QTextEdit* field_;
};

class CommandLineSettingsPage final : public QWidget {
 public:
  explicit CommandLineSettingsPage(ToolLocations where = ToolLocations::standard(),
                                   PrivilegedRunner privileged = runPrivileged);

  // Reads the state again and updates every control.
  void refresh();
  // Starts an installation; beeps while one runs, without a window, or
  // while a sheet is on the window.
  void install();
  bool installing() const { return installing_; }

  QLabel* statusText() const { return statusText_; }
  QLabel* statusDetail() const { return statusDetail_; }
  QPushButton* installButton() const { return installButton_; }
  QPushButton* revealButton() const { return revealButton_; }
  QPushButton* copyDifftoolButton() const { return copyDifftool_; }
  QPushButton* copyMergetoolButton() const { return copyMergetool_; }
  CodeBlock* difftool() const { return difftool_; }
  CodeBlock* mergetool() const { return mergetool_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QCoro::Task<> runInstall();
  void copySnippet(const QString& text, QPushButton* button);

  ToolLocations where_;
  PrivilegedRunner privileged_;
  QLabel* statusIcon_;
  QLabel* statusText_;
  QLabel* statusDetail_;
  QPushButton* installButton_;
  QPushButton* revealButton_;
  QPushButton* copyDifftool_;
  QPushButton* copyMergetool_;
  CodeBlock* difftool_;
  CodeBlock* mergetool_;
  models::CommandLineToolState state_;
  bool installing_ = false;
  bool observesWindow_ = false;
};

}  // namespace tarvel::settings
