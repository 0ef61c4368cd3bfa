// The small busy indicator of sheets and status lines: twelve spokes of
// fading strength that turn while work runs. Hidden while stopped, so a
// stopped spinner takes no room where the layout lets it go.
//
// Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace tarvel::views {

class Spinner final : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(QWidget* parent = nullptr);

  // Shows the spinner and turns it; stop() halts and hides it.
  void start();
  void stop();
  bool isSpinning() const { return spinning_; }

  // The spoke drawn strongest, 0 to 11; one step on each turn.
  int phase() const { return phase_; }
  void advance();

  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int phase_ = 0;
  bool spinning_ = false;
};

}  // namespace tarvel::views
