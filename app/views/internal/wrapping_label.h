// A label of plain text that wraps between words and, where one word is
// wider than the line (a path or a file name without spaces), inside that
// word. Its minimum width is that of its widest character, so no text it
// shows can make its window wider than the screen. It stays a QLabel, so
// screen readers and text() still see the whole text.
#pragma once

#include <QLabel>
#include <QStringList>

namespace tarvel::views::internal {

class WrappingLabel final : public QLabel {
 public:
  explicit WrappingLabel(QWidget* parent = nullptr);

  // The lines the text is laid out in when the label is `width` wide.
  QStringList linesAt(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int widestCharacter() const;

  // The widest character of the text last asked about, with the font it
  // was measured in.
  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable int widestCharacter_ = 0;
};

}  // namespace tarvel::views::internal
