#include "app/hex-image/image_compare_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <algorithm>
#include <filesystem>

#include "app/platform/beep.h"
#include "app/platform/state_action.h"
#include "app/shell/error_texts.h"
#include "app/platform/file_names.h"

namespace tarvel::heximage {

namespace {

const char* const kModeTitles[] = {"并排", "差异", "叠加"};
const int kTolerances[] = {0, 1, 2, 4, 8, 16, 32, 64};

struct ToolItem {
  const char* identifier;
  const char* label;
  const char* action;
};

const ToolItem kNavigation[] = {
    {"imagePreviousDifference", "上一处差异", "previousDifference"},
    {"imageNextDifference", "下一处差异", "nextDifference"},
};
const ToolItem kZoom[] = {
    {"imageZoomOut", "缩小", "imageZoomOut"},
    {"imageZoomFit", "缩放到适合窗口", "imageZoomToFit"},
    {"imageZoomActual", "实际大小", "imageZoomToActualSize"},
    {"imageZoomIn", "放大", "imageZoomIn"},
};
const ToolItem kTail[] = {
    {"imageSwapSides", "交换左右", "swapSides"},
    {"imageReload", "重新载入", "reloadDocuments"},
};

const QString kActions[] = {"setImageMode",          "imageZoomIn",        "imageZoomOut",
                            "imageZoomToActualSize", "imageZoomToFit",     "nextDifference",
                            "previousDifference",    "setImageTolerance",  "swapSides",
                            "reloadDocuments",       "openAsHexComparison"};

// Qt sizes a combo box by advances that skip text shaping, which leaves
// out the fallback font of Chinese texts ("容差：0（精确）" lost its last
// character); the box and its open list take the room their texts need.
void fitChoices(QComboBox* box) {
  const QFontMetrics metrics = box->fontMetrics();
  int widest = 0;
  for (int i = 0; i < box->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(box);
  const QSize needed = box->style()->sizeFromContents(
      QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), box);
  box->setMinimumWidth(needed.width());
  // The open list draws its items as menu entries with room for a check
  // mark, which the box's width leaves out.
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth());
}

}  // namespace

ImageCompareWindow::ImageCompareWindow(std::shared_ptr<ImageCompareModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent) {
  content_ = new ImageCompareView(std::move(model), this);
  setCentralWidget(content_);
  toolbar_ = new QToolBar(QStringLiteral("工具栏"), this);
  toolbar_->setObjectName(QStringLiteral("TarvelCompare.ImageCompare"));
  toolbar_->setMovable(false);
  addToolBar(toolbar_);

  auto addItem = [this](const ToolItem& item) {
    auto* a = new QAction(QString::fromUtf8(item.label), this);
    a->setObjectName(QString::fromUtf8(item.identifier));
    a->setToolTip(a->text());
    const QString action = QString::fromUtf8(item.action);
    connect(a, &QAction::triggered, this, [this, action] { performCommand({action, 0}); });
    toolbar_->addAction(a);
  };
  modeGroup_ = new QActionGroup(this);
  for (int i = 0; i < 3; ++i) {
    auto* a = new QAction(QString::fromUtf8(kModeTitles[i]), modeGroup_);
    a->setObjectName(QStringLiteral("imageMode%1").arg(i));
    a->setCheckable(true);
    a->setToolTip(QStringLiteral("看法"));
    // The mode follows the segment's state however it changed; choosing
    // the current one again re-syncs it.
    platform::applyWhenChecked(a, [this, i] {
      if (static_cast<int>(content_->mode()) != i) {
        performCommand({QStringLiteral("setImageMode"), i});
      }
    });
    connect(a, &QAction::triggered, this, [this] { syncToolbar(); });
    toolbar_->addAction(a);
  }
  toolbar_->addSeparator();
  for (const ToolItem& item : kNavigation) addItem(item);
  toolbar_->addSeparator();
  for (const ToolItem& item : kZoom) addItem(item);
  toolbar_->addSeparator();
  tolerance_ = new QComboBox(this);
  tolerance_->setObjectName(QStringLiteral("imageTolerance"));
  for (int t : kTolerances) {
    tolerance_->addItem(
        t == 0 ? QStringLiteral("容差：0（精确）") : QStringLiteral("容差：%1").arg(t), t);
  }
  tolerance_->setToolTip(
      QStringLiteral("四个通道（红、绿、蓝、透明度）差得最多的那个不超过容差，算相同"));
  tolerance_->setAccessibleName(QStringLiteral("容差"));
  fitChoices(tolerance_);
  // Any change of the choice (keys, an assistive tool) applies it.
  connect(tolerance_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int tolerance = tolerance_->itemData(index).toInt();
    if (index < 0 || tolerance == static_cast<int>(content_->model()->tolerance)) return;
    performCommand({QStringLiteral("setImageTolerance"), tolerance});
  });
  toolbar_->addWidget(tolerance_);
  for (const ToolItem& item : kTail) addItem(item);
  platform::keepOneChecked(modeGroup_);
  for (QAction* a : toolbar_->actions()) {
    if (QWidget* w = toolbar_->widgetForAction(a); w && w != tolerance_) {
      w->setAccessibleName(a->text());
    }
  }

  content_->onStateChanged = [this] { syncToolbar(); };
  content_->onComparisonError = [this](const client::CallError& error) {
    QMessageBox* box = shell::errorAlert(error, QStringLiteral("无法比较图片"), this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  };
  setWindowTitle(platform::pairTitle(content_->model()->left.path, content_->model()->right.path));
  resize(1280, 820);
  // Centred on the screen; no saved frame.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  syncToolbar();
}

