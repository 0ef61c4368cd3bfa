// The application delegate's side of the Home window: making it, and the
// signals of the two stores it shows.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QUrl>

#include "app/platform/file_names.h"
#include "app/shell/app_delegate.h"
#include "app/shell/store_signals.h"

namespace tarvel::shell {
namespace {

// Stands in for the Home window where the Home library is not linked: it
// has the title and takes drops, which is all the delegate relies on.
class HomeStandIn final : public QMainWindow {
 public:
  explicit HomeStandIn(std::function<bool(const QStringList&)> drop) : drop_(std::move(drop)) {
    setWindowTitle(QStringLiteral("主页"));
    setCentralWidget(new QWidget(this));
    resize(900, 560);
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) files.append(platform::localFilePath(url));
    if (drop_ && drop_(files))
      event->acceptProposedAction();
    else
      event->ignore();
  }

 private:
  std::function<bool(const QStringList&)> drop_;
};

}  // namespace

StoreSignals& AppDelegate::storeSignals() {
  if (!storeSignals_) {
    storeSignals_ = std::make_unique<StoreSignals>();
    storeSignals_->attach(&sessionStore(), &recentComparisons());
  }
  return *storeSignals_;
}

QWidget* AppDelegate::makeHomeWindow() {
  if (kinds_.home) return kinds_.home(*this);
  return new HomeStandIn(homeActions().drop);
}

}  // namespace tarvel::shell
