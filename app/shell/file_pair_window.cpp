#include "app/shell/file_pair_window.h"

#include <qcoro/qcorotimer.h>

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>

#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/sheet.h"
#include "app/platform/state_action.h"
#include "app/shell/app_delegate.h"
#include "app/shell/auto_reload.h"
#include "app/shell/command_router.h"
#include "app/shell/error_texts.h"
#include "app/views/symbol_icon.h"

namespace tarvel::shell {

namespace {

// Where an item keeps the command it sends and the command's tag.
constexpr char kTagProperty[] = "tarvelTag";

}  // namespace

FilePairWindow::FilePairWindow(QWidget* content, QWidget* parent) : ComparisonWindow(parent) {
  setCentralWidget(content);
  resize(kWidth, kHeight);
  centreOnScreen();
}

void FilePairWindow::buildToolbar(const QString& title, const QString& identifier,
                                  const QString& fallbackSymbol) {
  toolbar_ = new QToolBar(title, this);
  toolbar_->setObjectName(identifier);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  // Symbols only; the segments, which have none, show their titles.
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  fallbackSymbol_ = fallbackSymbol;
  addToolBar(toolbar_);
}

QActionGroup* FilePairWindow::addSegments(const QString& identifierPrefix,
                                          std::span<const char* const> titles,
                                          const QString& action, const QString& toolTip) {
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < static_cast<int>(titles.size()); ++i) {
    auto* a = new QAction(QString::fromUtf8(titles[static_cast<std::size_t>(i)]), group);
    a->setObjectName(identifierPrefix + QString::number(i));
    a->setCheckable(true);
    a->setChecked(i == 0);
    a->setData(action);
    a->setProperty(kTagProperty, i);
    a->setToolTip(toolTip);
    toolbar_->addAction(a);
    // The window follows the segment's state however it changed; choosing
    // the current one again re-syncs it.
    platform::applyWhenChecked(a, [this, action, i] {
      std::optional<bool> current;
      validateCommand({action, i}, current);
      if (!current.value_or(false)) performCommand({action, i});
    });
    connect(a, &QAction::triggered, this, [this] { syncToolbar(); });
  }
  segments_.push_back(group);
  return group;
}

void FilePairWindow::addItems(std::span<const ToolItem> items) {
  for (const ToolItem& item : items) {
    auto* a = new QAction(QString::fromUtf8(item.label), this);
    a->setObjectName(QString::fromUtf8(item.identifier));
    a->setToolTip(a->text());
    a->setIcon(views::symbolIconOr(QString::fromUtf8(item.symbol), fallbackSymbol_));
    a->setCheckable(item.checkable);
    const QString action = QString::fromUtf8(item.action);
    a->setData(action);
    a->setProperty(kTagProperty, 0);
    if (item.checkable) {
      connect(a, &QAction::toggled, this, [this, action](bool on) {
        std::optional<bool> checked;
        if (validateCommand({action, 0}, checked) == Verdict::disabled) return;
        if (checked && *checked != on) performCommand({action, 0});
      });
    } else {
      connect(a, &QAction::triggered, this, [this, action] { performCommand({action, 0}); });
    }
    toolbar_->addAction(a);
  }
}

void FilePairWindow::finishToolbar() {
  for (QActionGroup* group : segments_) platform::keepOneChecked(group);
  // Buttons are found by their text, as their items are.
  for (QAction* a : toolbar_->actions()) {
    QWidget* w = toolbar_->widgetForAction(a);
    if (w && !a->text().isEmpty()) w->setAccessibleName(a->text());
  }
  syncToolbar();
}

QAction* FilePairWindow::toolbarAction(const QString& key) const {
  if (!toolbar_) return nullptr;
  const QList<QAction*> actions = toolbar_->actions();
  for (QAction* a : actions) {
    if (a->objectName() == key) return a;
  }
  for (QAction* a : actions) {
    if (a->data().toString() == key) return a;
  }
  return nullptr;
}

void FilePairWindow::syncToolbar() {
  if (!toolbar_) return;
  // Every item follows its command's validation (navigation waits for a
  // next difference, swap and reload for a running comparison).
  for (QAction* a : toolbar_->actions()) {
    const QString action = a->data().toString();
    if (action.isEmpty()) continue;
    std::optional<bool> checked;
    a->setEnabled(validateCommand({action, a->property(kTagProperty).toInt()}, checked) !=
                  Verdict::disabled);
    if (checked && a->isCheckable() && a->isChecked() != *checked) a->setChecked(*checked);
  }
  syncControls();
}

QCoro::Task<bool> FilePairWindow::requestClose() {
  if (isClosed()) co_return true;
  if (platform::hasSheetOrDialog(this)) {
    raise();
    activateWindow();
    platform::beep();
    co_return false;
  }
  close();
  co_return true;
}

QCoro::Task<> FilePairWindow::waitUntilClosed() {
  QPointer<FilePairWindow> self(this);
  while (self && !self->isClosed()) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(100);
    co_await timer;
  }
}

void FilePairWindow::showComparisonError(const ErrorValue& error, const QString& title) {
  QMessageBox* box = errorAlert(error, title, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void FilePairWindow::showEvent(QShowEvent* event) {
  ComparisonWindow::showEvent(event);
  if (!appeared_) {
    appeared_ = true;
    firstAppearance();
  }
  syncToolbar();
}

bool FilePairWindow::event(QEvent* event) {
  // Enabled states follow the selection and the runs; cheap to recompute.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::UpdateRequest) {
    syncToolbar();
  }
  // Coming to the front looks for changes on disk.
  if (event->type() == QEvent::WindowActivate && checksDiskOnActivation) {
    autoReload().windowBecameActive();
  }
  return ComparisonWindow::event(event);
}

void openPairAs(AppDelegate* delegate, models::ComparisonKind kind, const std::string& left,
                const std::string& right, ComparisonWindow* parent) {
  // A window made by the shell's generic opener was not handed the
  // delegate: the application's responder is it.
  if (!delegate) delegate = dynamic_cast<AppDelegate*>(CommandRouter::applicationResponder());
  if (!delegate) return;
  // With a parent the opener decides: recorded only when the parent is.
  delegate->startFileOpener(kind, platform::pathFromBytes(left.c_str()),
                            platform::pathFromBytes(right.c_str()), std::optional<bool>(false),
                            std::nullopt, parent);
}

}  // namespace tarvel::shell
