#include "app/table/table_compare_window.h"

#include <qcoro/qcorotimer.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>

#include "app/models/sessions/session_options.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/state_action.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/error_texts.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_compare_view_controller.h"
#include "app/table/table_options_popover.h"

namespace tarvel::table {

namespace {
const char* const kFilterNames[] = {"全部", "差异", "上下文", "相同"};
}

TableCompareWindow::TableCompareWindow(std::shared_ptr<TableCompareModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent),
      model_(std::move(model)),
      content_(new TableCompareViewController(model_, this)) {
  setCentralWidget(content_);
  setWindowTitle(platform::pairTitle(model_->leftPath(), model_->rightPath()));
  content_->onTitleChanged = [this](const QString& title) {
    setWindowTitle(title);
    refreshToolbar();
  };
  content_->onOpenAsText = [this] { openAsText(); };
  buildToolbar();
  content_->optionsAnchor = [this]() -> std::optional<QRect> {
    QAction* item = toolbarAction(QStringLiteral("showRules"));
    QWidget* button = item ? toolbar_->widgetForAction(item) : nullptr;
    if (!button || !toolbar_->isVisible() || !isVisible()) return std::nullopt;
    return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
  };
  content_->onStatusUpdated = [this] { refreshToolbar(); };
  resize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TableCompareWindow::~TableCompareWindow() = default;

void TableCompareWindow::buildToolbar() {
  toolbar_ = addToolBar(QStringLiteral("表格"));
  toolbar_->setObjectName(QStringLiteral("TarvelCompare.TableCompare"));
  toolbar_->setMovable(false);
  filters_ = new QActionGroup(this);
  filters_->setExclusive(true);
  for (int i = 0; i < 4; ++i) {
    QAction* a = toolbar_->addAction(QString::fromUtf8(kFilterNames[i]));
    a->setCheckable(true);
    a->setChecked(i == 0);
    a->setData(QStringLiteral("setViewFilter"));
    a->setToolTip(QStringLiteral("视图过滤"));
    filters_->addAction(a);
    // The filter follows the segment's state however it changed; choosing
    // the current one again re-syncs it.
    platform::applyWhenChecked(a, [this, i] {
      if (static_cast<int>(content_->state().view.filter) != i) {
        performCommand(shell::Command{QStringLiteral("setViewFilter"), i});
      }
    });
    connect(a, &QAction::triggered, this, [this] { refreshToolbar(); });
  }
  toolbar_->addSeparator();
  const struct {
    const char* text;
    const char* action;
  } buttons[] = {{"上一处差异", "previousDifference"},
                 {"下一处差异", "nextDifference"},
                 {"交换左右", "swapSides"},
                 {"表格选项", "showRules"},
                 {"以文本对比打开", "openAsTextComparison"},
                 {"重新载入", "reloadDocuments"}};
  for (const auto& b : buttons) {
    if (QString::fromLatin1(b.action) == QLatin1String("swapSides")) toolbar_->addSeparator();
    QAction* a = toolbar_->addAction(QString::fromUtf8(b.text));
    a->setToolTip(a->text());
    a->setData(QString::fromLatin1(b.action));
    const QString action = QString::fromLatin1(b.action);
    connect(a, &QAction::triggered, this, [this, action] { performCommand({action, 0}); });
  }
  platform::keepOneChecked(filters_);
  refreshToolbar();
}

QAction* TableCompareWindow::toolbarAction(const QString& action) const {
  for (QAction* a : toolbar_->actions()) {
    if (a->data().toString() == action) return a;
  }
  return nullptr;
}

void TableCompareWindow::refreshToolbar() {
  for (QAction* a : toolbar_->actions()) {
    const QString action = a->data().toString();
    if (action.isEmpty()) continue;
    std::optional<bool> checked;
    const int tag = action == QLatin1String("setViewFilter") ? filters_->actions().indexOf(a) : 0;
    a->setEnabled(content_->validateCommand({action, tag}, checked) != shell::Verdict::disabled);
    if (checked && a->isCheckable()) a->setChecked(*checked);
  }
}

std::optional<models::SessionDescriptor> TableCompareWindow::sessionDescriptor() const {
  return model_->sessionDescriptor(content_->state().view.filter);
}

QCoro::Task<bool> TableCompareWindow::requestClose() {
  if (isClosed()) co_return true;
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) {
      raise();
      activateWindow();
      platform::beep();
      co_return false;
    }
  }
  close();
  co_return true;
}

