/*
 * Wraps one table comparison in a window and opens such windows for a pair of files. Opening runs
 * in order: the model is loaded asynchronously, the window is built around it, the delegate and
 * parent session are set, the window is presented, and a stored view filter is applied last. The
 * window and its view controller share the model; the filter lives in the controller's state.
 * Commands go straight to the controller, and the toolbar is synced again after each one and
 * whenever the controller reports a new title or status.
 */
#include "app/table/table_compare_window.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include "app/models/sessions/session_options.h"
#include "app/platform/file_names.h"
#include "app/shell/app_delegate.h"
#include "app/shell/error_texts.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_compare_view_controller.h"
#include "app/table/table_options_popover.h"

namespace tarvel::table {

namespace {

const char* const kFilterNames[] = {"全部", "差异", "上下文", "相同"};

using ToolItem = shell::FilePairWindow::ToolItem;

const ToolItem kNavigation[] = {
    {"tablePreviousDifference", "上一处差异", "arrow.up", "previousDifference"},
    {"tableNextDifference", "下一处差异", "arrow.down", "nextDifference"},
};
// The first string identifies the item: the constructor looks up "tableOptions" by it to place the
// options popover, so the two must stay equal.
const ToolItem kTail[] = {
    {"tableSwapSides", "交换左右", "arrow.left.arrow.right", "swapSides"},
    {"tableOptions", "表格选项", "slider.horizontal.3", "showRules"},
    {"tableOpenAsText", "以文本对比打开", "doc.plaintext", "openAsTextComparison"},
    {"tableReload", "重新载入", "arrow.clockwise", "reloadDocuments"},
};

}  // namespace

// The base is initialised before the members, so the controller copies the shared pointer while
// `model` is still filled, and only then is it moved into model_. The cast of centralWidget()
// relies on the base having installed that same controller as the central widget.
TableCompareWindow::TableCompareWindow(std::shared_ptr<TableCompareModel> model, QWidget* parent)
    : shell::FilePairWindow(new TableCompareViewController(model), parent),
      model_(std::move(model)),
      content_(static_cast<TableCompareViewController*>(centralWidget())) {
  setWindowTitle(platform::pairTitle(model_->leftPath(), model_->rightPath()));
  content_->onTitleChanged = [this](const QString& title) {
    setWindowTitle(title);
    syncToolbar();
  };
  // The delegate and parent session are read when the command runs, since openTableComparison sets
  // them only after construction.
  content_->onOpenAsText = [this] {
    shell::openPairAs(delegate.data(), models::ComparisonKind::text, model_->leftPath(),
                      model_->rightPath(), parentSession.data());
  };
  buildToolbar(QStringLiteral("表格"), QStringLiteral("TarvelCompare.TableCompare"),
               QStringLiteral("arrow.left.and.right"));
  addSegments(QStringLiteral("tableViewFilter"), kFilterNames, QStringLiteral("setViewFilter"),
              QStringLiteral("视图过滤"));
  toolbar()->addSeparator();
  addItems(kNavigation);
  toolbar()->addSeparator();
  addItems(kTail);
  finishToolbar();
  // Worked out at each call because the button moves with the window. Without a visible toolbar
  // button there is no rectangle to anchor to.
  content_->optionsAnchor = [this]() -> std::optional<QRect> {
    QAction* item = toolbarAction(QStringLiteral("tableOptions"));
    QWidget* button = item ? toolbar()->widgetForAction(item) : nullptr;
    if (!button || !toolbar()->isVisible() || !isVisible()) return std::nullopt;
    return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
  };
  content_->onStatusUpdated = [this] { syncToolbar(); };
}

TableCompareWindow::~TableCompareWindow() = default;

std::optional<models::SessionDescriptor> TableCompareWindow::sessionDescriptor() const {
  return model_->sessionDescriptor(content_->state().view.filter);
}

bool TableCompareWindow::respondsTo(const shell::Command& command) const {
  return content_->respondsTo(command);
}

shell::Verdict TableCompareWindow::validateCommand(const shell::Command& command,
                                                   std::optional<bool>& checked) {
  return content_->validateCommand(command, checked);
}

// A command may change what the toolbar shows, so it is synced after the controller is done.
void TableCompareWindow::performCommand(const shell::Command& command) {
  content_->performCommand(command);
  syncToolbar();
}

shell::AutoReload& TableCompareWindow::autoReload() const { return content_->autoReload(); }

void TableCompareWindow::firstAppearance() {
  // Once the window has laid out its grids, so the difference is scrolled
  // to within their real size.
  QPointer<TableCompareViewController> content(content_);
  // The timer has content_ as its context, so it is dropped if the controller is destroyed before
  // the event loop comes round.
  QTimer::singleShot(0, content_, [content] {
    if (content) content->viewDidAppear();
  });
}

// Paths and session are taken by value so that they outlive the suspension. The result holds
// either a window, which the caller then owns, or an error.
QCoro::Task<LoadedTableWindow> loadTableWindow(QString left, QString right,
                                               std::optional<models::SessionDescriptor> session) {
  api::TableFormat format;
  api::TableOptions options = TableCompareModel::defaultOptions();
  if (session && session->table) {
    format = session->table->format();
    options = session->table->options();
    // The stored rules less the patterns the engine refuses, which the
    // opener names, rather than no comparison at all.
    options.rules = models::usableRules(session->table->rules).rules;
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
  table->syncToolbar();
}

// The delegate comes by reference and may be destroyed while the files load, so a guarded pointer
// is taken before the first co_await and used from there on.
QCoro::Task<> openTableComparison(shell::AppDelegate& delegate, QString left, QString right,
                                  std::optional<bool> origin,
                                  std::optional<models::SessionDescriptor> session,
                                  QPointer<shell::ComparisonWindow> parent) {
  QPointer<shell::AppDelegate> guarded(&delegate);
  auto loading = loadTableWindow(std::move(left), std::move(right), session);
  LoadedTableWindow loaded = co_await loading;
  if (!loaded.window) {
    QMessageBox* alert = shell::errorAlert(*loaded.error, QStringLiteral("无法打开对比"));
    // open() returns at once, so the alert has to free itself when closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    co_return;
  }
  // The loaded window has no parent and was never presented, so nothing else would delete it.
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
