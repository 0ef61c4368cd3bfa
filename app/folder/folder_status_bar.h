// The folder window's status bar (status text on the left, info text on the
// right, and while a job runs a progress group in place of the info text)
// and the placeholder that fills the outline's place while there is no
// result to show.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace tarvel::folder {

class FolderStatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit FolderStatusBar(QWidget* parent = nullptr);

  QLabel* status() const { return status_; }
  QLabel* info() const { return info_; }
  QLabel* progressLabel() const { return progressLabel_; }
  QToolButton* cancelButton() const { return cancel_; }
  bool progressShown() const { return !progressGroup_->isHidden(); }

  // Shows the progress group with the text, or hides it for none.
  void setProgress(const std::optional<QString>& text);

 private:
  QLabel* status_;
  QLabel* info_;
  QWidget* progressGroup_;
  QProgressBar* spinner_;
  QLabel* progressLabel_;
  QToolButton* cancel_;
};

class FolderPlaceholderView : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { scanning, error, cancelled };
  struct State {
    Kind kind = Kind::cancelled;
    QString title;   // scanning: the title; error: the message
    QString detail;  // scanning: the detail; error: the recovery text (may be empty)
  };

  explicit FolderPlaceholderView(QWidget* parent = nullptr);

  const State& state() const { return state_; }
  void setState(State state);

  std::function<void()> onCancel;
  std::function<void()> onRetry;

  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QPushButton* button() const { return button_; }
  // The state's symbol, as drawn (none while scanning).
  QLabel* symbol() const { return icon_; }

  static constexpr int kSymbolSize = 32;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void paintSymbol();

  State state_;
  QProgressBar* spinner_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QPushButton* button_;
};

}  // namespace tarvel::folder
