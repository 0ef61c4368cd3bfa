// The strip with which the user searches the text of one side: a search
// field, previous and next buttons, a case-sensitivity check box, a match
// counter and a button that closes the bar. The bar holds no search state
// and runs no search; it turns typing, clicks and keys into four callbacks
// and lets its owner read and write the field, the check box and the
// counter. The text window pins it to the bottom of a container across its
// width, 32 high while shown.
//
// Keys in the field: Return and Enter find the next match, Shift+Return and
// Alt+Return the previous one, Escape closes the bar; all four are taken by
// the bar even when their callback is unset. Escape reaching the bar from
// its other controls closes it too. Ctrl+G and Ctrl+Shift+G belong to the
// window's menu commands, not to the bar.
//
// Keys reach a widget through queues that may have addressed them before
// they are handled: behind a busy main thread, keys typed after the bar was
// asked for can still be on their way to the text pane that had the focus.
// A guarded pane passes such keys to the bar while the bar holds the focus,
// so none typed for the bar edits the text.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarvel::views {

namespace internal {
class ElidedLabel;
}

class FindBar final : public QWidget {
 public:
  explicit FindBar(QWidget* parent = nullptr);

  // The query (text or case choice) changed by the user: typing, the
  // field's clear button or any change of the check box's state (by mouse,
  // key or an assistive tool's action). Writes made by the owner through
  // field() or setCaseSensitive() call nothing.
  std::function<void()> onQueryChanged;
  std::function<void()> onNext;
  std::function<void()> onPrevious;
  // The user wants the bar closed; the owner hides it.
  std::function<void()> onDone;

  // The search text; the owner reads it, writes it when it puts a query in
  // the bar, focuses it and selects its text.
  QLineEdit* field() const noexcept { return field_; }
  // Checked means case-sensitive. The owner reads it here and writes it
  // through setCaseSensitive().
  QCheckBox* caseToggle() const noexcept { return caseToggle_; }
  void setCaseSensitive(bool on);
  // Keys (and input method text) reaching `pane` while the focus is in the
  // bar go to the bar's focused control instead.
  void guard(QWidget* pane);

  // Written only by the owner; shortened at its end when room is short.
  void setCounterText(const QString& text);
  QString counterText() const;

  // The controls, for tests and accessibility: segment 0 steps back,
  // segment 1 forward.
  QToolButton* stepButton(int segment) const noexcept { return steps_[segment]; }
  QPushButton* doneButton() const noexcept { return done_; }
  internal::ElidedLabel* counter() const noexcept { return counter_; }

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static void call(const std::function<void()>& callback);
  // Hands a key meant for the bar from a guarded pane to the bar; false for
  // any other event.
  bool passOn(QObject* pane, QEvent* event);

  QLineEdit* field_;
  QToolButton* steps_[2];
  QCheckBox* caseToggle_;
  internal::ElidedLabel* counter_;
  QPushButton* done_;
  bool writingCase_ = false;
};

}  // namespace tarvel::views