QAction* ImageCompareWindow::toolbarAction(const QString& identifier) const {
  return findChild<QAction*>(identifier);
}

void ImageCompareWindow::syncToolbar() {
  const auto actions = modeGroup_->actions();
  const int mode = static_cast<int>(content_->mode());
  if (!actions[mode]->isChecked()) actions[mode]->setChecked(true);
  const int index = tolerance_->findData(static_cast<int>(content_->model()->tolerance));
  if (index >= 0) tolerance_->setCurrentIndex(index);
  if (QAction* a = toolbarAction(QStringLiteral("imageNextDifference"))) {
    a->setEnabled(content_->canGoNext());
  }
  if (QAction* a = toolbarAction(QStringLiteral("imagePreviousDifference"))) {
    a->setEnabled(content_->canGoPrevious());
  }
  if (QAction* a = toolbarAction(QStringLiteral("imageZoomIn")))
    a->setEnabled(content_->canZoomIn());
  if (QAction* a = toolbarAction(QStringLiteral("imageZoomOut"))) {
    a->setEnabled(content_->canZoomOut());
  }
}

std::optional<models::SessionDescriptor> ImageCompareWindow::sessionDescriptor() const {
  return content_->model()->sessionDescriptor(imageViewModeName(content_->mode()));
}

QCoro::Task<bool> ImageCompareWindow::requestClose() {
  if (isClosed()) co_return true;
  if (auto* box = findChild<QMessageBox*>(); box && box->isVisible()) {
    raise();
    activateWindow();
    platform::beep();
    co_return false;
  }
  close();
  co_return true;
}

bool ImageCompareWindow::respondsTo(const shell::Command& command) const {
  return std::find(std::begin(kActions), std::end(kActions), command.action) != std::end(kActions);
}

shell::Verdict ImageCompareWindow::validateCommand(const shell::Command& command,
                                                   std::optional<bool>& checked) {
  auto verdict = [](bool enabled) {
    return enabled ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  const QString& a = command.action;
  if (a == "setImageMode") {
    checked = command.tag == static_cast<int>(content_->mode());
    return shell::Verdict::enabled;
  }
  if (a == "setImageTolerance") {
    checked = command.tag == content_->model()->tolerance;
    return shell::Verdict::enabled;
  }
  if (a == "nextDifference") return verdict(content_->canGoNext());
  if (a == "previousDifference") return verdict(content_->canGoPrevious());
  if (a == "imageZoomIn") return verdict(content_->canZoomIn());
  if (a == "imageZoomOut") return verdict(content_->canZoomOut());
  if (a == "openAsHexComparison") return verdict(content_->canOpenAsHex());
  return shell::Verdict::undecided;
}

void ImageCompareWindow::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a == "setImageMode") {
    content_->setModeIndex(command.tag);
  } else if (a == "imageZoomIn") {
    content_->zoomIn();
  } else if (a == "imageZoomOut") {
    content_->zoomOut();
  } else if (a == "imageZoomToActualSize") {
    content_->setZoom(1);
  } else if (a == "imageZoomToFit") {
    content_->zoomToFit();
  } else if (a == "nextDifference") {
    content_->nextDifference();
  } else if (a == "previousDifference") {
    content_->previousDifference();
  } else if (a == "setImageTolerance") {
    content_->setTolerance(command.tag);
  } else if (a == "swapSides") {
    content_->swapSides();
  } else if (a == "reloadDocuments") {
    content_->reloadDocuments();
  } else if (a == "openAsHexComparison") {
    if (onOpenAsHex && content_->canOpenAsHex()) onOpenAsHex();
  }
  syncToolbar();
}

void ImageCompareWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  content_->canvas(api::Side::left)->setFocus(Qt::OtherFocusReason);
  syncToolbar();
  if (!appeared_) {
    appeared_ = true;
    content_->zoomToFit();
    // Never magnify a small picture past 1× to fit.
    if (content_->zoom() > 1) content_->setZoom(1);
  }
}

void ImageCompareWindow::changeEvent(QEvent* event) {
  shell::ComparisonWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && checksDiskOnActivation) {
    content_->autoReload().windowBecameActive();
  }
}

}  // namespace tarvel::heximage
