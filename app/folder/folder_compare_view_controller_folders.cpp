// The folder window's commands around the compared folders: the path bar
// (typing, browsing, dropping), swapping sides, the rules sheet, the HTML
// report, and the rescan after a text window saved a file inside.
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>

#include "app/engine-client/engine.h"
#include "app/folder/folder_compare_view_controller.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/folder_rules_editor.h"
#include "app/folder/folder_rules_form.h"
#include "app/folder/folder_stored_options.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/open_panel.h"
#include "app/platform/panel_paths.h"
#include "app/platform/sheet.h"
#include "app/shell/app_settings.h"
#include "app/shell/error_texts.h"
#include "app/shell/html_export.h"
#include "app/views/path_bar.h"
#include "app/views/waiting_input.h"

namespace tarvel::folder {

namespace {

// The model keeps folder paths as byte strings and the widgets show QString: display() goes one
// way, native() the other. Both go through the platform helpers rather than a plain UTF-8
// conversion, so the two must be changed as a pair.
QString display(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}
std::string native(const QString& path) { return platform::pathBytes(path).toStdString(); }

// The error_code overload does not throw: a path that is missing or cannot be examined simply
// counts as no folder. Symbolic links are followed, so a link to a folder passes.
bool isExistingFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace

void FolderCompareViewController::connectPathBar() {
  pathBar_->showPaths(display(model_->left()), display(model_->right()));
  // The path bar stores these callbacks, so they hold a QPointer rather than `this`: once the
  // controller is gone they do nothing, and a drop reports false.
  QPointer<FolderCompareViewController> self(this);
  pathBar_->onCommit = [self](api::Side side, const QString& path) {
    if (self) self->commitFolder(native(path), side);
  };
  pathBar_->onBrowse = [self](api::Side side) {
    if (self) self->chooseFolder(side);
  };
  pathBar_->onDrop = [self](api::Side side, const QList<QUrl>& urls) {
    return self && self->dropFolders(urls, side);
  };
  pathBar_->onSwap = [self] {
    if (self) self->swapSides();
  };
  // The two path fields sit over the two sides of the outline, split at
  // the status column.
  connect(outline_->header(), &QHeaderView::sectionResized, this,
          [this] { alignPathBarDivider(); });
}

// A window can change size without any column doing so, and then sectionResized stays silent; the
// divider is therefore realigned here as well.
void FolderCompareViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  alignPathBarDivider();
}

void FolderCompareViewController::updateWindowTitle() { emit foldersChanged(); }

void FolderCompareViewController::alignPathBarDivider() {
  // A hidden outline keeps the size it last had, so its columns say
  // nothing about the window now: the bar splits in the middle, where the
  // status column stands once the name columns share the width.
  if (!showsOutline()) {
    pathBar_->setDivider(std::nullopt);
    return;
  }
  // The section's x is in the outline viewport's coordinates and the bar wants its own, so the
  // point travels through this widget, which must stay an ancestor of both. With the column at
  // 400, 60 wide, the viewport at x 10 and the bar at x 0, the divider spans 410 to 470.
  const int x = outline_->header()->sectionViewportPosition(3);
  const int width = outline_->header()->sectionSize(3);
  const QPoint topLeft = outline_->viewport()->mapTo(this, QPoint(x, 0));
  const QPoint inBar = pathBar_->mapFrom(this, topLeft);
  pathBar_->setDivider(std::pair<double, double>(inBar.x(), inBar.x() + width));
}

bool FolderCompareViewController::canStartOperation() const {
  // A summary alone is not enough: while scanError_ is set, a result left over from an earlier
  // scan does not allow an operation.
  return model_->summary().has_value() && !scanError_ && !isScanning() && !isReloading() &&
         !hasOperation() && !isPreparingReport() && !platform::hasSheet(window());
}

// --- Changing folders --------------------------------------------------------

void FolderCompareViewController::changeFolders(const std::string& left, const std::string& right) {
  // Other folders replace the tree what waits acts on: they take their turn.
  if (keepInLine([left, right](FolderCompareViewController& vc) {
        vc.changeFolders(left, right);
      })) {
    return;
  }
  // The path field may already show what the user typed, so a refusal puts the model's folders
  // back into the bar.
  if (hasOperation()) {
    pathBar_->showPaths(display(model_->left()), display(model_->right()));
    platform::beep();
    return;
  }
  // Captured before the model and the outline change: the open and selected rows can only be read
  // while the old tree is still installed.
  FolderTreeState state = captureTreeState();
  // On an error the method returns before anything else is touched, so the tree, its expansion and
  // any running reload stay as they were.
  if (auto changed = model_->setFolders(left, right); !changed) {
    pathBar_->showPaths(display(model_->left()), display(model_->right()));
    QMessageBox* alert =
        shell::errorAlert(shell::ErrorValue(changed.error()), QStringLiteral("无法打开对比"));
    auto showing = platform::runSheet(window(), alert);
    (void)showing;
    return;
  }
  reconfigureAutoRefresh();
  // The reload after the next scan restores expansion and selection by key,
  // and the top row: the emptied view's scroll position is not the user's.
  state.scrolledTo.reset();
  // Must be set before startScan() below, since the reload that follows the scan takes the state
  // from here.
  pendingState_ = std::move(state);
  // Expansion and reload both work on the old tree, so they are stopped before installRoots()
  // empties it.
  cancelExpansion();
  cancelReload();
  outlineModel_->installRoots({});
  pathBar_->showPaths(display(model_->left()), display(model_->right()));
  updateWindowTitle();
  updateScanState();
  startScan();
}

// Only one side is given; the other comes from the model, not from the text in its path field, so
// an uncommitted edit there has no effect.
void FolderCompareViewController::commitFolder(const std::string& path, api::Side side) {
  if (isExistingFolder(path)) {
    if (side == api::Side::left) {
      changeFolders(path, model_->right());
    } else {
      changeFolders(model_->left(), path);
    }
    return;
  }
  pathBar_->refreshField(side);
  platform::beep();
  showTransientStatus(QString::fromStdString(shell::userMessage(
                          api::EngineError{api::EngineError::NotADirectory{path}})),
                      4);
}

void FolderCompareViewController::chooseFolder(api::Side side) {
  QWidget* host = window();
  if (host == nullptr || !host->isVisible()) return;
  const std::string& current = side == api::Side::left ? model_->left() : model_->right();
  auto* panel = new platform::OpenPanel(host);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  // The folder above the side's, by its bytes.
  panel->showFolder(platform::parentPath(
      platform::absolutePanelPath(QDir::currentPath(), display(current), false)));
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
  panel->setWindowTitle(side == api::Side::left ? QStringLiteral("选择左侧文件夹")
                                                : QStringLiteral("选择右侧文件夹"));
  // The lambda captures nothing and takes its values as parameters: a coroutine's frame copies its
  // parameters, whereas captures would live in the temporary lambda object and be gone after the
  // first suspension.
  [](QPointer<FolderCompareViewController> self, platform::OpenPanel* panel,
     api::Side side) -> QCoro::Task<> {
    auto showing = platform::runSheet(self ? self->window() : nullptr, panel);
    const platform::SheetResult result = co_await showing;
    // The window may have closed while the panel was up, so `self` is tested again before use.
    if (!self || result.code != QDialog::Accepted) co_return;
    const QStringList chosen = panel->chosenPaths();
    if (chosen.isEmpty()) co_return;
    self->commitFolder(native(chosen.front()), side);
  }(QPointer<FolderCompareViewController>(this), panel, side);
}

// Files and non-local URLs are skipped. One folder goes to `side`; with two or more, the first two
// become left and right and `side` is ignored. Dropping a file, A, B and C compares A with B. True
// means that folders were found, not that the change was accepted.
bool FolderCompareViewController::dropFolders(const QList<QUrl>& urls, api::Side side) {
  std::vector<std::string> folders;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const std::string path = native(platform::localFilePath(url));
    if (isExistingFolder(path)) folders.push_back(path);
  }
  if (folders.empty()) return false;
  if (folders.size() == 1) {
    commitFolder(folders.front(), side);
  } else {
    changeFolders(folders[0], folders[1]);
  }
  return true;
}

