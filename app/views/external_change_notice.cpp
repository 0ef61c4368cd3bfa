/*
 * Lays out a message label and two buttons in one row and forwards clicks to the owner's
 * callbacks. The callbacks are looked up at click time, so they may be set or replaced after
 * construction.
 */
#include "app/views/external_change_notice.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"

namespace tarvel::views {

ExternalChangeNotice::ExternalChangeNotice(QWidget* parent)
    : QWidget(parent),
      label_(new internal::ElidedLabel(Qt::ElideMiddle, this)),
      keep_(new QPushButton(QStringLiteral("保留我的修改"), this)),
      reload_(new QPushButton(QStringLiteral("重新载入"), this)) {
  for (QPushButton* button : {keep_, reload_}) {
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    // A click leaves the focus where the user was typing: the keys after
    // it go on there, also while the click waits its turn.
    button->setFocusPolicy(Qt::TabFocus);
  }
  connect(keep_, &QPushButton::clicked, this, [this] {
    // Calls a copy, so the callback may replace `onKeep` or delete the banner while it runs; an
    // unset callback makes the click do nothing.
    if (std::function<void()> f = onKeep) f();
  });
  connect(reload_, &QPushButton::clicked, this, [this] {
    if (std::function<void()> f = onReload) f();
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(10);
  // Stretch 1 gives the label all spare width; the buttons, at 0, keep their own.
  row->addWidget(label_, 1, Qt::AlignVCenter);
  row->addWidget(keep_, 0, Qt::AlignVCenter);
  row->addWidget(reload_, 0, Qt::AlignVCenter);
  hide();
}

void ExternalChangeNotice::setMessage(const QString& message) {
  label_->setText(message);
  label_->setToolTip(internal::plainToolTip(message));
  label_->setAccessibleName(message);
}

QString ExternalChangeNotice::message() const { return label_->text(); }

void ExternalChangeNotice::setKeepVisible(bool visible) { keep_->setVisible(visible); }

}  // namespace tarvel::views