QCoro::Task<> TableCompareWindow::waitUntilClosed() {
  QPointer<TableCompareWindow> self(this);
  while (self && !self->isClosed()) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(100);
    co_await timer;
  }
}

bool TableCompareWindow::respondsTo(const shell::Command& command) const {
  return content_->respondsTo(command);
}

shell::Verdict TableCompareWindow::validateCommand(const shell::Command& command,
                                                   std::optional<bool>& checked) {
  return content_->validateCommand(command, checked);
}

void TableCompareWindow::performCommand(const shell::Command& command) {
  content_->performCommand(command);
  refreshToolbar();
}

void TableCompareWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  QPointer<TableCompareViewController> content(content_);
  QTimer::singleShot(0, content_, [content] {
    if (content) content->viewDidAppear();
  });
}

bool TableCompareWindow::event(QEvent* event) {
  // Enabled states follow the selection and the runs; cheap to recompute.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::UpdateRequest) {
    refreshToolbar();
  }
  // Coming to the front looks for changes on disk.
  if (event->type() == QEvent::WindowActivate) content_->autoReload().windowBecameActive();
  return shell::ComparisonWindow::event(event);
}

void TableCompareWindow::openAsText() {
  // A window made by the shell's generic opener was not handed the
  // delegate: the application's responder is it.
  if (!delegate) {
    delegate = dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder());
  }
  if (!delegate) return;
  // The text window gets this window's parent; it is recorded like an
  // ordinary request unless that parent is a window that is not recorded.
  delegate->startFileOpener(models::ComparisonKind::text,
                            platform::pathFromBytes(model_->leftPath().c_str()),
                            platform::pathFromBytes(model_->rightPath().c_str()),
                            std::optional<bool>(false), std::nullopt, parentSession.data());
}

QCoro::Task<LoadedTableWindow> loadTableWindow(QString left, QString right,
                                               std::optional<models::SessionDescriptor> session) {
  api::TableFormat format;
  api::TableOptions options = TableCompareModel::defaultOptions();
  if (session && session->table) {
    format = session->table->format();
    options = session->table->options();
  }
  auto opening = TableCompareModel::open(platform::pathBytes(left).toStdString(),
                                         platform::pathBytes(right).toStdString(), format, options);
  client::Outcome<OpenedTable> opened = co_await opening;
  if (!opened) co_return LoadedTableWindow{nullptr, std::move(opened.error())};
  co_return LoadedTableWindow{new TableCompareWindow(std::move(opened->model)), std::nullopt};
}

void applyTableSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session) {
  auto* table = dynamic_cast<TableCompareWindow*>(&window);
  if (!table || !session.table) return;
  table->content()->applyViewFilter(session.table->viewFilter());
  table->refreshToolbar();
}

QCoro::Task<> openTableComparison(shell::AppDelegate& delegate, QString left, QString right,
                                  std::optional<bool> origin,
                                  std::optional<models::SessionDescriptor> session,
                                  QPointer<shell::ComparisonWindow> parent) {
  QPointer<shell::AppDelegate> guarded(&delegate);
  auto loading = loadTableWindow(std::move(left), std::move(right), session);
  LoadedTableWindow loaded = co_await loading;
  if (!loaded.window) {
    QMessageBox* alert = shell::errorAlert(*loaded.error, QStringLiteral("无法打开对比"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    co_return;
  }
  if (!guarded) {
    delete loaded.window;
    co_return;
  }
  loaded.window->delegate = guarded;
  loaded.window->parentSession = parent;
  guarded->present(loaded.window, origin);
  if (session) applyTableSession(*loaded.window, *session);
}

}  // namespace tarvel::table
