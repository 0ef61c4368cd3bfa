// Paths chosen by the user or handed in from outside: the open panels of
// new comparisons, drops, files handed to the application and compare
// links.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/platform/main_gate.h"
#include "app/platform/open_panel.h"
#include "app/platform/panel_paths.h"
#include "app/platform/sheet.h"
#include "app/platform/window_registry.h"
#include "app/shell/app_delegate.h"
#include "app/shell/comparison_window.h"
#include "app/shell/open_panels.h"
#include "app/shell/opening_alerts.h"
#include "app/shell/routing_rules.h"
#include "app/shell/shared/compare_link.h"
#include "app/shell/shared/finder_menu_plan.h"

namespace tarvel::shell {
namespace {

using models::ComparisonKind;

// Paths travel as raw file name bytes in std::string and as QString in the interface. This and
// qpath() are the two directions; going through toUtf8() instead could change a name that is not
// valid UTF-8, and the path would no longer find its file.
std::string path(const QString& text) { return platform::pathBytes(text).toStdString(); }
QString qpath(const std::string& p) { return platform::pathFromBytes(QByteArray::fromStdString(p)); }

// The folder of a chosen file, by its bytes (QFileInfo would read the path
// through UTF-8).
QString folderOf(const QString& file) {
  return platform::parentPath(platform::absolutePanelPath(QDir::currentPath(), file, false));
}

// Shows the panel on `window` and answers the chosen paths; none when it
// was cancelled or chose nothing.
QCoro::Task<QStringList> runPanel(QWidget* window, PanelSpec request) {
  // Held by QPointer because the sheet owns the panel's end: after the wait the pointer may be
  // null, which is tested before the paths are read.
  QPointer<platform::OpenPanel> panel = makeOpenPanel(request);
  auto shown = platform::runSheet(window, panel.data());
  const platform::SheetResult result = co_await shown;
  // The sheet deletes the panel only after this has read it.
  if (!result.finished || result.code != QDialog::Accepted || !panel) co_return QStringList{};
  co_return panel->chosenPaths();
}

// The items of a drop, "." and ".." resolved, and how many are folders.
struct DroppedItems {
  // Same order and number as the input, so index 0 is still the first item handed over.
  QStringList paths;
  // With two paths, 1 means a file with a folder, while 0 or 2 means a pair of like items. The
  // callers test for exactly that.
  qsizetype folders = 0;
};

// Reads the kind from the standardized path, the same one that is handed on, so the count and the
// paths speak of the same item. Whatever is not a folder simply stays uncounted.
DroppedItems examine(const QStringList& files) {
  DroppedItems items;
  for (const QString& file : files) {
    const std::string standard = standardizedPath(path(file));
    items.paths.append(qpath(standard));
    if (pathKind(standard) == PathKind::folder) ++items.folders;
  }
  return items;
}

}  // namespace

// Tries the active window first, climbing from a dialog to the window that holds it, then the
// frontmost visible registered window that is no dialog. Null when neither gives one. The answer
// holds for the moment only, so callers ask again before each panel.
QWidget* AppDelegate::panelWindow() const {
  QWidget* window = QApplication::activeWindow();
  // A sheet in front stands for its window.
  while (window && qobject_cast<QDialog*>(window) && window->parentWidget())
    window = window->parentWidget()->window();
  // A popup in front (the completion list of the panel just answered, a
  // menu) is no window to hold a panel: it goes with its owner, and would
  // take the panel with it.
  if (window && !qobject_cast<QDialog*>(window) && window->windowType() != Qt::Popup)
    return window;
  for (QWidget* w : platform::WindowRegistry::shared().frontToBack())
    if (w && w->isVisible() && !qobject_cast<QDialog*>(w)) return w;
  return nullptr;
}

// Answers the origin of commands that are not told it. When Home is not the active window, for
// instance because a dialog is, the frontmost visible window that is no dialog decides.
bool AppDelegate::isHomeFront() const {
  if (!home_ || !home_->isVisible()) return false;
  if (QApplication::activeWindow() == home_) return true;
  for (QWidget* w : platform::WindowRegistry::shared().frontToBack())
    if (w && w->isVisible() && !qobject_cast<QDialog*>(w)) return w == home_;
  return false;
}

// ---------------------------------------------------------------------------
// New-comparison panels

void AppDelegate::chooseTextFiles(bool origin) {
  // QCoro runs a task from the call on, and dropping the Task object does not stop it. The panel's
  // steps go on after this returns.
  QCoro::Task<> choosing = chooseFileKindFiles(ComparisonKind::text, origin);
}

// Takes no origin, unlike chooseTextFiles(): Home's place is read here, before a panel opens or
// another window comes to the front.
void AppDelegate::chooseTableFiles() {
  QCoro::Task<> choosing = chooseFileKindFiles(ComparisonKind::table, isHomeFront());
}

void AppDelegate::chooseHexFiles() {
  QCoro::Task<> choosing = chooseFileKindFiles(ComparisonKind::hex, isHomeFront());
}

void AppDelegate::chooseImageFiles() {
  QCoro::Task<> choosing = chooseFileKindFiles(ComparisonKind::image, isHomeFront());
}

// Gets both files from one panel, or the second from another panel when one was chosen. origin
// true means the request came from Home, which closes once the window is up; false leaves Home
// alone. Either way the comparison is recorded.
QCoro::Task<> AppDelegate::chooseFileKindFiles(ComparisonKind kind, bool origin) {
  QPointer<AppDelegate> self(this);
  // Asked before any panel, so nobody picks files for a window that cannot open.
  if (!kinds_.has(kind)) {
    refuseUnavailable(kind, origin);
    co_return;
  }
  PanelSpec first;
  first.prompt = QStringLiteral("对比");
  first.multiple = true;
  first.imagesOnly = kind == ComparisonKind::image;
  switch (kind) {
    case ComparisonKind::table:
      first.message = QStringLiteral("选择要按表格对比的两个文件（按住 Ctrl 多选）");
      break;
    case ComparisonKind::hex:
      first.message = QStringLiteral("选择要按字节对比的两个文件（按住 Ctrl 多选）");
      break;
    case ComparisonKind::image:
      first.message = QStringLiteral("选择要对比的两张图片（按住 Ctrl 多选）");
      break;
    default:
      first.message = QStringLiteral("选择要对比的两个文件（按住 Ctrl 多选）");
      break;
  }
  auto choosing = runPanel(panelWindow(), first);
  const QStringList files = co_await choosing;
  // The delegate may be gone after any wait, so self is tested before a member is touched. An
  // empty list is a cancelled panel and ends the command silently.
  if (!self || files.isEmpty()) co_return;
  if (files.size() >= 2) {
    // Further files are ignored.
    startFileOpener(kind, files[0], files[1], origin, std::nullopt, nullptr);
    co_return;
  }
  // Text can share chooseRightFile() because that opens a text window whatever the files hold. The
  // other kinds need their own second panel to keep their kind.
  if (kind == ComparisonKind::text) {
    auto right = chooseRightFile(files[0], origin);
    co_await right;
    co_return;
  }
  PanelSpec second;
  second.message = kind == ComparisonKind::image ? QStringLiteral("选择右侧图片")
                                                 : QStringLiteral("选择右侧文件");
  second.prompt = QStringLiteral("对比");
  second.imagesOnly = kind == ComparisonKind::image;
  // Starts where the first file lies: after /a/b/x.png the second panel opens in /a/b.
  second.directory = folderOf(files[0]);
  auto choosingRight = runPanel(panelWindow(), second);
  const QStringList right = co_await choosingRight;
  if (!self || right.isEmpty()) co_return;
  startFileOpener(kind, files[0], right[0], origin, std::nullopt, nullptr);
}

void AppDelegate::chooseFolders(bool origin, bool sync) {
  QCoro::Task<> choosing = runFolderPanel(origin, sync);
}

// Same course as for files: two folders from one panel, or a second panel for the right side. sync
// changes the wording here and goes along to openFolders(), which sets up the synchronization.
QCoro::Task<> AppDelegate::runFolderPanel(bool origin, bool sync) {
  QPointer<AppDelegate> self(this);
  if (!kinds_.has(ComparisonKind::folder)) {
    refuseUnavailable(ComparisonKind::folder, origin);
    co_return;
  }
  PanelSpec request;
  request.message = sync ? QStringLiteral("选择要同步的两个文件夹（按住 Ctrl 多选）")
                         : QStringLiteral("选择要对比的两个文件夹（按住 Ctrl 多选）");
  request.prompt = sync ? QStringLiteral("同步") : QStringLiteral("对比");
  request.multiple = true;
  request.folders = true;
  request.canCreateFolders = true;
  auto choosing = runPanel(panelWindow(), request);
  const QStringList folders = co_await choosing;
  if (!self || folders.isEmpty()) co_return;
  // The first two chosen become left and right; further folders are ignored.
  if (folders.size() >= 2) {
    openFolders(folders[0], folders[1], origin, std::nullopt, sync);
    co_return;
  }
  auto right = chooseRightFolder(folders[0], origin, sync);
  co_await right;
}

// Refuses a missing merge window at once, but puts the panels off to a later turn of the main
// loop.
void AppDelegate::chooseMergeFiles(bool origin) {
  if (!kinds_.has(ComparisonKind::merge)) {
    refuseUnavailable(ComparisonKind::merge, origin);
    return;
  }
  // The panels open after the command or click has been handled.
  QPointer<AppDelegate> self(this);
  platform::performOnMainRunLoop(this, [self, origin] {
    if (self) QCoro::Task<> steps = self->runMergeSteps(origin);
  });
}

// Three panels in a row, one file each. Cancelling any of them ends the whole command with nothing
// opened, and the files chosen so far are forgotten.
QCoro::Task<> AppDelegate::runMergeSteps(bool origin) {
  QPointer<AppDelegate> self(this);
  struct Step {
    QString title;
    QString message;
  };
  const Step steps[] = {
      {QStringLiteral("三方合并：基准（共同祖先）"),
       QStringLiteral("第 1 步，共 3 步：选择基准（共同祖先），即左右两侧共同的原始版本。")},
      {QStringLiteral("三方合并：左侧（我的）"),
       QStringLiteral("第 2 步，共 3 步：选择左侧（我的）版本。")},
      {QStringLiteral("三方合并：右侧（他们的）"),
       QStringLiteral(
           "第 3 步，共 3 步：选择右侧（他们的）版本。合并结果在第一次保存时选择位置。")},
  };
  // Filled in the order of the steps: 0 is the base, 1 the left and 2 the right side. beginMerge()
  // takes left, right, base, so the indexes below are turned round on purpose.
  QStringList chosen;
  for (int i = 0; i < 3; ++i) {
    PanelSpec request;
    request.title = steps[i].title;
    request.message = steps[i].message;
    request.prompt = i < 2 ? QStringLiteral("下一步") : QStringLiteral("合并");
    // From the second step on there is a previous choice to start from; at i = 0 the list is empty
    // and back() would be invalid.
    if (i > 0) request.directory = folderOf(chosen.back());
    auto choosing = runPanel(self ? self->panelWindow() : nullptr, request);
    const QStringList files = co_await choosing;
    if (!self || files.isEmpty()) co_return;
    chosen.append(files[0]);
  }
  // Base first, then left and right; the output is asked for at the first
  // save.
  beginMerge(chosen[1], chosen[2], chosen[0], std::nullopt, origin);
}

// ---------------------------------------------------------------------------
// One item: the other side in a panel

QCoro::Task<bool> AppDelegate::chooseRightFile(QString left, bool origin) {
  QPointer<AppDelegate> self(this);
  PanelSpec request;
  request.message = QStringLiteral("选择右侧文件");
  request.prompt = QStringLiteral("对比");
  request.directory = folderOf(left);
  auto choosing = runPanel(panelWindow(), request);
  const QStringList right = co_await choosing;
  // False means that no right side was chosen. True means that the opener was started, not that a
  // window came up: loading may still fail, and the opener then shows its own alert.
  if (!self || right.isEmpty()) co_return false;
  // A text window, whatever the two files hold.
  startFileOpener(ComparisonKind::text, left, right[0], origin, std::nullopt, nullptr);
  co_return true;
}

// Asks for the right folder beside the left one and opens the pair. Unlike chooseRightFile() it
// answers whether the window was really made, since folder windows are made without waiting.
QCoro::Task<bool> AppDelegate::chooseRightFolder(QString left, bool origin, bool sync) {
  QPointer<AppDelegate> self(this);
  PanelSpec request;
  request.message = QStringLiteral("选择与“%1”对比的右侧文件夹")
                        .arg(qpath(models::lastPathComponent(path(left))));
  request.prompt = sync ? QStringLiteral("同步") : QStringLiteral("对比");
  request.folders = true;
  request.canCreateFolders = true;
  // The parent of the left folder, not the folder itself: for /work/old the panel starts in /work,
  // where a sibling such as /work/new can be chosen.
  request.directory = qpath(models::deletingLastPathComponent(path(left)));
  auto choosing = runPanel(panelWindow(), request);
  const QStringList right = co_await choosing;
  if (!self || right.isEmpty()) co_return false;
  co_return openFolders(left, right[0], origin, std::nullopt, sync);
}

// ---------------------------------------------------------------------------
// Drops, handed-over files and links

bool AppDelegate::openDroppedFiles(const QStringList& files, bool origin) {
  if (files.isEmpty()) return false;
  // Looked at here just for the answer the drag source needs now. openHandedFiles() examines the
  // files again when it runs, as they may have changed by then.
  const DroppedItems items = examine(files);
  const qsizetype count = items.paths.size();
  // One item is taken, as a panel asks for the other side. Two files or two folders are taken; a
  // file with a folder, or three items, is not. This must match the cases openHandedFiles() opens.
  const bool taken = count == 1 || (count == 2 && items.folders != 1);
  // Whatever follows (a panel, an alert, the router) runs after the drop:
  // a dialog run inside it would stall the application the drag came from.
  QPointer<AppDelegate> self(this);
  // Posted for refused drops as well, because the alert that explains the refusal comes from
  // there.
  platform::performOnMainRunLoop(this, [self, files, origin] {
    if (self) QCoro::Task<bool> handling = self->openHandedFiles(files, origin);
  });
  return taken;
}

// Sorts handed-over items into three cases: one item asks for its other side, a like pair goes to
// the router, and the rest gets an alert. The parameters are taken by value, since the caller's
// list may be gone after the first wait.
QCoro::Task<bool> AppDelegate::openHandedFiles(QStringList files, bool origin) {
  QPointer<AppDelegate> self(this);
  const DroppedItems items = examine(files);
  const QStringList& paths = items.paths;
  if (paths.isEmpty()) co_return false;
  if (paths.size() == 1) {
    if (items.folders == 1) {
      auto choosing = chooseRightFolder(paths[0], origin, false);
      co_return co_await choosing;
    }
    auto choosing = chooseRightFile(paths[0], origin);
    co_return co_await choosing;
  }
  if (paths.size() == 2 && items.folders != 1) {
    open(paths[0], paths[1], origin, std::nullopt, nullptr);
    // The pair was handed to the router, which may still refuse it with an alert of its own.
    co_return true;
  }
  // Reached with a file and a folder, or with three or more items. The counts go into the second
  // alert's text.
  QMessageBox* alert =
      paths.size() == 2 ? fileAndFolderAlert() : tooManyItemsAlert(paths.size(), items.folders);
  auto telling = platform::runAlertSheet(panelWindow(), alert);
  co_await telling;
  co_return false;
}

QCoro::Task<bool> AppDelegate::openCompareLink(QString link) {
  QPointer<AppDelegate> self(this);
  const std::optional<ComparePaths> paths = CompareLink::paths(link.toStdString());
  // A link that gives no pair of paths is dropped without an alert; the caller learns it from the
  // false.
  if (!paths) co_return false;
  const QString left = qpath(paths->left.path);
  const QString right = qpath(paths->right.path);
  QString missing;
  // The left side is looked at first, so when both are missing the alert names the left one.
  if (!models::pathExists(paths->left.path))
    missing = left;
  else if (!models::pathExists(paths->right.path))
    missing = right;
  if (!missing.isEmpty()) {
    auto telling = platform::runAlertSheet(panelWindow(), missingLinkItemAlert(missing));
    co_await telling;
    co_return false;
  }
  // A file with a folder is refused as two dropped items would be.
  auto opening = openHandedFiles(QStringList{left, right}, false);
  co_return co_await opening;
}

// ---------------------------------------------------------------------------
// The Home window's commands

HomeActions AppDelegate::homeActions() {
  // The actions hold a QPointer, not this, so a Home window that still calls one after the
  // delegate is gone gets nothing done instead of a dangling call.
  QPointer<AppDelegate> self(this);
  HomeActions actions;
  actions.compareText = [self] {
    if (self) self->chooseTextFiles(true);
  };
  actions.compareTables = [self] {
    if (self) self->chooseTableFiles();
  };
  actions.compareHex = [self] {
    if (self) self->chooseHexFiles();
  };
  actions.compareImages = [self] {
    if (self) self->chooseImageFiles();
  };
  actions.compareFolders = [self] {
    if (self) self->chooseFolders(true, false);
  };
  actions.syncFolders = [self] {
    if (self) self->chooseFolders(true, true);
  };
  actions.merge = [self] {
    if (self) self->chooseMergeFiles(true);
  };
  actions.blankText = [self] {
    if (!self) return;
    if (!self->kinds_.blankText) {
      self->refuseUnavailable(ComparisonKind::text, true);
      return;
    }
    // The new window is shown before Home closes, so the screen is not left without a window in
    // between.
    self->present(self->kinds_.blankText(), true);
    self->closeHome();
  };
  actions.open = [self](const models::RecentComparison& entry) {
    if (self) self->reopenRecent(entry, true);
  };
  actions.remove = [self](const std::vector<models::RecentComparison>& entries) {
    if (self) self->removeRecentEntries(entries);
  };
  actions.clear = [self] {
    if (self) self->clearRecentComparisons();
  };
  actions.reveal = [self](const std::vector<models::RecentComparison>& entries) {
    if (self) self->revealRecent(entries);
  };
  actions.openSession = [self](const models::SessionDescriptor& session) {
    if (self) self->reopenSession(session, true);
  };
  actions.renameSession = [self](const models::SessionDescriptor& session) {
    if (self) self->renameSession(session);
  };
  actions.removeSessions = [self](const std::vector<models::SessionDescriptor>& sessions) {
    if (self) self->removeSessions(sessions);
  };
  actions.revealSessions = [self](const std::vector<models::SessionDescriptor>& sessions) {
    if (self) self->revealSessions(sessions);
  };
  // The result goes back to the drop event, which accepts or ignores the drag by it. Without a
  // delegate the drop counts as refused.
  actions.drop = [self](const QStringList& files) {
    return self && self->openDroppedFiles(files, true);
  };
  return actions;
}

}  // namespace tarvel::shell
