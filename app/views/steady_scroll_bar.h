// A scroll bar that repaints for a new range or new steps only when what it
// shows changes: its handle's place and size, or whether it stands at an
// end. Typing at the end of the widest line grows the document, and so the
// range, by a character each key, which moves the handle by less than a
// pixel on a long line; a plain scroll bar repaints all of itself anyway.
// A new value always repaints.
//
// Main thread only, like every widget.
#pragma once

#include <QRect>
#include <QScrollBar>
#include <optional>

namespace tarvel::views {

class SteadyScrollBar final : public QScrollBar {
 public:
  explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Look {
    QRect handle;
    bool atStart = false;
    bool atEnd = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  std::optional<Look> painted_;  // as last painted
};

}  // namespace tarvel::views
