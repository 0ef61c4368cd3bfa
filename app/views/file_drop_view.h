// A container that accepts files and folders dragged onto it from a file
// manager: the path bar puts one around each side's field, the text window
// one around each pane. While an acceptable drag hovers, a 3-pixel border
// in the accent colour is drawn over the container's contents.
//
// Only local file URLs count; a drag that carries none (a text clipping, a
// web link) is refused and shows no border, and so is every drag while no
// `onDrop` is set.
//
// Main thread only.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>

class QMimeData;

namespace tarvel::views {

class FileDropView : public QWidget {
 public:
  explicit FileDropView(QWidget* parent = nullptr);

  // Receives the file URLs of a drop; its result is the drop's success.
  std::function<bool(const QList<QUrl>& urls)> onDrop;

  bool highlighted() const noexcept { return highlighted_; }
  void setHighlighted(bool highlighted);
  // Corner radius of the border (the path bar's containers use 6).
  void setCornerRadius(double radius);

  // The local file URLs a drag carries, in order; empty when it has none.
  static QList<QUrl> fileUrls(const QMimeData* data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool highlighted_ = false;
  QWidget* border_;
};

}  // namespace tarvel::views
