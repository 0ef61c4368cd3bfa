/*
 * Takes drags that carry local files, passes their URLs to `onDrop`, and shows a border while they
 * hover. Enter and move apply the same test; enter turns the highlight on, leave and drop turn it
 * off. The border is a child widget that follows the container's size.
 */
#include "app/views/file_drop_view.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "app/views/internal/look.h"

namespace tarvel::views {

namespace {

constexpr double kBorderWidth = 3;

// Drawn above the container's children, so a pane that fills the container
// does not hide it; the mouse passes through.
class DropBorder final : public QWidget {
 public:
  explicit DropBorder(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  double radius = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so an inset of 1.5 keeps the whole 3-pixel stroke inside the
    // widget.
    const double inset = kBorderWidth / 2;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.setPen(QPen(internal::accentColor(palette()), kBorderWidth));
    painter.drawPath(path);
  }
};

}  // namespace

FileDropView::FileDropView(QWidget* parent) : QWidget(parent), border_(new DropBorder(this)) {
  setAcceptDrops(true);
}

void FileDropView::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  border_->setGeometry(rect());
  // Children added after the constructor stack above the border, so it is raised again at each
  // change.
  border_->raise();
  border_->setVisible(highlighted);
}

void FileDropView::setCornerRadius(double radius) {
  // The member is a plain QWidget pointer because DropBorder is local to this file; the cast holds
  // since the constructor creates it as one.
  static_cast<DropBorder*>(border_)->radius = radius;
  border_->update();
}

QList<QUrl> FileDropView::fileUrls(const QMimeData* data) {
  QList<QUrl> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.append(url);
  }
  return files;
}

void FileDropView::dragEnterEvent(QDragEnterEvent* event) {
  if (!onDrop || fileUrls(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  setHighlighted(true);
  // Copy is set whatever the source proposed: after a move, a source may delete its originals.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void FileDropView::dragMoveEvent(QDragMoveEvent* event) {
  if (!onDrop || fileUrls(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void FileDropView::dragLeaveEvent(QDragLeaveEvent*) { setHighlighted(false); }

void FileDropView::dropEvent(QDropEvent* event) {
  // Cleared here because Qt sends no leave event after a drop, and before the callback, which may
  // destroy this view.
  setHighlighted(false);
  const QList<QUrl> urls = fileUrls(event->mimeData());
  // A copy: the callback may replace itself or drop the view.
  std::function<bool(const QList<QUrl>&)> drop = onDrop;
  // A false result falls through to `ignore`, so the drop counts as refused.
  if (!urls.isEmpty() && drop && drop(urls)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void FileDropView::resizeEvent(QResizeEvent*) { border_->setGeometry(rect()); }

}  // namespace tarvel::views
