#include "app/platform/alert_width.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <algorithm>

namespace tarvel::platform {
namespace {

constexpr char kFitterName[] = "tarvelAlertFit";
// Where Qt starts to wrap a message box's title.
constexpr int kWidestText = 500;

bool isPlain(const QLabel& label) {
  return label.textFormat() == Qt::PlainText ||
         (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
}

// The width the longest line of the label's text takes unwrapped.
int naturalWidth(const QLabel& label) {
  const QFontMetrics metrics(label.font());
  int widest = 0;
  for (const QString& line : label.text().split(u'\n'))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest + label.contentsMargins().left() + label.contentsMargins().right();
}

class AlertFitter final : public QObject {
 public:
  explicit AlertFitter(QMessageBox* box) : QObject(box), box_(box) {
    setObjectName(QLatin1String(kFitterName));
    box->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Before the box's own show handling, which sizes it by its labels'
    // minimum widths.
    if (watched == box_ && event->type() == QEvent::Show) fit();
    return false;
  }

 private:
  void fit() {
    auto* informative = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative == nullptr) return;
    informative->setMinimumWidth(0);
    if (informative->isHidden() || informative->text().isEmpty() || !isPlain(*informative)) return;
    const QScreen* screen = box_->screen() ? box_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const int wanted = std::min(naturalWidth(*informative),
                                alertTextWidthLimit(screen->availableGeometry().width()));
    // A word wider than that is left to Qt, which breaks it anywhere once
    // it would make the box too wide; a minimum width below it would stop
    // that and cut the word off.
    if (informative->minimumSizeHint().width() <= wanted) informative->setMinimumWidth(wanted);
  }

  QMessageBox* box_;
};

}  // namespace

int alertTextWidthLimit(int available) { return std::min(available / 2, kWidestText); }

void fitAlertWidth(QMessageBox* box) {
  if (box == nullptr ||
      box->findChild<QObject*>(QLatin1String(kFitterName), Qt::FindDirectChildrenOnly))
    return;
  new AlertFitter(box);
}

QMessageBox* plainAlert(const QString& text, const QString& informative) {
  auto* alert = new QMessageBox;
  alert->setIcon(QMessageBox::Warning);
  alert->setTextFormat(Qt::PlainText);
  alert->setText(text);
  alert->setInformativeText(informative);
  if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  alert->setAccessibleName(text);
  alert->setStandardButtons(QMessageBox::Ok);
  fitAlertWidth(alert);
  return alert;
}

}  // namespace tarvel::platform
