// A window's frame remembered between runs under a settings key: saved as
// "x y width height" a moment after the user moves or resizes the window and
// when it hides, put back when the window is made. A stored frame smaller
// than the window's minimum, unreadable, or on no screen any more is left
// alone, so the window keeps the place its maker gave it; one that reaches
// past its screen is cut to it and moved inside.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

class QWidget;

namespace tarvel::platform {

class FrameAutosave final : public QObject {
 public:
  // Watches `window` (and goes with it); restores the stored frame at once.
  // `minimum` is the least frame size worth restoring.
  FrameAutosave(QWidget* window, QString key, QSize minimum);

  // Writes the window's frame to the settings now.
  void save();
  // Puts the stored frame back; false when there is none fit to restore.
  bool restore();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QString key_;
  QSize minimum_;
  // Saves once moving or resizing has paused.
  QTimer pause_;
};

}  // namespace tarvel::platform
