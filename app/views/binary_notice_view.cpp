#include "app/views/binary_notice_view.h"

#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/internal/look.h"
#include "app/views/internal/wrapping_label.h"

namespace tarvel::views {

namespace {
constexpr int kIconSize = 40;
}

BinaryNoticeView::BinaryNoticeView(QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      // Paths without spaces wrap inside them rather than widen the window.
      title_(new internal::WrappingLabel(this)),
      details_(new internal::WrappingLabel(this)),
      hexButton_(new QPushButton(QStringLiteral("以十六进制对比打开"), this)) {
  // Clicking the notice takes the focus from the panes it covers.
  setFocusPolicy(Qt::ClickFocus);

  icon_->setAlignment(Qt::AlignCenter);
  // The stack's spacing is 8; 12 after the icon and 16 after the details.
  // As margins, the icon's goes away with the icon.
  icon_->setContentsMargins(0, 0, 0, 12 - 8);
  icon_->setFixedSize(kIconSize, kIconSize + 12 - 8);
  icon_->hide();

  for (QLabel* label : {title_, details_}) label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title_->setFont(internal::systemFont(17, QFont::DemiBold));
  details_->setFont(internal::systemFont(12));
  details_->setContentsMargins(0, 0, 0, 16 - 8);

  hexButton_->setAccessibleName(hexButton_->text());
  hexButton_->setAutoDefault(false);
  connect(hexButton_, &QPushButton::clicked, this, [this] {
    if (std::function<void()> f = onOpenAsHex) f();
  });

  auto* stack = new QVBoxLayout(this);
  // The stack's centre sits 20 above the view's, at least 16 from the sides.
  stack->setContentsMargins(16, 0, 16, 40);
  stack->setSpacing(8);
  stack->addStretch(1);
  stack->addWidget(icon_, 0, Qt::AlignHCenter);
  stack->addWidget(title_);
  stack->addWidget(details_);
  stack->addWidget(hexButton_, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  applyColours();
}

void BinaryNoticeView::setIcon(const QIcon& icon, const QString& description) {
  symbol_ = icon;
  icon_->setAccessibleName(description);
  icon_->setVisible(!icon.isNull());
  paintIcon();
}

void BinaryNoticeView::setTitle(const QString& title) {
  title_->setText(title);
  title_->setAccessibleName(title);
}

void BinaryNoticeView::setDetails(const QString& details) {
  details_->setText(details);
  details_->setAccessibleName(details);
}

void BinaryNoticeView::paintIcon() {
  if (symbol_.isNull()) {
    icon_->clear();
    return;
  }
  icon_->setPixmap(symbol_.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
}

void BinaryNoticeView::applyColours() {
  internal::setRoleColor(details_, QPalette::WindowText, internal::secondaryLabelColor(palette()));
}

void BinaryNoticeView::changeEvent(QEvent* event) {
  // Symbols without a tint of their own follow the palette.
  if (event->type() == QEvent::PaletteChange) {
    applyColours();
    paintIcon();
  }
  QWidget::changeEvent(event);
}

void BinaryNoticeView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), internal::textBackgroundColor(palette()));
}

}  // namespace tarvel::views