void FolderCompareViewController::swapSides() {
  // Tested here although changeFolders() tests it too: that one first offers the command to the
  // waiting line, so without this a swap during an operation could be kept for later instead of
  // being refused at once.
  if (hasOperation()) {
    platform::beep();
    return;
  }
  const std::string left = model_->left();
  const std::string right = model_->right();
  changeFolders(right, left);
}

// --- Rules sheet ---------------------------------------------------------------

FolderRulesSheet* FolderCompareViewController::rulesSheet() const { return rulesSheet_.data(); }

void FolderCompareViewController::showRules() {
  QWidget* host = window();
  if (platform::hasSheet(host) || rulesSheet_ || hasOperation() || isPreparingReport()) {
    platform::beep();
    return;
  }
  QPointer<FolderCompareViewController> self(this);
  auto* editor = new FolderRulesEditor(
      model_->options(), QStringLiteral("比较准则与过滤器"), StoredFolderOptions::loadDefault(),
      [self](const api::FolderOptions& options) {
        if (self) self->applyRules(options);
      },
      [self] {
        if (!self || !self->rulesSheet_) return;
        self->rulesSheet_->dismiss(false);
        // Cleared by hand because showRules() refuses while the pointer is set, and the sheet
        // object may outlive its dismissal.
        self->rulesSheet_.clear();
      });
  auto* sheet = new FolderRulesSheet(editor, host);
  rulesSheet_ = sheet;
  auto showing = platform::runSheet(host, sheet);
  (void)showing;
}

