#include "app/hex-image/hex_compare_window.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>

#include "app/platform/beep.h"
#include "app/platform/state_action.h"
#include "app/shell/error_texts.h"
#include "app/platform/file_names.h"

namespace tarvel::heximage {

namespace {

const char* const kFilterTitles[] = {"全部", "差异", "上下文", "相同"};

struct ToolItem {
  const char* identifier;
  const char* label;
  const char* action;
  bool checkable;
};

const ToolItem kToolItems[] = {
    {"hexPreviousDifference", "上一处差异", "previousDifference", false},
    {"hexNextDifference", "下一处差异", "nextDifference", false},
    {"hexSwapSides", "交换左右", "swapSides", false},
    {"hexAlignment", "对齐插入与删除", "toggleHexAlignment", true},
    {"hexOpenAsText", "以文本对比打开", "openAsTextComparison", false},
    {"hexReload", "重新载入", "reloadDocuments", false},
};

const QString kActions[] = {
    "nextDifference",    "previousDifference", "firstDifference",      "lastDifference",
    "switchToOtherSide", "setViewFilter",      "toggleOverviewRuler",  "swapSides",
    "reloadDocuments",   "toggleHexAlignment", "openAsTextComparison", "openAsImageComparison"};

}  // namespace

HexCompareWindow::HexCompareWindow(std::shared_ptr<HexCompareModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent) {
  content_ = new HexCompareView(std::move(model), this);
  setCentralWidget(content_);
  setWindowTitle(platform::pairTitle(content_->model()->leftPath(), content_->model()->rightPath()));

  toolbar_ = new QToolBar(QStringLiteral("工具栏"), this);
  toolbar_->setObjectName(QStringLiteral("TarvelCompare.HexCompare"));
  toolbar_->setMovable(false);
  addToolBar(toolbar_);

  filterGroup_ = new QActionGroup(this);
  filterGroup_->setExclusive(true);
  for (int i = 0; i < 4; ++i) {
    auto* a = new QAction(QString::fromUtf8(kFilterTitles[i]), filterGroup_);
    a->setCheckable(true);
    a->setData(i);
    a->setObjectName(QStringLiteral("hexViewFilter%1").arg(i));
    a->setToolTip(QStringLiteral("视图过滤"));
    toolbar_->addAction(a);
    // The filter follows the segment's state however it changed; choosing
    // the current one again re-syncs it.
    platform::applyWhenChecked(a, [this, i] {
      if (static_cast<int>(content_->state()->view.filter) != i) {
        performCommand({QStringLiteral("setViewFilter"), i});
      }
    });
    connect(a, &QAction::triggered, this, [this] { syncToolbar(); });
  }
  filterGroup_->actions().front()->setChecked(true);
  toolbar_->addSeparator();
  for (const ToolItem& item : kToolItems) {
    auto* a = new QAction(QString::fromUtf8(item.label), this);
    a->setObjectName(QString::fromUtf8(item.identifier));
    a->setToolTip(a->text());
    a->setCheckable(item.checkable);
    const QString action = QString::fromUtf8(item.action);
    if (item.checkable) {
      // A switch acts when its state differs from the window's, however
      // it was toggled.
      connect(a, &QAction::toggled, this, [this, action](bool on) {
        std::optional<bool> checked;
        if (validateCommand({action, 0}, checked) == shell::Verdict::disabled) return;
        if (checked && *checked != on) performCommand({action, 0});
      });
    } else {
      connect(a, &QAction::triggered, this, [this, action] { performCommand({action, 0}); });
    }
    toolbar_->addAction(a);
  }
  platform::keepOneChecked(filterGroup_);
  for (QAction* a : toolbar_->actions()) {
    if (QWidget* w = toolbar_->widgetForAction(a)) w->setAccessibleName(a->text());
  }

  content_->onFilterChanged = [this](models::ViewFilter) { syncToolbar(); };
  content_->onStatusUpdated = [this] {
    if (toolbar_ && filterGroup_) syncToolbar();
  };
  content_->onComparisonError = [this](const client::CallError& error) {
    QMessageBox* box = shell::errorAlert(error, QStringLiteral("无法比较文件"), this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  };
  resize(1280, 820);
  // Centred on the screen; no saved frame.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  syncToolbar();
}

QAction* HexCompareWindow::toolbarAction(const QString& identifier) const {
  return findChild<QAction*>(identifier);
}

void HexCompareWindow::syncToolbar() {
  const int filter = static_cast<int>(content_->state()->view.filter);
  const auto actions = filterGroup_->actions();
  if (filter >= 0 && filter < actions.size() && !actions[filter]->isChecked()) {
    actions[filter]->setChecked(true);
  }
  // Every button follows its command's validation (swap and reload wait
  // for a running comparison, navigation for a next section).
  for (const ToolItem& item : kToolItems) {
    QAction* a = toolbarAction(QString::fromUtf8(item.identifier));
    if (!a) continue;
    std::optional<bool> checked;
    a->setEnabled(validateCommand({QString::fromUtf8(item.action), 0}, checked) !=
                  shell::Verdict::disabled);
    if (checked && a->isCheckable()) a->setChecked(*checked);
  }
}

std::optional<models::SessionDescriptor> HexCompareWindow::sessionDescriptor() const {
  return content_->model()->sessionDescriptor(content_->state()->view.filter);
}

QCoro::Task<bool> HexCompareWindow::requestClose() {
  if (isClosed()) co_return true;
  if (findChild<QMessageBox*>() && findChild<QMessageBox*>()->isVisible()) {
    raise();
    activateWindow();
    platform::beep();
    co_return false;
  }
  close();
  co_return true;
}

bool HexCompareWindow::respondsTo(const shell::Command& command) const {
  return std::find(std::begin(kActions), std::end(kActions), command.action) != std::end(kActions);
}

shell::Verdict HexCompareWindow::validateCommand(const shell::Command& command,
                                                 std::optional<bool>& checked) {
  auto verdict = [](bool enabled) {
    return enabled ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  const QString& a = command.action;
  if (a == "nextDifference") return verdict(content_->canGoNext());
  if (a == "previousDifference") return verdict(content_->canGoPrevious());
  if (a == "firstDifference" || a == "lastDifference") {
    return verdict(content_->canGoFirstOrLast());
  }
  if (a == "setViewFilter") {
    checked = command.tag == static_cast<int>(content_->state()->view.filter);
    return shell::Verdict::enabled;
  }
  if (a == "toggleOverviewRuler") {
    checked = content_->isOverviewRulerShown();
    return shell::Verdict::enabled;
  }
  if (a == "toggleHexAlignment") {
    checked = content_->model()->aligned;
    return shell::Verdict::enabled;
  }
  if (a == "swapSides" || a == "reloadDocuments") return verdict(!content_->isComparing());
  if (a == "openAsImageComparison") return verdict(content_->canOpenAsImage());
  return shell::Verdict::undecided;
}

void HexCompareWindow::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a == "nextDifference") {
    content_->nextDifference();
  } else if (a == "previousDifference") {
    content_->previousDifference();
  } else if (a == "firstDifference") {
    content_->firstDifference();
  } else if (a == "lastDifference") {
    content_->lastDifference();
  } else if (a == "switchToOtherSide") {
    content_->switchToOtherSide();
  } else if (a == "setViewFilter") {
    content_->setViewFilterIndex(command.tag);
  } else if (a == "toggleOverviewRuler") {
    content_->toggleOverviewRuler();
  } else if (a == "swapSides") {
    content_->swapSides();
  } else if (a == "reloadDocuments") {
    content_->reloadDocuments();
  } else if (a == "toggleHexAlignment") {
    content_->toggleHexAlignment();
  } else if (a == "openAsTextComparison") {
    if (content_->onOpenAsText) content_->onOpenAsText();
  } else if (a == "openAsImageComparison") {
    if (content_->onOpenAsImage && content_->canOpenAsImage()) content_->onOpenAsImage();
  }
  syncToolbar();
}

void HexCompareWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  // The first appearance starts at the first difference; later ones (a
  // window brought back from the dock, say) keep where the user was.
  if (!appeared_) {
    appeared_ = true;
    content_->grid(api::Side::left)->setFocus(Qt::OtherFocusReason);
    content_->showFirstDifference();
  }
  syncToolbar();
}

void HexCompareWindow::changeEvent(QEvent* event) {
  shell::ComparisonWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && checksDiskOnActivation) {
    content_->autoReload().windowBecameActive();
  }
}

}  // namespace tarvel::heximage
