// The window shown when the application starts with nothing to open, until
// the Home window takes its place: the application's name and its menu bar,
// from which every application-wide command is at hand. Files dropped on it
// are compared.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

namespace tarvel::shell {

class StartWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StartWindow(QWidget* parent = nullptr);

  // Files dropped on the window (absolute paths, in order; other URLs are
  // left out); answers whether the drop is taken. Called once the drop has
  // been made, and answers at once.
  std::function<bool(const QStringList& files)> onDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace tarvel::shell
