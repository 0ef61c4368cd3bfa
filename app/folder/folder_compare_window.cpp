#include "app/folder/folder_compare_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QShortcut>
#include <QStyle>
#include <algorithm>
#include <filesystem>

#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/models/folder/folder_display.h"
#include "app/platform/file_names.h"
#include "app/platform/sheet.h"
#include "app/platform/state_action.h"
#include "app/shell/command_router.h"
#include "app/views/symbol_icon.h"
#include "app/views/waiting_input.h"

namespace tarvel::folder {

FolderCompareWindow::FolderCompareWindow(std::unique_ptr<FolderCompareModel> model, QWidget* parent)
    : ComparisonWindow(parent) {
  content_ = new FolderCompareViewController(std::move(model), this);
  ops::FolderOperations::of(content_);  // the item operations and the context menu
  setCentralWidget(content_);
  setWindowTitle(platform::pairTitle(content_->model().left(), content_->model().right()));
  resize(kWidth, kHeight);
  setMinimumSize(720, 360);
  centreOnScreen();

  toolbar_ = new QToolBar(QStringLiteral("工具栏"), this);
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  addToolBar(toolbar_);
  filters_ = new QActionGroup(this);
  filters_->setExclusive(true);
  static const char* const kFilterNames[] = {"全部", "差异", "相同", "孤立项"};
  for (int segment = 0; segment < 4; ++segment) {
    QAction* action = toolbar_->addAction(QString::fromUtf8(kFilterNames[segment]));
    action->setCheckable(true);
    action->setToolTip(QStringLiteral("视图过滤"));
    filters_->addAction(action);
    const api::DisplayFilter filter = models::FolderFilterTag::segments[segment];
    // The filter follows the segment's state however it changed; choosing
    // the current segment again re-syncs it with the model. Chosen while
    // something waits, or while the tree reloads, it takes its turn as the
    // menu's filter items do.
    platform::applyWhenChecked(action, [this, filter] {
      QPointer<FolderCompareWindow> self(this);
      if (content_->keepInLine([self, filter](FolderCompareViewController&) {
            if (!self) return;
            self->content_->setViewFilter(filter);
            self->updateToolbar();
          })) {
        return;
      }
      content_->setViewFilter(filter);
    });
    connect(action, &QAction::triggered, this, [this] { updateToolbar(); });
  }
  addToolbarSpace(false);
  // Buttons send their command through the router, as the menu items do, and
  // are enabled as the router finds them.
  const auto button = [this](const char* text, const char* action, const QIcon& icon) {
    QAction* item = toolbar_->addAction(icon, QString::fromUtf8(text));
    item->setToolTip(QString::fromUtf8(text));
    const QString command = QString::fromLatin1(action);
    commandItems_.push_back({item, command});
    connect(item, &QAction::triggered, this, [this, command] {
      shell::CommandRouter::perform(this, shell::Command{command, 0});
      updateToolbar();
    });
    return item;
  };
  rescan_ = button("重新载入", "reloadDocuments", style()->standardIcon(QStyle::SP_BrowserReload));
  compareContents_ = button("比较内容", "compareContents",
                            style()->standardIcon(QStyle::SP_FileDialogContentsView));
  synchronize_ = button("同步文件夹", "synchronizeFolders",
                        views::symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")));
  addToolbarSpace(false);
  copyToLeft_ =
      button("复制到左侧", "copyToLeft", views::symbolIcon(QStringLiteral("chevron.left")));
  copyToRight_ =
      button("复制到右侧", "copyToRight", views::symbolIcon(QStringLiteral("chevron.right")));
  addToolbarSpace(true);
  swap_ =
      button("交换左右", "swapSides", views::symbolIcon(QStringLiteral("arrow.left.arrow.right")));
  rules_ =
      button("比较规则", "showRules", style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  // Not on the toolbar by default (and the toolbar is not customised here);
  // kept as the window's actions beside their menu items.
  // They send their commands as the menu items do, and so take their turn.
  expand_ = new QAction(QStringLiteral("展开全部差异"), this);
  connect(expand_, &QAction::triggered, this, [this] {
    shell::CommandRouter::perform(this, shell::Command{QStringLiteral("expandDifferences"), 0});
  });
  collapse_ = new QAction(QStringLiteral("全部折叠"), this);
  connect(collapse_, &QAction::triggered, this, [this] {
    shell::CommandRouter::perform(this, shell::Command{QStringLiteral("collapseAll"), 0});
  });
  // Text with the icons, so every control is found by its name.
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  platform::keepOneChecked(filters_);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { content_->cancelOperation(); });

  connect(content_, &FolderCompareViewController::scanStateChanged, this,
          [this] { updateToolbar(); });
  connect(content_, &FolderCompareViewController::reloadEnded, this, [this] { updateToolbar(); });
  connect(content_, &FolderCompareViewController::reportPrepared, this,
          [this] { updateToolbar(); });
  connect(content_->outline()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateToolbar(); });
  connect(content_, &FolderCompareViewController::foldersChanged, this, [this] {
    setWindowTitle(platform::pairTitle(content_->model().left(), content_->model().right()));
  });
  // A text window saved a file: rescan when it lies in one of the folders.
  QPointer<FolderCompareViewController> content(content_);
  observers.observe(QString::fromLatin1(platform::names::textComparisonDidSave), nullptr,
                    [content](const platform::Notification& n) {
                      const QUrl url = n.userInfo.value(QStringLiteral("url")).toUrl();
                      if (!content || !url.isLocalFile()) return;
                      content->refreshAfterSave(platform::localFilePath(url));
                    });
  updateToolbar();
  content_->outline()->setFocus();
}

void FolderCompareWindow::updateToolbar() {
  const api::DisplayFilter filter = content_->model().filter();
  const int segment = models::FolderFilterTag::segment(filter);
  const QList<QAction*> actions = filters_->actions();
  // A segment chosen while something waits shows the filter it asks for
  // until its turn.
  if (!content_->waitingInput()->holds() && !actions[segment]->isChecked()) {
    actions[segment]->setChecked(true);
  }
  filters_->setEnabled(content_->model().summary().has_value());
  for (const auto& [item, command] : commandItems_)
    item->setEnabled(shell::CommandRouter::state(this, shell::Command{command, 0}).enabled);
}

void FolderCompareWindow::addToolbarSpace(bool flexible) {
  auto* space = new QWidget(toolbar_);
  if (flexible) {
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    space->setFixedWidth(12);
  }
  toolbar_->addWidget(space);
}

bool FolderCompareWindow::event(QEvent* event) {
  // A sheet that ended without changing anything (the rules sheet
  // cancelled) and a return to the window leave nothing else that would
  // bring the buttons back.
  if (event->type() == platform::sheetsEndedEvent() || event->type() == QEvent::WindowActivate) {
    updateToolbar();
  }
  return ComparisonWindow::event(event);
}

void FolderCompareWindow::showEvent(QShowEvent* event) {
  ComparisonWindow::showEvent(event);
  if (firstShow_) {
    firstShow_ = false;
    // The first scan starts when the window is first shown, the watch
    // just before it: the scan covers what the watch was made to catch.
    content_->startAutoRefresh();
    content_->startScan();
  }
}

void FolderCompareWindow::closeEvent(QCloseEvent* event) {
  content_->cancelExpansion();
  if (content_->isScanning()) content_->cancelOperation();
  ComparisonWindow::closeEvent(event);
}

bool FolderCompareWindow::respondsTo(const shell::Command& command) const {
  if (ops::FolderOperations::handles(command.action)) return true;
  static const QString kActions[] = {
      QStringLiteral("reloadDocuments"),    QStringLiteral("setViewFilter"),
      QStringLiteral("expandDifferences"),  QStringLiteral("collapseAll"),
      QStringLiteral("cancelOperation"),    QStringLiteral("swapSides"),
      QStringLiteral("showRules"),          QStringLiteral("exportHtmlReport"),
      QStringLiteral("setFolderViewFilter")};
  return std::ranges::find(kActions, command.action) != std::end(kActions);
}

shell::Verdict FolderCompareWindow::validateCommand(const shell::Command& command,
                                                    std::optional<bool>& checked) {
  if (const auto allowed = ops::FolderOperations::of(content_)->validate(command.action)) {
    return *allowed ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  const bool hasResult = content_->model().summary().has_value();
  if (command.action == QLatin1String("setViewFilter") ||
      command.action == QLatin1String("setFolderViewFilter")) {
    const auto filter = models::FolderFilterTag::filter(command.tag);
    if (!filter) return shell::Verdict::disabled;
    checked = *filter == content_->model().filter();
    return hasResult ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  if (command.action == QLatin1String("expandDifferences") ||
      command.action == QLatin1String("collapseAll")) {
    return hasResult ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  if (command.action == QLatin1String("swapSides") ||
      command.action == QLatin1String("reloadDocuments")) {
    return content_->hasOperation() ? shell::Verdict::disabled : shell::Verdict::enabled;
  }
  if (command.action == QLatin1String("showRules")) {
    return platform::hasSheet(this) || content_->hasOperation() || content_->isPreparingReport()
               ? shell::Verdict::disabled
               : shell::Verdict::enabled;
  }
  if (command.action == QLatin1String("exportHtmlReport")) {
    return content_->canStartOperation() ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  if (command.action == QLatin1String("cancelOperation")) {
    return content_->isScanning() || content_->isPreparing() || content_->isExpanding()
               ? shell::Verdict::enabled
               : shell::Verdict::disabled;
  }
  return shell::Verdict::enabled;
}

void FolderCompareWindow::performCommand(const shell::Command& command) {
  if (ops::FolderOperations::of(content_)->perform(command.action)) return;
  // Stopping the work never waits behind it.
  if (command.action == QLatin1String("cancelOperation")) {
    content_->cancelOperation();
    return;
  }
  // The window's own commands act on the tree as what was given before
  // them leaves it; the expansion of differences also waits for a rescan,
  // whose end would stop it. One that no longer applies in its turn beeps
  // (the router's bell), and what follows it goes on.
  const std::shared_ptr<views::WaitingInput>& queue = content_->waitingInput();
  QPointer<FolderCompareWindow> self(this);
  const auto apply = [self, command](FolderCompareViewController&) {
    if (self) shell::CommandRouter::perform(*self, command);
  };
  if (command.action == QLatin1String("expandDifferences") ? queue->keepCommand(content_, apply)
                                                           : content_->keepInLine(apply)) {
    return;
  }
  if (command.action == QLatin1String("reloadDocuments")) {
    content_->startScan();
  } else if (command.action == QLatin1String("setViewFilter") ||
             command.action == QLatin1String("setFolderViewFilter")) {
    if (const auto filter = models::FolderFilterTag::filter(command.tag)) {
      content_->setViewFilter(*filter);
      updateToolbar();
    }
  } else if (command.action == QLatin1String("expandDifferences")) {
    content_->startExpandingDifferences();
  } else if (command.action == QLatin1String("collapseAll")) {
    content_->collapseAll();
  } else if (command.action == QLatin1String("swapSides")) {
    content_->swapSides();
  } else if (command.action == QLatin1String("showRules")) {
    content_->showRules();
  } else if (command.action == QLatin1String("exportHtmlReport")) {
    content_->exportHtmlReport();
  }
}

std::optional<models::SessionDescriptor> FolderCompareWindow::sessionDescriptor() const {
  FolderCompareModel& model = content_->model();
  const auto standard = [](const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
  };
  models::SessionDescriptor descriptor(models::ComparisonKind::folder, standard(model.left()),
                                       standard(model.right()));
  descriptor.folder = models::FolderSessionOptions(model.options(), model.filter());
  return descriptor;
}

}  // namespace tarvel::folder
