// A one-line label that shortens its text with an ellipsis when it has less
// room than the text needs, and is the first thing of its row to give up
// room. It stays a QLabel, so screen readers and text() still see the whole
// text; a shortened text is shown whole in its tool tip, unless the owner
// gave the label a tool tip of its own.
#pragma once

#include <QLabel>

namespace tarvel::views::internal {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  // Painted in the secondary label colour of the palette in use.
  void setSecondary(bool secondary) {
    secondary_ = secondary;
    update();
  }

  // The text as painted now (the whole text when it fits).
  QString shownText() const;

  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
  bool secondary_ = false;
};

}  // namespace tarvel::views::internal