void FolderCompareViewController::applyRules(const api::FolderOptions& options) {
  if (rulesSheet_) {
    rulesSheet_->dismiss(true);
    rulesSheet_.clear();
  }
  const auto& scanned = model_->scannedOptions();
  // Rescans unless the options match both the last scan's and the model's. Say the result was
  // scanned with A, then B was set but its scan was cancelled: applying B again differs from the
  // scanned options, and applying A differs from the model's, so either one scans.
  if (!scanned || options != *scanned || options != model_->options()) {
    model_->setOptions(options);
    startScan();
  }
}

// --- HTML report -----------------------------------------------------------------

void FolderCompareViewController::exportHtmlReport() {
  // In no window there is nowhere to ask for the destination.
  if (!canStartOperation() || window() == this) return;
  // The report's view codes are written out per filter because they are not consecutive: 2 is not
  // used here.
  std::uint8_t view = 0;
  switch (model_->filter()) {
    case api::DisplayFilter::all:
      view = 0;
      break;
    case api::DisplayFilter::differences:
      view = 1;
      break;
    case api::DisplayFilter::same:
      view = 3;
      break;
    case api::DisplayFilter::orphans:
      view = 4;
      break;
  }
  // The tree is copied in the background while the panel shows: a copy of
  // a few hundred thousand items would hold the window up.
  QCoro::Task<shell::PreparedReport> preparing =
      prepareHtmlReport(shell::folderHtmlOptions(model_->left(), model_->right(), view));
  QPointer<FolderCompareViewController> self(this);
  auto exporting = shell::exportHtmlReport(this, std::move(preparing), [self](const QString& text) {
    if (self) self->showTransientStatus(text, 4);
  });
  (void)exporting;
}

QCoro::Task<shell::PreparedReport> FolderCompareViewController::prepareHtmlReport(
    api::HtmlOptions options) {
  QPointer<FolderCompareViewController> self(this);
  // Taken before the first suspension, so the report describes the comparison the model held at
  // the command, and the background copy does not reach through the controller.
  client::FolderComparisonPtr comparison = model_->comparison();
  ++reportsPreparing_;
  auto copying = client::Engine::background(
      [comparison, options = std::move(options)] { return comparison->htmlReport(options); });
  client::Outcome<std::shared_ptr<client::HtmlReportProtocol>> copied = co_await copying;
  shell::PreparedReport prepared{std::move(copied)};
  if (self) {
    // Lowered before the signal, so that a listener already sees the new count, and done for a
    // failed copy as well, since the outcome carries the error. If the controller is gone, the
    // report is still returned.
    --self->reportsPreparing_;
    emit self->reportPrepared();
  }
  co_return prepared;
}

// --- Refresh after a text window saved -------------------------------------------

void FolderCompareViewController::refreshAfterSave(const QString& path) {
  if (!isFile(path, display(model_->left())) && !isFile(path, display(model_->right()))) return;
  if (shell::AppSettings::autoRefresh()) {
    scheduleAutoRefresh();
    return;
  }
  // Without automatic refresh the rescan starts directly, but not on top of an operation or a
  // running scan, nor before there is a first result.
  if (hasOperation() || isScanning() || !model_->summary()) return;
  startScan();
}

// Compares the normalized paths as text first, then again with symbolic links resolved. The root
// itself does not count as lying inside.
bool FolderCompareViewController::isFile(const QString& file, const QString& root) {
  namespace fs = std::filesystem;
  const auto withSlash = [](std::string path) {
    // The closing slash keeps the prefix test on whole names: with root /a/b, the file /a/b/x
    // matches "/a/b/" while /a/bc/x does not.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
  };
  const fs::path rootPath(native(root));
  const fs::path filePath(native(file));
  const std::string r = withSlash(rootPath.lexically_normal().string());
  const std::string f = filePath.lexically_normal().string();
  if (f.starts_with(r)) return true;
  std::error_code error;
  const fs::path realRoot = fs::canonical(rootPath, error);
  if (error) return false;
  const fs::path normal = filePath.lexically_normal();
  // Only the parent folder is resolved, so a file that is itself a link counts where it lies, not
  // where it points. If /link leads to /data, root /link and file /data/x.txt fail the text test
  // but match here as "/data/" and "/data/x.txt".
  const fs::path realParent = fs::canonical(normal.parent_path(), error);
  if (error) return false;
  const std::string r2 = withSlash(realRoot.string());
  const std::string f2 = (realParent / normal.filename()).string();
  return f2.starts_with(r2);
}

}  // namespace tarvel::folder
