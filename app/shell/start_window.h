// The window shown when the application starts with nothing to open, until
// the Home window takes its place: the application's name and its menu bar,
// from which every application-wide command is at hand.
#pragma once

#include <QMainWindow>

namespace tarvel::shell {

class StartWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StartWindow(QWidget* parent = nullptr);
};

}  // namespace tarvel::shell
