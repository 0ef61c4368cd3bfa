/*
 * Builds the header label and the status line for a file pair's window. The status line stores no
 * text of its own: refresh() has text() compose it anew from the followed disk check, the timed
 * message and the window's callback, then puts it in the label. A change in the check or the
 * window's status therefore shows only after a refresh().
 */
#include "app/shell/file_pair_view.h"

#include <QHBoxLayout>

#include "app/platform/timed_message.h"
#include "app/shell/auto_reload.h"
#include "app/views/internal/elided_label.h"

namespace tarvel::shell {

namespace {

constexpr int kLineHeight = 24;

QFont smallFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPixelSize(11);
  return font;
}

}  // namespace

QLabel* makePairHeader(QWidget* parent) {
  auto* header = new views::internal::ElidedLabel(Qt::ElideLeft, parent);
  header->setTextFormat(Qt::PlainText);
  header->setFont(smallFont(header));
  // Of the 24 pixels of height, 5 above and 4 below leave 15 for the 11-pixel font.
  header->setContentsMargins(8, 5, 8, 4);
  header->setFixedHeight(kLineHeight);
  header->setForegroundRole(QPalette::PlaceholderText);
  return header;
}

PairStatusBar::PairStatusBar(QWidget* parent, std::function<QString()> ownStatus)
    : QWidget(parent), ownStatus_(std::move(ownStatus)) {
  // label_ is still null here, so refresh() must not run before the constructor has made it.
  transient_ = new platform::TimedMessage(this, [this] { refresh(); });
  setFixedHeight(kLineHeight);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(10, 0, 10, 0);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(smallFont(label_));
  label_->setForegroundRole(QPalette::PlaceholderText);
  // An explicit minimum replaces the text's own width, so a long status cannot force the window
  // wider.
  label_->setMinimumWidth(40);
  layout_->addWidget(label_, 1);
}

void PairStatusBar::flash(const QString& text, std::chrono::milliseconds duration) {
  transient_->show(text, duration);
  refresh();
}

QString PairStatusBar::text() const {
  QString text;
  // Presence decides, not content: an empty message still hides the sources after it.
  if (reload_ && reload_->status()) {
    text = *reload_->status();
  } else if (const auto& transient = transient_->text()) {
    text = *transient;
  } else if (ownStatus_) {
    text = ownStatus_();
  }
  if (reload_ && reload_->cannotWatch()) {
    if (!text.isEmpty()) text += QString::fromUtf8(kPairJoin);
    text += QString::fromUtf8(kUnwatchedStatus);
  }
  return text;
}

void PairStatusBar::refresh() {
  const QString shown = text();
  label_->setText(shown);
  label_->setAccessibleName(shown);
  // Runs last, so the callback finds the label updated; calling refresh() from it would recurse.
  if (onUpdated) onUpdated();
}

}  // namespace tarvel::shell
