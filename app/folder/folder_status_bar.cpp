#include "app/folder/folder_status_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "app/views/internal/wrapping_label.h"
#include "app/views/symbol_icon.h"
#include "app/views/theme.h"

namespace tarvel::folder {

namespace {

QLabel* smallLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

FolderStatusBar::FolderStatusBar(QWidget* parent) : QWidget(parent) {
  status_ = smallLabel(this);
  info_ = smallLabel(this);
  progressGroup_ = new QWidget(this);
  spinner_ = new QProgressBar(progressGroup_);
  spinner_->setRange(0, 0);
  spinner_->setFixedSize(16, 12);
  spinner_->setTextVisible(false);
  progressLabel_ = smallLabel(progressGroup_);
  progressLabel_->setMaximumWidth(420);
  cancel_ = new QToolButton(progressGroup_);
  cancel_->setIcon(views::secondarySymbolIcon(QStringLiteral("xmark.circle.fill")));
  cancel_->setAutoRaise(true);
  cancel_->setToolTip(QStringLiteral("取消（Esc）"));
  cancel_->setAccessibleName(QStringLiteral("取消"));
  auto* group = new QHBoxLayout(progressGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(6);
  group->addWidget(spinner_);
  group->addWidget(progressLabel_);
  group->addWidget(cancel_);
  progressGroup_->hide();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 2, 8, 2);
  layout->addWidget(status_, 1);
  layout->addSpacing(16);
  layout->addWidget(info_);
  layout->addWidget(progressGroup_);
  setFixedHeight(24);
}

void FolderStatusBar::setProgress(const std::optional<QString>& text) {
  const bool want = text.has_value();
  if (want != progressShown()) {
    progressGroup_->setVisible(want);
    info_->setVisible(!want);
  }
  if (text) {
    progressLabel_->setText(*text);
    progressLabel_->setAccessibleName(*text);
  }
}

FolderPlaceholderView::FolderPlaceholderView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedWidth(120);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignCenter);
  // Titles and details name paths: they wrap rather than widen the window.
  title_ = new views::internal::WrappingLabel(this);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignCenter);
  detail_ = new views::internal::WrappingLabel(this);
  QFont detailFont = detail_->font();
  detailFont.setPixelSize(12);
  detail_->setFont(detailFont);
  detail_->setForegroundRole(QPalette::PlaceholderText);
  detail_->setAlignment(Qt::AlignCenter);
  detail_->setMaximumWidth(460);
  button_ = new QPushButton(this);
  connect(button_, &QPushButton::clicked, this, [this] {
    if (state_.kind == Kind::scanning) {
      if (onCancel) onCancel();
    } else if (onRetry) {
      onRetry();
    }
  });
  // The texts are not centred by the layout: a label placed at its own
  // preferred width there is told its height for the whole column and cut
  // off when it wraps. The title spans the column and centres its lines;
  // the detail sits between stretches, no wider than its text or 460.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 10, 20, 10);
  stack->addStretch(1);
  stack->setSpacing(10);
  stack->addWidget(spinner_, 0, Qt::AlignHCenter);
  stack->addWidget(icon_, 0, Qt::AlignHCenter);
  stack->addWidget(title_);
  auto* detailRow = new QHBoxLayout;
  detailRow->setContentsMargins(0, 0, 0, 0);
  detailRow->addStretch(1);
  detailRow->addWidget(detail_);
  detailRow->addStretch(1);
  stack->addLayout(detailRow);
  stack->addSpacing(16);
  stack->addWidget(button_, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  setState(State{});
}

void FolderPlaceholderView::setState(State state) {
  state_ = std::move(state);
  const bool scanning = state_.kind == Kind::scanning;
  spinner_->setVisible(scanning);
  icon_->setVisible(!scanning);
  paintSymbol();
  const QString title =
      state_.kind == Kind::cancelled ? QStringLiteral("扫描已取消") : state_.title;
  title_->setText(title);
  title_->setAccessibleName(title);
  const QString detail = state_.kind == Kind::cancelled ? QString() : state_.detail;
  detail_->setText(detail);
  detail_->setAccessibleName(detail);
  detail_->setVisible(!detail.isEmpty());
  const QString button = scanning ? QStringLiteral("取消") : QStringLiteral("重新载入");
  button_->setText(button);
  button_->setAccessibleName(button);
  // Escape is the window's own shortcut for stopping (one binding, so it is
  // never ambiguous); Return reloads.
  button_->setShortcut(scanning ? QKeySequence() : QKeySequence(Qt::Key_Return));
}

void FolderPlaceholderView::paintSymbol() {
  // A stopped scan is no failure: it shows a quiet stop sign, not a warning.
  QIcon symbol;
  if (state_.kind == Kind::error) {
    symbol = views::symbolIcon(QStringLiteral("exclamationmark.triangle"),
                               views::resolve(views::ThemeColor::folderError, this));
  } else if (state_.kind == Kind::cancelled) {
    symbol = views::secondarySymbolIcon(QStringLiteral("stop.circle"));
  }
  icon_->setPixmap(symbol.isNull() ? QPixmap()
                                   : symbol.pixmap(QSize(kSymbolSize, kSymbolSize),
                                                   devicePixelRatioF()));
}

void FolderPlaceholderView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The symbol's colour is the palette's: drawn again for light or dark.
  if (event->type() == QEvent::PaletteChange) paintSymbol();
}

}  // namespace tarvel::folder
